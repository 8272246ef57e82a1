// sharpen (an unsharp mask) and band_pass (the difference of two blurs, centred on 0.5), both on
// the iterated box blur with mirrored edges, three passes and whole-pixel radii.

#include <algorithm>

#include "nodes/blur/blur_node_common.h"
#include "nodes/blur/blur_nodes.h"
#include "nodes/common/plane_kernels.h"
#include "runtime/abort.h"
#include "runtime/mp_memory.h"
#include "nodes/blur/blur_family.h"

namespace blur_nodes {

namespace {

// Blurs plane `src` by (rx, ry) into `dst` at unit gain (dst may be src).
void blur_copy(const render_context &ctx, int16_t *dst, const int16_t *src, int32_t rx, int32_t ry)
{
    // The arguments after the radii are edge mode 1, three passes, subpixel 0 and gain 4096. This
    // is the same order box_blur_layer in z_nodes.cpp passes as edge, 3, subpixel, g. A gain of
    // 4096 is 1.0 in the 12-bit fixed point the slots use.
    blur_plane_into(ctx, src, dst, rx, ry, 1, 3, 0, 4096);
}

// plane_job counts are 32-bit, so a sample total above INT32_MAX is capped there and smaller
// values pass unchanged.
int32_t clamp_count(int64_t v) { return (int32_t)std::min<int64_t>(v, INT32_MAX); }

}  // namespace

// The image is evaluated into planes 0..E-1 and plane E is the blur buffer for each channel in
// turn. forked_unsharp then combines each channel with its blur at that channel's scale. A scale
// with fewer elements than channels repeats its last one: a one-element scale on an RGB image
// gives all three channels slot 0, while the {3, 3, 1} combo gives each channel its own.
void sharpen(node *n)
{
    const int E = n->elnum;
    // The E + 1 planes are the channels plus the one buffer w that every channel reuses.
    require_node_planes(n, E + 1);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const plane_geometry geo = plane_geometry_of(ctx);
    int16_t *w = n->node_images[E];
    // The first element of granularity sets a single radius for both axes.
    const int32_t r = amount_radius(ctx, slot(n, 2, 0));
    const int scale_elnum = arg_elnum(n, 1);
    for (int c = 0; c < E; c++) {
        const int32_t k = slot(n, 1, std::min(c, scale_elnum - 1));
        // A channel with no radius or a zero scale keeps the evaluated image unchanged.
        if (r <= 0 || k == 0)
            continue;
        if (!abort_requested())
            blur_copy(ctx, w, n->node_images[c], r, r);
        plane_job j;
        j.a = n->node_images[c];
        j.b = w;
        j.count = clamp_count(geo.samples);
        j.gain = k;
        // Each channel's job reads w before the next channel's blur overwrites it, so blurring and
        // combining stay paired inside the loop.
        run_plane_job(forked_unsharp, j);
    }
}

// Plane E receives the image blurred by blur_amount2, while each channel is blurred in place by
// blur_amount1. forked_band_pass_difference then combines the two at gain 2·scale with offset
// 2048, which is 0.5 in 4096 units.
void band_pass(node *n)
{
    const int E = n->elnum;
    require_node_planes(n, E + 1);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const plane_geometry geo = plane_geometry_of(ctx);
    const size_t bytes = (size_t)geo.samples * sizeof(int16_t);
    int16_t *w = n->node_images[E];
    const int32_t r1x = amount_radius(ctx, slot(n, 1, 0)), r1y = amount_radius(ctx, slot(n, 1, 1));
    const int32_t r2x = amount_radius(ctx, slot(n, 2, 0)), r2y = amount_radius(ctx, slot(n, 2, 1));
    // The doubling is done in 64 bits so a scale near INT32_MAX cannot overflow. The clamp below
    // brings the result back into the job's 32-bit gain.
    const int64_t g = 2 * (int64_t)slot(n, 3, 0);
    for (int c = 0; c < E; c++) {
        int16_t *p = n->node_images[c];
        if (!abort_requested()) {
            // When the second amount has no radius, w still needs this channel unblurred, so the
            // channel is copied rather than w keeping the previous channel's data.
            if (r2x > 0 || r2y > 0) blur_copy(ctx, w, p, r2x, r2y);
            else mp_memcpy(w, p, bytes);
        }
        // The in-place blur runs only after w has been filled from p, because it overwrites p.
        if (!abort_requested() && (r1x > 0 || r1y > 0))
            blur_copy(ctx, p, p, r1x, r1y);
        plane_job j;
        j.a = p;
        j.b = w;
        j.count = clamp_count(geo.samples);
        j.gain = (int32_t)std::clamp<int64_t>(g, INT32_MIN, INT32_MAX);
        j.offset = 2048;
        run_plane_job(forked_band_pass_difference, j);
    }
}

// Neither hook lets a negative amount narrow the argument's rectangle below the node's own:
// the reach counts from 0.
int sharpen_needed_rect(node *n)
{
    const int32_t r = amount_radius(node_env::context(n), slot(n, 2, 0));
    grow_needed_rect(n, n->arg_nodes[0], r, r);
    return 0;
}

int band_pass_needed_rect(node *n)
{
    const render_context &ctx = node_env::context(n);
    // Both blurs read around every output pixel, so each axis grows by the wider of the two; for
    // example, radii of 3 and 5 pixels in x grow the rectangle by 5.
    const int64_t rx = std::max(amount_radius(ctx, slot(n, 1, 0)), amount_radius(ctx, slot(n, 2, 0)));
    const int64_t ry = std::max(amount_radius(ctx, slot(n, 1, 1)), amount_radius(ctx, slot(n, 2, 1)));
    grow_needed_rect(n, n->arg_nodes[0], rx, ry);
    return 0;
}

}  // namespace blur_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each combo lists element counts for the arguments, then the node's element count, then the body.
// For example, {{3, 3, 1}, 3, sharpen} takes a three-element scale, which sharpen reads one
// element per channel.
constexpr node_decl sharpen_rows[] = {
    {.name = "band_pass", .arg_number = 4, .weight = 10, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"blur_amount1", ARG_KIND_PLAIN}, {"blur_amount2", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1}, 1, blur_nodes::band_pass},
                {{2, 1, 1, 1}, 2, blur_nodes::band_pass},
                {{3, 1, 1, 1}, 3, blur_nodes::band_pass},
                {{1, 2, 2, 1}, 1, blur_nodes::band_pass},
                {{2, 2, 2, 1}, 2, blur_nodes::band_pass},
                {{3, 2, 2, 1}, 3, blur_nodes::band_pass}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = blur_nodes::band_pass_needed_rect},
    {.name = "sharpen", .arg_number = 3, .weight = 5, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"scale", ARG_KIND_PLAIN}, {"granularity", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1}, 1, blur_nodes::sharpen},
                {{2, 1, 1}, 2, blur_nodes::sharpen},
                {{3, 1, 1}, 3, blur_nodes::sharpen},
                {{4, 1, 1}, 4, blur_nodes::sharpen},
                {{3, 3, 1}, 3, blur_nodes::sharpen}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = blur_nodes::sharpen_needed_rect},
};

}  // namespace

const node_decls sharpen_decls{sharpen_rows};
