/*
 * Writes fix lines back out as host pixels and offers shortcuts that skip the lines. postdiv
 * undoes premultiplied alpha on a result, taking alpha from the result's last line or from the
 * alpha source layer. dest_converter may dither each channel into the worker's scratch slice, then
 * dispatches on type, element count, alpha mode and output LUT to a dest_conv body that writes
 * each value into one pixel or repeats it over n pixels. pass_row_through and map_row_through
 * convert whole rows straight from source bytes to destination bytes, the first by a per-sample
 * reading-and-writing round trip, the second through per-slot 256-entry byte tables with AVX-512;
 * each returns false, having written nothing, when the row path must be taken.
 */
#include "convert/line_out.h"

#include <cstring>

#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/pixel_codec.h"
#include "convert/ptype.h"
#include "convert/simd.h"
#include "runtime/render_records.h"
#include "runtime/messages.h"
#include "runtime/wide_vectors.h"

using namespace convert_detail;

// ---- postdiv ---------------------------------------------------------------------------------

namespace {

// V is the element count: 2 and 4 carry alpha in their last line, 1 and 3 take it from a separate
// line. Alpha at or below 0 zeroes the colours; at or above 4095 it becomes exactly 4096 and
// colours pass unchanged, copied only when not in place; in between, e.g. 2048, each colour goes
// through unpremul_float for three colours or unpremul_int for one.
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
        // The alpha, raised to 4096 where it was 4095 or more, is written back; for one and three
        // elements this is the matte line itself.
        if (alpha_dst) alpha_dst[i] = a;
    }
}

}  // namespace

void postdiv(int32_t *const *source, int32_t *const *dest, int veclen, int x, int y, int count,
             int32_t *matte_line) {
    if (veclen < 1 || veclen > 4) {
        report_message(MSG_WARNING, "Invalid output veclen %d in postdiv.", veclen);
        return;
    }
    if (count <= 0) return;
    // In place is judged by the first line alone; then unchanged colours need no copy.
    bool same = source[0] == dest[0];
    if (veclen == 2 || veclen == 4) {
        int last = veclen - 1;
        // The alpha line gets 4096 for alphas at or above 4095 (and a itself otherwise).
        if (veclen == 2) postdiv_values<2>(source, dest, source[last], dest[last], count, same);
        else postdiv_values<4>(source, dest, source[last], dest[last], count, same);
        return;
    }
    // Results without their own alpha take it from the alpha source layer, read into matte_line at
    // the same columns and row.
    const source_layer_info &s = conv.source_layer;
    if (!s.pixels || !s.raster || !matte_line) {
        // Without that layer or a matte line the values pass through unchanged.
        if (!same)
            for (int c = 0; c < veclen; ++c) memcpy(dest[c], source[c], sizeof(int32_t) * count);
        return;
    }
    int32_t *m[1] = {matte_line};
    // Columns outside the layer's raster read as alpha 0, so their colours become 0.
    get_fix_line_from_raster(s.pixels, s.raster, x, x + count - 1, y, m, 1);
    if (veclen == 1) postdiv_values<1>(source, dest, matte_line, matte_line, count, same);
    else postdiv_values<3>(source, dest, matte_line, matte_line, count, same);
}

// ---- dest_converter bodies -------------------------------------------------------------------

namespace {

// Value i of an E-element result into one pixel (AM: the alpha handling of write_values).
template <int E, int P, bool LUT, int AM>
inline void write_value(sample_t<P> *px, int32_t *const *l, int i, const colour_encoder<P, LUT> &enc) {
    if constexpr (E >= 3) write_values<P, E, LUT, AM>(px, l[0][i], l[1][i], l[2][i], E == 4 ? l[3][i] : 0, enc);
    else write_values<P, E, LUT, AM>(px, l[0][i], 0, 0, E == 2 ? l[1][i] : 0, enc);
}

// One body: count values into count pixels, or with n > 1 each value into n pixels (the whole
// first pixel, kept slots included, copied into the others).
template <int E, int P, bool LUT, int AM>
void dest_conv(int32_t *const *lines, uint8_t *dst, int count, int n) {
    auto enc = make_colour_encoder<P, LUT>();
    constexpr int bytes = layout<P>::bytes;
    if (n <= 1) {
        int i = 0;
#if defined(__SSE2__)
        // The eight-pixel store exists only for types with alpha, without an output LUT, for four
        // elements with mode 1 or three with mode 1 or 3; every other combination, and the last
        // fewer than eight values, go pixel by pixel.
        if constexpr (layout<P>::has_alpha && !LUT && ((E == 4 && AM == 1) || (E == 3 && (AM == 1 || AM == 3)))) {
            if (conv.sse)
                for (; i + 8 <= count; i += 8) simd::store_values8<P, E>(lines, i, dst);
        }
#endif
        for (; i < count; ++i) write_value<E, P, LUT, AM>(pixel_at<P>(dst, i), lines, i, enc);
        return;
    }
    // Value i fills pixels i*n to i*n + n - 1, and value q fills the r leftovers. With count 10
    // and n 4: q 2, r 2; values 0 and 1 fill four pixels each, value 2 fills two, so the lines
    // need ceil(count / n) values.
    int q = count / n, r = count - q * n;
    auto group = [&](int i, int len) {
        uint8_t *p = dst + (std::ptrdiff_t)i * n * bytes;
        // The first pixel is written fully and then copied byte for byte, so slots the writer
        // leaves alone are repeated too.
        write_value<E, P, LUT, AM>(reinterpret_cast<sample_t<P> *>(p), lines, i, enc);
        for (int k = 1; k < len; ++k) memcpy(p + (std::ptrdiff_t)k * bytes, p, bytes);
    };
    for (int i = 0; i < q; ++i) group(i, n);
    if (r > 0) group(q, r);
}

}  // namespace

uint32_t dither_line_seed(int y, int channel) {
    // The product wraps modulo 2^32; each factor is one more than its index so frame 0, row 0 and
    // channel 0 do not zero it. Frame 0, seed 7, row 2, channel 1 give 1 * 7 * 3 * 2 = 42. A
    // dither seed of 0 makes every line's seed 0.
    uint32_t frame = (uint32_t)sat_i32(render_env.frame_number);
    return (frame + 1u) * (uint32_t)conversion_dither_seed() * ((uint32_t)y + 1u) *
           ((uint32_t)channel + 1u);
}

void dest_converter(int32_t *const *lines, uint8_t *dest, int elnum,
                    const raster_description *raster, int count, int n, int alpha_mode,
                    int use_lut, int y) {
    if (elnum < 1 || elnum > 4 || count <= 0) return;
    if (n < 1) n = 1;
    // A local copy of the line pointers lets dithered channels be redirected to scratch without
    // touching the caller's array or lines.
    int32_t *local[4] = {};
    for (int c = 0; c < elnum; ++c) local[c] = lines[c];

    int channels = ptype_channel_count(raster->ptype);
    if (raster->dither_amount > 0.0f && channels > 0 && conv.noise_perm_table) {
        // The bodies read only ceil(count / n) values, so only those are dithered.
        int values = (count + n - 1) / n;
        // Each channel's region is values * 4 bytes rounded up to a multiple of 16: 3 values need
        // 12 bytes and get 16.
        size_t e = ((size_t)values * 4 + 15) & ~(size_t)15;
        // Elements beyond the type's channel count are left undithered.
        int nch = elnum < channels ? elnum : channels;
        // Grows only this worker's slice when needed; pointers from earlier calls into it end
        // here.
        uint8_t *slice = worker_scratch_at_least(e * nch);
        for (int c = 0; c < nch; ++c) {
            int32_t *out = reinterpret_cast<int32_t *>(slice + e * c);
            dither_values(local[c], out, values, dither_line_seed(y, c), raster->dither_amount,
                          conv.noise_perm_table);
            local[c] = out;
        }
    }

    // A two-element result carries its own alpha; its bodies take mode 1 only.
    if (elnum == 2 && (alpha_mode == 2 || alpha_mode == 3)) alpha_mode = 1;
    // The LUT variant is chosen once for the whole row.
    const bool lut = output_tables_ready(use_lut);

    // Types without writers are left alone silently.
    with_host_layout(raster->ptype, [&](auto type) {
        constexpr int P = decltype(type)::value;
        with_element_count(elnum, [&](auto count_of) {
            constexpr int E = decltype(count_of)::value;
            // Each nested dispatcher turns a run-time value into a compile-time constant, so the
            // chosen body is one instantiation of dest_conv.
            with_alpha_handling<ROW_WRITER, P, E>(alpha_mode, [&](auto handling) {
                constexpr int AM = decltype(handling)::value;
                if (lut) dest_conv<E, P, true, AM>(local, dest, count, n);
                else dest_conv<E, P, false, AM>(local, dest, count, n);
            });
        });
    });
}

// ---- pass-through rows -----------------------------------------------------------------------

namespace {

// Every sample of a row through the type's plain reading rule and back through its plain
// writing rule: what reading lines and writing them back gives, sample by sample, since without
// tables or premultiplying each slot only depends on itself. KEEP_ALPHA leaves the alpha
// sample as the source has it.
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
// The round trip of the 16-bit and float types in 256-bit steps; returns the samples done.
template <int P, bool KEEP_ALPHA>
CORVID_WIDE size_t round_trip_wide(const uint8_t *src, uint8_t *dst, size_t samples) {
    using T = sample_t<P>;
    constexpr sample_kind k = layout<P>::kind;
    constexpr int a = layout<P>::a;
    const T *s = reinterpret_cast<const T *>(src);
    T *d = reinterpret_cast<T *>(dst);
    size_t i = 0;
    if constexpr (k == KFLOAT) {
        // Lanes of the alpha slot are all ones when KEEP_ALPHA, so the blend takes the source
        // sample there and the round-tripped value elsewhere; the pattern repeats every four
        // lanes, two pixels a vector.
        const __m256i keep_lanes = _mm256_setr_epi32(
            KEEP_ALPHA && a == 0 ? -1 : 0, KEEP_ALPHA && a == 1 ? -1 : 0, KEEP_ALPHA && a == 2 ? -1 : 0,
            KEEP_ALPHA && a == 3 ? -1 : 0, KEEP_ALPHA && a == 0 ? -1 : 0, KEEP_ALPHA && a == 1 ? -1 : 0,
            KEEP_ALPHA && a == 2 ? -1 : 0, KEEP_ALPHA && a == 3 ? -1 : 0);
        const __m256 keep = _mm256_castsi256_ps(keep_lanes);
        for (; i + 8 <= samples; i += 8) {
            const __m256 v = _mm256_loadu_ps(s + i);
            // Decoding to fix and multiplying by 1/4096 gives the float as the lines hold it, with
            // 4096 as 1.0.
            const __m256 r = _mm256_mul_ps(_mm256_cvtepi32_ps(wide::decode_float(v)), _mm256_set1_ps(0.000244140625f));
            _mm256_storeu_ps(d + i, _mm256_blendv_ps(r, v, keep));
        }
    } else {
        auto lane = [](int l) -> short { return KEEP_ALPHA && l % 4 == a ? -1 : 0; };
        const __m256i keep = _mm256_setr_epi16(lane(0), lane(1), lane(2), lane(3), lane(4), lane(5), lane(6), lane(7),
                                               lane(8), lane(9), lane(10), lane(11), lane(12), lane(13), lane(14),
                                               lane(15));
        for (; i + 16 <= samples; i += 16) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
            __m256i r;
            if constexpr (k == K16) {
                // Reading is v >> 3 capped at 4096 and writing shifts back, so 65535 reads as
                // 8191, is capped to 4096 and is written as 32768.
                r = _mm256_slli_epi16(_mm256_min_epu16(_mm256_srli_epi16(v, 3), _mm256_set1_epi16(4096)), 3);
            } else {
                // The other 16-bit kind keeps the top 12 bits and repeats their top four below
                // them: 0xFFFF gives 0x0FFF, then 0xFFF0 | 0x000F = 0xFFFF.
                r = _mm256_srli_epi16(v, 4);
                r = _mm256_or_si256(_mm256_slli_epi16(r, 4), _mm256_srli_epi16(r, 8));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), _mm256_blendv_epi8(r, v, keep));
        }
    }
    // Samples past the last whole step are left to the caller's narrower loops.
    return i;
}
#endif

template <int P, bool KEEP_ALPHA>
void round_trip_samples(const uint8_t *src, uint8_t *dst, int count) {
    using T = sample_t<P>;
    constexpr sample_kind k = layout<P>::kind;
    constexpr int a = layout<P>::a;
    const size_t samples = (size_t)count * 4;
    // Bytes need no keep mask: every slot, alpha included, comes back unchanged, and memmove also
    // allows a destination overlapping the source.
    if constexpr (k == K8) {
        // (v << 4 | v >> 4) >> 4 is v again.
        std::memmove(dst, src, samples);
        return;
    }
    const T *s = reinterpret_cast<const T *>(src);
    T *d = reinterpret_cast<T *>(dst);
    size_t i = 0;
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
    // The 256-bit loop takes the whole steps it can; the 128-bit loop and then the scalar loop
    // continue from the count it returns.
    if (wide_vectors()) i = round_trip_wide<P, KEEP_ALPHA>(src, dst, samples);
#endif
#if defined(__SSE2__)
    if constexpr (k == KFLOAT) {
        const __m128 keep = _mm_castsi128_ps(
            _mm_set_epi32(KEEP_ALPHA && a == 3 ? -1 : 0, KEEP_ALPHA && a == 2 ? -1 : 0,
                          KEEP_ALPHA && a == 1 ? -1 : 0, KEEP_ALPHA && a == 0 ? -1 : 0));
        for (; i + 4 <= samples; i += 4) {
            const __m128 v = _mm_loadu_ps(s + i);
            const __m128 r = simd::fix_to_float(simd::decode_float(v));
            _mm_storeu_ps(d + i, _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, r)));
        }
    } else {
        auto lane = [](int l) -> short { return KEEP_ALPHA && l % 4 == a ? -1 : 0; };
        const __m128i keep = _mm_set_epi16(lane(7), lane(6), lane(5), lane(4), lane(3), lane(2), lane(1), lane(0));
        for (; i + 8 <= samples; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
            __m128i r;
            if constexpr (k == K16) {
                // A signed minimum is enough: after the shift every value is at most 8191.
                r = _mm_slli_epi16(_mm_min_epi16(_mm_srli_epi16(v, 3), _mm_set1_epi16(4096)), 3);
            } else {
                r = _mm_srli_epi16(v, 4);
                r = _mm_or_si128(_mm_slli_epi16(r, 4), _mm_srli_epi16(r, 8));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i),
                             _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, r)));
        }
    }
#endif
    // The tail applies the same rules one sample at a time; slot i % 4 is kept when it equals the
    // alpha slot a.
    for (; i < samples; ++i) d[i] = KEEP_ALPHA && (int)(i % 4) == a ? s[i] : encode<P>(decode<P>(s[i]));
}

template <int P>
void round_trip_row(const uint8_t *src, uint8_t *dst, int count, bool keep_alpha) {
    if (keep_alpha) round_trip_samples<P, true>(src, dst, count);
    else round_trip_samples<P, false>(src, dst, count);
}

}  // namespace

namespace {

// Each slot of the destination is the plain encoding of the plain reading of the same slot of
// the source: the same type, no tables, no premultiplying, no dither.
bool slots_convert_alone(const raster_description *source, const raster_description *raster, int use_lut) {
    // Only when the destination type is the source's reading layout, without dither, input or
    // output tables or premultiplying, does each slot round-trip on its own.
    if (reading_layout(*source) != raster->ptype || raster->dither_amount > 0.0f) return false;
    if (input_tables_ready(conv.luts.input_lut_enabled) || output_tables_ready(use_lut)) return false;
    return conversion_premultiply() == 0;
}

}  // namespace

bool pass_row_through(const uint8_t *pixels, const raster_description *source, int x0, int y,
                      uint8_t *dest, const raster_description *raster, int count, int elnum,
                      int alpha_mode, int use_lut) {
    if (!pixels || !source || !raster || count <= 0) return false;
    // Two modes qualify: four elements with alpha mode 1, where every slot round-trips, and three
    // elements with mode 2, where the alpha slot keeps the source's sample.
    const bool keep_alpha = elnum == 3 && alpha_mode == 2;
    if (!(elnum == 4 && alpha_mode == 1) && !keep_alpha) return false;
    if (!slots_convert_alone(source, raster, use_lut)) return false;
    const int type = raster->ptype;
    const uint8_t *src = raster_row_inside(pixels, source, x0, y, count);
    if (!src) return false;
    // raster->ptype equals the source's reading layout here, as slots_convert_alone checked, so
    // one type serves both sides.
    switch (type) {
    case PTYPE_RGBA8: round_trip_row<PTYPE_RGBA8>(src, dest, count, keep_alpha); return true;
    case PTYPE_BGRA8: round_trip_row<PTYPE_BGRA8>(src, dest, count, keep_alpha); return true;
    case PTYPE_RGBA16: round_trip_row<PTYPE_RGBA16>(src, dest, count, keep_alpha); return true;
    case PTYPE_BGRA16: round_trip_row<PTYPE_BGRA16>(src, dest, count, keep_alpha); return true;
    case PTYPE_RGBAF: round_trip_row<PTYPE_RGBAF>(src, dest, count, keep_alpha); return true;
    default: return false;   // types without an alpha slot keep their own writing rules
    }
}

// ---- rows mapped through tables --------------------------------------------------------------

namespace {

#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
// The table code is compiled for AVX-512 with byte permutes whatever the file's baseline, so it
// must only be reached on processors with those sets.
#define BYTE_TABLES __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Slot s's table as four 64-entry vectors. Bits 0-6 of a sample pick from the first or the
// second pair, bit 7 between the pairs.
struct byte_table {
    __m512i q[4];
};

BYTE_TABLES inline __m512i look_up(const byte_table &t, __m512i x, __mmask64 high) {
    const __m512i low_half = _mm512_permutex2var_epi8(t.q[0], x, t.q[1]);
    const __m512i high_half = _mm512_permutex2var_epi8(t.q[2], x, t.q[3]);
    return _mm512_mask_mov_epi8(low_half, high, high_half);
}

// The tables of the slots, slots with equal tables sharing one (a gain on every channel has a
// single table), and the sample positions of each in a 64-sample step.
struct slot_tables {
    byte_table t[4];
    __mmask64 where[4];
    int count = 0;
};

BYTE_TABLES inline __m512i map64(const slot_tables &st, __m512i x) {
    // Bit 7 of each byte, taken as its sign, selects the upper 128 entries.
    const __mmask64 high = _mm512_movepi8_mask(x);
    // Group 0's table is applied everywhere first, then each further group overwrites its own
    // slots, so where[0] is never read.
    __m512i r = look_up(st.t[0], x, high);
    for (int k = 1; k < st.count; ++k) r = _mm512_mask_mov_epi8(r, st.where[k], look_up(st.t[k], x, high));
    return r;
}

// Samples in pixel order, four slots a pixel; n is a multiple of 4.
BYTE_TABLES void map_samples(const uint8_t *src, uint8_t *dst, size_t n, const uint8_t (*tables)[256]) {
    slot_tables st;
    int group_of[4];
    for (int s = 0; s < 4; ++s) {
        int g = -1;
        for (int e = 0; e < s && g < 0; ++e)
            if (std::memcmp(tables[s], tables[e], 256) == 0) g = group_of[e];
        if (g < 0) {
            g = st.count++;
            for (int q = 0; q < 4; ++q) st.t[g].q[q] = _mm512_loadu_si512(tables[s] + 64 * q);
            st.where[g] = 0;
        }
        group_of[s] = g;
        // The pattern has a bit in every fourth byte; shifted by s it marks the 16 bytes of slot s
        // in a 64-byte step, since 64 is a multiple of 4 and each step starts at a pixel.
        st.where[g] |= (__mmask64)0x1111111111111111ull << s;
    }
    size_t i = 0;
    for (; i + 64 <= n; i += 64) _mm512_storeu_si512(dst + i, map64(st, _mm512_loadu_si512(src + i)));
    if (i < n) {
        // n - i is below 64 here, so the mask of its low bits is well formed; the masked load
        // reads and the masked store writes only those bytes.
        const __mmask64 m = ((__mmask64)1 << (n - i)) - 1;
        _mm512_mask_storeu_epi8(dst + i, m, map64(st, _mm512_maskz_loadu_epi8(m, src + i)));
    }
}
#undef BYTE_TABLES
#endif

}  // namespace

bool rows_convert_alone(const raster_description *source, const raster_description *raster, int elnum,
                        int alpha_mode, int use_lut) {
    // Only four elements with alpha mode 1, into the five types with an alpha slot, can skip the
    // lines altogether.
    if (!source || !raster || elnum != 4 || alpha_mode != 1) return false;
    switch (raster->ptype) {
    case PTYPE_RGBA8: case PTYPE_BGRA8: case PTYPE_RGBA16: case PTYPE_BGRA16: case PTYPE_RGBAF: break;
    default: return false;
    }
    return slots_convert_alone(source, raster, use_lut);
}

bool byte_tables_apply(const raster_description *raster) {
    // Byte tables serve only the 8-bit types, and only when byte_table_vectors() holds.
    return raster && (raster->ptype == PTYPE_RGBA8 || raster->ptype == PTYPE_BGRA8) && byte_table_vectors();
}

bool map_row_through(const uint8_t *pixels, const raster_description *source, int x0, int y, uint8_t *dest,
                     int count, const uint8_t (*tables)[256]) {
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
    const uint8_t *src = raster_row_inside(pixels, source, x0, y, count);
    // Four bytes a pixel, as the 8-bit types of byte_tables_apply have; this function checks
    // neither the type nor the processor itself.
    const size_t samples = (size_t)count * 4;
    // A row written over itself keeps to the row path, which reads it a strip at a time.
    if (!src || (dest < src + samples && src < dest + samples)) return false;
    map_samples(src, dest, samples, tables);
    return true;
#else
    (void)pixels, (void)source, (void)x0, (void)y, (void)dest, (void)count, (void)tables;
    return false;
#endif
}
