#pragma once

// Layouts of the converted host pixel types and the encodings between host samples and fix
// values (4096 = 1.0). Internal to the converters.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "convert/convert_state.h"
#include "convert/raster.h"

namespace convert_detail {

// Float to integer with defined results: NaN gives 0, out-of-range values saturate.
inline int32_t sat_i32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v;
}
inline int32_t sat_i32(float v) { return sat_i32((double)v); }
inline int32_t sat_i32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}
inline int16_t sat_i16(int32_t v) {
    return (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}
inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int min_i(int64_t a, int64_t b) { return (int)(a < b ? a : b); }
inline int max_i(int64_t a, int64_t b) { return (int)(a > b ? a : b); }

enum sample_kind { K8, K16, K16FULL, KFLOAT };  // K16: 0..32768, K16FULL: 0..65535

// A bgra16 layer whose alpha is not read (alpha kind 1) has no type of its own: it is read
// through this layout, which ignores the alpha slot as the other no-alpha types do.
enum { LAYOUT_BGRA16_NO_ALPHA = 1009 };

// The layout a raster is read with.
inline int reading_layout(const raster_description &r) {
    return r.ptype == PTYPE_BGRA16 && r.alpha_kind == 1 ? (int)LAYOUT_BGRA16_NO_ALPHA : r.ptype;
}

// One converted type. Slots are indexes of the four samples of a pixel; alpha -1 means the
// type has no alpha slot (its slot is ignored when reading and kept when writing).
template <int P> struct layout;

#define CONVERT_LAYOUT(P, T, KIND, R, G, B, A, WORD, NAME)                         \
    template <> struct layout<P> {                                                 \
        using sample = T;                                                          \
        static constexpr int ptype = P;                                            \
        static constexpr sample_kind kind = KIND;                                  \
        static constexpr int bytes = 4 * (int)sizeof(T);                           \
        static constexpr int r = R, g = G, b = B, a = A;                           \
        static constexpr bool has_alpha = A >= 0;                                  \
        static constexpr const char *word = WORD; /* type word of messages */      \
        static constexpr const char *name = NAME; /* table name */                 \
    };

CONVERT_LAYOUT(PTYPE_RGB8, uint8_t, K8, 1, 2, 3, -1, "rgb8", "rgb8")
CONVERT_LAYOUT(PTYPE_BGR8, uint8_t, K8, 2, 1, 0, -1, "bgr8", "bgr8")
CONVERT_LAYOUT(PTYPE_RGBA8, uint8_t, K8, 1, 2, 3, 0, "rgba8", "rgba8")
CONVERT_LAYOUT(PTYPE_BGRA8, uint8_t, K8, 2, 1, 0, 3, "bgra8", "bgra8")
CONVERT_LAYOUT(PTYPE_RGB16, uint16_t, K16, 1, 2, 3, -1, "rgb16", "rgb16")
CONVERT_LAYOUT(PTYPE_RGBA16, uint16_t, K16, 1, 2, 3, 0, "rgba16", "rgba16")
CONVERT_LAYOUT(PTYPE_BGRA16, uint16_t, K16FULL, 2, 1, 0, 3, "bgra16", "bgra16")
CONVERT_LAYOUT(LAYOUT_BGRA16_NO_ALPHA, uint16_t, K16FULL, 2, 1, 0, -1, "bgra16", "bgra16")
CONVERT_LAYOUT(PTYPE_RGBF, float, KFLOAT, 1, 2, 3, -1, "rgbF", "rgbf")
CONVERT_LAYOUT(PTYPE_RGBAF, float, KFLOAT, 1, 2, 3, 0, "rgbaF", "rgbaf")
#undef CONVERT_LAYOUT

template <int P> using sample_t = typename layout<P>::sample;

template <int P> inline const sample_t<P> *pixel_at(const uint8_t *base, int i) {
    return reinterpret_cast<const sample_t<P> *>(base + (std::ptrdiff_t)i * layout<P>::bytes);
}
template <int P> inline sample_t<P> *pixel_at(uint8_t *base, int i) {
    return reinterpret_cast<sample_t<P> *>(base + (std::ptrdiff_t)i * layout<P>::bytes);
}

// Calls f(std::integral_constant<int, P>{}) with the layout of a host type that has converters
// and returns true; false for any other type.
template <class F> inline bool with_host_layout(int ptype, F &&f) {
    switch (ptype) {
#define CONVERT_VISIT(P) \
    case P: f(std::integral_constant<int, P>{}); return true;
    CONVERT_VISIT(PTYPE_RGBAF)
    CONVERT_VISIT(PTYPE_RGBF)
    CONVERT_VISIT(PTYPE_BGRA16)
    CONVERT_VISIT(PTYPE_RGBA16)
    CONVERT_VISIT(PTYPE_RGB16)
    CONVERT_VISIT(PTYPE_BGRA8)
    CONVERT_VISIT(PTYPE_RGBA8)
    CONVERT_VISIT(PTYPE_RGB8)
    CONVERT_VISIT(PTYPE_BGR8)
#undef CONVERT_VISIT
    default: return false;
    }
}

// The same for the layout a raster is read with (reading_layout), which adds the bgra16 layout
// without alpha.
template <class F> inline bool with_reading_layout(int id, F &&f) {
    if (id == LAYOUT_BGRA16_NO_ALPHA) {
        f(std::integral_constant<int, LAYOUT_BGRA16_NO_ALPHA>{});
        return true;
    }
    return with_host_layout(id, f);
}

// Calls f(std::integral_constant<int, E>{}) for an element count of 1 to 4 and returns true;
// false for any other count.
template <class F> inline bool with_element_count(int e, F &&f) {
    switch (e) {
    case 4: f(std::integral_constant<int, 4>{}); return true;
    case 3: f(std::integral_constant<int, 3>{}); return true;
    case 2: f(std::integral_constant<int, 2>{}); return true;
    case 1: f(std::integral_constant<int, 1>{}); return true;
    default: return false;
    }
}

// ---- host sample to fix value ------------------------------------------------------------

// The plain reading rule; float samples saturate (NaN reads as 0).
template <int P> inline int32_t decode(sample_t<P> v) {
    constexpr sample_kind k = layout<P>::kind;
    if constexpr (k == K8) return ((int32_t)v << 4) | ((int32_t)v >> 4);
    else if constexpr (k == K16) return (int32_t)v >> 3;
    else if constexpr (k == K16FULL) return (int32_t)v >> 4;
    else return sat_i32(v * 4096.0f);
}

// The input lookup table for a colour sample. Indexes are kept inside the tables: 16-bit
// samples above full scale and floats at 1.0 or more read the last entry.
template <int P> inline int32_t decode_lut(sample_t<P> v, const int32_t *t8, const int32_t *t12) {
    constexpr sample_kind k = layout<P>::kind;
    if constexpr (k == K8) return t8[v];
    else if constexpr (k == K16) return t12[((int32_t)v >> 3) > 4095 ? 4095 : ((int32_t)v >> 3)];
    else if constexpr (k == K16FULL) return t12[(int32_t)v >> 4];
    else {
        float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN ends up 0
        int32_t i = (int32_t)(c * 4096.0f);
        return t12[i > 4095 ? 4095 : i];
    }
}

// Premultiplied colour: (c * a) >> 12, with the product formed in 64 bits.
inline int32_t premul(int32_t c, int32_t a) { return sat_i32(((int64_t)c * a) >> 12); }

// The alpha of one host pixel by the plain rule (never through a table); 4096 without a slot.
template <int P> inline int32_t read_alpha(const sample_t<P> *p) {
    if constexpr (layout<P>::has_alpha) return decode<P>(p[layout<P>::a]);
    else return 4096;
}

// Red, green and blue of one host pixel: through the input tables (LUT) or the plain rule, then
// multiplied by the pixel's alpha a (PRE).
template <int P, bool LUT, bool PRE>
inline void read_colours(const sample_t<P> *p, int32_t a, const int32_t *t8, const int32_t *t12,
                         int32_t rgb[3]) {
    constexpr int slot[3] = {layout<P>::r, layout<P>::g, layout<P>::b};
    for (int c = 0; c < 3; ++c) {
        int32_t v;
        if constexpr (LUT) v = decode_lut<P>(p[slot[c]], t8, t12);
        else v = decode<P>(p[slot[c]]);
        if constexpr (PRE) v = premul(v, a);
        rgb[c] = v;
    }
}

inline void store_fix(int32_t *to, int32_t v) { *to = v; }
inline void store_fix(int16_t *to, int32_t v) { *to = sat_i16(v); }

// Host pixel i into value i of E lines or planes (32-bit lines take the fix value as it is,
// 16-bit planes saturated): red, green, blue and alpha; red, green, blue; or the alpha alone.
template <int P, int E, bool LUT, bool PRE, class T>
inline void read_pixel(const uint8_t *src, T *const *out, int i, const int32_t *t8, const int32_t *t12) {
    const sample_t<P> *p = pixel_at<P>(src, i);
    const int32_t a = read_alpha<P>(p);
    if constexpr (E == 1) {
        store_fix(out[0] + i, a);
    } else {
        int32_t rgb[3];
        read_colours<P, LUT, PRE>(p, a, t8, t12, rgb);
        for (int c = 0; c < 3; ++c) store_fix(out[c] + i, rgb[c]);
        if constexpr (E == 4) store_fix(out[3] + i, a);
    }
}

// Walks count host pixels of type P: with the block path on, in blocks of 16, each after a
// non-temporal prefetch of the source 16 pixels ahead, block(i) converting pixels i .. i + 15;
// the rest, and every pixel without the block path, one(i) at a time.
template <int P, class Block, class One>
inline void walk_source_pixels(const uint8_t *src, int count, Block &&block, One &&one) {
    int i = 0;
    if (conv.sse) {
        for (; i + 16 <= count; i += 16) {
            __builtin_prefetch(src + (std::ptrdiff_t)(i + 16) * layout<P>::bytes, 0, 0);
            block(i);
        }
    }
    for (; i < count; ++i) one(i);
}

// The input tables when asked for and built.
inline bool input_tables_ready(int use_lut) {
    return use_lut && conv.luts.input_lut_table8.size() == LUT8_SIZE &&
           conv.luts.input_lut_table12.size() == LUT_SIZE;
}

// ---- fix value to host sample --------------------------------------------------------------

template <int P> inline sample_t<P> encode(int32_t v) {
    constexpr sample_kind k = layout<P>::kind;
    if constexpr (k == K8) return (uint8_t)(clampi(v, 0, 4095) >> 4);
    else if constexpr (k == K16) return (uint16_t)(clampi(v, 0, 4096) * 8);
    else if constexpr (k == K16FULL) {
        int32_t c = clampi(v, 0, 4095);
        return (uint16_t)((c << 4) | (c >> 8));
    } else return (float)v * 0.000244140625f;
}

// Colour through the output lookup table (the tables hold 0..255 and 0..4095).
template <int P> inline sample_t<P> encode_lut(int32_t v, const uint8_t *t8, const int32_t *t12) {
    constexpr sample_kind k = layout<P>::kind;
    int32_t i = clampi(v, 0, 4095);
    if constexpr (k == K8) return t8[i];
    else if constexpr (k == K16) {
        int32_t l = t12[i];
        return (uint16_t)((l << 3) | (l >> 9));
    } else if constexpr (k == K16FULL) {
        int32_t l = t12[i];
        return (uint16_t)((l << 4) | (l >> 8));
    } else return (float)t12[i] * 0.000244140625f;
}

template <int P> inline sample_t<P> opaque() {
    constexpr sample_kind k = layout<P>::kind;
    if constexpr (k == K8) return 255;
    else if constexpr (k == K16) return 32768;
    else if constexpr (k == K16FULL) return 65535;
    else return 1.0f;
}

// The colour encoder of a body: plain or through the output table.
template <int P, bool LUT> struct colour_encoder {
    const uint8_t *t8;
    const int32_t *t12;
    sample_t<P> operator()(int32_t v) const {
        if constexpr (LUT) return encode_lut<P>(v, t8, t12);
        else return encode<P>(v);
    }
};

template <int P, bool LUT> inline colour_encoder<P, LUT> make_colour_encoder() {
    return colour_encoder<P, LUT>{conv.luts.output_lut_table8.empty() ? nullptr
                                                                      : conv.luts.output_lut_table8.data(),
                                  conv.luts.output_lut_table12.empty() ? nullptr
                                                                       : conv.luts.output_lut_table12.data()};
}

// The output tables when asked for and built.
inline bool output_tables_ready(int use_lut) {
    return use_lut && conv.luts.output_lut_table8.size() == LUT_SIZE &&
           conv.luts.output_lut_table12.size() == LUT_SIZE;
}

// ---- writing one pixel (row writers and image writers alike) ---------------------------------

// One destination pixel of an E-element value: red, green and blue (E 4 and 3) or the grey r
// (E 2 and 1) through the colour encoder; the alpha slot by the alpha handling AM: 1 the
// value's own alpha a (E 4 and 2, encoded plainly), the grey itself (E 1) or opaque (E 3);
// 2 the slot is left alone; 3 opaque; 0 the type has no alpha slot.
template <int P, int E, bool LUT, int AM>
inline void write_values(sample_t<P> *px, int32_t r, int32_t g, int32_t b, int32_t a,
                         const colour_encoder<P, LUT> &enc) {
    using Lay = layout<P>;
    if constexpr (E >= 3) {
        px[Lay::r] = enc(r);
        px[Lay::g] = enc(g);
        px[Lay::b] = enc(b);
    } else {
        const sample_t<P> grey = enc(r);
        px[Lay::r] = grey;
        px[Lay::g] = grey;
        px[Lay::b] = grey;
    }
    if constexpr (Lay::has_alpha && AM == 1) {
        if constexpr (E == 4 || E == 2) px[Lay::a] = encode<P>(a);
        else if constexpr (E == 1) px[Lay::a] = encode<P>(r);
        else px[Lay::a] = opaque<P>();
    } else if constexpr (Lay::has_alpha && AM == 3) {
        px[Lay::a] = opaque<P>();
    }
}

enum writer_kind { ROW_WRITER, IMAGE_WRITER };

// The alpha-mode check of a writer of E-element values into type P. Four and two elements
// take mode 1 only; three and one take 1 to 3 on types with an alpha slot and any mode on the
// others. An accepted mode runs body(std::integral_constant<int, AM>{}) with the alpha
// handling of write_values; a refused one is reported with the writer's message.
template <writer_kind W, int P, int E, class Body> inline void with_alpha_handling(int mode, Body &&body) {
    constexpr bool alpha = layout<P>::has_alpha;
    const bool accepted = E == 4 || E == 2 ? mode == 1 : !alpha || (mode >= 1 && mode <= 3);
    if (!accepted) {
        if constexpr (W == ROW_WRITER)
            report_gap_once(8, "dest converter: invalid alpha mode %d for %d -> %s", mode, E, layout<P>::word);
        else
            report_gap_once(8, "dest img converter: invalid alpha mode %d for %d -> %s", mode, E, layout<P>::word);
        return;
    }
    if constexpr (!alpha) body(std::integral_constant<int, 0>{});
    else if constexpr (E == 4 || E == 2) body(std::integral_constant<int, 1>{});
    else if (mode == 1) body(std::integral_constant<int, 1>{});
    else if (mode == 2) body(std::integral_constant<int, 2>{});
    else body(std::integral_constant<int, 3>{});
}

// ---- unpremultiplying ----------------------------------------------------------------------

// Colour over alpha for 0 < a < 4095, the rounding rule of three- and four-element values.
inline int32_t unpremul_float(int32_t c, int32_t a) {
    double k = 4096.0 / a;
    return sat_i32(c * k + 0.5);
}
// The truncating rule of one- and two-element values; the product is formed in 64 bits.
inline int32_t unpremul_int(int32_t c, int32_t a) { return sat_i32(((int64_t)c * 4096) / a); }

// ---- output dither ---------------------------------------------------------------------------

inline int32_t saturate_to(int64_t v, int32_t *) { return sat_i32(v); }
inline int16_t saturate_to(int64_t v, int16_t *) { return sat_i16(sat_i32(v)); }

// The ordered dither of count values (out may be src): blocks of four values share one hash,
// four rounds of h = (h >> 8) + perm[h & 255] from seed + block index; value k of a block gets
// the noise (byte k of h) * 16 - 2048 times amount / 256, truncated, and saturates to its type.
template <class T>
inline void dither_values(const T *src, T *out, int count, uint32_t seed, float amount, const int32_t *perm) {
    for (int b = 0; 4 * b < count; ++b) {
        uint32_t h = seed + (uint32_t)b;
        for (int round = 0; round < 4; ++round) h = (h >> 8) + (uint32_t)perm[h & 255];
        for (int k = 0; k < 4 && 4 * b + k < count; ++k) {
            const int32_t d = (int32_t)((h >> (8 * k)) & 255) * 16 - 2048;
            const int32_t noise = sat_i32((float)d * amount * 0.00390625f);
            out[4 * b + k] = saturate_to((int64_t)src[4 * b + k] + noise, (T *)nullptr);
        }
    }
}

// ---- bands ---------------------------------------------------------------------------------

// The engine's band rule: with total >= workers each worker takes total / workers items from
// index * (total / workers) and the last also the remainder; with fewer items than workers,
// worker i < total takes item i alone and the others none.
inline void band_of(int total, int index, int workers, int *start, int *count) {
    if (total <= 0 || workers <= 0 || index < 0 || index >= workers) {
        *start = 0;
        *count = 0;
        return;
    }
    if (total < workers) {
        *start = index < total ? index : 0;
        *count = index < total ? 1 : 0;
        return;
    }
    int per = total / workers;
    *start = per * index;
    *count = index == workers - 1 ? total - per * index : per;
}

// The calling worker's index and the worker count inside a fork; 0 of 1 when run inline.
void current_band_worker(int *index, int *workers);

}  // namespace convert_detail
