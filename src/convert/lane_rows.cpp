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

// Sixteen pixels from i on.
template <int P, lane_op OP, lane_args ARGS, bool PLANES>
CORVID_WIDE inline void lane_block(const uint8_t *src, uint8_t *dst, int i, const __m256i (&c0)[4],
                                   const __m256i (&c1)[4]) {
    using L = layout<P>;
    __m256i a[4], b[4];
    decode_px8<P>(src + (std::ptrdiff_t)i * L::bytes, a);
    decode_px8<P>(src + (std::ptrdiff_t)(i + 8) * L::bytes, b);
    for (int s = 0; s < 4; ++s) {
        a[s] = lane_value<OP, ARGS>(a[s], c0[s], c1[s]);
        b[s] = lane_value<OP, ARGS>(b[s], c0[s], c1[s]);
    }
    uint8_t *o = dst + (std::ptrdiff_t)i * L::bytes;
    if constexpr (L::kind == KFLOAT) {
        __m256 f[4];
        for (int s = 0; s < 4; ++s) f[s] = lane_float<PLANES>(a[s]);
        store_float_px8(o, f);
        for (int s = 0; s < 4; ++s) f[s] = lane_float<PLANES>(b[s]);
        store_float_px8(o + 8 * L::bytes, f);
    } else {
        __m256i e[4];
        for (int s = 0; s < 4; ++s)
            e[s] = encode16<P>(_mm256_permute4x64_epi64(_mm256_packs_epi32(a[s], b[s]), 0xd8));
        store_px16<P>(o, e);
    }
}

// The row in blocks of sixteen pixels, the last block moved back to end at the row's end (its
// first pixels are written twice, with the same values); count is at least 16.
template <int P, lane_op OP, lane_args ARGS, bool PLANES>
CORVID_WIDE void lane_row(const uint8_t *src, uint8_t *dst, int count, const lane_job &job) {
    using L = layout<P>;
    const int channel_of_slot[4] = {L::r == 0 ? 0 : L::g == 0 ? 1 : L::b == 0 ? 2 : 3,
                                    L::r == 1 ? 0 : L::g == 1 ? 1 : L::b == 1 ? 2 : 3,
                                    L::r == 2 ? 0 : L::g == 2 ? 1 : L::b == 2 ? 2 : 3,
                                    L::r == 3 ? 0 : L::g == 3 ? 1 : L::b == 3 ? 2 : 3};
    __m256i c0[4], c1[4];
    for (int s = 0; s < 4; ++s) {
        c0[s] = _mm256_set1_epi32(job.constant[0][channel_of_slot[s]]);
        c1[s] = _mm256_set1_epi32(job.constant[1][channel_of_slot[s]]);
    }
    for (int i = 0;; i += 16) {
        if (i > count - 16) i = count - 16;
        lane_block<P, OP, ARGS, PLANES>(src, dst, i, c0, c1);
        if (i + 16 >= count) break;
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
