// The defocus row filters' AVX2 kernel set: the partly covered pixels and the carried pairs in
// 256-bit vectors, the body's portable kernels compiled for AVX2 through the entry's target.

#include "nodes/blur/defocus_rows.h"

#ifdef DEFOCUS_WIDE_VECTORS
#include <immintrin.h>

namespace {

// The kernels sum a group's terms in a register and widen the sum into the accumulator once. In
// 16 bits, for c < 4096 the high half of the product of a term's four samples with 16 c is
// exactly (sum * c) >> 12, and the group's bound keeps the sum of its terms within 16 bits.
#define DEFOCUS_AVX2 __attribute__((target("avx2"), always_inline)) inline
DEFOCUS_AVX2 __m256i load16(const uint16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// A term's samples: all four, or (TWO) the first two rows only, which then hold sums of two.
template <bool TWO>
DEFOCUS_AVX2 __m256i sum4(const term_rows &p, int32_t i)
{
    if (TWO) return _mm256_add_epi16(load16(p.p0 + i), load16(p.p1 + i));
    return _mm256_add_epi16(_mm256_add_epi16(load16(p.p0 + i), load16(p.p1 + i)), _mm256_add_epi16(load16(p.p2 + i), load16(p.p3 + i)));
}

template <bool TWO>
__attribute__((target("avx2"))) void group16_avx2(uint32_t *Ar, const term_rows *p, const uint16_t *c, int32_t g, int32_t nv)
{
    for (int32_t i = 0; i < nv; i += 16) {
        __m256i v = sum4<TWO>(p[0], i);
        if (c[0] != 0) {
            v = _mm256_mulhi_epu16(v, _mm256_set1_epi16((int16_t)c[0]));
            for (int32_t t = 1; t < g; t++)
                v = _mm256_add_epi16(v, _mm256_mulhi_epu16(sum4<TWO>(p[t], i), _mm256_set1_epi16((int16_t)c[t])));
        } else {
            for (int32_t t = 1; t < g; t++) v = _mm256_add_epi16(v, sum4<TWO>(p[t], i));
        }
        __m256i *lo = reinterpret_cast<__m256i *>(Ar + i), *hi = reinterpret_cast<__m256i *>(Ar + i + 8);
        _mm256_storeu_si256(lo, _mm256_add_epi32(_mm256_loadu_si256(lo), _mm256_cvtepu16_epi32(_mm256_castsi256_si128(v))));
        _mm256_storeu_si256(hi, _mm256_add_epi32(_mm256_loadu_si256(hi), _mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1))));
    }
}

// Samples beyond 16383: the four of a term widened to 32 bits, 8 columns at a time.
__attribute__((target("avx2"))) void group32_avx2(uint32_t *Ar, const term_rows *p, const uint16_t *c, int32_t g, int32_t nv)
{
    auto at = [](const uint16_t *q) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)); };
    for (int32_t i = 0; i < nv; i += 8) {
        __m256i acc = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(Ar + i));
        for (int32_t t = 0; t < g; t++) {
            const __m256i q = _mm256_add_epi32(_mm256_add_epi32(_mm256_cvtepu16_epi32(at(p[t].p0 + i)), _mm256_cvtepu16_epi32(at(p[t].p1 + i))),
                                               _mm256_add_epi32(_mm256_cvtepu16_epi32(at(p[t].p2 + i)), _mm256_cvtepu16_epi32(at(p[t].p3 + i))));
            acc = _mm256_add_epi32(acc, _mm256_srli_epi32(_mm256_mullo_epi32(q, _mm256_set1_epi32(c[t])), 12));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(Ar + i), acc);
    }
}

__attribute__((target("avx2"))) void add_terms_avx2(uint32_t *A, const defocus_rows_job &j, int32_t rb, int32_t rows,
                                                    int32_t xa, int32_t n)
{
    if (j.term_most == 0)
        add_term_groups(A, j, rb, rows, xa, n, 8, group32_avx2, nullptr);
    else
        add_term_groups(A, j, rb, rows, xa, n, 16, group16_avx2<false>, group16_avx2<true>);
}

// The carried changes of a group summed in signed 16-bit lanes (the group's bound keeps the sum
// within them), sign-extended into the 32-bit sums once per group, and the terms the pairs carry
// along summed the same way unsigned (each is at most twice a change's bound); V vectors of the
// tile row held in registers. Ar receives F plus those terms.
template <int V>
DEFOCUS_AVX2 void carry16_avx2_vectors(uint32_t *F, uint32_t *Ar, const defocus_rows_job &j, int32_t r, int32_t xa, int32_t i)
{
    __m256i f[2 * V], e[2 * V];
    for (int v = 0; v < 2 * V; v++) {
        f[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(F + i + 8 * v));
        e[v] = _mm256_setzero_si256();
    }
    for (int32_t gi = 0; gi < j.carry_group_count; gi++) {
        const defocus_term_group &G = j.carry_groups[gi];
        __m256i d[V], u[V];
        for (int v = 0; v < V; v++) d[v] = u[v] = _mm256_setzero_si256();
        for (int32_t t = G.first; t < G.first + G.count; t++) {
            const defocus_carry &c = j.carries[t];
            const int32_t L = c.left, R = c.right;
            const uint16_t *ql = sample_row(j, r + c.dy, xa) + i, *qu = sample_row(j, r - 1 - c.dy, xa) + i;
            const uint16_t *qt = sample_row(j, r + 1 + c.dy, xa) + i;
            // The second term's rows, only for the pairs that have one.
            const uint16_t *qa = c.c2 ? sample_row(j, r - 2 - c.dy, xa) + i : nullptr;
            const uint16_t *qb = c.c2 ? sample_row(j, r + 2 + c.dy, xa) + i : nullptr;
            const __m256i m = _mm256_set1_epi16((int16_t)(16 * c.c)), m2 = _mm256_set1_epi16((int16_t)(16 * c.c2));
            for (int v = 0; v < V; v++) {
                const __m256i gain = _mm256_add_epi16(load16(ql + R + 16 * v), load16(ql + L + 16 * v));
                const __m256i loss = _mm256_add_epi16(load16(qu + R + 16 * v), load16(qu + L + 16 * v));
                d[v] = _mm256_add_epi16(d[v], _mm256_sub_epi16(gain, loss));
                if (c.c) {
                    const __m256i q = _mm256_add_epi16(loss, _mm256_add_epi16(load16(qt + R + 16 * v), load16(qt + L + 16 * v)));
                    u[v] = _mm256_add_epi16(u[v], _mm256_mulhi_epu16(q, m));
                }
                if (c.c2) {
                    const __m256i q = _mm256_add_epi16(_mm256_add_epi16(load16(qa + R + 16 * v), load16(qa + L + 16 * v)),
                                                       _mm256_add_epi16(load16(qb + R + 16 * v), load16(qb + L + 16 * v)));
                    u[v] = _mm256_add_epi16(u[v], _mm256_mulhi_epu16(q, m2));
                }
            }
        }
        for (int v = 0; v < V; v++) {
            f[2 * v] = _mm256_add_epi32(f[2 * v], _mm256_cvtepi16_epi32(_mm256_castsi256_si128(d[v])));
            f[2 * v + 1] =
                _mm256_add_epi32(f[2 * v + 1], _mm256_cvtepi16_epi32(_mm256_extracti128_si256(d[v], 1)));
            e[2 * v] = _mm256_add_epi32(e[2 * v], _mm256_cvtepu16_epi32(_mm256_castsi256_si128(u[v])));
            e[2 * v + 1] = _mm256_add_epi32(e[2 * v + 1], _mm256_cvtepu16_epi32(_mm256_extracti128_si256(u[v], 1)));
        }
    }
    for (int v = 0; v < 2 * V; v++) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(F + i + 8 * v), f[v]);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(Ar + i + 8 * v), _mm256_add_epi32(f[v], e[v]));
    }
}

__attribute__((target("avx2"))) void carry_samples_avx2(uint32_t *F, uint32_t *Ar, const defocus_rows_job &j, int32_t r, int32_t xa,
                                                        int32_t n)
{
    const int32_t nv = n - n % 16;
    int32_t i = 0;
    for (; i + 32 <= nv; i += 32) carry16_avx2_vectors<2>(F, Ar, j, r, xa, i);
    if (i < nv) {
        carry16_avx2_vectors<1>(F, Ar, j, r, xa, i);
        i += 16;
    }
    if (nv < n) carry_samples_columns(F, Ar, j, r, xa, nv, n);
}

}  // namespace

__attribute__((target("avx2"))) bool defocus_rows_avx2(const defocus_rows_job &j, int32_t r0, int32_t r1,
                                                       int32_t *scratch)
{
    return defocus_rows_body<8>(j, r0, r1, scratch, add_terms_avx2, j.carries ? carry_samples_avx2 : nullptr);
}
#endif
