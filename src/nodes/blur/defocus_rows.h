#pragma once

// The defocus row filters' shared source: the portable kernels and the body that walks a tile of
// columns and a block of rows through them. Each kernel set's file (defocus_rows_baseline.cpp,
// defocus_rows_avx2.cpp, defocus_rows_avx512.cpp) includes it and compiles its own copy for its
// target, so the body inlines that set's kernels; defocus_apertures.cpp plans the job and picks
// the set. Only those files include this header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nodes/blur/defocus_apertures.h"
#include "nodes/blur/defocus_state.h"
#include "runtime/abort.h"

// ---- row sums and row filters ----
//
// The filters sum each aperture row's run of whole pixels as the difference of two running sums
// and add its partly covered pixels one by one, as the table gives them, each rounded on its own.
// Their samples come from a 16-bit copy of the plane when no sample is negative, else as
// differences of neighbouring running sums: the same integers either way. The rows are padded so
// that no read needs a test at the plane's edges, and the output is computed a tile of columns
// and a block of rows at a time, so that the block's rows reuse the windows they read while
// those are cached.
// All sums are taken modulo 2^32 (unsigned), so their order does not change a result.

// The wide kernel sets are compiled where the compiler targets x86's wider vectors per function
// and the build's baseline lacks them; every set does the same integer arithmetic, so the
// results are identical.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__)
#define DEFOCUS_WIDE_VECTORS 1
#endif
#define DEFOCUS_INLINE inline __attribute__((always_inline))

namespace {

typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int16_t i16x8 __attribute__((vector_size(16)));

// A[0..n) += P[s + x] - P[-s - 1 + x] for the runs of rows a1 and b1 with span s1 and of rows a2
// and b2 with span s2 (two aperture rows per pass over the accumulator), N columns per step.
template <int N>
DEFOCUS_INLINE void add_runs(uint32_t *A, const uint32_t *a1, const uint32_t *b1, int32_t s1, const uint32_t *a2,
                             const uint32_t *b2, int32_t s2, int32_t n)
{
    typedef uint32_t vec __attribute__((vector_size(4 * N)));
    const uint32_t *ah = a1 + s1, *al = a1 - s1 - 1, *bh = b1 + s1, *bl = b1 - s1 - 1;
    const uint32_t *ch = a2 + s2, *cl = a2 - s2 - 1, *dh = b2 + s2, *dl = b2 - s2 - 1;
    int32_t i = 0;
    for (; i + N <= n; i += N) {
        vec v, t, u, acc;
        std::memcpy(&v, ah + i, sizeof v);
        std::memcpy(&t, al + i, sizeof t);
        v -= t;
        std::memcpy(&t, bh + i, sizeof t);
        std::memcpy(&u, bl + i, sizeof u);
        v += t - u;
        std::memcpy(&t, ch + i, sizeof t);
        std::memcpy(&u, cl + i, sizeof u);
        v += t - u;
        std::memcpy(&t, dh + i, sizeof t);
        std::memcpy(&u, dl + i, sizeof u);
        v += t - u;
        std::memcpy(&acc, A + i, sizeof acc);
        acc += v;
        std::memcpy(A + i, &acc, sizeof acc);
    }
    for (; i < n; i++) A[i] += ah[i] - al[i] + bh[i] - bl[i] + ch[i] - cl[i] + dh[i] - dl[i];
}

// F[0..n) += (run of pl - run of pu with span a) - (the same with span b), where the run of row p
// with span s is P[s + x] - P[-s - 1 + x]: the change of the whole-pixel sum when the rows at span
// a and b trade places. No b part for b < 0.
template <int N>
DEFOCUS_INLINE void add_run_change(uint32_t *F, const uint32_t *pl, const uint32_t *pu, int32_t a, int32_t b, int32_t n)
{
    typedef uint32_t vec __attribute__((vector_size(4 * N)));
    // The difference of pl and pu at offset o of column i, added to v with sign +1 or -1 (modulo 2^32).
    auto add = [&](vec &v, int32_t o, int32_t i, uint32_t sign) {
        vec p, q;
        std::memcpy(&p, pl + o + i, sizeof p);
        std::memcpy(&q, pu + o + i, sizeof q);
        v += (p - q) * sign;
    };
    int32_t i = 0;
    for (; i + N <= n; i += N) {
        vec f;
        std::memcpy(&f, F + i, sizeof f);
        add(f, a, i, 1u);
        add(f, -a - 1, i, ~0u);
        if (b >= 0) {
            add(f, b, i, ~0u);
            add(f, -b - 1, i, 1u);
        }
        std::memcpy(F + i, &f, sizeof f);
    }
    for (; i < n; i++) {
        F[i] += (pl[a + i] - pu[a + i]) - (pl[i - a - 1] - pu[i - a - 1]);
        if (b >= 0) F[i] -= (pl[b + i] - pu[b + i]) - (pl[i - b - 1] - pu[i - b - 1]);
    }
}

// f += l - r for 16-bit vectors l and r widened to 32 bits (by reference: no vector crosses a
// call boundary outside the wide-vector kernels).
typedef uint16_t u16x8 __attribute__((vector_size(16)));
typedef uint16_t u16x16 __attribute__((vector_size(32)));
typedef uint32_t u32x16 __attribute__((vector_size(64)));
DEFOCUS_INLINE void add_widened_difference(u32x8 &f, const u16x8 &l, const u16x8 &r)
{
    f += __builtin_convertvector(l, u32x8) - __builtin_convertvector(r, u32x8);
}
DEFOCUS_INLINE void add_widened_difference(u32x16 &f, const u16x16 &l, const u16x16 &r)
{
    f += __builtin_convertvector(l, u32x16) - __builtin_convertvector(r, u32x16);
}
template <int N>
struct sample_lanes;
template <>
struct sample_lanes<8> {
    typedef u16x8 half;
    typedef u32x8 vec;
};
template <>
struct sample_lanes<16> {
    typedef u16x16 half;
    typedef u32x16 vec;
};

// The same change when the span shrinks by one from a to a - 1 (a > 0), from the 16-bit samples:
// F[0..n) += (ql[a + x] + ql[-a + x]) - (qu[a + x] + qu[-a + x]), the two pixels that leave the
// run of row qu and join the run of row ql. Two samples sum to at most 65534.
template <int N>
DEFOCUS_INLINE void add_sample_change(uint32_t *F, const uint16_t *ql, const uint16_t *qu, int32_t a, int32_t n)
{
    typedef typename sample_lanes<N>::half half;
    typedef typename sample_lanes<N>::vec vec;
    int32_t i = 0;
    for (; i + N <= n; i += N) {
        half p, q, u, v;
        std::memcpy(&p, ql + a + i, sizeof p);
        std::memcpy(&q, ql - a + i, sizeof q);
        std::memcpy(&u, qu + a + i, sizeof u);
        std::memcpy(&v, qu - a + i, sizeof v);
        vec f;
        std::memcpy(&f, F + i, sizeof f);
        add_widened_difference(f, p + q, u + v);
        std::memcpy(F + i, &f, sizeof f);
    }
    for (; i < n; i++) F[i] += ((uint32_t)ql[a + i] + ql[i - a]) - ((uint32_t)qu[a + i] + qu[i - a]);
}

// C[i] = a[i] + b[i] over i = -k..n+k-1: the samples of the two rows of one aperture row side by
// side, each the difference of neighbouring running sums (exact modulo 2^32, so the sample itself).
DEFOCUS_INLINE void combine_rows(int32_t *C, const uint32_t *a, const uint32_t *b, int32_t k, int32_t n)
{
    int32_t i = -k;
    for (; i + 8 <= n + k; i += 8) {
        u32x8 p, q, u, v;
        std::memcpy(&p, a + i, sizeof p);
        std::memcpy(&q, a + i - 1, sizeof q);
        std::memcpy(&u, b + i, sizeof u);
        std::memcpy(&v, b + i - 1, sizeof v);
        const i32x8 c = (i32x8)((p - q) + (u - v));
        std::memcpy(C + i, &c, sizeof c);
    }
    for (; i < n + k; i++) C[i] = (int32_t)((a[i] - a[i - 1]) + (b[i] - b[i - 1]));
}

// The partly covered pixels at column offsets k1 and k2 (both > 0, both sides) of the combined
// rows C, weighted by coverages c1 and c2 (c2 = 0 for none): A[x] += (C[x - k] + C[x + k]) * c >> 12.
// Coverages are at most 4096 and C of four samples, so each product stays within 31 bits.
DEFOCUS_INLINE void add_partials(uint32_t *A, const int32_t *C, int32_t k1, int32_t c1, int32_t k2, int32_t c2, int32_t n)
{
    const int32_t *l1 = C - k1, *h1 = C + k1, *l2 = C - k2, *h2 = C + k2;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        i32x8 p, q, r, t;
        std::memcpy(&p, l1 + i, sizeof p);
        std::memcpy(&q, h1 + i, sizeof q);
        std::memcpy(&r, l2 + i, sizeof r);
        std::memcpy(&t, h2 + i, sizeof t);
        const i32x8 v = ((p + q) * c1 >> 12) + ((r + t) * c2 >> 12);
        u32x8 acc;
        std::memcpy(&acc, A + i, sizeof acc);
        acc += (u32x8)v;
        std::memcpy(A + i, &acc, sizeof acc);
    }
    for (; i < n; i++) A[i] += (uint32_t)((((l1[i] + h1[i]) * c1) >> 12) + (((l2[i] + h2[i]) * c2) >> 12));
}

// The one partly covered pixel at column offset 0 of the combined rows: A[x] += C[x] * c >> 12.
DEFOCUS_INLINE void add_centre_partial(uint32_t *A, const int32_t *C, int32_t c, int32_t n)
{
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        i32x8 p;
        std::memcpy(&p, C + i, sizeof p);
        p = p * c >> 12;
        u32x8 acc;
        std::memcpy(&acc, A + i, sizeof acc);
        acc += (u32x8)p;
        std::memcpy(A + i, &acc, sizeof acc);
    }
    for (; i < n; i++) A[i] += (uint32_t)((C[i] * c) >> 12);
}

// The partly covered pixels from the 16-bit samples. A pixel pair (dy, k) adds
// ((S[r - dy][x - k] + S[r - dy][x + k] + S[r + dy][x - k] + S[r + dy][x + k]) * c) >> 12 (one
// row only for dy = 0, one column only for k = 0): the same integer as from the running sums, so
// any grouping of the terms gives the same accumulator. The four pointers of a term, moved to the
// tile's first column; a term at k = 0 or dy = 0 reads the zero row for the sample it lacks.
struct term_rows {
    const uint16_t *p0, *p1, *p2, *p3;
};

DEFOCUS_INLINE term_rows term_pointers(const defocus_rows_job &j, const defocus_partial &t, int32_t r, int32_t xa)
{
    const uint16_t *zero = j.samples + (size_t)j.h * j.stride + j.pad + xa;
    auto row = [&](int32_t y) { return y < 0 || y >= j.h ? zero : j.samples + (size_t)y * j.stride + j.pad + xa; };
    const uint16_t *a = row(r - t.dy), *b = t.dy == 0 ? zero : row(r + t.dy);
    if (t.k == 0) return {a, zero, b, zero};
    return {a - t.k, a + t.k, b - t.k, b + t.k};
}

DEFOCUS_INLINE uint32_t term_at(const term_rows &p, int32_t c, int32_t i)
{
    const uint32_t q = (uint32_t)p.p0[i] + p.p1[i] + p.p2[i] + p.p3[i];
    return (q * (uint32_t)c) >> 12;
}

// The terms of list u (count of them) for rows row0..rows-1 of the block, columns i0..n-1 of the
// tile, one column at a time (the baseline, and the columns after the last whole vector).
[[maybe_unused]] void add_terms_columns(uint32_t *A, const defocus_rows_job &j, const defocus_partial *u, int32_t count, int32_t rb,
                       int32_t row0, int32_t rows, int32_t xa, int32_t i0, int32_t n)
{
    for (int32_t t = 0; t < count; t++)
        for (int32_t row = row0; row < rows; row++) {
            const term_rows p = term_pointers(j, u[t], rb + row, xa);
            const int32_t c = u[t].c;
            uint32_t *Ar = A + (size_t)row * DEFOCUS_TILE;
            for (int32_t i = i0; i < n; i++) Ar[i] += term_at(p, c, i);
        }
}

// The terms of one group for one row of the block, columns 0..nv-1 of the tile (a multiple of the
// kernel's vector): p the group's g terms, c their weights, 16 c (0 for a group of whole pixels)
// where the terms are summed in 16 bits, else c.
typedef void (*group_kernel)(uint32_t *Ar, const term_rows *p, const uint16_t *c, int32_t g, int32_t nv);

// The 16-bit sample row y moved to the tile's first column (the zero row outside the plane).
DEFOCUS_INLINE const uint16_t *sample_row(const defocus_rows_job &j, int32_t y, int32_t xa)
{
    return j.samples + (y < 0 || y >= j.h ? (size_t)j.h * j.stride : (size_t)y * j.stride) + j.pad + xa;
}

// The 32-bit values of a row filter's accumulators at the start of its scratch (the side runs' pair
// sums follow them).
inline size_t accumulator_values(int32_t nx) { return (size_t)(DEFOCUS_BLOCK_ROWS + 2) * DEFOCUS_TILE + 2 * (size_t)std::max(nx, 0) + 8; }

// The groups G of list u for rows row0..rows-1 of the block through a wide-vector kernel, columns
// 0..nv-1.
DEFOCUS_INLINE void add_group_list(uint32_t *A, const defocus_rows_job &j, const defocus_partial *list,
                                   const defocus_term_group *groups, int32_t group_count, int32_t rb, int32_t row0,
                                   int32_t rows, int32_t xa, int32_t nv, group_kernel kernel)
{
    term_rows p[DEFOCUS_TERM_GROUP];
    uint16_t c[DEFOCUS_TERM_GROUP];
    for (int32_t gi = 0; gi < group_count; gi++) {
        const defocus_term_group &G = groups[gi];
        const defocus_partial *u = list + G.first;
        for (int32_t t = 0; t < G.count; t++) c[t] = (uint16_t)(j.term_most == 0 ? u[t].c : u[t].c < 4096 ? 16 * u[t].c : 0);
        for (int32_t row = row0; row < rows; row++) {
            for (int32_t t = 0; t < G.count; t++) p[t] = term_pointers(j, u[t], rb + row, xa);
            kernel(A + (size_t)row * DEFOCUS_TILE, p, c, G.count, nv);
        }
    }
}

// The job's terms for the block through a wide-vector kernel of `lanes` columns, the columns after
// the last whole vector one at a time. With carried rows, the block's rows after its first take
// their carried rows' terms from carry_samples, and only the rest here. The side runs' terms read
// the sums of the two samples at -k and k of each image row, made once for the block in the
// scratch after the accumulators, through `pairs` (the kernel that reads two rows a term).
DEFOCUS_INLINE void add_term_groups(uint32_t *A, const defocus_rows_job &j, int32_t rb, int32_t rows, int32_t xa, int32_t n,
                                    int32_t lanes, group_kernel kernel, group_kernel pairs)
{
    const int32_t nv = n - n % lanes;
    const int32_t split = j.carries ? std::min(rows, 1) : rows;
    const bool sides = pairs && (j.side_run_count > 0 || j.row_run_count > 0);
    const defocus_term_list all{j.partials, j.partial_count, j.groups, j.group_count};
    const defocus_term_list &head = sides ? j.head : all, &rest = sides ? j.rest_sideless : j.rest;
    add_group_list(A, j, head.terms, head.groups, head.group_count, rb, 0, split, xa, nv, kernel);
    add_group_list(A, j, rest.terms, rest.groups, rest.group_count, rb, split, rows, xa, nv, kernel);
    if (nv < n) {
        add_terms_columns(A, j, head.terms, head.count, rb, 0, split, xa, nv, n);
        add_terms_columns(A, j, rest.terms, rest.count, rb, split, rows, xa, nv, n);
    }
    if (!sides)
        return;
    uint16_t *H = reinterpret_cast<uint16_t *>(A + accumulator_values(defocus_state.shape_table.nx));
    term_rows p[DEFOCUS_TERM_GROUP];
    uint16_t c[DEFOCUS_TERM_GROUP];
    for (int32_t ri = 0; ri < j.side_run_count; ri++) {
        const defocus_side_run &R = j.side_runs[ri];
        // Image rows rb - d1 .. rb + rows - 1 - d0 and rb + d0 .. rb + rows - 1 + d1, one range when
        // they meet.
        const int32_t lo = rb - R.d1, n1 = rows + R.d1 - R.d0, hi0 = rb + R.d0;
        const bool one = hi0 <= lo + n1;
        auto hrow = [&](int32_t y) {
            return H + (size_t)(one || y < lo + n1 ? y - lo : n1 + y - hi0) * DEFOCUS_TILE;
        };
        const int32_t last = rb + rows - 1 + R.d1;
        for (int32_t y = lo; y <= last; y++) {
            if (!one && y >= lo + n1 && y < hi0) y = hi0;
            const uint16_t *q = sample_row(j, y, xa);
            uint16_t *h = hrow(y);
            for (int32_t i = 0; i < n; i++) h[i] = (uint16_t)(q[i - R.k] + q[i + R.k]);
        }
        for (int32_t gi = R.group_first; gi < R.group_first + R.group_count; gi++) {
            const defocus_term_group &G = j.side_groups[gi];
            const defocus_partial *u = j.side_terms + G.first;
            for (int32_t t = 0; t < G.count; t++) c[t] = (uint16_t)(16 * u[t].c);
            for (int32_t row = 0; row < rows; row++) {
                const int32_t r = rb + row;
                for (int32_t t = 0; t < G.count; t++) p[t] = {hrow(r - u[t].dy), hrow(r + u[t].dy), nullptr, nullptr};
                uint32_t *Ar = A + (size_t)row * DEFOCUS_TILE;
                pairs(Ar, p, c, G.count, nv);
                for (int32_t t = 0; t < G.count; t++)
                    for (int32_t i = nv; i < n; i++)
                        Ar[i] += (((uint32_t)p[t].p0[i] + p[t].p1[i]) * (uint32_t)u[t].c) >> 12;
            }
        }
    }
    // Row runs: many terms of one aperture row dy read the sums of image rows r - dy and r + dy
    // (one row for dy = 0), made once for each output row over the columns -k..n + k.
    const uint16_t *zero = sample_row(j, -1, xa);
    for (int32_t ri = 0; ri < j.row_run_count; ri++) {
        const defocus_side_run &R = j.row_runs[ri];
        const int32_t K = R.k, dy = R.d0;
        uint16_t *V = H + K;
        for (int32_t row = 0; row < rows; row++) {
            const int32_t r = rb + row;
            const uint16_t *a = sample_row(j, r - dy, xa), *b = dy == 0 ? zero : sample_row(j, r + dy, xa);
            for (int32_t i = -K; i < n + K; i++) V[i] = (uint16_t)(a[i] + b[i]);
            uint32_t *Ar = A + (size_t)row * DEFOCUS_TILE;
            for (int32_t gi = R.group_first; gi < R.group_first + R.group_count; gi++) {
                const defocus_term_group &G = j.side_groups[gi];
                const defocus_partial *u = j.side_terms + G.first;
                for (int32_t t = 0; t < G.count; t++) {
                    c[t] = (uint16_t)(u[t].c < 4096 ? 16 * u[t].c : 0);
                    p[t] = u[t].k == 0 ? term_rows{V, zero, nullptr, nullptr} : term_rows{V - u[t].k, V + u[t].k, nullptr, nullptr};
                }
                pairs(Ar, p, c, G.count, nv);
                for (int32_t t = 0; t < G.count; t++)
                    for (int32_t i = nv; i < n; i++)
                        Ar[i] += (((uint32_t)p[t].p0[i] + p[t].p1[i]) * (uint32_t)u[t].c) >> 12;
            }
        }
    }
}

// The carried runs' changes from output row r - 1 to r for columns i0..n-1 of the tile, one column
// at a time: each pixel pair of a carried row gains its two samples of image row r + dy and loses
// those of image row r - 1 - dy. Then Ar = F plus the terms the pairs carry along.
[[maybe_unused]] void carry_samples_columns(uint32_t *F, uint32_t *Ar, const defocus_rows_job &j, int32_t r, int32_t xa, int32_t i0, int32_t n)
{
    const defocus_carry *c = j.carries;
    const defocus_term_group *last = j.carry_groups + j.carry_group_count - 1;
    const int32_t count = j.carry_group_count == 0 ? 0 : last->first + last->count;
    for (int32_t i = i0; i < n; i++) Ar[i] = 0;
    for (int32_t t = 0; t < count; t++) {
        const uint16_t *ql = sample_row(j, r + c[t].dy, xa), *qu = sample_row(j, r - 1 - c[t].dy, xa);
        const uint16_t *qt = sample_row(j, r + 1 + c[t].dy, xa);
        const uint16_t *qa = sample_row(j, r - 2 - c[t].dy, xa), *qb = sample_row(j, r + 2 + c[t].dy, xa);
        const int32_t L = c[t].left, R = c[t].right;
        for (int32_t i = i0; i < n; i++) {
            const uint32_t loss = (uint32_t)qu[R + i] + qu[L + i];
            F[i] += ((uint32_t)ql[R + i] + ql[L + i]) - loss;
            if (c[t].c) Ar[i] += ((loss + qt[R + i] + qt[L + i]) * (uint32_t)c[t].c) >> 12;
            if (c[t].c2) Ar[i] += (((uint32_t)qa[R + i] + qa[L + i] + qb[R + i] + qb[L + i]) * (uint32_t)c[t].c2) >> 12;
        }
    }
    for (int32_t i = i0; i < n; i++) Ar[i] += F[i];
}

// Columns i0..n-1 of a tile row starting at column xa: out[i] from the aperture sum Ar[i], through
// the normaliser of the aperture part inside the plane (nrow, by the column's distance from the
// nearer side) and the inverse table T.
[[maybe_unused]] void output_columns(int16_t *out, const uint32_t *Ar, const float *nrow, int32_t xa, int32_t i0, int32_t n, int32_t w, int32_t nx,
                    const int32_t *T, int32_t cap)
{
    for (int32_t i = i0; i < n; i++) {
        const int32_t x = xa + i;
        out[i] = defocus_output_sample((float)(int32_t)Ar[i] * nrow[std::min({x, w - 1 - x, nx - 1})], T, cap);
    }
}

// How many aperture rows from the middle the filters carry from one output row to the next: the
// runs of aperture rows 0..D-1 of output row r + 1 are those of row r plus, for each aperture row
// whose span differs from the next one's, the change of the two image rows that move across, and
// the rows entering and leaving the band. Costs are counted in 16-bit vectors read per 32
// columns: a run summed directly reads four 32-bit sums (8), a change eight of them (16), or
// four samples widened to 32 bits when the span shrinks by one (8). With the changes summed in
// 16-bit lanes (`lanes16`: samples of at most 16383), a change reads four samples for each pixel
// the span shrinks by, counted as 2: the pair's partly covered pixel at the next row then reads
// two samples instead of four. D is chosen for the fewest reads over a block of rows, which
// starts with a direct sum of the band; 0 when carrying does not pay. The sums are exact modulo
// 2^32 either way.
[[maybe_unused]] int32_t carried_rows(const defocus_shape_table &t, bool samples, bool lanes16)
{
    int32_t best = 0;
    int64_t best_saving = 0, saving = 0;
    for (int32_t d = 0; d < t.ny && t.spans[d] >= 0; d++) {
        // Band 0..d: row d joins it; its change against row d - 1 is now carried.
        const int32_t shrink = d == 0 ? 0 : t.spans[d - 1] - t.spans[d];
        int32_t change = 16;
        if (shrink == 0)
            change = 0;
        else if (lanes16 && shrink > 0 && shrink <= DEFOCUS_CARRY_SHRINK)
            change = 2 * shrink;
        else if (samples && shrink == 1)
            change = 8;
        saving += 8 - change;
        const int64_t net = saving * DEFOCUS_BLOCK_ROWS - 8 * (int64_t)(d + 1) - 8 * DEFOCUS_BLOCK_ROWS;
        if (net > best_saving) {
            best_saving = net;
            best = d + 1;
        }
    }
    return best;
}

typedef void (*defocus_output_fn)(int16_t *out, const uint32_t *Ar, const float *nrow, int32_t xa, int32_t i0, int32_t n, int32_t w,
                                  int32_t nx, const int32_t *T, int32_t cap);
typedef void (*defocus_terms_fn)(uint32_t *A, const defocus_rows_job &j, int32_t rb, int32_t rows, int32_t xa, int32_t n);
typedef void (*defocus_carry_fn)(uint32_t *F, uint32_t *Ar, const defocus_rows_job &j, int32_t r, int32_t xa, int32_t n);
typedef void (*defocus_carry_block_fn)(uint32_t *F, uint32_t *A, int32_t rows, const defocus_rows_job &j, int32_t rb, int32_t xa,
                                       int32_t n);

// add_terms adds the partly covered pixels from the 16-bit samples; carry_samples (one row) or
// carry_block (the block's rows after the first), when given, the job's carried rows whose span
// shrinks by a few pixels (else they are added here one by one), and set the accumulator rows from
// the carried sums and the terms they carry along.
template <int N>
DEFOCUS_INLINE bool defocus_rows_body(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch,
                                      defocus_terms_fn add_terms, defocus_carry_fn carry_samples,
                                      defocus_carry_block_fn carry_block = nullptr, defocus_output_fn write_row = output_columns)
{
    const defocus_shape_table &t = defocus_state.shape_table;
    const int32_t w = j.w, h = j.h, nx = t.nx, ny = t.ny;
    const int32_t x0 = std::max(j.x0, 0), x1 = std::min(j.x1, w);
    if (nx <= 0 || ny <= 0 || x1 <= x0)
        return true;
    r0 = std::max(r0, 0);
    r1 = std::min(r1, h);
    uint32_t *A = reinterpret_cast<uint32_t *>(scratch);
    int32_t *C = scratch + DEFOCUS_BLOCK_ROWS * DEFOCUS_TILE + nx;
    const float *norm = t.normalisers;
    const uint32_t *zero_sums = j.sums + (size_t)h * j.stride + j.pad;
    auto sums_row = [&](int32_t y) { return y < 0 || y >= h ? zero_sums : j.sums + (size_t)y * j.stride + j.pad; };
    // With the 16-bit samples every partly covered pixel is added from them after the runs.
    const bool terms16 = j.subpixel && j.samples && j.partials;
    const int32_t D = carried_rows(t, j.samples != nullptr, j.samples && j.term_most > 0);
    const uint16_t *zero_samples = j.samples ? j.samples + (size_t)h * j.stride + j.pad : nullptr;
    auto samples_row = [&](int32_t y) { return y < 0 || y >= h ? zero_samples : j.samples + (size_t)y * j.stride + j.pad; };
    uint32_t *F = A + (DEFOCUS_BLOCK_ROWS + 1) * DEFOCUS_TILE + 2 * (size_t)nx + 8;
    for (int32_t xa = x0; xa < x1; xa += DEFOCUS_TILE) {
        const int32_t n = std::min(DEFOCUS_TILE, x1 - xa);
        // A block of output rows at a time, each aperture row for all of them in turn: the block's
        // rows read nearly the same windows of the running sums for neighbouring aperture rows, so
        // those windows come from the nearest cache instead of once per output row.
        for (int32_t rb = r0; rb < r1; rb += DEFOCUS_BLOCK_ROWS) {
            const int32_t rows = std::min(DEFOCUS_BLOCK_ROWS, r1 - rb);
            if (xa == x0 && ((rb + 63) & ~63) < rb + rows && check_abort())
                return false;
            // Runs of whole pixels. Aperture rows 0..D-1 summed directly for the block's first row
            // and carried to the next rows; the rest two aperture rows per pass (a zero row pads an
            // odd count).
            if (D > 0) {
                std::fill(F, F + n, 0u);
                for (int32_t dy = 0; dy < D; dy += 2) {
                    const int32_t e = dy + 1 < D ? dy + 1 : -1;
                    add_runs<N>(F, sums_row(rb - dy) + xa, dy == 0 ? zero_sums + xa : sums_row(rb + dy) + xa, t.spans[dy],
                                e < 0 ? zero_sums + xa : sums_row(rb - e) + xa, e < 0 ? zero_sums + xa : sums_row(rb + e) + xa,
                                e < 0 ? 0 : t.spans[e], n);
                }
                std::copy(F, F + n, A);
                // The changes from output row r - 1 to r other than the job's carried list. Inlined
                // by force: a lambda does not take the vector targets of the kernel it is written
                // in, and called out of line it runs the baseline code.
                auto changes = [&](uint32_t *G, int32_t r) __attribute__((always_inline)) {
                    for (int32_t dy = 0; dy + 1 < D; dy++) {
                        const int32_t a = t.spans[dy], b = t.spans[dy + 1];
                        if (a == b)
                            continue;
                        // The job's carried list holds every row that shrinks by a few pixels.
                        if ((carry_samples || carry_block) && b < a && a - b <= DEFOCUS_CARRY_SHRINK)
                            continue;
                        if (j.samples && b == a - 1)
                            add_sample_change<N>(G, samples_row(r + dy) + xa, samples_row(r - 1 - dy) + xa, a, n);
                        else
                            add_run_change<N>(G, sums_row(r + dy) + xa, sums_row(r - 1 - dy) + xa, a, b, n);
                    }
                    add_run_change<N>(G, sums_row(r - 1 + D) + xa, sums_row(r - D) + xa, t.spans[D - 1], -1, n);
                };
                if (carry_block) {
                    // Every row's other changes in its own accumulator row first.
                    for (int32_t i = 1; i < rows; i++) {
                        uint32_t *Ar = A + (size_t)i * DEFOCUS_TILE;
                        std::fill(Ar, Ar + n, 0u);
                        changes(Ar, rb + i);
                    }
                    carry_block(F, A, rows, j, rb, xa, n);
                } else {
                    for (int32_t i = 1; i < rows; i++) {
                        const int32_t r = rb + i;
                        changes(F, r);
                        if (carry_samples)
                            carry_samples(F, A + (size_t)i * DEFOCUS_TILE, j, r, xa, n);
                        else
                            std::copy(F, F + n, A + (size_t)i * DEFOCUS_TILE);
                    }
                }
            } else {
                std::fill(A, A + (size_t)rows * DEFOCUS_TILE, 0u);
            }
            int32_t pend = -1;
            for (int32_t dy = D; dy <= ny; dy++) {
                if (dy < ny && t.spans[dy] < 0) continue;
                if (pend < 0) {
                    if (dy < ny) pend = dy;
                    continue;
                }
                const int32_t sa = t.spans[pend], sb = dy < ny ? t.spans[dy] : 0;
                for (int32_t i = 0; i < rows; i++) {
                    const int32_t r = rb + i;
                    const uint32_t *aa = sums_row(r - pend) + xa, *ab = pend == 0 ? zero_sums + xa : sums_row(r + pend) + xa;
                    const uint32_t *ba = dy < ny ? sums_row(r - dy) + xa : zero_sums + xa,
                                   *bb = dy < ny ? sums_row(r + dy) + xa : zero_sums + xa;
                    add_runs<N>(A + (size_t)i * DEFOCUS_TILE, aa, ab, sa, ba, bb, sb, n);
                }
                pend = -1;
            }
            // The partly covered pixels of the subpixel filter, each with its own rounding.
            if (terms16) {
                add_terms(A, j, rb, rows, xa, n);
            } else if (j.subpixel) {
                for (int32_t i = 0; i < rows; i++) {
                    const int32_t r = rb + i;
                    uint32_t *Ar = A + (size_t)i * DEFOCUS_TILE;
                    for (int32_t dy = 0; dy < ny; dy++) {
                        const int32_t ra = r - dy, rb2 = r + dy, s = t.spans[dy];
                        if (ra < 0 && rb2 >= h) continue;
                        const int16_t *cov = t.coverage + (size_t)dy * nx;
                        int32_t end = s + 1;
                        while (end < nx && cov[end] != 0) end++;
                        if (end == s + 1) continue;
                        const uint32_t *pa = sums_row(ra) + xa, *pb = dy == 0 ? zero_sums + xa : sums_row(rb2) + xa;
                        combine_rows(C, pa, pb, end - 1, n);
                        int32_t k = s + 1;
                        if (k == 0) add_centre_partial(Ar, C, cov[k++], n);
                        for (; k + 1 < end; k += 2) add_partials(Ar, C, k, cov[k], k + 1, cov[k + 1], n);
                        if (k < end) add_partials(Ar, C, k, cov[k], k, 0, n);
                    }
                }
            }
            // Output through the normaliser of the aperture part inside the image and the inverse table.
            for (int32_t i = 0; i < rows; i++) {
                const int32_t r = rb + i;
                const float *nrow = norm + (size_t)std::min({r, h - 1 - r, ny - 1}) * nx;
                write_row(j.plane + (size_t)r * w + xa, A + (size_t)i * DEFOCUS_TILE, nrow, xa, 0, n, w, nx, j.inverse, j.cap);
            }
        }
    }
    return true;
}

}  // namespace

// The kernel sets' entries, one file each: rows r0..r1-1 of the job as defocus_rows does them.
// Every set gives the baseline's bytes.
bool defocus_rows_baseline(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch);
#ifdef DEFOCUS_WIDE_VECTORS
__attribute__((target("avx2"))) bool defocus_rows_avx2(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch);
__attribute__((target("avx512f,avx512bw"))) bool defocus_rows_avx512(const defocus_rows_job &j, int32_t r0, int32_t r1,
                                                                    int32_t *scratch);
#endif
