// The defocus row filters' AVX-512 kernel set (F and BW): the AVX2 set's kernels twice as wide,
// carried pairs for several output rows at once and the output rows in 512-bit vectors.

#include "nodes/blur/defocus_rows.h"

#ifdef DEFOCUS_WIDE_VECTORS
#include <immintrin.h>

namespace {

// The same kernels twice as wide.
#define DEFOCUS_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline
typedef uint16_t u16x32 __attribute__((vector_size(64)));

template <typename V>
DEFOCUS_AVX512 V load_vec(const void *p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <bool TWO>
DEFOCUS_AVX512 u16x32 sum4x32(const term_rows &p, int32_t i)
{
    if (TWO) return load_vec<u16x32>(p.p0 + i) + load_vec<u16x32>(p.p1 + i);
    return (load_vec<u16x32>(p.p0 + i) + load_vec<u16x32>(p.p1 + i)) + (load_vec<u16x32>(p.p2 + i) + load_vec<u16x32>(p.p3 + i));
}

// The masked forms with every lane set: the plain ones start from an undefined vector, which some
// compilers take for an uninitialised read.
DEFOCUS_AVX512 __m512i widen16(__m256i v) { return _mm512_maskz_cvtepu16_epi32((__mmask16)0xffff, v); }

DEFOCUS_AVX512 __m512i widen16(const uint16_t *p) { return widen16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p))); }

DEFOCUS_AVX512 void add_to(uint32_t *a, __m512i v) { _mm512_storeu_si512(a, _mm512_add_epi32(_mm512_loadu_si512(a), v)); }

// V vectors of a tile row held in registers while every term of the group is added: a term's
// pointers and weight are read once for all of them.
template <int V, bool TWO>
DEFOCUS_AVX512 void group16_avx512_vectors(uint32_t *Ar, const term_rows *p, const uint16_t *c, int32_t g, int32_t i)
{
    __m512i acc[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) acc[v] = (__m512i)sum4x32<TWO>(p[0], i + 32 * v);
    if (c[0] != 0) {
        const __m512i m = _mm512_set1_epi16((int16_t)c[0]);
#pragma GCC unroll 8
        for (int v = 0; v < V; v++) acc[v] = _mm512_mulhi_epu16(acc[v], m);
        for (int32_t t = 1; t < g; t++) {
            const term_rows q = p[t];
            const __m512i mt = _mm512_set1_epi16((int16_t)c[t]);
#pragma GCC unroll 8
            for (int v = 0; v < V; v++)
                acc[v] = _mm512_add_epi16(acc[v], _mm512_mulhi_epu16((__m512i)sum4x32<TWO>(q, i + 32 * v), mt));
        }
    } else {
        for (int32_t t = 1; t < g; t++) {
            const term_rows q = p[t];
#pragma GCC unroll 8
            for (int v = 0; v < V; v++) acc[v] = _mm512_add_epi16(acc[v], (__m512i)sum4x32<TWO>(q, i + 32 * v));
        }
    }
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) {
        add_to(Ar + i + 32 * v, widen16(_mm512_maskz_extracti64x4_epi64((__mmask8)0xff, acc[v], 0)));
        add_to(Ar + i + 32 * v + 16, widen16(_mm512_maskz_extracti64x4_epi64((__mmask8)0xff, acc[v], 1)));
    }
}

template <bool TWO>
__attribute__((target("avx512f,avx512bw"))) void group16_avx512(uint32_t *Ar, const term_rows *p, const uint16_t *c, int32_t g, int32_t nv)
{
    int32_t i = 0;
    for (; i + 256 <= nv; i += 256) group16_avx512_vectors<8, TWO>(Ar, p, c, g, i);
    if (i + 128 <= nv) {
        group16_avx512_vectors<4, TWO>(Ar, p, c, g, i);
        i += 128;
    }
    if (i + 64 <= nv) {
        group16_avx512_vectors<2, TWO>(Ar, p, c, g, i);
        i += 64;
    }
    if (i < nv) group16_avx512_vectors<1, TWO>(Ar, p, c, g, i);
}

__attribute__((target("avx512f,avx512bw"))) void group32_avx512(uint32_t *Ar, const term_rows *p, const uint16_t *c, int32_t g, int32_t nv)
{
    for (int32_t i = 0; i < nv; i += 16) {
        __m512i acc = _mm512_loadu_si512(Ar + i);
        for (int32_t t = 0; t < g; t++) {
            const __m512i q = _mm512_add_epi32(_mm512_add_epi32(widen16(p[t].p0 + i), widen16(p[t].p1 + i)),
                                               _mm512_add_epi32(widen16(p[t].p2 + i), widen16(p[t].p3 + i)));
            acc = _mm512_add_epi32(acc, _mm512_maskz_srli_epi32((__mmask16)0xffff, _mm512_mullo_epi32(q, _mm512_set1_epi32(c[t])), 12));
        }
        _mm512_storeu_si512(Ar + i, acc);
    }
}

// Half h of v's 16-bit lanes sign-extended to 32 bits.
DEFOCUS_AVX512 __m512i widen16_signed(__m512i v, int h)
{
    const __m256i half = h == 0 ? _mm512_maskz_extracti64x4_epi64((__mmask8)0xff, v, 0)
                                : _mm512_maskz_extracti64x4_epi64((__mmask8)0xff, v, 1);
    return _mm512_maskz_cvtepi16_epi32((__mmask16)0xffff, half);
}


// The output rows the carried pairs compute at once, in one vector of columns (their sums and
// terms then stay in registers).
constexpr int DEFOCUS_CARRY_ROWS = 4;
static_assert(DEFOCUS_CARRY_ROWS + 2 <= DEFOCUS_SAMPLE_PAD_ROWS, "the carried pairs read within the samples' padding");

// The samples at columns L and R of row q, vector v.
DEFOCUS_AVX512 u16x32 pair_sum(const uint16_t *q, int32_t L, int32_t R, int v)
{
    return load_vec<u16x32>(q + R + 32 * v) + load_vec<u16x32>(q + L + 32 * v);
}

// Output rows r..r+K-1 at once: a pair's term for row r reads the samples of image row
// r + 1 + dy that the pair gains at row r + 1, so K rows read 2K + 1 sample pairs instead of 3K.
// The accumulator rows A + k DEFOCUS_TILE hold the rows' other changes on entry and their F plus
// their terms on return; F becomes row r + K - 1's carried sums. Every image row lies in the
// samples' padding at worst.
template <int V, int K>
DEFOCUS_AVX512 void carry16xk_avx512_vectors(uint32_t *F, uint32_t *A, const defocus_rows_job &j, int32_t r, int32_t xa, int32_t i)
{
    const ptrdiff_t stride = j.stride;
    const uint16_t *base = j.samples + j.pad + xa + i;
    __m512i f[K][2 * V], e[K][2 * V];
#pragma GCC unroll 16
    for (int k = 0; k < K; k++)
#pragma GCC unroll 8
        for (int v = 0; v < 2 * V; v++) f[k][v] = e[k][v] = _mm512_setzero_si512();
    for (int32_t gi = 0; gi < j.carry_group_count; gi++) {
        const defocus_term_group &G = j.carry_groups[gi];
        __m512i d[K][V], u[K][V];
#pragma GCC unroll 16
        for (int k = 0; k < K; k++)
#pragma GCC unroll 8
            for (int v = 0; v < V; v++) d[k][v] = u[k][v] = _mm512_setzero_si512();
        for (int32_t t = G.first; t < G.first + G.count; t++) {
            const defocus_carry &c = j.carries[t];
            const int32_t L = c.left, R = c.right;
            const uint16_t *g = base + (ptrdiff_t)(r + c.dy) * stride, *l = base + (ptrdiff_t)(r - 1 - c.dy) * stride;
            if (c.c2) {
                // Both terms: row r + k's second reads image rows r + k - 2 - dy (the loss of row
                // r + k - 1) and r + k + 2 + dy (the gain of row r + k + 2).
                const __m512i m = _mm512_set1_epi16((int16_t)(16 * c.c)), m2 = _mm512_set1_epi16((int16_t)(16 * c.c2));
#pragma GCC unroll 8
                for (int v = 0; v < V; v++) {
                    u16x32 above = pair_sum(l - stride, L, R, v), gain = pair_sum(g, L, R, v), next = pair_sum(g + stride, L, R, v);
#pragma GCC unroll 16
                    for (int k = 0; k < K; k++) {
                        const u16x32 loss = pair_sum(l + k * stride, L, R, v), next2 = pair_sum(g + (k + 2) * stride, L, R, v);
                        d[k][v] = _mm512_add_epi16(d[k][v], (__m512i)(gain - loss));
                        u[k][v] = _mm512_add_epi16(u[k][v], _mm512_add_epi16(_mm512_mulhi_epu16((__m512i)(loss + next), m),
                                                                             _mm512_mulhi_epu16((__m512i)(above + next2), m2)));
                        above = loss;
                        gain = next;
                        next = next2;
                    }
                }
            } else if (c.c) {
                const __m512i m = _mm512_set1_epi16((int16_t)(16 * c.c));
#pragma GCC unroll 8
                for (int v = 0; v < V; v++) {
                    u16x32 gain = pair_sum(g, L, R, v);
#pragma GCC unroll 16
                    for (int k = 0; k < K; k++) {
                        const u16x32 next = pair_sum(g + (k + 1) * stride, L, R, v), loss = pair_sum(l + k * stride, L, R, v);
                        d[k][v] = _mm512_add_epi16(d[k][v], (__m512i)(gain - loss));
                        u[k][v] = _mm512_add_epi16(u[k][v], _mm512_mulhi_epu16((__m512i)(loss + next), m));
                        gain = next;
                    }
                }
            } else {
#pragma GCC unroll 8
                for (int v = 0; v < V; v++)
#pragma GCC unroll 16
                    for (int k = 0; k < K; k++)
                        d[k][v] = _mm512_add_epi16(d[k][v], (__m512i)(pair_sum(g + k * stride, L, R, v) - pair_sum(l + k * stride, L, R, v)));
            }
        }
#pragma GCC unroll 16
        for (int k = 0; k < K; k++)
#pragma GCC unroll 8
            for (int v = 0; v < V; v++) {
                f[k][2 * v] = _mm512_add_epi32(f[k][2 * v], widen16_signed(d[k][v], 0));
                f[k][2 * v + 1] = _mm512_add_epi32(f[k][2 * v + 1], widen16_signed(d[k][v], 1));
                e[k][2 * v] = _mm512_add_epi32(e[k][2 * v], widen16(_mm512_maskz_extracti64x4_epi64((__mmask8)0xff, u[k][v], 0)));
                e[k][2 * v + 1] = _mm512_add_epi32(e[k][2 * v + 1], widen16(_mm512_maskz_extracti64x4_epi64((__mmask8)0xff, u[k][v], 1)));
            }
    }
#pragma GCC unroll 8
    for (int v = 0; v < 2 * V; v++) {
        __m512i sum = _mm512_loadu_si512(F + i + 16 * v);
#pragma GCC unroll 16
        for (int k = 0; k < K; k++) {
            uint32_t *Ak = A + (size_t)k * DEFOCUS_TILE + i + 16 * v;
            sum = _mm512_add_epi32(_mm512_add_epi32(sum, f[k][v]), _mm512_loadu_si512(Ak));
            _mm512_storeu_si512(Ak, _mm512_add_epi32(sum, e[k][v]));
        }
        _mm512_storeu_si512(F + i + 16 * v, sum);
    }
}

// Rows 1..rows-1 of a block, columns c..c+32V-1, K rows at a time and the rest one at a time: the
// accumulator rows hold their other changes on entry, F row 0's carried sums.
template <int V, int K>
DEFOCUS_AVX512 void carry_chunk_avx512(uint32_t *F, uint32_t *A, int32_t rows, const defocus_rows_job &j, int32_t rb, int32_t xa,
                                       int32_t c)
{
    int32_t i = 1;
    for (; i + K <= rows; i += K) carry16xk_avx512_vectors<V, K>(F, A + (size_t)i * DEFOCUS_TILE, j, rb + i, xa, c);
    for (; i < rows; i++) carry16xk_avx512_vectors<V, 1>(F, A + (size_t)i * DEFOCUS_TILE, j, rb + i, xa, c);
}

// The whole block a chunk of columns at a time, so that the image rows some output rows read are
// still cached for the next.
__attribute__((target("avx512f,avx512bw"))) void carry_block_avx512(uint32_t *F, uint32_t *A, int32_t rows, const defocus_rows_job &j,
                                                                   int32_t rb, int32_t xa, int32_t n)
{
    const int32_t nv = n - n % 32;
    for (int32_t c = 0; c < nv; c += 32) carry_chunk_avx512<1, DEFOCUS_CARRY_ROWS>(F, A, rows, j, rb, xa, c);
    for (int32_t i = 1; i < rows && nv < n; i++) {
        uint32_t *Ar = A + (size_t)i * DEFOCUS_TILE;
        for (int32_t x = nv; x < n; x++) F[x] += Ar[x];
        carry_samples_columns(F, Ar, j, rb + i, xa, nv, n);
    }
}

// The same 16 columns at a time, with the same float operations in the same order: the product
// of the sum and its normaliser, the table's entries at its integer part and the next, their
// difference times the fraction truncated; 0 below 0 (or not a number), the cap from 4096 on, and
// the clamp to 16 bits by saturation. (The masked forms with every lane set, as above.)
__attribute__((target("avx512f,avx512bw"))) void output_avx512(int16_t *out, const uint32_t *Ar, const float *nrow, int32_t xa,
                                                              int32_t i0, int32_t n, int32_t w, int32_t nx, const int32_t *T,
                                                              int32_t cap)
{
    const __mmask16 all = 0xffff;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i last = _mm512_set1_epi32(w - 1), inner = _mm512_set1_epi32(nx - 1);
    const __m512 inner_norm = _mm512_set1_ps(nrow[nx - 1]);
    int32_t i = i0;
    for (; i + 16 <= n; i += 16) {
        const int32_t x = xa + i;
        __m512 e;
        if (x >= nx - 1 && x + 15 <= w - nx) {
            e = inner_norm;
        } else {
            const __m512i xs = _mm512_add_epi32(_mm512_set1_epi32(x), lanes);
            const __m512i k = _mm512_maskz_min_epi32(all, _mm512_maskz_min_epi32(all, xs, _mm512_sub_epi32(last, xs)), inner);
            e = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), all, k, nrow, 4);
        }
        const __m512 f = _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(all, _mm512_loadu_si512(Ar + i)), e);
        const __mmask16 inside = _mm512_cmp_ps_mask(f, _mm512_setzero_ps(), _CMP_GE_OQ) &
                                 _mm512_cmp_ps_mask(f, _mm512_set1_ps(4096.0f), _CMP_LT_OQ);
        const __mmask16 above = _mm512_cmp_ps_mask(f, _mm512_set1_ps(4096.0f), _CMP_GE_OQ);
        const __m512i k = _mm512_maskz_cvttps_epi32(inside, f);
        const __m512i t0 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, k, T, 4);
        const __m512i t1 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), inside, _mm512_add_epi32(k, _mm512_set1_epi32(1)), T, 4);
        const __m512 frac = _mm512_sub_ps(f, _mm512_maskz_cvtepi32_ps(all, k));
        const __m512i step = _mm512_maskz_cvttps_epi32(inside, _mm512_mul_ps(frac, _mm512_maskz_cvtepi32_ps(all, _mm512_sub_epi32(t1, t0))));
        __m512i v = _mm512_maskz_add_epi32(inside, t0, step);
        v = _mm512_mask_mov_epi32(v, above, _mm512_set1_epi32(cap));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm512_maskz_cvtsepi32_epi16(all, v));
    }
    output_columns(out, Ar, nrow, xa, i, n, w, nx, T, cap);
}

__attribute__((target("avx512f,avx512bw"))) void add_terms_avx512(uint32_t *A, const defocus_rows_job &j, int32_t rb,
                                                                 int32_t rows, int32_t xa, int32_t n)
{
    if (j.term_most == 0)
        add_term_groups(A, j, rb, rows, xa, n, 16, group32_avx512, nullptr);
    else
        add_term_groups(A, j, rb, rows, xa, n, 32, group16_avx512<false>, group16_avx512<true>);
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) bool defocus_rows_avx512(const defocus_rows_job &j, int32_t r0, int32_t r1,
                                                                    int32_t *scratch)
{
    return defocus_rows_body<16>(j, r0, r1, scratch, add_terms_avx512, nullptr,
                                 j.carries ? carry_block_avx512 : nullptr, output_avx512);
}
#endif
