#include "convert/lane_rows.h"

#include "convert/line_in.h"
#include "convert/pixel_codec.h"
#include "convert/simd.h"

using namespace convert_detail;

#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
namespace {

using namespace convert_detail::wide;

// Which arguments are the input: the first, the second, both, or the only one (unary).
enum lane_args { FIRST_INPUT, SECOND_INPUT, BOTH_INPUT, UNARY };

template <lane_op OP> CORVID_WIDE inline __m256i lane_apply(__m256i a, __m256i b) {
    if constexpr (OP == LANE_ADD) return _mm256_add_epi32(a, b);
    else if constexpr (OP == LANE_SUB) return _mm256_sub_epi32(a, b);
    else if constexpr (OP == LANE_MUL12) return _mm256_srai_epi32(_mm256_mullo_epi32(a, b), 12);
    else if constexpr (OP == LANE_MIN) return _mm256_min_epi32(a, b);
    else if constexpr (OP == LANE_MAX) return _mm256_max_epi32(a, b);
    // The 32-bit absolute value keeps INT_MIN, as the wrapping negation does.
    else if constexpr (OP == LANE_DIFF) return _mm256_abs_epi32(_mm256_sub_epi32(a, b));
    else if constexpr (OP == LANE_ABS) return _mm256_abs_epi32(a);
    else if constexpr (OP == LANE_NEG) return _mm256_sub_epi32(_mm256_setzero_si256(), a);
    else return _mm256_sub_epi32(_mm256_set1_epi32(4096), a);
}

template <lane_op OP, lane_args ARGS>
CORVID_WIDE inline __m256i lane_value(__m256i in, __m256i c0, __m256i c1) {
    if constexpr (ARGS == FIRST_INPUT) return lane_apply<OP>(in, c1);
    else if constexpr (ARGS == SECOND_INPUT) return lane_apply<OP>(c0, in);
    else return lane_apply<OP>(in, in);
}

// Eight fix values as floats, clamped first to what a plane holds when PLANES.
template <bool PLANES> CORVID_WIDE inline __m256 lane_float(__m256i v) {
    if constexpr (PLANES)
        v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-32767)), _mm256_set1_epi32(32767));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(0.000244140625f));
}

// Samples are taken in memory order, eight 32-bit lanes being two whole pixels: the operator
// works on each sample alone with its slot's constant (a pattern of four), so no pixel is taken
// apart. Each kind reads, computes and writes one step of samples; the encodings clamp in 32
// bits what the row path clamps after a saturating pack to 16 bits, which gives the same values.

// The decoded samples of 8 bytes, 8 words or 8 floats.
template <sample_kind K> CORVID_WIDE inline __m256i lane_decode(const uint8_t *p) {
    if constexpr (K == K8) {
        return decode_8bit(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
    } else if constexpr (K == KFLOAT) {
        return decode_float(_mm256_loadu_ps(reinterpret_cast<const float *>(p)));
    } else {
        const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
        return _mm256_srli_epi32(v, K == K16 ? 3 : 4);
    }
}

// The plain integer encodings of eight results, still in 32-bit lanes.
template <sample_kind K> CORVID_WIDE inline __m256i lane_encode(__m256i v) {
    v = _mm256_max_epi32(v, _mm256_setzero_si256());
    if constexpr (K == K8) return _mm256_srli_epi32(_mm256_min_epi32(v, _mm256_set1_epi32(4095)), 4);
    else if constexpr (K == K16) return _mm256_slli_epi32(_mm256_min_epi32(v, _mm256_set1_epi32(4096)), 3);
    v = _mm256_min_epi32(v, _mm256_set1_epi32(4095));
    return _mm256_or_si256(_mm256_slli_epi32(v, 4), _mm256_srli_epi32(v, 8));
}

// One step from sample i on: 32 samples of bytes, 16 of words, 8 of floats.
template <int P, lane_op OP, lane_args ARGS, bool PLANES>
CORVID_WIDE inline void lane_step(const uint8_t *src, uint8_t *dst, size_t i, __m256i c0, __m256i c1) {
    constexpr sample_kind K = layout<P>::kind;
    using T = sample_t<P>;
    const uint8_t *from = src + i * sizeof(T);
    uint8_t *to = dst + i * sizeof(T);
    if constexpr (K == KFLOAT) {
        _mm256_storeu_ps(reinterpret_cast<float *>(to), lane_float<PLANES>(lane_value<OP, ARGS>(lane_decode<K>(from), c0, c1)));
    } else if constexpr (K == K8) {
        __m256i v[4];
        for (int k = 0; k < 4; ++k) v[k] = lane_encode<K>(lane_value<OP, ARGS>(lane_decode<K>(from + 8 * k), c0, c1));
        // The packs work within 128-bit halves: bytes come out as 0-3 8-11 16-19 24-27 | 4-7 ...
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(v[0], v[1]), _mm256_packus_epi32(v[2], v[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    } else {
        const __m256i lo = lane_encode<K>(lane_value<OP, ARGS>(lane_decode<K>(from), c0, c1));
        const __m256i hi = lane_encode<K>(lane_value<OP, ARGS>(lane_decode<K>(from + 16), c0, c1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                            _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xd8));
    }
}

// Per-channel constants laid out as two pixels' slots.
CORVID_WIDE inline __m256i slot_pattern(const int32_t *c, const int *channel_of_slot) {
    return _mm256_setr_epi32(c[channel_of_slot[0]], c[channel_of_slot[1]], c[channel_of_slot[2]], c[channel_of_slot[3]],
                             c[channel_of_slot[0]], c[channel_of_slot[1]], c[channel_of_slot[2]], c[channel_of_slot[3]]);
}

// The row in steps, the last step moved back to end at the row's end (its first samples are
// written twice, with the same values); count is at least 16 pixels, more than a step.
template <int P, lane_op OP, lane_args ARGS, bool PLANES>
CORVID_WIDE void lane_row(const uint8_t *src, uint8_t *dst, int count, const lane_job &job) {
    using L = layout<P>;
    constexpr size_t step = L::kind == K8 ? 32 : L::kind == KFLOAT ? 8 : 16;
    int channel_of_slot[4] = {3, 3, 3, 3};
    channel_of_slot[L::r] = 0;
    channel_of_slot[L::g] = 1;
    channel_of_slot[L::b] = 2;
    const __m256i c0 = slot_pattern(job.constant[0], channel_of_slot),
                  c1 = slot_pattern(job.constant[1], channel_of_slot);
    const size_t samples = (size_t)count * 4;
    for (size_t i = 0;; i += step) {
        if (i > samples - step) i = samples - step;
        lane_step<P, OP, ARGS, PLANES>(src, dst, i, c0, c1);
        if (i + step >= samples) break;
    }
}

template <int P, lane_op OP, bool PLANES>
void lane_row_args(const uint8_t *src, uint8_t *dst, int count, const lane_job &job) {
    if constexpr (OP == LANE_ABS || OP == LANE_NEG || OP == LANE_ONE_MINUS) {
        lane_row<P, OP, UNARY, PLANES>(src, dst, count, job);
    } else {
        if (job.input[0] && job.input[1]) lane_row<P, OP, BOTH_INPUT, PLANES>(src, dst, count, job);
        else if (job.input[0]) lane_row<P, OP, FIRST_INPUT, PLANES>(src, dst, count, job);
        else lane_row<P, OP, SECOND_INPUT, PLANES>(src, dst, count, job);
    }
}

// Only the float types have a planes variant: the integer encodings clamp below it anyway.
template <int P, lane_op OP> void lane_row_op(const uint8_t *src, uint8_t *dst, int count, const lane_job &job) {
    if constexpr (layout<P>::kind == KFLOAT) {
        if (job.as_planes) return lane_row_args<P, OP, true>(src, dst, count, job);
    }
    lane_row_args<P, OP, false>(src, dst, count, job);
}

template <int P> bool lane_row_type(const uint8_t *src, uint8_t *dst, int count, const lane_job &job) {
    switch (job.op) {
    case LANE_ADD: lane_row_op<P, LANE_ADD>(src, dst, count, job); return true;
    case LANE_SUB: lane_row_op<P, LANE_SUB>(src, dst, count, job); return true;
    case LANE_MUL12: lane_row_op<P, LANE_MUL12>(src, dst, count, job); return true;
    case LANE_MIN: lane_row_op<P, LANE_MIN>(src, dst, count, job); return true;
    case LANE_MAX: lane_row_op<P, LANE_MAX>(src, dst, count, job); return true;
    case LANE_DIFF: lane_row_op<P, LANE_DIFF>(src, dst, count, job); return true;
    case LANE_ABS: lane_row_op<P, LANE_ABS>(src, dst, count, job); return true;
    case LANE_NEG: lane_row_op<P, LANE_NEG>(src, dst, count, job); return true;
    case LANE_ONE_MINUS: lane_row_op<P, LANE_ONE_MINUS>(src, dst, count, job); return true;
    default: return false;
    }
}

}  // namespace
#endif

bool lane_row_through(const uint8_t *pixels, const raster_description *source, int x0, int y, uint8_t *dest,
                      int count, const lane_job &job) {
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
    if (count < 16 || !wide_vectors()) return false;
    const uint8_t *src = raster_row_inside(pixels, source, x0, y, count);
    if (!src) return false;
    // The last block of a row is moved back over pixels already written: a row written in place
    // would read some of its own results.
    const std::ptrdiff_t bytes = (std::ptrdiff_t)count * source->bytes_per_pixel;
    if (dest < src + bytes && src < dest + bytes) return false;
    switch (reading_layout(*source)) {
    case PTYPE_RGBA8: return lane_row_type<PTYPE_RGBA8>(src, dest, count, job);
    case PTYPE_BGRA8: return lane_row_type<PTYPE_BGRA8>(src, dest, count, job);
    case PTYPE_RGBA16: return lane_row_type<PTYPE_RGBA16>(src, dest, count, job);
    case PTYPE_BGRA16: return lane_row_type<PTYPE_BGRA16>(src, dest, count, job);
    case PTYPE_RGBAF: return lane_row_type<PTYPE_RGBAF>(src, dest, count, job);
    default: return false;
    }
#else
    (void)pixels, (void)source, (void)x0, (void)y, (void)dest, (void)count, (void)job;
    return false;
#endif
}
