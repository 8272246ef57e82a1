// Aperture tables of the defocus node and the row filters that apply them.

#include "nodes/blur/defocus_apertures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
// and add its partly covered pixels one by one, as the table gives them, reading their samples as
// differences of neighbouring running sums. The rows are padded so
// that no read needs a test at the plane's edges, and a row is computed a tile of columns at a
// time: the rows of one chunk reuse the same windows of the running sums while they are cached.
// All sums are taken modulo 2^32 (unsigned), so their order does not change a result.

namespace {

typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));
typedef int16_t i16x8 __attribute__((vector_size(16)));

// Grows the engine-wide padded rows to `values` (never shrinks them).
uint32_t *ensure_padded(uint32_t *&buf, size_t &have, size_t values)
{
    if (!buf || have < values) {
        std::free(buf);
        buf = nullptr;
        have = 0;
        buf = static_cast<uint32_t *>(alloc_or_abort(values * sizeof(uint32_t)));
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
// and b2 with span s2 (two aperture rows per pass over the accumulator).
DEFOCUS_INLINE void add_runs(uint32_t *A, const uint32_t *a1, const uint32_t *b1, int32_t s1, const uint32_t *a2,
                             const uint32_t *b2, int32_t s2, int32_t n)
{
    const uint32_t *ah = a1 + s1, *al = a1 - s1 - 1, *bh = b1 + s1, *bl = b1 - s1 - 1;
    const uint32_t *ch = a2 + s2, *cl = a2 - s2 - 1, *dh = b2 + s2, *dl = b2 - s2 - 1;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        u32x8 v, t, u, acc;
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

// One aperture row whose run of whole pixels (span s >= 0) is followed by one or two partly
// covered pixels (coverages c1 and c2, c2 = 0 for none), in one pass: the samples next to the run
// are differences of the running sums the run reads anyway, so the pass reads no further rows.
DEFOCUS_INLINE void add_run_and_edge(uint32_t *A, const uint32_t *a, const uint32_t *b, int32_t s, int32_t c1, int32_t c2,
                                     int32_t n)
{
    // h0 = P[x + s], l0 = P[x - s - 1] and their neighbours outwards.
    const uint32_t *ah0 = a + s, *ah1 = a + s + 1, *ah2 = a + s + 2, *al0 = a - s - 1, *al1 = a - s - 2, *al2 = a - s - 3;
    const uint32_t *bh0 = b + s, *bh1 = b + s + 1, *bh2 = b + s + 2, *bl0 = b - s - 1, *bl1 = b - s - 2, *bl2 = b - s - 3;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        u32x8 xh0, xh1, xh2, xl0, xl1, xl2, yh0, yh1, yh2, yl0, yl1, yl2, acc;
        std::memcpy(&xh0, ah0 + i, sizeof xh0);
        std::memcpy(&xh1, ah1 + i, sizeof xh1);
        std::memcpy(&xl0, al0 + i, sizeof xl0);
        std::memcpy(&xl1, al1 + i, sizeof xl1);
        std::memcpy(&yh0, bh0 + i, sizeof yh0);
        std::memcpy(&yh1, bh1 + i, sizeof yh1);
        std::memcpy(&yl0, bl0 + i, sizeof yl0);
        std::memcpy(&yl1, bl1 + i, sizeof yl1);
        const u32x8 run = (xh0 - xl0) + (yh0 - yl0);
        const i32x8 e1 = (i32x8)((xh1 - xh0) + (xl0 - xl1) + (yh1 - yh0) + (yl0 - yl1));
        i32x8 v = e1 * c1 >> 12;
        if (c2 != 0) {
            std::memcpy(&xh2, ah2 + i, sizeof xh2);
            std::memcpy(&xl2, al2 + i, sizeof xl2);
            std::memcpy(&yh2, bh2 + i, sizeof yh2);
            std::memcpy(&yl2, bl2 + i, sizeof yl2);
            const i32x8 e2 = (i32x8)((xh2 - xh1) + (xl1 - xl2) + (yh2 - yh1) + (yl1 - yl2));
            v += e2 * c2 >> 12;
        }
        std::memcpy(&acc, A + i, sizeof acc);
        acc += run + (u32x8)v;
        std::memcpy(A + i, &acc, sizeof acc);
    }
    for (; i < n; i++) {
        const int32_t e1 = (int32_t)((ah1[i] - ah0[i]) + (al0[i] - al1[i]) + (bh1[i] - bh0[i]) + (bl0[i] - bl1[i]));
        uint32_t v = (uint32_t)((e1 * c1) >> 12);
        if (c2 != 0) {
            const int32_t e2 = (int32_t)((ah2[i] - ah1[i]) + (al1[i] - al2[i]) + (bh2[i] - bh1[i]) + (bl1[i] - bl2[i]));
            v += (uint32_t)((e2 * c2) >> 12);
        }
        A[i] += ah0[i] - al0[i] + bh0[i] - bl0[i] + v;
    }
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

}  // namespace

void defocus_row_sums(const int16_t *plane, const defocus_rows_job &j, int32_t first, int32_t end)
{
    const int32_t w = j.w, pad = j.pad;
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
    }
}

void forked_defocus_row_sums(const int16_t *plane, int32_t w, int32_t h, defocus_rows_job &j)
{
    // Every run ends within nx - 1 columns of its centre, and the filters read up to one column
    // beyond the last partly covered pixel.
    const int32_t pad = std::max(defocus_state.shape_table.nx, 1);
    j.w = w;
    j.h = h;
    j.pad = pad;
    j.stride = w + 2 * pad;
    const size_t values = (size_t)j.stride * ((size_t)h + 1);
    uint32_t *sums = ensure_padded(defocus_state.padded_sums, defocus_state.padded_sums_values, values);
    std::fill(sums + (size_t)h * j.stride, sums + values, 0u);
    j.sums = sums;
    const defocus_rows_job &job = j;
    Q_fork_call([&job, plane, h] {
        int first, count;
        work_share(h, &first, &count);
        defocus_row_sums(plane, job, first, first + count);
    });
}

size_t defocus_rows_scratch(int32_t nx) { return 2 * (size_t)DEFOCUS_TILE + 2 * (size_t)std::max(nx, 0) + 8; }

static DEFOCUS_INLINE bool defocus_rows_body(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch)
{
    const defocus_shape_table &t = defocus_state.shape_table;
    const int32_t w = j.w, h = j.h, nx = t.nx, ny = t.ny;
    const int32_t x0 = std::max(j.x0, 0), x1 = std::min(j.x1, w);
    if (nx <= 0 || ny <= 0 || x1 <= x0)
        return true;
    r0 = std::max(r0, 0);
    r1 = std::min(r1, h);
    uint32_t *A = reinterpret_cast<uint32_t *>(scratch);
    int32_t *C = scratch + DEFOCUS_TILE + nx;
    const float *norm = t.normalisers;
    const uint32_t *zero_sums = j.sums + (size_t)h * j.stride + j.pad;
    auto sums_row = [&](int32_t y) { return y < 0 || y >= h ? zero_sums : j.sums + (size_t)y * j.stride + j.pad; };
    for (int32_t xa = x0; xa < x1; xa += DEFOCUS_TILE) {
        const int32_t n = std::min(DEFOCUS_TILE, x1 - xa);
        for (int32_t r = r0; r < r1; r++) {
            if (xa == x0 && (r & 63) == 0 && check_abort())
                return false;
            std::fill(A, A + n, 0u);
            // Runs of whole pixels, two aperture rows at a time (a zero row pads an odd count); a
            // row with one or two partly covered pixels after its run in one pass of its own; the
            // partly covered pixels of the other rows one column pair at a time, each with its own
            // rounding.
            const uint32_t *pend_a = zero_sums + xa, *pend_b = zero_sums + xa;
            int32_t pend_s = 0;
            bool pending = false;
            for (int32_t dy = 0; dy < ny; dy++) {
                const int32_t ra = r - dy, rb = r + dy, s = t.spans[dy];
                if (ra < 0 && rb >= h) continue;
                const uint32_t *pa = sums_row(ra) + xa, *pb = dy == 0 ? zero_sums + xa : sums_row(rb) + xa;
                const int16_t *cov = t.coverage + (size_t)dy * nx;
                int32_t end = s + 1;
                if (j.subpixel)
                    while (end < nx && cov[end] != 0) end++;
                const int32_t partials = end - (s + 1);
                if (s >= 0 && (partials == 1 || partials == 2)) {
                    add_run_and_edge(A, pa, pb, s, cov[s + 1], partials == 2 ? cov[s + 2] : 0, n);
                    continue;
                }
                if (s >= 0) {
                    if (pending) {
                        add_runs(A, pend_a, pend_b, pend_s, pa, pb, s, n);
                        pending = false;
                    } else {
                        pend_a = pa, pend_b = pb, pend_s = s;
                        pending = true;
                    }
                }
                if (partials == 0) continue;
                combine_rows(C, pa, pb, end - 1, n);
                int32_t k = s + 1;
                if (k == 0) add_centre_partial(A, C, cov[k++], n);
                for (; k + 1 < end; k += 2) add_partials(A, C, k, cov[k], k + 1, cov[k + 1], n);
                if (k < end) add_partials(A, C, k, cov[k], k, 0, n);
            }
            if (pending) add_runs(A, pend_a, pend_b, pend_s, zero_sums + xa, zero_sums + xa, 0, n);
            // Output through the normaliser of the aperture part inside the image and the inverse table.
            const int32_t i = std::min({r, h - 1 - r, ny - 1});
            const float *nrow = norm + (size_t)i * nx;
            int16_t *out = j.plane + (size_t)r * w;
            for (int32_t x = xa; x < xa + n; x++)
                out[x] = defocus_output_sample((float)(int32_t)A[x - xa] * nrow[std::min({x, w - 1 - x, nx - 1})], j.inverse, j.cap);
        }
    }
    return true;
}

#ifdef DEFOCUS_WIDE_VECTORS
__attribute__((target("avx2"))) static bool defocus_rows_avx2(const defocus_rows_job &j, int32_t r0, int32_t r1,
                                                              int32_t *scratch)
{
    return defocus_rows_body(j, r0, r1, scratch);
}
#endif

bool defocus_rows(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch)
{
#ifdef DEFOCUS_WIDE_VECTORS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return defocus_rows_avx2(j, r0, r1, scratch);
#endif
    return defocus_rows_body(j, r0, r1, scratch);
}

void forked_defocus_rows(const defocus_rows_job &j)
{
    ensure_blur_scratch(defocus_rows_scratch(defocus_state.shape_table.nx));
    // Each row is read from the padded rows alone, so chunks of rows go to whichever slot is
    // free: the cost of a row is not even across the frame. A chunk's rows share the windows of
    // the running sums that a tile reads.
    Q_fork_chunks(j.rows, 16, [&j](int first, int count) {
        defocus_rows(j, j.row0 + first, j.row0 + first + count, worker_blur_scratch());
    });
}
