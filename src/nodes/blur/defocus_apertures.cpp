// Aperture tables of the defocus node and the row filters that apply them.

#include "nodes/blur/defocus_apertures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nodes/blur/blur_state.h"
#include "nodes/pixel/fixmath.h"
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
        const int64_t f = rha(4096.0 * ((double)ry + 0.75)) - 4096LL * L;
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

void defocus_row_sums(const int16_t *plane, int32_t *sums, int32_t w, int32_t first, int32_t end)
{
    for (int32_t y = first; y < end; y++) {
        const int16_t *src = plane + (size_t)y * w;
        int32_t *dst = sums + (size_t)y * w;
        uint32_t s = 0;
        for (int32_t x = 0; x < w; x++) {
            s += (uint32_t)(int32_t)src[x];
            dst[x] = (int32_t)s;
        }
    }
}

void forked_defocus_row_sums(const int16_t *plane, int32_t *sums, int32_t w, int32_t h)
{
    Q_fork_call([=] {
        int first, count;
        work_share(h, &first, &count);
        defocus_row_sums(plane, sums, w, first, first + count);
    });
}

void add_partial_coverage_columns(int32_t *acc, const int32_t *src, const int16_t *coverage, int32_t span,
                                  int32_t first, int32_t end, int32_t w, int32_t nx)
{
    for (int32_t k = span + 1; k < nx; k++) {
        const int32_t c = coverage[k];
        if (c == 0) break;
        for (int32_t x = first; x < end; x++) {
            int32_t s;
            if (k == 0) {
                s = src[x];
            } else {
                s = 0;
                if (x - k >= 0) s += src[x - k];
                if (x + k < w) s += src[x + k];
            }
            acc[x] += (int32_t)(((int64_t)s * c) >> 12);
        }
    }
}

bool defocus_rows(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch)
{
    const defocus_shape_table &t = defocus_state.shape_table;
    const int32_t w = j.w, h = j.h, nx = t.nx, ny = t.ny;
    const int32_t x0 = std::max(j.x0, 0), x1 = std::min(j.x1, w);
    if (nx <= 0 || ny <= 0 || x1 <= x0)
        return true;
    int32_t *A = scratch, *B = scratch + w, *C = scratch + 2 * (size_t)w;
    const float *norm = t.normalisers;
    for (int32_t r = r0; r < r1; r++) {
        if (r < 0 || r >= h) continue;
        if ((r & 63) == 0 && check_abort())
            return false;
        const int32_t *P = j.sums + (size_t)r * w;
        // Aperture row 0: the run of whole pixels.
        {
            const int32_t s = t.spans[0];
            for (int32_t x = x0; x < x1; x++) {
                if (s < 0) {
                    A[x] = 0;
                    continue;
                }
                const uint32_t hi = (uint32_t)P[std::min(x + s, w - 1)];
                const uint32_t lo = x - s - 1 >= 0 ? (uint32_t)P[x - s - 1] : 0u;
                A[x] = (int32_t)(hi - lo);
            }
        }
        if (j.subpixel && t.spans[0] + 1 < nx) {
            const int16_t *src = j.copy + (size_t)r * w;
            const int32_t lo = std::max(x0 - nx + 1, 0), hi = std::min(x1 - 1 + nx, w);
            for (int32_t x = lo; x < hi; x++) C[x] = src[x];
            add_partial_coverage_columns(A, C, t.coverage, t.spans[0], x0, x1, w, nx);
        }
        for (int32_t dy = 1; dy < ny; dy++) {
            const int32_t ra = r - dy, rb = r + dy;
            const bool ina = ra >= 0, inb = rb < h;
            if (!ina && !inb) continue;
            const int32_t s = t.spans[dy];
            if (s >= 0) {
                const int32_t lo = std::max(x0 - s - 1, 0), hi = std::min(x1 + s, w);
                // A row outside the frame gets no pointer: forming one before the first row or
                // past the last is undefined even when it is never read.
                const int32_t *Pa = ina ? j.sums + (size_t)ra * w : nullptr;
                const int32_t *Pb = inb ? j.sums + (size_t)rb * w : nullptr;
                for (int32_t x = lo; x < hi; x++)
                    B[x] = (int32_t)((ina ? (uint32_t)Pa[x] : 0u) + (inb ? (uint32_t)Pb[x] : 0u));
                for (int32_t x = x0; x < x1; x++) {
                    const uint32_t up = (uint32_t)B[std::min(x + s, w - 1)];
                    const uint32_t dn = x - s - 1 >= 0 ? (uint32_t)B[x - s - 1] : 0u;
                    A[x] = (int32_t)((uint32_t)A[x] + (up - dn));
                }
            }
            if (j.subpixel && s + 1 < nx && t.coverage[(size_t)dy * nx + s + 1] != 0) {
                const int32_t lo = std::max(x0 - nx + 1, 0), hi = std::min(x1 - 1 + nx, w);
                const int16_t *ca = ina ? j.copy + (size_t)ra * w : nullptr;
                const int16_t *cb = inb ? j.copy + (size_t)rb * w : nullptr;
                for (int32_t x = lo; x < hi; x++) C[x] = (ina ? ca[x] : 0) + (inb ? cb[x] : 0);
                add_partial_coverage_columns(A, C, t.coverage + (size_t)dy * nx, s, x0, x1, w, nx);
            }
        }
        // Output through the normaliser of the aperture part inside the image and the inverse table.
        const int32_t i = std::min({r, h - 1 - r, ny - 1});
        const float *nrow = norm + (size_t)i * nx;
        const int32_t *T = j.inverse;
        int16_t *out = j.plane + (size_t)r * w;
        for (int32_t x = x0; x < x1; x++) {
            const int32_t jj = std::min({x, w - 1 - x, nx - 1});
            const float f = (float)A[x] * nrow[jj];
            int32_t v;
            if (!(f >= 0.0f)) {
                v = 0;
            } else if (f >= 4096.0f) {
                v = j.cap;
            } else {
                const int32_t k = (int32_t)f;
                v = T[k] + (int32_t)((f - (float)k) * (float)(T[k + 1] - T[k]));
            }
            out[x] = (int16_t)std::clamp(v, -32768, 32767);
        }
    }
    return true;
}

void forked_defocus_rows(const defocus_rows_job &j)
{
    ensure_blur_scratch(3 * (size_t)std::max(j.w, 1));
    // Each row is read from the prefix sums and the copy alone, so rows go to whichever slot is
    // free: the cost of a row is not even across the frame.
    Q_fork_chunks(j.rows, 8, [&j](int first, int count) {
        defocus_rows(j, j.row0 + first, j.row0 + first + count, worker_blur_scratch());
    });
}
