// lens_flare and lens_flare_mask: argument conversion, the mask sample and the library look-up.

#include "nodes/light/lens_flare.h"

#include <cmath>
#include <cstring>

#include "nodes/common/node_checks.h"
#include "nodes/light/flare_elements.h"
#include "nodes/common/definition_libraries.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "nodes/light/light_family.h"

// Removes the temporary raster's offset and flips y, because frame y grows upward and raster rows
// grow downward. For example, with frame height 100 and no offset, frame y 0 (the bottom) becomes
// raster row 99.
void frame_point_to_raster(const render_context &ctx, float *x, float *y)
{
    const float Hf = (float)ctx.frame_height;
    *x = *x - (float)ctx.temp_offset_x;
    *y = (Hf - 1.0f - *y) - (float)ctx.temp_offset_y;
}

float bilinear_sample(const plane &p, float hx, float hy)
{
    // Turns NaN and negative coordinates into 0 and caps values at hi, so every neighbour index is
    // inside the plane.
    auto clampi = [](double v, int32_t hi) {
        if (!(v == v) || v < 0)
            return 0;
        return v > hi ? hi : (int32_t)v;
    };
    // The pixel at trunc(hx) and the next one on each axis are read, weighted by the fraction. For
    // example, hx 2.25 reads columns 2 and 3 with weights 0.75 and 0.25. At the last column both
    // indices clamp to the same pixel.
    const double tx0 = std::trunc((double)hx), tx1 = std::trunc((double)hx + 1);
    const double ty0 = std::trunc((double)hy), ty1 = std::trunc((double)hy + 1);
    const float fx = (float)(hx - tx0), fy = (float)(hy - ty0);
    const int32_t x0 = clampi(tx0, p.width - 1), x1 = clampi(tx1, p.width - 1);
    const int32_t y0 = clampi(ty0, p.height - 1), y1 = clampi(ty1, p.height - 1);
    auto P = [&](int32_t x, int32_t y) { return (float)p.row(y)[x]; };
    return ((1 - fx) * P(x0, y0) + fx * P(x1, y0)) * (1 - fy) + ((1 - fx) * P(x0, y1) + fx * P(x1, y1)) * fy;
}

namespace {

// The three planes cleared by rows on the worker pool (on the calling thread inside a fork).
void clear_planes(const plane planes[3])
{
    // Uses the tallest plane's height as the band count. Each band then stops at each plane's own
    // height.
    int32_t rows = 0;
    for (int k = 0; k < 3; k++)
        rows = planes[k].height > rows ? planes[k].height : rows;
    Q_fork_bands(rows > 0 ? (size_t)rows : 0, true, [&](size_t first, size_t count) {
        for (int k = 0; k < 3; k++)
            for (int32_t y = (int32_t)first; y < (int32_t)(first + count) && y < planes[k].height; y++)
                std::memset(planes[k].row(y), 0, sizeof(int16_t) * (size_t)planes[k].width);
    });
}

}  // namespace

void draw_lens_flare_type(const render_context &ctx, const plane planes[3], int type, float hx, float hy, float px,
                          float py, float gamma, float saturation, float scale_x, float scale_y, float rotate,
                          const lens_flare_colors &colors, float scale_rays_number, float scale_rays_width,
                          float scale_rays_length, float scale_other_width, int hotspot_in_raster, int sample_mask)
{
    // Gamma is floored at 0.0001 so that inv_gamma below stays finite, at most 10000.
    const float g = gamma > 0.0001f ? gamma : 0.0001f;
    // The hotspot may already be in raster coordinates. The pivot always arrives as a frame point.
    if (!hotspot_in_raster)
        frame_point_to_raster(ctx, &hx, &hy);
    frame_point_to_raster(ctx, &px, &py);
    float m[3] = {1, 1, 1};
    const bool have_planes = planes[0].width > 0 && planes[0].height > 0;
    // The mask has to be read before clear_planes, because these same planes hold the mask image.
    // A sample of 4096 gives a multiplier of 1.0 on that channel.
    if (sample_mask && have_planes)
        for (int k = 0; k < 3; k++)
            m[k] = bilinear_sample(planes[k], hx, hy) / 4096.0f;
    // The planes are cleared before the type check and the library check, so a bad type or an
    // empty library still leaves black planes rather than the input image.
    clear_planes(planes);
    int count = 0;
    lens_flare_def *const *defs = lens_flare_library(&count);
    // An out-of-range type is reported and drawn as type 0.
    if (type < 0 || type >= count) {
        report_message(MSG_ERROR, "lens flare type %d is out of bounds: 0 - %d.", type, count);
        type = 0;
    }
    // With an empty library there is no defs[0] to draw. With zero-sized planes there is nothing
    // to draw into.
    if (count == 0 || !have_planes)
        return;
    flare_draw d;
    for (int k = 0; k < 3; k++) {
        d.planes[k] = planes[k];
        d.hotspot_color[k] = colors.hotspot[k] * m[k];
        d.other_color[k] = colors.other[k] * m[k];
        d.rays_color[k] = colors.rays[k] * m[k];
    }
    d.def = defs[type];
    const float Wf = (float)ctx.frame_width;
    // Both axes are scaled by half the frame width. For example, width 1920 and scale 1 give 960
    // pixels.
    d.size_x = scale_x * Wf / 2;
    d.size_y = scale_y * Wf / 2;
    // The centre and the pivot are moved half a pixel left and half a raster row down before
    // drawing.
    d.cx = hx - 0.5f;
    d.cy = hy + 0.5f;
    d.px = px - 0.5f;
    d.py = py + 0.5f;
    d.inv_gamma = 1.0f / g;
    d.saturation = saturation;
    d.rotate = rotate;
    d.scale_rays_number = scale_rays_number;
    d.scale_rays_width = scale_rays_width;
    d.scale_rays_length = scale_rays_length;
    d.scale_other_width = scale_other_width;
    // A non-positive pixel aspect ratio falls back to 1.
    d.aspect = ctx.pixel_aspect_ratio > 0 ? (float)ctx.pixel_aspect_ratio : 1.0f;
    render_flare_elements(ctx, d);
}

namespace light_nodes {

namespace {

// The fourteen constant arguments from `first` on, converted and drawn.
void draw_from_args(node *n, int first, int sample_mask)
{
    // Argument values are fixed point, with 4096 standing for 1.0, and f converts them to floats.
    // The type is the integer part, so 8192 gives type 2.
    auto v = [&](int i, int k) { return n->arg_values[first + i][k]; };
    auto f = [&](int i, int k) { return (float)v(i, k) / 4096.0f; };
    const int type = v(0, 0) >> 12;
    const render_context &ctx = node_env::context(n);
    const float Wf = (float)ctx.frame_width, Hf = (float)ctx.frame_height;
    lens_flare_colors c;
    for (int k = 0; k < 3; k++) {
        c.hotspot[k] = f(7, k);
        c.rays[k] = f(8, k);
        c.other[k] = f(9, k);
    }
    const plane planes[3] = {node_env::node_plane(n, 0), node_env::node_plane(n, 1), node_env::node_plane(n, 2)};
    // The hotspot is passed as an absolute frame point, while the pivot is an offset from the
    // frame centre. The final 0 tells draw_lens_flare_type to convert the hotspot from frame
    // coordinates.
    draw_lens_flare_type(ctx, planes, type, f(1, 0), f(1, 1), f(2, 0) + Wf / 2, f(2, 1) + Hf / 2, f(3, 0), f(4, 0),
                         f(5, 0), f(5, 1), f(6, 0), c, f(10, 0), f(11, 0), f(12, 0), f(13, 0), 0, sample_mask);
}

}  // namespace

void lens_flare(node *n)
{
    require_node_planes(n, 3);
    draw_from_args(n, 0, 0);
}

void lens_flare_mask(node *n)
{
    require_node_planes(n, 3);
    // The mask node is evaluated into this node's own planes first, so that draw_from_args can
    // sample it at the light. Its arguments start at index 1 because argument 0 is the mask.
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    draw_from_args(n, 1, 1);
}

}  // namespace light_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The four combos of each row differ only in the count given for scale_size (1 or 2) and for
// rays_color (3 or 1).
constexpr node_decl lens_flare_rows[] = {
    {.name = "lens_flare", .arg_number = 14, .weight = 5, .category = 2048, .value = 0.0f,
     .args = {{"type", ARG_KIND_PLAIN}, {"hotspot", ARG_KIND_PLAIN}, {"pivot", ARG_KIND_PLAIN},
              {"gamma", ARG_KIND_PLAIN}, {"saturation", ARG_KIND_PLAIN}, {"scale_size", ARG_KIND_PLAIN},
              {"rotate", ARG_KIND_PLAIN}, {"hotspot_color", ARG_KIND_PLAIN}, {"rays_color", ARG_KIND_PLAIN},
              {"other_color", ARG_KIND_PLAIN}, {"scale_rays_number", ARG_KIND_PLAIN},
              {"scale_rays_width", ARG_KIND_PLAIN}, {"scale_rays_length", ARG_KIND_PLAIN},
              {"scale_other_width", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 1, 1, 1, 1, 3, 3, 3, 1, 1, 1, 1}, 3, light_nodes::lens_flare},
                {{1, 2, 2, 1, 1, 2, 1, 3, 3, 3, 1, 1, 1, 1}, 3, light_nodes::lens_flare},
                {{1, 2, 2, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1}, 3, light_nodes::lens_flare},
                {{1, 2, 2, 1, 1, 2, 1, 3, 1, 3, 1, 1, 1, 1}, 3, light_nodes::lens_flare}},
     .image = image_fun(0, 3, 0, -1),
     .fun_flags = FUN_NEVER_CONSTANT,
     .arg_scale_runtime = 5},
    {.name = "lens_flare_mask", .arg_number = 15, .weight = 5, .category = 2048, .value = 0.0f,
     .args = {{"mask", 0}, {"type", ARG_KIND_PLAIN}, {"hotspot", ARG_KIND_PLAIN}, {"pivot", ARG_KIND_PLAIN},
              {"gamma", ARG_KIND_PLAIN}, {"saturation", ARG_KIND_PLAIN}, {"scale_size", ARG_KIND_PLAIN},
              {"rotate", ARG_KIND_PLAIN}, {"hotspot_color", ARG_KIND_PLAIN}, {"rays_color", ARG_KIND_PLAIN},
              {"other_color", ARG_KIND_PLAIN}, {"scale_rays_number", ARG_KIND_PLAIN},
              {"scale_rays_width", ARG_KIND_PLAIN}, {"scale_rays_length", ARG_KIND_PLAIN},
              {"scale_other_widths", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 2, 2, 1, 1, 1, 1, 3, 3, 3, 1, 1, 1, 1}, 3, light_nodes::lens_flare_mask},
                {{3, 1, 2, 2, 1, 1, 2, 1, 3, 3, 3, 1, 1, 1, 1}, 3, light_nodes::lens_flare_mask},
                {{3, 1, 2, 2, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1}, 3, light_nodes::lens_flare_mask},
                {{3, 1, 2, 2, 1, 1, 2, 1, 3, 1, 3, 1, 1, 1, 1}, 3, light_nodes::lens_flare_mask}},
     .image = image_fun(0, 3, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT,
     .arg_scale_runtime = 5},
};

}  // namespace

const node_decls lens_flare_decls{lens_flare_rows};
