// edge_dist: the distance of every pixel to the nearest positive pixel, by a sequential vector
// propagation over the whole raster; paint: brush strokes on a jittered grid composited through
// a depth plane.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "runtime/saturate.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/needed_rects.h"
#include "nodes/common/node_env.h"
#include "nodes/common/fixmath.h"
#include "nodes/glow/glow_nodes.h"
#include "nodes/common/node_checks.h"
#include "runtime/abort.h"
#include "runtime/checked_buffer.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "runtime/tables.h"
#include "nodes/glow/glow_family.h"

using namespace glow_detail;

namespace glow_nodes {

// ---- edge distance ----

int edge_dist_needed_rect(node *n)
{
    // The distance at a pixel may come from a positive pixel anywhere in the raster, so the
    // argument's region of interest is made unbounded; paint's declaration below uses this same
    // callback.
    node *a = n->arg_number > 0 ? n->arg_nodes[0] : nullptr;
    if (a && a->roi_rect) set_unbounded_roi(a->roi_rect);
    return 0;
}

// On entry a holds the input, where pixels above 0 are the sources. On return a holds the scaled
// distance and b the vertical offset. DX and DY hold, per pixel, the offset to the nearest source
// found so far. P and Q hold, per column, the squares of the vectors of the row being swept or
// just finished, so a propagated square is updated by additions: (a + 1)² = a² + 2a + 1.
void edge_dist_transform(int16_t *a, int16_t *b, int32_t scale, int32_t W, int32_t H, const pixel_aspect &aspect)
{
    // With an empty raster nothing is allocated and a and b are left as they are.
    if (W <= 0 || H <= 0) return;
    const size_t N = (size_t)W * (size_t)H;
    // The offsets reach 5 W: 32-bit side planes hold any raster width (the 16-bit planes would
    // wrap above 6553 pixels), and 64-bit squares never overflow.
    const auto dx_plane = checked_buffer<int32_t>::zeroed(N), dy_plane = checked_buffer<int32_t>::zeroed(N);
    const auto p_row = checked_buffer<int64_t>::zeroed((size_t)W), q_row = checked_buffer<int64_t>::zeroed((size_t)W);
    int32_t *DX = dx_plane.get(), *DY = dy_plane.get();
    int64_t *P = p_row.get(), *Q = q_row.get();

    // One row's step in the vector's b component: 2 when pixels are tall (y_scale_large), so a row
    // then counts as two horizontal pixels.
    const int64_t d = aspect.y_scale_large ? 2 : 1;
    // The start vector of every sweep is longer than any offset inside the raster, so the first
    // source met always replaces it; its square stays far inside int64.
    const int64_t far = 4 * (int64_t)W;

    // Running vector (a, b) with its squares.
    struct run {
        int64_t a, b, a2, b2;
    };
    // The row buffers then hold this row's squares, both for the sweep back along the row and for
    // the next row's vertical candidate.
    auto store = [&](size_t i, int x, const run &r) {
        DX[i] = (int32_t)r.a;
        DY[i] = (int32_t)r.b;
        P[x] = r.a2;
        Q[x] = r.b2;
    };
    // Right-to-left sweep (both passes).
    auto sweep_left = [&](int y) {
        // The candidate from the right neighbour is its vector one step further (a - 1). It
        // replaces the pixel's vector only when strictly shorter; otherwise the pixel's own vector
        // is carried on to the left.
        run r{-far, 0, far * far, 0};
        for (int x = W - 1; x >= 0; x--) {
            const size_t i = (size_t)y * W + x;
            const run c{r.a - 1, r.b, r.a2 - 2 * r.a + 1, r.b2};
            if (c.a2 + c.b2 < P[x] + Q[x]) {
                store(i, x, c);
                r = c;
            } else {
                r = run{DX[i], DY[i], P[x], Q[x]};
            }
        }
    };

    // First pass, top to bottom. A source gets (0, 0); any other pixel takes the shorter of its
    // left neighbour's vector one step on and the upper pixel's vector one row on. The
    // right-to-left sweep then lets sources on the right reach the row.
    for (int y = 0; y < H; y++) {
        run r{far, 0, far * far, 0};
        for (int x = 0; x < W; x++) {
            const size_t i = (size_t)y * W + x;
            run t;
            if (a[i] > 0) {
                t = run{0, 0, 0, 0};
            } else {
                const run left{r.a + 1, r.b, r.a2 + 2 * r.a + 1, r.b2};
                t = left;
                if (y > 0) {
                    const size_t u = i - (size_t)W;
                    const int64_t dy = DY[u];
                    // The upper pixel's squares come from the row buffers, moved down d rows: (dy
                    // + d)² = dy² + 2 d dy + d².
                    const run above{DX[u], dy + d, P[x], Q[x] + 2 * d * dy + d * d};
                    if (above.a2 + above.b2 < left.a2 + left.b2) t = above;
                }
            }
            store(i, x, t);
            r = t;
        }
        sweep_left(y);
    }
    // Second pass, bottom to top, starting at the next-to-last row because nothing lies below the
    // last one. A vector from below is moved up d rows (dy - d) and competes with the first pass's
    // vector and the left neighbour's; each row is then swept to the left again.
    for (int y = H - 2; y >= 0; y--) {
        run r{far, 0, far * far, 0};
        for (int x = 0; x < W; x++) {
            const size_t i = (size_t)y * W + x;
            const size_t below_i = i + (size_t)W;
            const int64_t ox = DX[i], oy = DY[i];
            const run own{ox, oy, ox * ox, oy * oy};
            const int64_t dy = DY[below_i];
            const run below{DX[below_i], dy - d, P[x], Q[x] - 2 * d * dy + d * d};
            const run left{r.a + 1, r.b, r.a2 + 2 * r.a + 1, r.b2};
            const int64_t to = own.a2 + own.b2, tb = below.a2 + below.b2, tl = left.a2 + left.b2;
            run t;
            // Ties keep the pixel's own vector, so a source keeps (0, 0).
            if (to <= tb && to <= tl) t = own;
            else if (tb < tl) t = below;
            else t = left;
            store(i, x, t);
            r = t;
        }
        sweep_left(y);
    }

    // The propagation above is one chain through the raster; the distances are per pixel and
    // are shared out by rows.
    const double unit = (double)(W >> 1) * scale / 4096.0;
    // unit is the distance stored as 4096: half the raster width times scale/4096. Example: W 1000
    // and scale 4096 give unit 500, so a pixel 250 away stores 2048. Results are clamped to
    // 0..32767, and a unit of 0 or below (scale 0, or W 1) stores 0 everywhere.
    Q_fork_call([&] {
        int y0 = 0, rows = 0;
        work_share(H, &y0, &rows);
        const size_t end = (size_t)(y0 + rows) * W;
        for (size_t i = (size_t)y0 * W; i < end; i++) {
            int32_t v = 0;
            if (unit > 0) {
                const double dist = std::sqrt((double)DX[i] * DX[i] + (double)DY[i] * DY[i]);
                v = std::clamp(trunc_to_i32(dist * (1.0 / unit) * 4096.0), 0, 32767);
            }
            a[i] = (int16_t)v;
            // b receives the vertical offset in vector units (rows times d), passed through
            // clamp16.
            b[i] = clamp16(DY[i]);
        }
    });
}

// Plane 0 takes the evaluated argument and becomes the distance, plane 1 the vertical offsets;
// argument 1 is the scale.
void edge_dist(node *n)
{
    require_node_planes(n, 2);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const extent e = current_extent(n);
    edge_dist_transform(n->node_images[0], n->node_images[1], value(n, 1, 0), e.W, e.H, node_env::aspect(*e.ctx));
}

// ---- paint ----

namespace {

// Positions, steps and jitter are in 1/4096 pixel. ni and nj are half the stroke counts, so
// indices run over -ni..ni and -nj..nj. R is the base stroke radius in whole pixels, follow the
// signed gradient-following strength, and wide is set for tall pixels.
struct stroke_grid {
    int64_t step_x, step_y, jx, jy, x0, y0;
    int64_t ni, nj;
    int64_t R;
    uint32_t seed;
    int32_t follow;
    int32_t W, H;
    int channels;
    bool wide;
};

// The same seed and indices always give the same hash, so a stroke's jitter is the same in every
// worker.
uint32_t stroke_hash(const stroke_grid &g, int64_t i, int64_t j)
{
    uint32_t h = g.seed ^ (uint32_t)(8 * i) ^ ((uint32_t)j << 16);
    for (int k = 0; k < 4; k++) h = (h >> 8) + (uint32_t)noise_perm_table[h & 255];
    return h;
}

// Centre pixel of stroke (i, j); false when it lies outside the raster.
bool stroke_centre(const stroke_grid &g, int64_t i, int64_t j, int64_t *px, int64_t *py)
{
    const uint32_t h = stroke_hash(g, i, j);
    // A 13-bit hash field maps to an offset from -jx up to just under +jx: field 0 gives (0 -
    // 4096) jx >> 12 = -jx, and field 8191 gives about +jx. x and y use separate fields of the
    // hash.
    const int64_t jitx = (((int64_t)(h & 0x1FFF) * g.jx - 4096 * g.jx) >> 12);
    const int64_t jity = (((int64_t)((h >> 16) & 0x1FFF) * g.jy - 4096 * g.jy) >> 12);
    *px = (g.x0 + (i + g.ni) * g.step_x + jitx) >> 12;
    *py = g.H - ((g.y0 + (j + g.nj) * g.step_y + jity) >> 12) - 1;
    // Index 0 lands at the raster centre, because x0 + ni step_x is half the width in 1/4096
    // pixel. y is flipped, so a larger j gives a smaller row.
    return *px >= 0 && *px < g.W && *py >= 0 && *py < g.H;
}

// The state every worker reads: the grid, the E colour planes painted in place, the gradient
// source G and the depth plane D.
struct paint_job {
    stroke_grid g;
    int16_t *colour[4];
    const int16_t *G;
    int16_t *D;
};

// Z is the depth already at pixel k: 32767 when untouched, 0 at a stroke centre. A stroke within 7
// of Z blends with weight (Z - d + 8)/16, so Z 20 and d 15 move the colour 13/16 of the way to the
// stroke's. A stroke more than 7 nearer replaces the colour, and a farther one leaves it. A pixel
// with Z 0 changes only for a negative d.
void paint_pixel(const paint_job &j, int64_t d, size_t k, const int32_t *colour)
{
    const int64_t Z = j.D[k];
    if (d < Z) j.D[k] = (int16_t)d;
    if (Z - d >= -7 && Z - d <= 7 && Z > 0) {
        const int64_t w = Z - d + 8;
        for (int c = 0; c < j.g.channels; c++) {
            const int64_t old = j.colour[c][k];
            j.colour[c][k] = clamp16(old + (((colour[c] - old) * w) >> 4));
        }
    } else if (d < Z) {
        for (int c = 0; c < j.g.channels; c++) j.colour[c][k] = (int16_t)colour[c];
    }
}

// The stroke takes its centre pixel's colour. Its shape is the quadratic form Qyy r² + Qxx q² ±
// Qxy r q in 1/4096 units; with no gradient following it is the circle of radius R.
void paint_stroke(const paint_job &j, int64_t px, int64_t py, int64_t gx, int64_t gy, int64_t row0, int64_t row1)
{
    const stroke_grid &g = j.g;
    const size_t centre = (size_t)py * g.W + px;
    int32_t colour[4] = {0, 0, 0, 0};
    for (int c = 0; c < g.channels; c++) colour[c] = j.colour[c][centre];

    int64_t Qxx = 4096, Qyy = 4096, Qxy = 0, e = 4096;
    const int64_t f = g.follow;
    // With follow on and a non-zero gradient the stroke stretches along (a, b): across the
    // gradient, (gy, -gx), for a positive follow, and along it, (gx, gy), for a negative one. The
    // stretch e grows from 1 (4096) with |follow| times the gradient length L and stops at 3
    // (12288).
    if (f != 0 && (gx != 0 || gy != 0)) {
        const int64_t a = f > 0 ? gy : gx, b = f > 0 ? -gx : gy;
        const int64_t a2 = (a * a) >> 12, b2 = (b * b) >> 12, s = a2 + b2;
        if (s > 0) {
            const int64_t L = fixed_sqrt((int32_t)std::min<int64_t>(s, INT32_MAX));
            if (L > 0) {
                const int64_t af = std::llabs(f);
                const int64_t cos2 = (a2 << 12) / s, sin2 = (b2 << 12) / s;
                e = std::min<int64_t>(((af * L) >> 12) + 4096, 12288);
                const int64_t c = (a << 12) / L, sn = (b << 12) / L;
                // t is 1/e - e in 4096 units, so the form's matrix scales by 1/e along (a, b) and
                // by e across it, which lengthens the stroke along (a, b). Example: e 12288 gives
                // t = 1365 - 12288 = -10923, and size below becomes 2 R.
                const int64_t t = 16777216 / e - e;
                const int64_t A1 = e + ((cos2 * t) >> 12), B1 = e + ((sin2 * t) >> 12);
                const int64_t C = (((c * sn) >> 12) * t) >> 12;
                Qxx = ((A1 * A1) >> 12) + ((C * C) >> 12);
                Qyy = ((B1 * B1) >> 12) + ((C * C) >> 12);
                Qxy = 2 * (((A1 + B1) * C) >> 12);
            }
        }
    }
    // size is R at e 4096 and 2 R at e 12288.
    const int64_t size = (((((e - 4096) >> 1) + 4096) * g.R) >> 12);
    int64_t rows = size;
    // For tall pixels only half the rows are visited, while horizontal offsets weigh a quarter in
    // the form and the cross term half.
    if (g.wide) {
        rows = (size + 1) >> 1;
        Qxx /= 4;
        Qxy /= 2;
    }
    // Form values of 0 or below give depth 0. Larger ones go through fixed_sqrt, capped at
    // INT32_MAX, shifted down by 9.
    auto depth = [](int64_t q) -> int64_t {
        if (q <= 0) return 0;
        return fixed_sqrt((int32_t)std::min<int64_t>(q, INT32_MAX)) >> 9;
    };
    for (int64_t r = 0; r < rows; r++) {
        // Only rows of this worker's band are plotted.
        const bool below = py + r >= row0 && py + r < row1, above = py - r >= row0 && py - r < row1;
        if (!below && !above) continue;
        for (int64_t q = 0; q < size; q++) {
            const int64_t base = Qyy * r * r + Qxx * q * q;
            const int64_t cross = Qxy * r * q;
            // The cross term changes sign with r q: dp serves the two quadrants where r and q
            // share a sign, and dm the other two.
            const int64_t dp = depth(base + cross), dm = depth(base - cross);
            auto plot = [&](int64_t y, int64_t x, int64_t dd) {
                // Pixels outside this worker's band or outside the raster are skipped, so no two
                // workers write the same row.
                if (y < row0 || y >= row1 || x < 0 || x >= g.W) return;
                paint_pixel(j, dd, (size_t)y * g.W + x, colour);
            };
            // Each pixel of the stroke is plotted once: the centre row and the centre column
            // belong to both halves, and a second visit would blend them twice, leaving a
            // streak of stronger blending through every stroke's middle.
            plot(py + r, px + q, dp);
            if (q > 0) plot(py + r, px - q, dm);
            if (r > 0) {
                plot(py - r, px + q, dm);
                if (q > 0) plot(py - r, px - q, dp);
            }
        }
    }
}

// Each worker walks every stroke of the grid in the same order and plots only the rows of its own
// band. Each pixel therefore meets the strokes in the same order whatever the worker count.
void forked_paint_strokes(const paint_job &j)
{
    const stroke_grid &g = j.g;
    const band b = worker_band(g.H);
    const int64_t row0 = b.first, row1 = b.first + b.count;
    if (b.count <= 0) return;
    const bool main_thread = get_worker_index() == 0;
    for (int64_t jj = -g.nj; jj <= g.nj; jj++) {
        // Abort is polled every 64 grid rows: worker 0 through check_abort, the others only
        // through abort_requested.
        if (jj % 64 == 0 && (main_thread ? check_abort() : abort_requested())) return;
        for (int64_t ii = -g.ni; ii <= g.ni; ii++) {
            int64_t px, py;
            if (!stroke_centre(g, ii, jj, &px, &py)) continue;
            // A stretched stroke reaches up to 2 R rows: testing the band against R alone would
            // drop its far rows in some bands and make the picture depend on the worker count.
            if (py + 2 * g.R < row0 || py - 2 * g.R >= row1) continue;
            int64_t gx = 0, gy = 0;
            if (g.follow != 0) {
                const size_t k = (size_t)py * g.W + px;
                const int16_t *G = j.G;
                // Gradient of G at the centre: central differences, with one-sided differences
                // doubled at the edges to keep the same scale, and 0 across a side of one pixel.
                if (g.W < 2) gx = 0;
                else if (px == 0) gx = 2 * ((int64_t)G[k + 1] - G[k]);
                else if (px == g.W - 1) gx = 2 * ((int64_t)G[k] - G[k - 1]);
                else gx = (int64_t)G[k + 1] - G[k - 1];
                if (g.H < 2) gy = 0;
                else if (py == 0) gy = 2 * ((int64_t)G[k + g.W] - G[k]);
                else if (py == g.H - 1) gy = 2 * ((int64_t)G[k] - G[k - g.W]);
                else gy = (int64_t)G[k + g.W] - G[k - g.W];
                // Multiplied by W/8 so the slope is taken relative to the raster width, then
                // clamped to ±32767.
                gx = std::clamp<int64_t>((gx * g.W) >> 3, -32767, 32767);
                gy = std::clamp<int64_t>((gy * g.W) >> 3, -32767, 32767);
            }
            paint_stroke(j, px, py, gx, gy, row0, row1);
        }
    }
}

// Blurs a plane in place (mirrored edges, 3 passes, whole pixels).
void blur_in_place(int16_t *p, int32_t r, const extent &e)
{
    // A radius of 0 or below, or a pending abort, leaves the plane as it is.
    if (r <= 0 || abort_requested()) return;
    blur_into_plane(p, p, 4096, r, r, 1, false, e);
}

}  // namespace

// Planes 0..E-1 are the colour channels, painted in place; plane E is the gradient source and
// plane E+1 the depth plane.
void paint(node *n)
{
    const int E = n->elnum;
    require_node_planes(n, E + 2);
    if (E < 1 || E > 4) {
        report_message(MSG_ERROR, "paint_image_number is %d should be 1 to 4.\n", E);
        raise_abort(ABORT_USAGE);
    }
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const extent e = current_extent(n);
    if (e.P == 0) return;
    int16_t *G = n->node_images[E], *D = n->node_images[E + 1];
    const int32_t follow = value(n, 3, 0);
    // The gradient source is the single channel, the mean of two, or the luma of the first three
    // (a fourth channel is not used), blurred by grad_blur (argument 4).
    if (follow != 0) {
        if (E == 1) {
            mp_memcpy(G, n->node_images[0], e.P * sizeof(int16_t));
        } else if (E == 2) {
            for (size_t i = 0; i < e.P; i++)
                G[i] = (int16_t)(((int32_t)n->node_images[0][i] + n->node_images[1][i]) >> 1);
        } else {
            const int16_t *src[3] = {n->node_images[0], n->node_images[1], n->node_images[2]};
            luma_plane(src, G, e.P);
        }
        blur_in_place(G, relative_extent(n, value(n, 4, 0), 3), e);
    }
    // Every colour channel is blurred by pre_blur (argument 2) before the strokes sample their
    // colours.
    const int32_t pre = relative_extent(n, value(n, 2, 0), 3);
    for (int c = 0; c < E; c++) blur_in_place(n->node_images[c], pre, e);

    // The stroke grid.
    const int64_t W0 = e.W, H0 = e.H, W2 = frame_width(n);
    const int64_t freq = value(n, 1, 0);
    // Counts are in 1/4096 strokes across the raster width; tall pixels double the vertical count.
    const int64_t fx = freq * 32, fy = freq * (e.ctx->pixel_y_scale_large ? 64 : 32);
    auto grid_count = [&](int64_t f) {
        // Scaled by raster width over frame width, so a raster narrower than the frame gets
        // proportionally fewer strokes, and kept within lo..hi.
        const double v = (double)std::llabs(f) * (double)W0 / (double)W2;
        const int64_t lo = std::max<int64_t>(1, 8192 / W0), hi = 2048 * W0;
        return std::clamp<int64_t>(round_away(std::min(v, 2147483647.0)), lo, hi);
    };
    // At least 1: a frequency of 0 on a raster wider than 8192 pixels would divide by zero.
    const int64_t Sx = grid_count(fx), Sy = grid_count(fy);
    stroke_grid g{};
    // Steps in 1/4096 pixel: the raster width over the stroke count, a 12-bit quotient.
    g.step_x = std::min<int64_t>(round_away(4096.0 * 4096.0 * W0 / Sx), 4096 * W0);
    g.step_y = std::min<int64_t>(round_away(4096.0 * 4096.0 * W0 / Sy), 4096 * W0);
    g.step_x = std::max<int64_t>(g.step_x, 1);
    g.step_y = std::max<int64_t>(g.step_y, 1);
    // Example: W0 1000 and Sx 40960 (10 strokes) give step_x 409600 (100 pixels) and jx 122800,
    // about 0.3 of a step.
    g.jx = (g.step_x * 1228) >> 12;
    g.jy = (g.step_y * 1228) >> 12;
    // ni is half the count rounded to whole strokes (5 in the example); nj takes the height's
    // share, Sy/2 times H0/W0.
    g.ni = (Sx / 2 + 2048) >> 12;
    g.nj = ((int64_t)std::trunc((double)(Sy / 2) * H0 / W0) + 2048) >> 12;
    // x0 and y0 put index 0 at the raster centre; in the example x0 = 2048000 - 409600 × 5 = 0.
    g.x0 = 2048 * W0 - g.step_x * g.ni;
    g.y0 = 2048 * H0 - g.step_y * g.nj;
    // One more than the whole pixels of the larger step: 101 in the example.
    g.R = (std::max(g.step_x, g.step_y) + 4096) >> 12;
    g.seed = (uint32_t)value(n, 5, 0);
    g.follow = follow;
    g.W = e.W;
    g.H = e.H;
    g.channels = E;
    g.wide = e.ctx->pixel_y_scale_large != 0;

    // Depth starts at 32767 everywhere and at 0 on each stroke centre inside the raster, so
    // paint_pixel changes a centre only for a negative depth.
    fill_plane(D, e.P, 32767);
    for (int64_t jj = -g.nj; jj <= g.nj; jj++)
        for (int64_t ii = -g.ni; ii <= g.ni; ii++) {
            int64_t px, py;
            if (stroke_centre(g, ii, jj, &px, &py)) D[(size_t)py * e.W + px] = 0;
        }
    paint_job j{};
    j.g = g;
    for (int c = 0; c < E; c++) j.colour[c] = n->node_images[c];
    j.G = G;
    j.D = D;
    // forked_paint_strokes draws the strokes, each worker on its own band of rows.
    Q_fork_with(forked_paint_strokes, j);
}

}  // namespace glow_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// paint's four combos differ only in the image argument's element count, 1 to 4, matching the
// channel counts paint accepts. Its needed_rect is edge_dist's, so its image argument's region is
// made unbounded too.
constexpr node_decl distance_nodes_rows[] = {
    {.name = "paint", .arg_number = 6, .weight = 10, .category = 256, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"pre_blur", ARG_KIND_PLAIN},
              {"follow_grad", ARG_KIND_PLAIN}, {"grad_blur", ARG_KIND_PLAIN}, {"rand_seed", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 1}, 1, glow_nodes::paint},
                {{2, 1, 1, 1, 1, 1}, 2, glow_nodes::paint},
                {{3, 1, 1, 1, 1, 1}, 3, glow_nodes::paint},
                {{4, 1, 1, 1, 1, 1}, 4, glow_nodes::paint}},
     .image = image_fun(1, 2, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = glow_nodes::edge_dist_needed_rect},
    {.name = "edge_dist", .arg_number = 2, .weight = 8, .category = 256, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"scale", ARG_KIND_PLAIN}},
     .combos = {{{1, 1}, 1, glow_nodes::edge_dist}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS,
     .needed_rect = glow_nodes::edge_dist_needed_rect},
};

}  // namespace

const node_decls distance_nodes_decls{distance_nodes_rows};
