// draw_shape: the shape is drawn into a float coverage buffer over its bounding box, then the
// coverage is written into every output plane.

#include "nodes/blur/draw_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "nodes/blur/blur_node_common.h"
#include "nodes/blur/polygon_coverage.h"
#include "nodes/common/node_env.h"
#include "runtime/abort.h"
#include "runtime/checked_buffer.h"
#include "runtime/mp_memory.h"
#include "nodes/blur/blur_family.h"

namespace defocus_nodes {

namespace {

// Renders the draw_shape node. draw_shape unpacks the node's fixed-point argument slots into a
// shape_description and passes it to draw_shape_render. draw_shape_render clears every output
// plane, bounds the shape, rasterizes float coverage into a buffer the size of the clipped box,
// and copies that coverage as 16-bit samples into each plane. Type 0 is rasterized through a
// shape_job in bands, forked when the box is taller than 32 rows; type 1 (a star) is added to the
// polygon buffer vertex by vertex and then summed by rows. The two clamped rounding helpers keep
// huge or infinite box edges inside the int64 range before conversion.
int64_t floor_clamped(double v) { return (int64_t)std::floor(std::clamp(v, -1e12, 1e12)); }
int64_t ceil_clamped(double v) { return (int64_t)std::ceil(std::clamp(v, -1e12, 1e12)); }

// Coverage as a 16-bit sample; heavily self-overlapping contours would exceed it, so it is held
// at the sample's range rather than wrapping.
int16_t coverage_sample(float v)
{
    // Fixed point with 4096 as 1.0: coverage 0.5 gives 2048, and trunc rounds toward zero, so -0.5
    // gives -2048.
    const double s = std::trunc((double)v * 4096.0);
    // NaN coverage (s != s) becomes 0, since clamping and converting NaN would give no defined
    // integer.
    if (!(s == s)) return 0;
    return (int16_t)std::clamp(s, -32767.0, 32767.0);
}

}  // namespace

// Integer fields (type, points) drop 12 fraction bits with >> 12, and float fields divide by 4096,
// so a slot holding 8192 reads as the integer 2 or as 2.0f.
void draw_shape(node *n)
{
    // E is the node's element count, passed on as the number of planes drawn into.
    const int E = n->elnum;
    require_node_planes(n, E);
    using blur_nodes::slot;
    const render_context &ctx = node_env::context(n);
    shape_description d;
    d.type = slot(n, 0, 0) >> 12;
    d.center_x = slot(n, 1, 0) / 4096.0f;
    d.center_y = slot(n, 1, 1) / 4096.0f;
    d.size_x = slot(n, 2, 0) / 4096.0f;
    d.size_y = slot(n, 2, 1) / 4096.0f;
    d.points = capped_shape_sides(ctx, slot(n, 3, 0) >> 12, "draw_shape");
    d.pointiness = slot(n, 4, 0) / 4096.0f;
    d.roundness = slot(n, 5, 0) / 4096.0f;
    d.swirl = slot(n, 6, 0) / 4096.0f;
    d.rotate0 = slot(n, 7, 0) / 4096.0f;
    d.rotate1 = slot(n, 7, 1) / 4096.0f;
    d.weight = 1.0f;
    draw_shape_render(ctx, n->node_images, E, d);
}

// Every plane is cleared first, so each early return below leaves all planes at zero; afterwards
// only the clipped box [x0,x1) by [y0,y1) is written.
void draw_shape_render(const render_context &ctx, int16_t **planes, int count, const shape_description &d)
{
    const int32_t Wi = ctx.temp_width, Hi = ctx.temp_height;
    const double Fw = ctx.frame_width, Fh = ctx.frame_height;
    const size_t samples = ctx.plane_samples;
    for (int k = 0; k < count; k++)
        mp_memset(planes[k], 0, samples * sizeof(int16_t));
    if (Wi <= 0 || Hi <= 0)
        return;
    // A side count below 1 has no corners: nothing is drawn (and no angle divides by it).
    if ((d.type != 0 && d.type != 1) || d.points < 1)
        return;
    const int32_t n = d.points;
    const double deg = 0.017453292519944444;
    const double rot0 = d.rotate0 * deg, rot1 = d.rotate1 * deg;
    // Both radii scale by the frame width, so size 1,1 on a 1000-wide frame gives rx = ry = 500
    // even on a frame that is not square.
    const double rx = (double)d.size_x * Fw * 0.5, ry = (double)d.size_y * Fw * 0.5;
    const double A = -rot1;
    // The centre moves into the temporary raster: the offsets are fixed point (divided by 4096),
    // and y is flipped from counting up, so centre_y 0 on a 1080-high frame gives 1079 before the
    // offset.
    double cx = (double)d.center_x - ctx.temp_offset_x / 4096.0;
    double cy = (Fh - 1 - (double)d.center_y) - ctx.temp_offset_y / 4096.0;
    const double ca = std::fabs(std::cos(A)), sa = std::fabs(std::sin(A));
    const double arx = std::fabs(rx), ary = std::fabs(ry);
    // Half-extents of the rotated type-0 shape, with one pixel of margin; My is also multiplied by
    // pixel_y_scale_inv.
    double Mx = std::max(0.415 * arx * ca + ary * sa, arx * ca + 0.415 * ary * sa) + 1;
    double My = std::max(ary * ca + 0.415 * arx * sa, arx * sa + 0.415 * ary * ca) * ctx.pixel_y_scale_inv + 1;
    // The star turns before it is stretched and is not squashed by the pixel aspect: its box is
    // its radii, else a rotated or non-square-pixel star would be cut off.
    if (d.type == 1) {
        Mx = arx + 1;
        My = ary + 1;
    }
    // Box edges are rounded outward; the clamped helpers keep a huge or infinite extent
    // convertible to int64.
    int64_t x0 = floor_clamped(cx - Mx), x1 = ceil_clamped(cx + Mx);
    int64_t y0 = floor_clamped(cy - My), y1 = ceil_clamped(cy + My);
    // Nothing is drawn when the box misses the raster or either centre coordinate is NaN.
    if (x0 >= Wi || y0 >= Hi || x1 <= 0 || y1 <= 0 || !(cx == cx) || !(cy == cy))
        return;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, Wi);
    y1 = std::min<int64_t>(y1, Hi);
    // The buffer is at least 3x3 even when the clipped box is thinner; only its x0..x1, y0..y1
    // part is copied out, with bw as the row stride.
    const int32_t bw = (int32_t)std::max<int64_t>(3, x1 - x0), bh = (int32_t)std::max<int64_t>(3, y1 - y0);
    const auto owned_cells = checked_buffer<float>::uninitialized((size_t)bw * (size_t)bh);
    float *cells = owned_cells.get();
    polygon_buffer buf;
    // The polygon buffer writes into cells, which owned_cells keeps alive until the copy below.
    init_polygon_buffer(&buf, bw, bh, cells, true);
    // From here on, the centre is relative to the buffer's corner.
    cx -= (double)x0;
    cy -= (double)y0;

    if (d.type == 0) {
        double p = d.pointiness;
        // Pointiness above 1 is remapped with k = 1/cos(pi/n): for a square (n = 4, k about
        // 1.414), p = 2 gives (0.5 - 1.414)/(1 - 1.414), about 2.21.
        if (p > 1) {
            const double k = 1 / std::cos(M_PI / n);
            p = (1 / p - k) / (1 - k);
        }
        shape_job job{};
        job.step_angle = (float)(2 * M_PI / n);
        job.sides = n;
        job.start_angle = (float)(rot0 + 1.570796326795);
        job.stretch_rotation = (float)A;
        job.pointiness = (float)p;
        job.roundness = d.roundness;
        job.swirl = d.swirl;
        job.buffer_width = bw;
        job.buffer_height = bh;
        job.radius_x = (float)rx;
        job.radius_y = (float)ry;
        job.centre_x = (float)cx;
        job.centre_y = (float)cy;
        job.orientation = 1;
        job.target = &buf;
        // Boxes taller than 32 rows are split over forked bands; smaller ones are rasterized as a
        // single band covering all bh rows.
        if (bh > 32)
            forked_rasterize_shape(ctx, job);
        else
            rasterize_shape_band(ctx, job, 0, bh);
    } else {
        // The inner ratio is q = 1/(1 + pointiness), with negative pointiness treated as 0, so
        // pointiness 1 puts the inner corners at half the radius.
        const double q = 1 / (1 + std::max((double)d.pointiness, 0.0));
        for (int i = 0; i < 2 * n; i++) {
            // Angles decrease by pi/n from -rot1, and even i are outer points, so n = 5 gives ten
            // vertices 36 degrees apart.
            const double theta = -rot1 - i * M_PI / n;
            const double rho = (i & 1) ? q : 1.0;
            add_polygon_vertex(&buf, 0, bh, (float)(cx + std::cos(theta) * rho * rx),
                               (float)(cy + std::sin(theta) * rho * ry));
        }
        // The last edge returns to the first vertex; then the open-vertex flag is cleared and the
        // row sums are taken over the buffer.
        add_polygon_vertex(&buf, 0, bh, buf.first_x, buf.first_y);
        buf.has_vertex = 0;
        polygon_buffer_row_sums(&buf);
    }
    free_polygon_buffer(&buf);
    // An abort requested during rasterizing leaves the planes as cleared above.
    if (abort_requested())
        return;
    const ptrdiff_t stride = ctx.plane_stride;
    for (int64_t y = y0; y < y1; y++)
        for (int64_t x = x0; x < x1; x++) {
            // The same sample goes into every plane, so each channel carries the shape's coverage.
            const int16_t v = coverage_sample(cells[(size_t)(y - y0) * bw + (size_t)(x - x0)]);
            for (int k = 0; k < count; k++)
                planes[k][y * stride + x] = v;
        }
}

}  // namespace defocus_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Nine arguments. Each combo lists per-argument element counts matching the slots draw_shape reads
// (two each for center, size and rotate), then the output count. Only the color count (1, 3 or 4)
// differs between combos, and all three bind to draw_shape.
constexpr node_decl draw_shape_rows[] = {
    {.name = "draw_shape", .arg_number = 9, .weight = 1, .category = 16384, .value = 0.0f,
     .args = {{"type", ARG_KIND_PLAIN}, {"center", ARG_KIND_PLAIN}, {"size", ARG_KIND_PLAIN},
              {"points", ARG_KIND_PLAIN}, {"pointiness", ARG_KIND_PLAIN}, {"roundness", ARG_KIND_PLAIN},
              {"swirl", ARG_KIND_PLAIN}, {"rotate", ARG_KIND_PLAIN}, {"color", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 1, 1, 1, 1, 2, 1}, 1, defocus_nodes::draw_shape},
                {{1, 2, 2, 1, 1, 1, 1, 2, 3}, 3, defocus_nodes::draw_shape},
                {{1, 2, 2, 1, 1, 1, 1, 2, 4}, 4, defocus_nodes::draw_shape}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT},
};

}  // namespace

const node_decls draw_shape_decls{draw_shape_rows};
