#include "convert/line_out.h"

#include <cstring>

#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/pixel_codec.h"
#include "convert/ptype.h"
#include "convert/simd.h"
#include "host/globals.h"
#include "runtime/messages.h"

using namespace convert_detail;

// ---- postdiv ---------------------------------------------------------------------------------

namespace {

template <int V>
void postdiv_values(int32_t *const *src, int32_t *const *dst, const int32_t *alpha_src,
                    int32_t *alpha_dst, int count, bool same) {
    constexpr int colours = V >= 3 ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        int32_t a = alpha_src[i];
        if (a <= 0) {
            for (int c = 0; c < colours; ++c) dst[c][i] = 0;
        } else if (a >= 4095) {
            a = 4096;
            if (!same)
                for (int c = 0; c < colours; ++c) dst[c][i] = src[c][i];
        } else if constexpr (V >= 3) {
            for (int c = 0; c < colours; ++c) dst[c][i] = unpremul_float(src[c][i], a);
        } else {
            for (int c = 0; c < colours; ++c) dst[c][i] = unpremul_int(src[c][i], a);
        }
        if (alpha_dst) alpha_dst[i] = a;
    }
}

}  // namespace

void postdiv(int32_t *const *source, int32_t *const *dest, int veclen, int x, int y, int count,
             int32_t *matte_line) {
    if (veclen < 1 || veclen > 4) {
        report_message(7, "Invalid output veclen %d in postdiv.", veclen);
        return;
    }
    if (count <= 0) return;
    bool same = source[0] == dest[0];
    if (veclen == 2 || veclen == 4) {
        int last = veclen - 1;
        // The alpha line gets 4096 for alphas at or above 4095 (and a itself otherwise).
        if (veclen == 2) postdiv_values<2>(source, dest, source[last], dest[last], count, same);
        else postdiv_values<4>(source, dest, source[last], dest[last], count, same);
        return;
    }
    const source_layer_info &s = conv.source_layer;
    if (!s.pixels || !s.raster || !matte_line) {
        if (!same)
            for (int c = 0; c < veclen; ++c) memcpy(dest[c], source[c], sizeof(int32_t) * count);
        return;
    }
    int32_t *m[1] = {matte_line};
    get_fix_line_from_raster(s.pixels, s.raster, x, x + count - 1, y, m, 1);
    if (veclen == 1) postdiv_values<1>(source, dest, matte_line, matte_line, count, same);
    else postdiv_values<3>(source, dest, matte_line, matte_line, count, same);
}

// ---- dest_converter bodies -------------------------------------------------------------------

namespace {

// AM: the alpha handling decided once per call. 1 the result's alpha (line 3 for four
// elements, line 1 for two, the value itself for one), 2 alpha slot kept, 3 opaque, 0 the
// type has no alpha slot.
template <int E, int P, bool LUT, int AM>
inline void write_value(sample_t<P> *px, int32_t *const *l, int i,
                        const colour_encoder<P, LUT> &enc) {
    using Lay = layout<P>;
    if constexpr (E >= 3) {
        px[Lay::r] = enc(l[0][i]);
        px[Lay::g] = enc(l[1][i]);
        px[Lay::b] = enc(l[2][i]);
    } else {
        sample_t<P> grey = enc(l[0][i]);
        px[Lay::r] = grey;
        px[Lay::g] = grey;
        px[Lay::b] = grey;
    }
    if constexpr (Lay::has_alpha && AM == 1) {
        if constexpr (E == 4) px[Lay::a] = encode<P>(l[3][i]);
        else if constexpr (E == 2) px[Lay::a] = encode<P>(l[1][i]);
        else if constexpr (E == 1) px[Lay::a] = encode<P>(l[0][i]);
        else px[Lay::a] = opaque<P>();  // three elements in mode 1
    } else if constexpr (Lay::has_alpha && AM == 3) {
        px[Lay::a] = opaque<P>();
    }
}

#if defined(__SSE2__)
// Eight values of a three- or four-element result by the plain encodings (alpha types).
template <int E, int P>
inline void write_block8(int32_t *const *l, uint8_t *dst, int i) {
    using Lay = layout<P>;
    uint8_t *o = dst + (std::ptrdiff_t)i * Lay::bytes;
    if constexpr (Lay::kind == KFLOAT) {
        for (int h = 0; h < 8; h += 4) {
            auto f = [&](const int32_t *line) {
                return simd::fix_to_float(_mm_loadu_si128(reinterpret_cast<const __m128i *>(line + i + h)));
            };
            __m128 s[4];
            s[Lay::r] = f(l[0]);
            s[Lay::g] = f(l[1]);
            s[Lay::b] = f(l[2]);
            if constexpr (E == 4) s[Lay::a] = f(l[3]);
            else s[Lay::a] = _mm_set1_ps(1.0f);
            simd::store_float_px4(o + (std::ptrdiff_t)h * Lay::bytes, s[0], s[1], s[2], s[3]);
        }
    } else {
        __m128i s[4];
        s[Lay::r] = simd::encode8<P>(simd::pack8(l[0] + i));
        s[Lay::g] = simd::encode8<P>(simd::pack8(l[1] + i));
        s[Lay::b] = simd::encode8<P>(simd::pack8(l[2] + i));
        if constexpr (E == 4) s[Lay::a] = simd::encode8<P>(simd::pack8(l[3] + i));
        else s[Lay::a] = simd::opaque8<P>();
        simd::store_px8<P>(o, s);
    }
}
#endif

template <int E, int P, bool LUT, int AM>
void dest_conv(int32_t *const *lines, uint8_t *dst, int count, int n) {
    auto enc = make_colour_encoder<P, LUT>();
    constexpr int bytes = layout<P>::bytes;
    if (n <= 1) {
        int i = 0;
#if defined(__SSE2__)
        if constexpr (layout<P>::has_alpha && !LUT && ((E == 4 && AM == 1) || (E == 3 && (AM == 1 || AM == 3)))) {
            if (conv.sse)
                for (; i + 8 <= count; i += 8) write_block8<E, P>(lines, dst, i);
        }
#endif
        for (; i < count; ++i) write_value<E, P, LUT, AM>(pixel_at<P>(dst, i), lines, i, enc);
        return;
    }
    int q = count / n, r = count - q * n;
    auto group = [&](int i, int len) {
        uint8_t *p = dst + (std::ptrdiff_t)i * n * bytes;
        write_value<E, P, LUT, AM>(reinterpret_cast<sample_t<P> *>(p), lines, i, enc);
        for (int k = 1; k < len; ++k) memcpy(p + (std::ptrdiff_t)k * bytes, p, bytes);
    };
    for (int i = 0; i < q; ++i) group(i, n);
    if (r > 0) group(q, r);
}

template <int E, int P, bool LUT>
void dest_conv_mode(int32_t *const *lines, uint8_t *dst, int count, int n, int mode) {
    if constexpr (!layout<P>::has_alpha) {
        if ((E == 4 || E == 2) && mode != 1) {
            report_gap_once(8, "dest converter: invalid alpha mode %d for %d -> %s", mode, E,
                            layout<P>::word);
            return;
        }
        dest_conv<E, P, LUT, 0>(lines, dst, count, n);
    } else if constexpr (E == 4 || E == 2) {
        if (mode != 1) {
            report_gap_once(8, "dest converter: invalid alpha mode %d for %d -> %s", mode, E,
                            layout<P>::word);
            return;
        }
        dest_conv<E, P, LUT, 1>(lines, dst, count, n);
    } else {
        switch (mode) {
        case 1: dest_conv<E, P, LUT, 1>(lines, dst, count, n); return;
        case 2: dest_conv<E, P, LUT, 2>(lines, dst, count, n); return;
        case 3: dest_conv<E, P, LUT, 3>(lines, dst, count, n); return;
        default:
            report_gap_once(8, "dest converter: invalid alpha mode %d for %d -> %s", mode, E,
                            layout<P>::word);
            return;
        }
    }
}

template <int P>
void dest_conv_type(int32_t *const *lines, uint8_t *dst, int elnum, int count, int n, int mode,
                    bool lut) {
    switch (elnum) {
#define CONVERT_ELNUM(E)                                                              \
    case E:                                                                           \
        if (lut) dest_conv_mode<E, P, true>(lines, dst, count, n, mode);              \
        else dest_conv_mode<E, P, false>(lines, dst, count, n, mode);                 \
        return;
        CONVERT_ELNUM(4)
        CONVERT_ELNUM(3)
        CONVERT_ELNUM(2)
        CONVERT_ELNUM(1)
#undef CONVERT_ELNUM
    default: return;
    }
}

// The ordered dither of one channel line: blocks of four values share one hash of seed + block.
void dither_line(const int32_t *src, int32_t *out, int count, uint32_t seed, float amount,
                 const int32_t *perm) {
    for (int b = 0; 4 * b < count; ++b) {
        uint32_t h = dither_hash(seed + (uint32_t)b, perm);
        for (int k = 0; k < 4 && 4 * b + k < count; ++k)
            out[4 * b + k] = sat_i32((int64_t)src[4 * b + k] + dither_offset(h, k, amount));
    }
}

}  // namespace

uint32_t dither_line_seed(int y, int channel) {
    uint32_t frame = (uint32_t)sat_i32(render_env.frame_number);
    return (frame + 1u) * (uint32_t)conversion_dither_seed() * ((uint32_t)y + 1u) *
           ((uint32_t)channel + 1u);
}

void dest_converter(int32_t *const *lines, uint8_t *dest, int elnum,
                    const raster_description *raster, int count, int n, int alpha_mode,
                    int use_lut, int y) {
    if (elnum < 1 || elnum > 4 || count <= 0) return;
    if (n < 1) n = 1;
    int32_t *local[4] = {};
    for (int c = 0; c < elnum; ++c) local[c] = lines[c];

    int channels = ptype_channel_count(raster->ptype);
    if (raster->dither_amount > 0.0f && channels > 0 && conv.noise_perm_table) {
        int values = (count + n - 1) / n;
        size_t e = ((size_t)values * 4 + 15) & ~(size_t)15;
        int nch = elnum < channels ? elnum : channels;
        uint8_t *slice = worker_scratch_at_least(e * nch);
        for (int c = 0; c < nch; ++c) {
            int32_t *out = reinterpret_cast<int32_t *>(slice + e * c);
            dither_line(local[c], out, values, dither_line_seed(y, c), raster->dither_amount,
                        conv.noise_perm_table);
            local[c] = out;
        }
    }

    // A two-element result carries its own alpha; its bodies take mode 1 only.
    if (elnum == 2 && (alpha_mode == 2 || alpha_mode == 3)) alpha_mode = 1;
    bool lut = use_lut && conv.luts.output_lut_table8.size() == LUT_SIZE &&
               conv.luts.output_lut_table12.size() == LUT_SIZE;

    switch (raster->ptype) {
    case PTYPE_RGBAF: dest_conv_type<PTYPE_RGBAF>(local, dest, elnum, count, n, alpha_mode, lut); return;
    case PTYPE_RGBF: dest_conv_type<PTYPE_RGBF>(local, dest, elnum, count, n, alpha_mode, lut); return;
    case PTYPE_BGRA16: dest_conv_type<PTYPE_BGRA16>(local, dest, elnum, count, n, alpha_mode, lut); return;
    case PTYPE_RGBA16: dest_conv_type<PTYPE_RGBA16>(local, dest, elnum, count, n, alpha_mode, lut); return;
    case PTYPE_RGB16: dest_conv_type<PTYPE_RGB16>(local, dest, elnum, count, n, alpha_mode, lut); return;
    case PTYPE_BGRA8: dest_conv_type<PTYPE_BGRA8>(local, dest, elnum, count, n, alpha_mode, lut); return;
    case PTYPE_RGBA8: dest_conv_type<PTYPE_RGBA8>(local, dest, elnum, count, n, alpha_mode, lut); return;
    case PTYPE_RGB8: dest_conv_type<PTYPE_RGB8>(local, dest, elnum, count, n, alpha_mode, lut); return;
    case PTYPE_BGR8: dest_conv_type<PTYPE_BGR8>(local, dest, elnum, count, n, alpha_mode, lut); return;
    default: return;
    }
}
