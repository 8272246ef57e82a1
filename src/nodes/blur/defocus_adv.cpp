// defocus_adv and defocus_prism_adv: the node arguments as an iris description for the rack
// defocus engine, and their needed rectangles.

#include <algorithm>
#include <cstring>

#include "nodes/blur/blur_node_common.h"
#include "nodes/blur/blur_nodes.h"
#include "nodes/blur/defocus_nodes.h"
#include "nodes/blur/polygon_coverage.h"
#include "nodes/blur/rack_defocus.h"
#include "runtime/mp_memory.h"
#include "nodes/blur/blur_family.h"

namespace defocus_nodes {

using blur_nodes::slot;

namespace {

// Converts amount_radius's result from 4096ths to a float pixel radius.
float radius_px(const render_context &ctx, int32_t v) { return (float)blur_nodes::amount_radius(ctx, v) / 4096.0f; }
// Component s of argument k as a real value, that is the raw value / 4096.
float value(const node *n, int k, int s = 0) { return (float)slot(n, k, s) / 4096.0f; }

// Sets the argument's needed rectangle to the full ±32767 range and clears empty. A null node or
// rectangle leaves it untouched.
void make_whole(node *arg)
{
    if (!arg || !arg->roi_rect) return;
    roi_rect &r = *arg->roi_rect;
    r.left = r.top = -32767;
    r.right = r.bottom = 32767;
    r.empty = 0;
}

}  // namespace

// Needs E + 1 planes: the image is evaluated into planes 1..E and rack_defocus_core writes the
// result starting one plane lower, at plane 0. One x/y radius pair from argument 1 and one scale
// from argument 6 apply to all four channels.
void defocus_adv(node *n)
{
    const int E = n->elnum;
    require_node_planes(n, E + 1);
    eval_node_into_images(n->arg_nodes[0], n->node_images + 1, n->image_index + 1, 1);
    const render_context &ctx = node_env::context(n);
    iris_params p;
    // Zeroing leaves every iris field not set below, such as the ring radii, at 0.
    std::memset(&p, 0, sizeof p);
    for (int c = 0; c < 4; c++) {
        p.radius_x[c] = radius_px(ctx, slot(n, 1, 0));
        p.radius_y[c] = radius_px(ctx, slot(n, 1, 1));
        p.scale[c] = value(n, 6);
    }
    // A 2-element result pins the second channel's scale to 1 and a 4-element result pins the
    // fourth, whatever argument 6 says.
    if (E == 2) p.scale[1] = 1.0f;
    if (E == 4) p.scale[3] = 1.0f;
    p.sides = capped_shape_sides(ctx, slot(n, 2, 0) >> 12, "defocus_adv");
    p.pointiness = value(n, 3);
    p.rotate = value(n, 4);
    p.gamma = value(n, 5);
    p.bokeh = value(n, 7);
    p.noise_freq_x = value(n, 8, 0);
    p.noise_freq_y = value(n, 8, 1);
    p.noise_amp = value(n, 9);
    p.noise_seed = value(n, 10);
    // Both axes take the integer part of component 0 of edge_mode.
    p.edge_x = p.edge_y = slot(n, 11, 0) >> 12;
    p.show_shape = slot(n, 12, 0) >> 12;
    p.boost = value(n, 13);
    p.threshold = value(n, 14);
    p.use_render_frame = 1;
    rack_defocus_core(ctx, n->node_images + 1, n->node_images, E, &p);
}

// Unlike defocus_adv, each channel c reads its own component c of the radius, ring radius and
// scale arguments. Argument 11 packs noise frequency x and y, amplitude and seed, and argument 14
// packs boost and threshold.
void defocus_prism_adv(node *n)
{
    const int E = n->elnum;
    require_node_planes(n, E + 1);
    node *image = n->arg_nodes[0];
    eval_node_into_images(image, n->node_images + 1, n->image_index + 1, 1);
    const render_context &ctx = node_env::context(n);
    // An image with fewer elements than the result: the remaining channels repeat its last one.
    const int k = image ? std::clamp((int)image->elnum, 1, E) : E;
    for (int c = k; c < E; c++)
        mp_memcpy(n->node_images[c + 1], n->node_images[k], ctx.plane_samples * sizeof(int16_t));
    iris_params p;
    std::memset(&p, 0, sizeof p);
    for (int c = 0; c < 4; c++) {
        p.radius_x[c] = radius_px(ctx, slot(n, 1, c));
        p.radius_y[c] = radius_px(ctx, slot(n, 2, c));
        p.ring_radius_x[c] = radius_px(ctx, slot(n, 3, c));
        p.ring_radius_y[c] = radius_px(ctx, slot(n, 4, c));
        p.scale[c] = value(n, 9, c);
    }
    // Only the 4-element result pins the last scale to 1; a 2-element result keeps argument 9's
    // values.
    if (E == 4) p.scale[3] = 1.0f;
    p.sides = capped_shape_sides(ctx, slot(n, 5, 0) >> 12, "defocus_prism_adv");
    p.pointiness = value(n, 6);
    p.rotate = value(n, 7);
    p.gamma = value(n, 8);
    p.bokeh = value(n, 10);
    p.noise_freq_x = value(n, 11, 0);
    p.noise_freq_y = value(n, 11, 1);
    p.noise_amp = value(n, 11, 2);
    p.noise_seed = value(n, 11, 3);
    p.edge_x = p.edge_y = slot(n, 12, 0) >> 12;
    p.show_shape = slot(n, 13, 0) >> 12;
    p.boost = value(n, 14, 0);
    p.threshold = value(n, 14, 1);
    p.use_render_frame = 1;
    rack_defocus_core(ctx, n->node_images + 1, n->node_images, E, &p);
}

// Returns 0 on every path. It does nothing when the node, its rectangle, the image argument or
// that argument's rectangle is missing. A positive show_shape (argument 12) needs the whole image;
// otherwise the image rectangle grows by the x and y radii.
int defocus_adv_needed_rect(node *n)
{
    if (!n || !n->roi_rect || !n->arg_nodes[0] || !n->arg_nodes[0]->roi_rect) return 0;
    if ((slot(n, 12, 0) >> 12) > 0) {
        make_whole(n->arg_nodes[0]);
        return 0;
    }
    const render_context &ctx = node_env::context(n);
    blur_nodes::grow_needed_rect(n, n->arg_nodes[0], blur_nodes::amount_radius(ctx, slot(n, 1, 0)),
                                 blur_nodes::amount_radius(ctx, slot(n, 1, 1)));
    return 0;
}

// Works like defocus_adv_needed_rect, but with show_shape at argument 13 and growth by the largest
// x radius and largest y radius over the first min(elnum, 4) channels.
int defocus_prism_adv_needed_rect(node *n)
{
    if (!n || !n->roi_rect || !n->arg_nodes[0] || !n->arg_nodes[0]->roi_rect) return 0;
    if ((slot(n, 13, 0) >> 12) > 0) {
        make_whole(n->arg_nodes[0]);
        return 0;
    }
    const render_context &ctx = node_env::context(n);
    // Starting at -1 means that an elnum of 0 or less skips the loop and passes -1 for both radii.
    int64_t rx = -1, ry = -1;
    for (int c = 0; c < std::min((int)n->elnum, 4); c++) {
        rx = std::max<int64_t>(rx, blur_nodes::amount_radius(ctx, slot(n, 1, c)));
        ry = std::max<int64_t>(ry, blur_nodes::amount_radius(ctx, slot(n, 2, c)));
    }
    blur_nodes::grow_needed_rect(n, n->arg_nodes[0], rx, ry);
    return 0;
}

}  // namespace defocus_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// For defocus_adv the result's element count equals the image's. For defocus_prism_adv it follows
// the radius arguments' component count: three components give 3 elements and four give 4, for any
// image count from 1 to 4.
constexpr node_decl defocus_adv_rows[] = {
    {.name = "defocus_adv", .arg_number = 15, .weight = 5, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"radii", ARG_KIND_PLAIN}, {"nsides", ARG_KIND_PLAIN},
              {"pointiness", ARG_KIND_PLAIN}, {"rotate", ARG_KIND_PLAIN}, {"gamma", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}, {"bokeh", ARG_KIND_PLAIN}, {"noise_freq", ARG_KIND_PLAIN},
              {"noise_amp", ARG_KIND_PLAIN}, {"noise_seed", ARG_KIND_PLAIN}, {"edge_mode", ARG_KIND_PLAIN},
              {"show_shape", ARG_KIND_PLAIN}, {"boost_highlights", ARG_KIND_PLAIN},
              {"highlight_threshold", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1}, 1, defocus_nodes::defocus_adv},
                {{2, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1}, 2, defocus_nodes::defocus_adv},
                {{3, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1}, 3, defocus_nodes::defocus_adv},
                {{4, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1}, 4, defocus_nodes::defocus_adv}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 1,
     .needed_rect = defocus_nodes::defocus_adv_needed_rect},
    {.name = "defocus_prism_adv", .arg_number = 15, .weight = 5, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"radii_x", ARG_KIND_PLAIN}, {"radii_y", ARG_KIND_PLAIN},
              {"ring_radii_x", ARG_KIND_PLAIN}, {"ring_radii_y", ARG_KIND_PLAIN}, {"nsides", ARG_KIND_PLAIN},
              {"pointiness", ARG_KIND_PLAIN}, {"rotate", ARG_KIND_PLAIN}, {"gamma", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}, {"bokeh", ARG_KIND_PLAIN}, {"noise_freq_amp_seed", ARG_KIND_PLAIN},
              {"edge_mode", ARG_KIND_PLAIN}, {"show_shape", ARG_KIND_PLAIN},
              {"highlight_boost_thresh", ARG_KIND_PLAIN}},
     .combos = {{{1, 3, 3, 3, 3, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2}, 3, defocus_nodes::defocus_prism_adv},
                {{3, 3, 3, 3, 3, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2}, 3, defocus_nodes::defocus_prism_adv},
                {{4, 3, 3, 3, 3, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2}, 4, defocus_nodes::defocus_prism_adv},
                {{1, 4, 4, 4, 4, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2}, 4, defocus_nodes::defocus_prism_adv},
                {{2, 4, 4, 4, 4, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2}, 4, defocus_nodes::defocus_prism_adv},
                {{3, 4, 4, 4, 4, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2}, 4, defocus_nodes::defocus_prism_adv},
                {{4, 4, 4, 4, 4, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2}, 4, defocus_nodes::defocus_prism_adv}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 1,
     .needed_rect = defocus_nodes::defocus_prism_adv_needed_rect},
};

}  // namespace

const node_decls defocus_adv_decls{defocus_adv_rows};
