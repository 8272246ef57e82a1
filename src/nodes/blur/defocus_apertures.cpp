// Aperture tables of the defocus node and the row filters that apply them.

#include "nodes/blur/defocus_apertures.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "nodes/common/blur_state.h"
#include "nodes/common/fixmath.h"
#include "runtime/abort.h"
#include "runtime/fork.h"

namespace {

// Half away from zero.
int64_t rha(double v)
{
    if (!(v == v)) return 0;
    v = std::clamp(v, -9e15, 9e15);
    return (int64_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// The elliptical distance 4096 * sqrt(d / 4096) of the fixed-point root; beyond the 32-bit range
// (radii of several hundred pixels) the same root in double precision.
int64_t elliptic_distance(int64_t d)
{
    if (d <= 0) return 0;
    if (d <= INT32_MAX) return fixed_sqrt((int32_t)d);
    return (int64_t)std::llround(64.0 * std::sqrt((double)d));
}

// Stretch of each shape's radii to the area of the ellipse with the same radii.
const float stretch_x[5] = {1.0f, 1.1f, 0.9526f, 0.97368f, 1.0539f};
const float stretch_y[5] = {1.0f, 0.9526f, 1.1f, 0.97368f, 1.0539f};

// One polygon row: whole pixels from column 0 and the partial pixels after them.
void fill_polygon_row(defocus_shape_table &t, int32_t y, bool subpixel, double u, double rxh, bool ramp)
{
    int16_t *row = t.coverage + (size_t)y * t.nx;
    std::fill(row, row + t.nx, (int16_t)0);
    const int64_t Xy = rha(4096.0 * u * rxh), E = Xy + 2048;
    int64_t whole, pstart, pend;
    if (!subpixel) {
        whole = std::max<int64_t>((E + 2048) >> 12, 1);
        pstart = pend = whole;
    } else if (!ramp) {
        whole = E >> 12;
        pstart = whole;
        pend = whole + 1;
    } else {
        whole = Xy >> 12;
        pstart = whole;
        pend = whole + 2;
    }
    const int64_t wc = std::clamp<int64_t>(whole, 0, t.nx);
    for (int64_t x = 0; x < wc; x++) row[x] = 4096;
    for (int64_t x = std::max<int64_t>(pstart, 0); x < std::min<int64_t>(pend, t.nx); x++) {
        const int64_t c = ramp ? std::max<int64_t>(E - 4096 * x + 2048, 0) >> 1 : E - 4096 * whole;
        row[x] = (int16_t)std::clamp<int64_t>(c, 0, 4096);
    }
    t.spans[y] = (int32_t)wc - 1;
}

void build_normalisers(defocus_shape_table &t, float inverse_headroom)
{
    const int32_t nx = t.nx, ny = t.ny;
    std::vector<double> colsum(nx, 0.0);
    for (int32_t y = 0; y < ny; y++)
        for (int32_t x = 0; x < nx; x++) colsum[x] += t.coverage[(size_t)y * nx + x];
    double total = 0;
    for (double c : colsum) total += c;
    const float k = 1.0f / 4096;
    float *e = t.normalisers;
    e[0] = (float)total * k;
    for (int32_t x = 1; x < nx; x++) e[x] = e[x - 1] + (float)colsum[x] * k;
    for (int32_t y = 1; y < ny; y++) {
        const int16_t *cov = t.coverage + (size_t)y * nx;
        int64_t a = 0;
        for (int32_t x = 1; x < nx; x++) a += cov[x];
        for (int32_t x = 0; x < nx; x++) {
            a += cov[x];
            e[(size_t)y * nx + x] = e[(size_t)(y - 1) * nx + x] + (float)a * k;
        }
    }
    for (size_t i = 0; i < (size_t)nx * ny; i++) e[i] = e[i] > 0 ? inverse_headroom / e[i] : 0.0f;
}

}  // namespace

float defocus_gamma_headroom(float rx, float ry, float gamma)
{
    if (gamma == 1.0f) return 1.0f;
    const double area = 3.2 * (double)rx * (double)ry;
    const int64_t n = area > 0 && area < 4e18 ? (int64_t)area : (area >= 4e18 ? INT64_MAX : 0);
    int b = 0;
    for (int64_t v = n; v > 0; v >>= 1) b++;
    const int e = std::max(0, 18 - b);
    return (float)std::min(8, 1 << std::min(e, 3));
}

void fill_circles_table_with_ellipse(defocus_shape_table &t, bool subpixel, int32_t inner, int32_t outer, float rx,
                                     float ry)
{
    const float a = rx / ry;
    const int64_t K = rha(4096.0 * (double)(a * a));
    for (int32_t y = 0; y < t.ny; y++) {
        int32_t span = subpixel ? -1 : 0;
        int16_t *row = t.coverage + (size_t)y * t.nx;
        for (int32_t x = 0; x < t.nx; x++) {
            const int64_t d = K * y * y + 4096LL * x * x;
            const int64_t s = elliptic_distance(d);
            if (s <= inner) {
                row[x] = 4096;
                span = x;
            } else if (s < outer) {
                row[x] = (int16_t)(outer - s);
            } else {
                row[x] = 0;
            }
        }
        t.spans[y] = span;
    }
}

void fill_circles_table_with_hex_or_oct(defocus_shape_table &t, bool subpixel, int32_t shape, float rx, float ry)
{
    const double rxh = (double)rx + 0.5, ryh = (double)ry + 0.5;
    const int32_t L = (int32_t)std::min<int64_t>(t.ny - 1, (int64_t)std::trunc((double)ry + 0.75));
    for (int32_t y = 0; y <= L; y++) {
        const double tt = y / ryh;
        const double u = shape == DEFOCUS_HEX_WIDE ? 1 - 0.5 * tt : std::min(1.4142 - tt, 1.0);
        fill_polygon_row(t, y, subpixel, u, rxh, false);
    }
    if (subpixel && L > 0) {
        // The fraction of row L below the flat top; a table cut short by the plane ends before
        // the top, and its last row stays whole.
        const int64_t f = std::min<int64_t>(rha(4096.0 * ((double)ry + 0.75)) - 4096LL * L, 4096);
        int16_t *row = t.coverage + (size_t)L * t.nx;
        for (int32_t x = 0; x < t.nx; x++) row[x] = (int16_t)(((int64_t)row[x] * f) >> 12);
        t.spans[L] = -1;
    }
    for (int32_t y = std::max(L + 1, 0); y < t.ny; y++) {
        int16_t *row = t.coverage + (size_t)y * t.nx;
        std::fill(row, row + t.nx, (int16_t)0);
        if (subpixel) {
            t.spans[y] = -1;
        } else {
            t.spans[y] = 0;
            row[0] = 4096;
        }
    }
}

void fill_defocus_shape_table(bool subpixel, int32_t w, int32_t h, float rx, float ry, float inverse_headroom,
                              int32_t shape)
{
    defocus_shape_table &t = defocus_state.shape_table;
    if (t.keyed && t.key_rx == rx && t.key_ry == ry && t.key_inv_headroom == inverse_headroom &&
        t.key_subpixel == (int32_t)subpixel && t.key_w == w && t.key_h == h && t.key_shape == shape)
        return;
    t.keyed = 1;
    t.key_rx = rx;
    t.key_ry = ry;
    t.key_inv_headroom = inverse_headroom;
    t.key_subpixel = subpixel;
    t.key_w = w;
    t.key_h = h;
    t.key_shape = shape;

    if (shape < 0 || shape > 4) {
        std::printf("WARNING: Unknown defocus shape type: %d! \n", shape);
        std::fflush(stdout);
        // An unknown code draws the ellipse rather than whatever the arrays held.
        shape = DEFOCUS_ELLIPSE;
    }
    rx *= stretch_x[shape];
    ry *= stretch_y[shape];
    if (!(rx >= 0.001f)) rx = 0.001f;
    if (!(ry >= 0.001f)) ry = 0.001f;

    const int64_t X = rha(4096.0 * rx);
    const int64_t R = X + (subpixel ? 4096 : 2048);
    const int64_t A = rha(4096.0 * (double)(ry / rx));
    const int64_t Y = rha((double)A * (double)R / 4096.0);
    const int32_t nx = (int32_t)std::max<int64_t>(0, std::min<int64_t>((R >> 12) + 1, w / 2));
    const int32_t ny = (int32_t)std::max<int64_t>(0, std::min<int64_t>((Y >> 12) + 1, h / 2));
    if (nx != t.nx || ny != t.ny || !t.coverage) {
        std::free(t.coverage);
        std::free(t.normalisers);
        std::free(t.spans);
        t.coverage = nullptr;
        t.normalisers = nullptr;
        t.spans = nullptr;
        t.nx = t.ny = 0;
        const size_t cells = (size_t)nx * (size_t)ny;
        t.coverage = static_cast<int16_t *>(alloc_or_abort(cells * sizeof(int16_t)));
        t.normalisers = static_cast<float *>(alloc_or_abort(cells * sizeof(float)));
        t.spans = static_cast<int32_t *>(alloc_or_abort((size_t)ny * sizeof(int32_t)));
        t.nx = nx;
        t.ny = ny;
    }
    if (nx <= 0 || ny <= 0)
        return;
    switch (shape) {
    case DEFOCUS_ELLIPSE: {
        const int64_t inner = subpixel ? X : X + 2048, outer = subpixel ? X + 4096 : X + 2048;
        fill_circles_table_with_ellipse(t, subpixel, (int32_t)std::min<int64_t>(inner, INT32_MAX),
                                        (int32_t)std::min<int64_t>(outer, INT32_MAX), rx, ry);
        break;
    }
    case DEFOCUS_HEX_WIDE:
    case DEFOCUS_OCT_FLAT:
        fill_circles_table_with_hex_or_oct(t, subpixel, shape, rx, ry);
        break;
    default: {
        const double rxh = (double)rx + 0.5, ryh = (double)ry + 0.5;
        for (int32_t y = 0; y < ny; y++) {
            const double tt = y / ryh;
            double u;
            bool ramp;
            if (shape == DEFOCUS_HEX_TALL) {
                u = std::min(2 - 2 * tt, 1.0);
                ramp = !(tt < 0.5);
            } else {
                u = std::min(1 - 0.4142 * tt, 2.4142 - 2.4142 * tt);
                ramp = !(tt < 0.7071);
            }
            fill_polygon_row(t, y, subpixel, u, rxh, ramp);
        }
        break;
    }
    }
    build_normalisers(t, inverse_headroom);
}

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

namespace {

typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int16_t i16x8 __attribute__((vector_size(16)));

// Grows the engine-wide padded rows to `values` (never shrinks them).
template <typename T>
T *ensure_padded(T *&buf, size_t &have, size_t values)
{
    if (!buf || have < values) {
        std::free(buf);
        buf = nullptr;
        have = 0;
        buf = static_cast<T *>(alloc_or_abort(values * sizeof(T)));
        have = values;
    }
    return buf;
}

// The tile kernels are compiled for the processor's wider vectors where it has them and for the
// baseline otherwise; both do the same integer arithmetic, so the results are identical. The
// choice is an ordinary call, not an ifunc: a sanitizer's instrumented resolver would run before
// the library is relocated.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__)
#define DEFOCUS_WIDE_VECTORS 1
#endif
#define DEFOCUS_INLINE inline __attribute__((always_inline))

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
void add_terms_columns(uint32_t *A, const defocus_rows_job &j, const defocus_partial *u, int32_t count, int32_t rb,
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

void add_terms_baseline(uint32_t *A, const defocus_rows_job &j, int32_t rb, int32_t rows, int32_t xa, int32_t n)
{
    add_terms_columns(A, j, j.partials, j.partial_count, rb, 0, rows, xa, 0, n);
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
size_t accumulator_values(int32_t nx) { return (size_t)(DEFOCUS_BLOCK_ROWS + 2) * DEFOCUS_TILE + 2 * (size_t)std::max(nx, 0) + 8; }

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
void carry_samples_columns(uint32_t *F, uint32_t *Ar, const defocus_rows_job &j, int32_t r, int32_t xa, int32_t i0, int32_t n)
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
void output_columns(int16_t *out, const uint32_t *Ar, const float *nrow, int32_t xa, int32_t i0, int32_t n, int32_t w, int32_t nx,
                    const int32_t *T, int32_t cap)
{
    for (int32_t i = i0; i < n; i++) {
        const int32_t x = xa + i;
        out[i] = defocus_output_sample((float)(int32_t)Ar[i] * nrow[std::min({x, w - 1 - x, nx - 1})], T, cap);
    }
}

#ifdef DEFOCUS_WIDE_VECTORS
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
#endif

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
int32_t carried_rows(const defocus_shape_table &t, bool samples, bool lanes16)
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

}  // namespace

void defocus_row_sums(const int16_t *plane, const defocus_rows_job &j, int32_t first, int32_t end, int32_t &lo, int32_t &hi)
{
    const int32_t w = j.w, pad = j.pad;
    lo = INT32_MAX;
    hi = INT32_MIN;
    for (int32_t y = first; y < end; y++) {
        const int16_t *src = plane + (size_t)y * w;
        uint32_t *dst = const_cast<uint32_t *>(j.sums) + (size_t)y * j.stride;
        std::fill(dst, dst + pad, 0u);
        uint32_t s = 0;
        for (int32_t x = 0; x < w; x++) {
            s += (uint32_t)(int32_t)src[x];
            dst[pad + x] = s;
        }
        std::fill(dst + pad + w, dst + j.stride, s);
        int32_t a = INT32_MAX, b = INT32_MIN;
        for (int32_t x = 0; x < w; x++) {
            a = std::min<int32_t>(a, src[x]);
            b = std::max<int32_t>(b, src[x]);
        }
        lo = std::min(lo, a);
        hi = std::max(hi, b);
        if (j.samples) {
            uint16_t *row = const_cast<uint16_t *>(j.samples) + (size_t)y * j.stride;
            std::fill(row, row + pad, (uint16_t)0);
            for (int32_t x = 0; x < w; x++) row[pad + x] = (uint16_t)src[x];
            std::fill(row + pad + w, row + j.stride, (uint16_t)0);
        }
    }
}

void forked_defocus_row_sums(const int16_t *plane, int32_t w, int32_t h, defocus_rows_job &j)
{
    // Every run ends within nx - 1 columns of its centre, and the filters read up to one column
    // beyond the last partly covered pixel.
    const defocus_shape_table &t = defocus_state.shape_table;
    const int32_t pad = std::max(t.nx, 1);
    j.w = w;
    j.h = h;
    j.pad = pad;
    j.stride = w + 2 * pad;
    const size_t values = (size_t)j.stride * ((size_t)h + 1);
    uint32_t *sums = ensure_padded(defocus_state.padded_sums, defocus_state.padded_sums_values, values);
    std::fill(sums + (size_t)h * j.stride, sums + values, 0u);
    j.sums = sums;
    // The 16-bit samples only serve tables with partly covered pixels.
    int32_t cmax = 0;
    for (size_t i = 0; i < (size_t)t.nx * (size_t)t.ny; i++)
        if (t.coverage[i] != 4096) cmax = std::max<int32_t>(cmax, t.coverage[i]);
    uint16_t *samples = nullptr;
    const int32_t P = std::max(t.ny, 0) + DEFOCUS_SAMPLE_PAD_ROWS;
    if (cmax > 0)
        samples = ensure_padded(defocus_state.padded_samples, defocus_state.padded_samples_values,
                                (size_t)j.stride * ((size_t)h + 2 * (size_t)P)) +
                  (size_t)P * j.stride;
    j.samples = samples;
    std::atomic<int32_t> lo(INT32_MAX), hi(INT32_MIN);
    const defocus_rows_job &job = j;
    Q_fork_call([&job, &lo, &hi, plane, h, samples, P] {
        int first, count;
        if (samples) {
            // The rows of 0 above and below the plane.
            work_share(2 * P, &first, &count);
            for (int32_t q = first; q < first + count; q++) {
                uint16_t *row = samples + (ptrdiff_t)(q < P ? q - P : h + q - P) * job.stride;
                std::fill(row, row + job.stride, (uint16_t)0);
            }
        }
        work_share(h, &first, &count);
        int32_t a, b;
        defocus_row_sums(plane, job, first, first + count, a, b);
        for (int32_t v = lo.load(); a < v && !lo.compare_exchange_weak(v, a);) {}
        for (int32_t v = hi.load(); b > v && !hi.compare_exchange_weak(v, b);) {}
    });
    // Four samples of at most 16383 sum to 16 bits, and a term (sum * c) >> 12 is at most that
    // sum (c = 4096 in a cut top row): the terms are then summed in 16 bits in groups whose
    // bounds stay within 16 bits. Larger samples (up to 32767) are summed in 32 bits (0);
    // negative ones leave the partly covered pixels to the running sums.
    if (samples && lo.load() >= 0) {
        const int32_t most = std::max(4 * hi.load(), 1);
        j.term_most = most <= 65535 ? most : 0;
    } else {
        j.samples = nullptr;
        j.term_most = 0;
    }
}

size_t defocus_rows_scratch(int32_t nx, int32_t ny)
{
    // The accumulators, then the 16-bit pair sums of the side runs (two ranges of at most
    // DEFOCUS_BLOCK_ROWS + ny image rows) or of a row run (a tile row and nx columns each side).
    return accumulator_values(nx) + std::max((size_t)(DEFOCUS_BLOCK_ROWS + std::max(ny, 0)) * DEFOCUS_TILE,
                                             (size_t)(DEFOCUS_TILE + 2 * std::max(nx, 0)) / 2 + 8);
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
static DEFOCUS_INLINE bool defocus_rows_body(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch,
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

#ifdef DEFOCUS_WIDE_VECTORS
__attribute__((target("avx2"))) static bool defocus_rows_avx2(const defocus_rows_job &j, int32_t r0, int32_t r1,
                                                              int32_t *scratch)
{
    return defocus_rows_body<8>(j, r0, r1, scratch, add_terms_avx2, j.carries ? carry_samples_avx2 : nullptr);
}

__attribute__((target("avx512f,avx512bw"))) static bool defocus_rows_avx512(const defocus_rows_job &j, int32_t r0, int32_t r1,
                                                                           int32_t *scratch)
{
    return defocus_rows_body<16>(j, r0, r1, scratch, add_terms_avx512, nullptr,
                                 j.carries ? carry_block_avx512 : nullptr, output_avx512);
}
#endif

namespace {
std::atomic<int32_t> vector_limit{512};
}

int32_t defocus_rows_vector_limit(int32_t bits) { return vector_limit.exchange(bits); }

bool defocus_rows(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch)
{
#ifdef DEFOCUS_WIDE_VECTORS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    const int32_t limit = vector_limit.load(std::memory_order_relaxed);
    if (avx512 && limit >= 512)
        return defocus_rows_avx512(j, r0, r1, scratch);
    if (avx2 && limit >= 256)
        return defocus_rows_avx2(j, r0, r1, scratch);
#endif
    return defocus_rows_body<8>(j, r0, r1, scratch, add_terms_baseline, nullptr);
}

void forked_defocus_rows(const defocus_rows_job &job)
{
    const defocus_shape_table &t = defocus_state.shape_table;
    ensure_blur_scratch(defocus_rows_scratch(t.nx, t.ny));
    // The subpixel filter's partly covered pixels as one list, for the 16-bit terms.
    defocus_rows_job j = job;
    std::vector<defocus_partial> partials;
    // Where each table row's partly covered pixels start in that list.
    std::vector<int32_t> row_start((size_t)std::max(t.ny, 0) + 1, 0);
    if (j.subpixel && j.samples) {
        for (int32_t dy = 0; dy < t.ny; dy++) {
            row_start[dy] = (int32_t)partials.size();
            const int16_t *cov = t.coverage + (size_t)dy * t.nx;
            for (int32_t k = t.spans[dy] + 1; k < t.nx && cov[k] != 0; k++) partials.push_back({dy, k, cov[k]});
        }
        row_start[t.ny] = (int32_t)partials.size();
        j.partials = partials.data();
        j.partial_count = (int32_t)partials.size();
    }
    // Consecutive terms summed together before they are widened: in 16 bits while the bounds
    // (most * c) >> 12 of the group's terms sum to at most 65535, and whole pixels (c = 4096,
    // no product) apart from the rest.
    auto group_terms = [&j](const std::vector<defocus_partial> &list, std::vector<defocus_term_group> &groups) {
        int32_t bound = 0;
        for (int32_t i = 0; i < (int32_t)list.size(); i++) {
            const int32_t c = list[i].c;
            const int32_t b = j.term_most == 0 ? 0 : (int32_t)(((int64_t)j.term_most * c) >> 12);
            if (groups.empty() || groups.back().count == DEFOCUS_TERM_GROUP || (c == 4096) != (list[groups.back().first].c == 4096) ||
                bound + b > 65535) {
                groups.push_back({i, 0});
                bound = 0;
            }
            groups.back().count++;
            bound += b;
        }
    };
    std::vector<defocus_term_group> groups;
    group_terms(partials, groups);
    j.groups = groups.data();
    j.group_count = (int32_t)groups.size();
    // The carried rows whose span shrinks by a few pixels, summed from the samples a pixel pair
    // at a time: a pair's change is two samples gained less two lost, so a group of g pairs
    // stays within 16 signed bits while g * 2 * (largest sample) <= 32767. The pixel the pair
    // leaves at row dy + 1 is partly covered there (or not at all), and its term reads the same
    // samples of image row r - 1 - dy that the pair loses: the pair adds that term along, and the
    // one below it in row dy + 2 (whose image rows the pair's neighbouring output rows read); a
    // group's terms are bounded to 16 unsigned bits by their coverages, and the block's rows after
    // the first take the rest of the list only.
    std::vector<defocus_carry> carries;
    std::vector<defocus_term_group> carry_groups;
    std::vector<char> carried_term(partials.size(), 0);
    if (j.samples && j.term_most > 0) {
        const int32_t D = carried_rows(t, true, true);
        const int32_t per_group = std::max(32767 / std::max(j.term_most / 2, 1), 1);
        int32_t bound = 0;
        for (int32_t dy = 0; dy + 1 < D; dy++) {
            const int32_t a = t.spans[dy], shrink = a - t.spans[dy + 1];
            if (shrink > DEFOCUS_CARRY_SHRINK) continue;
            for (int32_t e = 0; e < shrink; e++) {
                // Pixel a - e of row dy + 1, whose partly covered pixels start at column a - shrink + 1.
                const int32_t ti = j.partial_count > 0 ? row_start[dy + 1] + (shrink - 1 - e) : -1;
                const bool along = ti >= 0 && ti < row_start[dy + 2] && partials[ti].c < 4096;
                // The same column of row dy + 2 (no pair of row dy + 1 takes it: their columns lie
                // inside row dy + 1's span, and this one outside).
                int32_t t2 = -1;
                if (along && dy + 2 < t.ny) {
                    t2 = row_start[dy + 2] + (a - e) - (t.spans[dy + 2] + 1);
                    if (t2 >= row_start[dy + 3] || partials[t2].k != a - e || partials[t2].c >= 4096) t2 = -1;
                }
                auto term_bound = [&j](int32_t c) { return (int32_t)(((int64_t)j.term_most * c) >> 12); };
                const int32_t c1 = along ? partials[ti].c : 0;
                // Both terms of one pair within 16 unsigned bits.
                if (t2 >= 0 && term_bound(c1) + term_bound(partials[t2].c) > 65535) t2 = -1;
                const int32_t c2 = t2 >= 0 ? partials[t2].c : 0;
                const int32_t b = term_bound(c1) + term_bound(c2);
                if (carry_groups.empty() || carry_groups.back().count == per_group || bound + b > 65535) {
                    carry_groups.push_back({(int32_t)carries.size(), 0});
                    bound = 0;
                }
                if (along) carried_term[ti] = 1;
                if (t2 >= 0) carried_term[t2] = 1;
                carries.push_back({dy, e - a, a - e, c1, c2});
                carry_groups.back().count++;
                bound += b;
            }
        }
    }
    j.carries = carries.empty() ? nullptr : carries.data();
    j.carry_groups = carry_groups.data();
    j.carry_group_count = (int32_t)carry_groups.size();
    std::vector<defocus_partial> rest;
    for (size_t i = 0; i < partials.size(); i++)
        if (!carried_term[i]) rest.push_back(partials[i]);
    std::vector<defocus_term_group> rest_groups;
    group_terms(rest, rest_groups);
    auto as_list = [](const std::vector<defocus_partial> &terms, const std::vector<defocus_term_group> &groups) {
        return defocus_term_list{terms.data(), (int32_t)terms.size(), groups.data(), (int32_t)groups.size()};
    };
    j.rest = as_list(rest, rest_groups);
    // Side runs: the other terms at one column k over at least DEFOCUS_SIDE_RUN consecutive
    // aperture rows (the aperture's steep sides), for the 16-bit terms. A block of rows then
    // makes the sums of the samples at -k and k once for each image row it reads, and each term
    // reads two of them instead of four samples.
    constexpr int32_t DEFOCUS_SIDE_RUN = 8;
    std::vector<char> side(partials.size(), 0);
    std::vector<defocus_side_run> side_runs;
    std::vector<defocus_partial> side_terms;
    std::vector<defocus_term_group> side_groups;
    if (j.term_most > 0 && !partials.empty()) {
        // The eligible terms in order of column, then row.
        std::vector<int32_t> order;
        for (int32_t i = 0; i < (int32_t)partials.size(); i++)
            if (!carried_term[i] && partials[i].dy > 0 && partials[i].k > 0 && partials[i].c < 4096) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return partials[a].k < partials[b].k; });
        for (size_t s0 = 0; s0 < order.size();) {
            size_t s1 = s0 + 1;
            while (s1 < order.size() && partials[order[s1]].k == partials[order[s0]].k &&
                   partials[order[s1]].dy == partials[order[s1 - 1]].dy + 1)
                s1++;
            if ((int32_t)(s1 - s0) >= DEFOCUS_SIDE_RUN) {
                std::vector<defocus_partial> run;
                for (size_t q = s0; q < s1; q++) {
                    run.push_back(partials[order[q]]);
                    side[order[q]] = 1;
                }
                std::vector<defocus_term_group> g;
                group_terms(run, g);
                side_runs.push_back({run[0].k, run.front().dy, run.back().dy, (int32_t)side_groups.size(), (int32_t)g.size()});
                for (auto G : g) side_groups.push_back({G.first + (int32_t)side_terms.size(), G.count});
                side_terms.insert(side_terms.end(), run.begin(), run.end());
            }
            s0 = s1;
        }
    }
    // Row runs: at least DEFOCUS_ROW_RUN other terms of one aperture row, when the sums of its
    // two image rows over the columns they read cost less than the reads they save.
    constexpr int32_t DEFOCUS_ROW_RUN = 8;
    std::vector<defocus_side_run> row_runs;
    if (j.term_most > 0 && !partials.empty()) {
        for (int32_t dy = 0; dy < t.ny; dy++) {
            std::vector<defocus_partial> run;
            std::vector<int32_t> at;
            for (int32_t i = row_start[dy]; i < row_start[dy + 1]; i++)
                if (!carried_term[i] && !side[i]) {
                    run.push_back(partials[i]);
                    at.push_back(i);
                }
            const int32_t count = (int32_t)run.size();
            if (count < DEFOCUS_ROW_RUN) continue;
            const int32_t K = run.back().k;
            if (2 * count * DEFOCUS_TILE < 3 * (DEFOCUS_TILE + 2 * K)) continue;
            for (int32_t i : at) side[i] = 1;
            std::vector<defocus_term_group> g;
            group_terms(run, g);
            row_runs.push_back({K, dy, dy, (int32_t)side_groups.size(), (int32_t)g.size()});
            for (auto G : g) side_groups.push_back({G.first + (int32_t)side_terms.size(), G.count});
            side_terms.insert(side_terms.end(), run.begin(), run.end());
        }
    }
    j.row_runs = row_runs.data();
    j.row_run_count = (int32_t)row_runs.size();
    std::vector<defocus_partial> head, rest_sideless;
    for (size_t i = 0; i < partials.size(); i++) {
        if (side[i]) continue;
        head.push_back(partials[i]);
        if (!carried_term[i]) rest_sideless.push_back(partials[i]);
    }
    std::vector<defocus_term_group> head_groups, rest_sideless_groups;
    group_terms(head, head_groups);
    group_terms(rest_sideless, rest_sideless_groups);
    j.side_runs = side_runs.data();
    j.side_run_count = (int32_t)side_runs.size();
    j.side_terms = side_terms.data();
    j.side_groups = side_groups.data();
    j.head = as_list(head, head_groups);
    j.rest_sideless = as_list(rest_sideless, rest_sideless_groups);
    // Each block of rows and tile of columns is read from the padded rows alone, so they go to
    // whichever slot is free: the cost of a row is not even across the frame. Consecutive items
    // are neighbouring blocks of one tile, which read nearly the same windows of the rows.
    const int32_t x0 = std::max(j.x0, 0), x1 = std::min(j.x1, j.w);
    if (x1 <= x0 || j.rows <= 0)
        return;
    const int32_t tiles = (x1 - x0 + DEFOCUS_TILE - 1) / DEFOCUS_TILE;
    const int32_t blocks = (j.rows + DEFOCUS_BLOCK_ROWS - 1) / DEFOCUS_BLOCK_ROWS;
    Q_fork_chunks(tiles * blocks, 1, [&j, x0, x1, blocks](int first, int count) {
        for (int item = first; item < first + count; item++) {
            defocus_rows_job part = j;
            part.x0 = x0 + item / blocks * DEFOCUS_TILE;
            part.x1 = std::min(x1, part.x0 + DEFOCUS_TILE);
            const int32_t r = j.row0 + item % blocks * DEFOCUS_BLOCK_ROWS;
            defocus_rows(part, r, std::min(r + DEFOCUS_BLOCK_ROWS, j.row0 + j.rows), worker_blur_scratch());
        }
    });
}
