// Fix lines into 16-bit planes.
#include "convert/plane_store.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/wide_vectors.h"
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
// Sixteen values per step; the packs work within 128-bit halves, the permute puts them in order.
CORVID_WIDE int store_fix_line_wide(const int32_t *line, int16_t *plane, int count)
{
    // The saturating packs can give -32768, and the max raises it to -32767 so the result matches
    // the scalar clamp.
    const __m256i floor = _mm256_set1_epi16(-32767);
    int j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + j));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(line + j + 8));
        // After the packs the lanes hold values 0-3, 8-11, 4-7 and 12-15. Selecting 64-bit pieces
        // 0, 2, 1, 3 (0xd8) restores the order 0..15.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(plane + j), _mm256_max_epi16(packed, floor));
    }
    // The returned count is a multiple of 16, so the caller carries on from there.
    return j;
}
#endif

}  // namespace

void store_fix_line_to_plane(const int32_t *line, int16_t *plane, int count)
{
    int j = 0;
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
    // For example, with a count of 27, the wide pass does 16 values, the SSE2 loop does 8 and the
    // scalar loop does the last 3.
    if (wide_vectors())
        j = store_fix_line_wide(line, plane, count);
#endif
#if defined(__SSE2__)
    // Saturating packs give -32768..32767; raising the floor to -32767 makes it the clamp.
    const __m128i floor = _mm_set1_epi16(-32767);
    for (; j + 8 <= count; j += 8) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + j));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + j + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(plane + j), _mm_max_epi16(_mm_packs_epi32(lo, hi), floor));
    }
#endif
    // This scalar loop gives the same clamp as the vector paths, and a count of zero or less
    // writes nothing.
    for (; j < count; ++j)
        plane[j] = (int16_t)std::clamp(line[j], -32767, 32767);
}

