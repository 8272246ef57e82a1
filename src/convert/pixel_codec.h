#pragma once

// Layouts of the converted host pixel types and the encodings between host samples and fix
// values (4096 = 1.0). Internal to the converters.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

// ---- unpremultiplying ----------------------------------------------------------------------

// Colour over alpha for 0 < a < 4095, the rounding rule of three- and four-element values.
inline int32_t unpremul_float(int32_t c, int32_t a) {
    double k = 4096.0 / a;
    return sat_i32(c * k + 0.5);
}
// The truncating rule of one- and two-element values; the product is formed in 64 bits.
inline int32_t unpremul_int(int32_t c, int32_t a) { return sat_i32(((int64_t)c * 4096) / a); }

// ---- output dither ---------------------------------------------------------------------------

// The hash of one block of four values: four rounds through the permutation table.
inline uint32_t dither_hash(uint32_t h, const int32_t *perm) {
    for (int round = 0; round < 4; ++round) h = (h >> 8) + (uint32_t)perm[h & 255];
    return h;
}
// The noise of value k (0..3) of a block, -2048..2032 scaled by amount / 256.
inline int32_t dither_offset(uint32_t h, int k, float amount) {
    int32_t d = (int32_t)((h >> (8 * k)) & 255) * 16 - 2048;
    return sat_i32((float)d * amount * 0.00390625f);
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
