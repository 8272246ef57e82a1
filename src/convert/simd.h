#pragma once

// SSE2 helpers of the converters' block paths: gathering the channels of interleaved host
// pixels into one vector per slot and back, and the plain encodings on vectors. Each gives
// exactly what the scalar rules of pixel_codec.h give. Internal to the converters.

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstdint>

#include "convert/pixel_codec.h"
#include "runtime/wide_vectors.h"

namespace convert_detail::simd {

// ---- reading: four pixels into four vectors of 32-bit values, one per slot -----------------

// 8-bit: byte lane k of each 32-bit pixel word.
inline void slots_8bit(const uint8_t *src, __m128i out[4]) {
    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i mask = _mm_set1_epi32(0xff);
    out[0] = _mm_and_si128(px, mask);
    out[1] = _mm_and_si128(_mm_srli_epi32(px, 8), mask);
    out[2] = _mm_and_si128(_mm_srli_epi32(px, 16), mask);
    out[3] = _mm_srli_epi32(px, 24);
}

// 16-bit: four pixels of four words, deinterleaved and widened without sign.
inline void slots_16bit(const uint8_t *src, __m128i out[4]) {
    const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    const __m128i a = _mm_unpacklo_epi16(p01, p23);  // s0 p0, s0 p2, s1 p0, s1 p2, ...
    const __m128i b = _mm_unpackhi_epi16(p01, p23);  // the same for p1, p3
    const __m128i s01 = _mm_unpacklo_epi16(a, b);    // slot 0 of p0..p3, slot 1 of p0..p3
    const __m128i s23 = _mm_unpackhi_epi16(a, b);
    const __m128i zero = _mm_setzero_si128();
    out[0] = _mm_unpacklo_epi16(s01, zero);
    out[1] = _mm_unpackhi_epi16(s01, zero);
    out[2] = _mm_unpacklo_epi16(s23, zero);
    out[3] = _mm_unpackhi_epi16(s23, zero);
}

// Float: four pixels transposed into slot vectors.
inline void slots_float(const uint8_t *src, __m128 out[4]) {
    const float *f = reinterpret_cast<const float *>(src);
    __m128 r0 = _mm_loadu_ps(f), r1 = _mm_loadu_ps(f + 4), r2 = _mm_loadu_ps(f + 8), r3 = _mm_loadu_ps(f + 12);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
    out[3] = r3;
}

// The plain reading rules on four values.
inline __m128i decode_8bit(__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 4), _mm_srli_epi32(v, 4)); }
inline __m128i decode_16bit(__m128i v) { return _mm_srli_epi32(v, 3); }
inline __m128i decode_16bit_full(__m128i v) { return _mm_srli_epi32(v, 4); }
// v * 4096 truncated, saturated, NaN to 0 (sat_i32 of the product). The conversion gives
// INT32_MIN for NaN and for every product out of range, so the fix-up runs only for vectors
// holding that value.
inline __m128i decode_float(__m128 v) {
    __m128 x = _mm_mul_ps(v, _mm_set1_ps(4096.0f));
    const __m128i t = _mm_cvttps_epi32(x);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(t, _mm_set1_epi32(INT32_MIN))) == 0) return t;
    x = _mm_and_ps(x, _mm_cmpeq_ps(x, x));
    const __m128 big = _mm_cmpge_ps(x, _mm_set1_ps(2147483648.0f));
    const __m128i r = _mm_cvttps_epi32(x);  // below -2^31 already gives INT32_MIN
    const __m128i m = _mm_castps_si128(big);
    return _mm_or_si128(_mm_andnot_si128(m, r), _mm_and_si128(m, _mm_set1_epi32(INT32_MAX)));
}

// Four pixels of type P as fix values per slot (slot 0..3 in memory order).
template <int P> inline void decode_px4(const uint8_t *src, __m128i out[4]) {
    constexpr sample_kind k = layout<P>::kind;
    if constexpr (k == KFLOAT) {
        __m128 f[4];
        slots_float(src, f);
        for (int s = 0; s < 4; ++s) out[s] = decode_float(f[s]);
    } else if constexpr (k == K8) {
        slots_8bit(src, out);
        for (int s = 0; s < 4; ++s) out[s] = decode_8bit(out[s]);
    } else {
        slots_16bit(src, out);
        for (int s = 0; s < 4; ++s) out[s] = k == K16 ? decode_16bit(out[s]) : decode_16bit_full(out[s]);
    }
}

// ---- writing: eight values per slot as 16-bit lanes, or four as floats ----------------------

// Eight 32-bit values into 16-bit lanes, saturating (order-preserving, so later clamps agree).
inline __m128i pack8(const int32_t *p) {
    return _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4)));
}
inline __m128i load8(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// The plain encodings on eight 16-bit values.
template <int P> inline __m128i encode8(__m128i v) {
    constexpr sample_kind k = layout<P>::kind;
    v = _mm_max_epi16(v, _mm_setzero_si128());
    if constexpr (k == K8) return _mm_srli_epi16(_mm_min_epi16(v, _mm_set1_epi16(4095)), 4);
    else if constexpr (k == K16) return _mm_slli_epi16(_mm_min_epi16(v, _mm_set1_epi16(4096)), 3);
    else {
        v = _mm_min_epi16(v, _mm_set1_epi16(4095));
        return _mm_or_si128(_mm_slli_epi16(v, 4), _mm_srli_epi16(v, 8));
    }
}
template <int P> inline __m128i opaque8() {
    return _mm_set1_epi16((short)opaque<P>());
}

// Eight pixels from eight encoded values per slot (integer types).
template <int P> inline void store_px8(uint8_t *dst, const __m128i s[4]) {
    if constexpr (layout<P>::kind == K8) {
        const __m128i lo = _mm_or_si128(s[0], _mm_slli_epi16(s[1], 8));
        const __m128i hi = _mm_or_si128(s[2], _mm_slli_epi16(s[3], 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), _mm_unpackhi_epi16(lo, hi));
    } else {
        const __m128i a = _mm_unpacklo_epi16(s[0], s[1]), b = _mm_unpackhi_epi16(s[0], s[1]);
        const __m128i c = _mm_unpacklo_epi16(s[2], s[3]), d = _mm_unpackhi_epi16(s[2], s[3]);
        __m128i *o = reinterpret_cast<__m128i *>(dst);
        _mm_storeu_si128(o, _mm_unpacklo_epi32(a, c));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(a, c));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(b, d));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(b, d));
    }
}

// Four float pixels from four values per slot.
inline void store_float_px4(uint8_t *dst, __m128 s0, __m128 s1, __m128 s2, __m128 s3) {
    _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
    float *f = reinterpret_cast<float *>(dst);
    _mm_storeu_ps(f, s0);
    _mm_storeu_ps(f + 4, s1);
    _mm_storeu_ps(f + 8, s2);
    _mm_storeu_ps(f + 12, s3);
}
inline __m128 fix_to_float(__m128i v) { return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(0.000244140625f)); }

// Eight values of a row line (saturated into 16-bit lanes, which keeps the encoders' clamps)
// or of a plane, as 16-bit lanes; four values as 32-bit lanes.
inline __m128i lanes8(const int32_t *p) { return pack8(p); }
inline __m128i lanes8(const int16_t *p) { return load8(p); }
inline __m128i lanes4(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i lanes4(const int16_t *p) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

// Pixels i .. i + 7 of a type with an alpha slot from values i .. i + 7 of three or four row
// lines or planes, by the plain encodings; three values give opaque alpha.
template <int P, int E, class T> inline void store_values8(const T *const *v, int i, uint8_t *dst) {
    using Lay = layout<P>;
    static_assert(Lay::has_alpha && (E == 3 || E == 4));
    uint8_t *o = dst + (std::ptrdiff_t)i * Lay::bytes;
    if constexpr (Lay::kind == KFLOAT) {
        for (int h = 0; h < 8; h += 4) {
            __m128 s[4];
            s[Lay::r] = fix_to_float(lanes4(v[0] + i + h));
            s[Lay::g] = fix_to_float(lanes4(v[1] + i + h));
            s[Lay::b] = fix_to_float(lanes4(v[2] + i + h));
            if constexpr (E == 4) s[Lay::a] = fix_to_float(lanes4(v[3] + i + h));
            else s[Lay::a] = _mm_set1_ps(1.0f);
            store_float_px4(o + (std::ptrdiff_t)h * Lay::bytes, s[0], s[1], s[2], s[3]);
        }
    } else {
        __m128i s[4];
        s[Lay::r] = encode8<P>(lanes8(v[0] + i));
        s[Lay::g] = encode8<P>(lanes8(v[1] + i));
        s[Lay::b] = encode8<P>(lanes8(v[2] + i));
        if constexpr (E == 4) s[Lay::a] = encode8<P>(lanes8(v[3] + i));
        else s[Lay::a] = opaque8<P>();
        store_px8<P>(o, s);
    }
}

}  // namespace convert_detail::simd

#endif

// ---- the same in 256-bit vectors, for the CORVID_WIDE variants of the row functions ---------
// Eight pixels read, sixteen written per step; each gives what the 128-bit helpers above give.

#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
#include <immintrin.h>

namespace convert_detail::wide {

#define WIDE_HELPER CORVID_WIDE inline

// 8-bit: byte lane k of each of eight 32-bit pixel words.
WIDE_HELPER void slots_8bit(const uint8_t *src, __m256i out[4]) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    const __m256i mask = _mm256_set1_epi32(0xff);
    out[0] = _mm256_and_si256(px, mask);
    out[1] = _mm256_and_si256(_mm256_srli_epi32(px, 8), mask);
    out[2] = _mm256_and_si256(_mm256_srli_epi32(px, 16), mask);
    out[3] = _mm256_srli_epi32(px, 24);
}

// 16-bit: eight pixels of four words; the first and second 32-bit word of each pixel gathered
// in pixel order, then split into their two words without sign.
WIDE_HELPER void slots_16bit(const uint8_t *src, __m256i out[4]) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src)), order);
    const __m256i b =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32)), order);
    const __m256i first = _mm256_permute2x128_si256(a, b, 0x20), second = _mm256_permute2x128_si256(a, b, 0x31);
    const __m256i low = _mm256_set1_epi32(0xffff);
    out[0] = _mm256_and_si256(first, low);
    out[1] = _mm256_srli_epi32(first, 16);
    out[2] = _mm256_and_si256(second, low);
    out[3] = _mm256_srli_epi32(second, 16);
}

// Float: eight pixels transposed into slot vectors (pixels 0-3 in the low halves, 4-7 high).
WIDE_HELPER void slots_float(const uint8_t *src, __m256 out[4]) {
    const float *f = reinterpret_cast<const float *>(src);
    __m256 r[4];
    for (int k = 0; k < 4; ++k)
        r[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(f + 4 * k)), _mm_loadu_ps(f + 16 + 4 * k), 1);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t2 = _mm256_unpackhi_ps(r[0], r[1]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    out[0] = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    out[1] = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    out[2] = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    out[3] = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
}

WIDE_HELPER __m256i decode_8bit(__m256i v) { return _mm256_or_si256(_mm256_slli_epi32(v, 4), _mm256_srli_epi32(v, 4)); }
// v * 4096 truncated, saturated, NaN to 0, with the fix-up only for vectors holding INT32_MIN.
WIDE_HELPER __m256i decode_float(__m256 v) {
    __m256 x = _mm256_mul_ps(v, _mm256_set1_ps(4096.0f));
    const __m256i t = _mm256_cvttps_epi32(x);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(t, _mm256_set1_epi32(INT32_MIN))) == 0) return t;
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_EQ_OQ));
    const __m256i big = _mm256_castps_si256(_mm256_cmp_ps(x, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ));
    const __m256i r = _mm256_cvttps_epi32(x);
    return _mm256_or_si256(_mm256_andnot_si256(big, r), _mm256_and_si256(big, _mm256_set1_epi32(INT32_MAX)));
}

// Eight pixels of type P as fix values per slot (slot 0..3 in memory order).
template <int P> WIDE_HELPER void decode_px8(const uint8_t *src, __m256i out[4]) {
    constexpr sample_kind k = layout<P>::kind;
    if constexpr (k == KFLOAT) {
        __m256 f[4];
        slots_float(src, f);
        for (int s = 0; s < 4; ++s) out[s] = decode_float(f[s]);
    } else if constexpr (k == K8) {
        slots_8bit(src, out);
        for (int s = 0; s < 4; ++s) out[s] = decode_8bit(out[s]);
    } else {
        slots_16bit(src, out);
        for (int s = 0; s < 4; ++s) out[s] = _mm256_srli_epi32(out[s], k == K16 ? 3 : 4);
    }
}

// Sixteen values of a row line (saturated into 16-bit lanes, as pack8 does) or of a plane.
WIDE_HELPER __m256i lanes16(const int32_t *p) {
    const __m256i packed = _mm256_packs_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 8)));
    return _mm256_permute4x64_epi64(packed, 0xd8);
}
WIDE_HELPER __m256i lanes16(const int16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
// Eight values as floats of their fix values; a row line's as the plane it would be stored in
// would hold them (clamped to -32767 .. 32767).
WIDE_HELPER __m256 fix_to_float8(const int32_t *p) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-32767)), _mm256_set1_epi32(32767));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0.000244140625f));
}
WIDE_HELPER __m256 fix_to_float8(const int16_t *p) {
    const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0.000244140625f));
}

// The plain encodings on sixteen 16-bit values.
template <int P> WIDE_HELPER __m256i encode16(__m256i v) {
    constexpr sample_kind k = layout<P>::kind;
    v = _mm256_max_epi16(v, _mm256_setzero_si256());
    if constexpr (k == K8) return _mm256_srli_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(4095)), 4);
    else if constexpr (k == K16) return _mm256_slli_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(4096)), 3);
    else {
        v = _mm256_min_epi16(v, _mm256_set1_epi16(4095));
        return _mm256_or_si256(_mm256_slli_epi16(v, 4), _mm256_srli_epi16(v, 8));
    }
}

// Sixteen pixels from sixteen encoded values per slot (integer types).
template <int P> WIDE_HELPER void store_px16(uint8_t *dst, const __m256i s[4]) {
    __m256i *o = reinterpret_cast<__m256i *>(dst);
    if constexpr (layout<P>::kind == K8) {
        const __m256i lo = _mm256_or_si256(s[0], _mm256_slli_epi16(s[1], 8));
        const __m256i hi = _mm256_or_si256(s[2], _mm256_slli_epi16(s[3], 8));
        const __m256i a = _mm256_unpacklo_epi16(lo, hi), b = _mm256_unpackhi_epi16(lo, hi);  // 0-3|8-11, 4-7|12-15
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(a, b, 0x31));
    } else {
        const __m256i a = _mm256_unpacklo_epi16(s[0], s[1]), b = _mm256_unpackhi_epi16(s[0], s[1]);
        const __m256i c = _mm256_unpacklo_epi16(s[2], s[3]), d = _mm256_unpackhi_epi16(s[2], s[3]);
        const __m256i p01 = _mm256_unpacklo_epi32(a, c), p23 = _mm256_unpackhi_epi32(a, c);  // 0,1|8,9  2,3|10,11
        const __m256i p45 = _mm256_unpacklo_epi32(b, d), p67 = _mm256_unpackhi_epi32(b, d);  // 4,5|12,13 6,7|14,15
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(p01, p23, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(p45, p67, 0x20));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(p01, p23, 0x31));
        _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(p45, p67, 0x31));
    }
}

// Eight float pixels from eight values per slot.
WIDE_HELPER void store_float_px8(uint8_t *dst, const __m256 s[4]) {
    const __m256 t0 = _mm256_unpacklo_ps(s[0], s[1]), t1 = _mm256_unpacklo_ps(s[2], s[3]);
    const __m256 t2 = _mm256_unpackhi_ps(s[0], s[1]), t3 = _mm256_unpackhi_ps(s[2], s[3]);
    // Pixels 0|4, 1|5, 2|6, 3|7.
    const __m256 r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    const __m256 r1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    const __m256 r2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    const __m256 r3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    float *f = reinterpret_cast<float *>(dst);
    _mm256_storeu_ps(f, _mm256_permute2f128_ps(r0, r1, 0x20));
    _mm256_storeu_ps(f + 8, _mm256_permute2f128_ps(r2, r3, 0x20));
    _mm256_storeu_ps(f + 16, _mm256_permute2f128_ps(r0, r1, 0x31));
    _mm256_storeu_ps(f + 24, _mm256_permute2f128_ps(r2, r3, 0x31));
}

// Pixels i .. i + 15 of a type with an alpha slot from values i .. i + 15 of three or four row
// lines or planes, by the plain encodings; three values give opaque alpha. Row lines give what
// the planes they would be stored in give (the integer encodings clamp below the planes' range).
template <int P, int E, class T> WIDE_HELPER void store_values16(const T *const *v, int i, uint8_t *dst) {
    using Lay = layout<P>;
    static_assert(Lay::has_alpha && (E == 3 || E == 4));
    uint8_t *o = dst + (std::ptrdiff_t)i * Lay::bytes;
    if constexpr (Lay::kind == KFLOAT) {
        for (int h = 0; h < 16; h += 8) {
            __m256 s[4];
            s[Lay::r] = fix_to_float8(v[0] + i + h);
            s[Lay::g] = fix_to_float8(v[1] + i + h);
            s[Lay::b] = fix_to_float8(v[2] + i + h);
            if constexpr (E == 4) s[Lay::a] = fix_to_float8(v[3] + i + h);
            else s[Lay::a] = _mm256_set1_ps(1.0f);
            store_float_px8(o + (std::ptrdiff_t)h * Lay::bytes, s);
        }
    } else {
        __m256i s[4];
        s[Lay::r] = encode16<P>(lanes16(v[0] + i));
        s[Lay::g] = encode16<P>(lanes16(v[1] + i));
        s[Lay::b] = encode16<P>(lanes16(v[2] + i));
        if constexpr (E == 4) s[Lay::a] = encode16<P>(lanes16(v[3] + i));
        else s[Lay::a] = _mm256_set1_epi16((short)opaque<P>());
        store_px16<P>(o, s);
    }
}

#undef WIDE_HELPER

}  // namespace convert_detail::wide
#endif
