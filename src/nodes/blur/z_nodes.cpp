// The depth-layered nodes' frame (plane layout, checks, evaluation, depth clamp, engine choice,
// light-like scale in and out), their per-layer filters and their needed rectangles.

#include "nodes/blur/z_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nodes/blur/blur_node_common.h"
#include "nodes/blur/blur_nodes.h"
#include "nodes/blur/depth_layers.h"
#include "nodes/blur/polygon_coverage.h"
#include "nodes/blur/fft_convolve_images.h"
#include "nodes/blur/rack_defocus.h"
#include "nodes/common/box_blur.h"
#include "nodes/common/fft_plane_ops.h"
#include "nodes/common/gamma_tables.h"
#include "nodes/common/plane_kernels.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "nodes/blur/blur_family.h"

namespace defocus_nodes {

using blur_nodes::slot;

namespace {

// The radius comes in 1/4096-pixel units, as the division by 4096.0f in defocus_kernel turns it
// into pixels.
int32_t R(const render_context &ctx, int32_t a) { return blur_nodes::amount_radius(ctx, a); }
// This reads a slot as a float in 4096 units; for example, 6144 becomes 1.5.
float value(const node *n, int k, int s = 0) { return (float)slot(n, k, s) / 4096.0f; }

void check_images(const node *n, int expected) { require_node_planes(n, expected); }

void copy_plane(const render_context &ctx, int16_t *dst, const int16_t *src)
{
    // Identical pointers skip the copy, which lets callers pass the same plane as source and
    // destination.
    if (dst != src) mp_memcpy(dst, src, ctx.plane_samples * sizeof(int16_t));
}

void scale_plane(const render_context &ctx, int16_t *p, int32_t gain)
{
    // A gain of 4096 is the identity, so no job is run.
    if (gain == 4096) return;
    plane_job j;
    j.a = p;
    // The count is capped at INT32_MAX because plane_job counts are 32-bit.
    j.count = (int32_t)std::min<size_t>(ctx.plane_samples, INT32_MAX);
    j.gain = gain;
    run_plane_job(forked_scale_short_buffer, j);
}

// The image blurred into dst at gain g (through a copy when the planes hold more than the raster).
void box_blur_layer(const render_context &ctx, const int16_t *src, int16_t *dst, int32_t rx, int32_t ry, int32_t edge,
                    int32_t subpixel, int32_t g)
{
    const blur_nodes::plane_geometry geo = blur_nodes::plane_geometry_of(ctx);
    // When the raster fills the whole plane, the blur reads src and writes dst directly. Otherwise
    // the whole plane is copied first and the blur then works in place on dst.
    if ((size_t)geo.samples == ctx.plane_samples) {
        blur_nodes::blur_plane_into(ctx, src, dst, rx, ry, edge, 3, subpixel, g);
        return;
    }
    copy_plane(ctx, dst, src);
    blur_nodes::blur_into_plane(ctx, dst, rx, ry, edge, 3, subpixel, g);
}

// Only two layouts have an alpha plane here: channel 3 of four or more channels, and channel 1 of
// a two-channel image. One- and three-channel images have none.
bool is_alpha(int c, int E) { return c == 3 || (E == 2 && c == 1); }

void gamma_in(const render_context &ctx, int16_t *const *image, int E, float g)
{
    // The table is built even at gamma 1, where it goes unused, and the apply step is skipped.
    // When it is applied, every plane passes through it, alpha included.
    make_gamma_table(g, 4.0f);
    if (g != 1.0f)
        for (int c = 0; c < E; c++) apply_gamma_table(image[c], ctx.plane_samples);
}

void gamma_out(const render_context &ctx, int16_t *const *result, int E, float g, float s)
{
    if (g != 1.0f) {
        // The colour planes use a table carrying brightness s. In the layouts is_alpha recognises,
        // alpha is the last plane, so rebuilding the table at scale 1 for it leaves the earlier
        // colour planes at s.
        make_inverse_gamma_table(g, s);
        for (int c = 0; c < E; c++) {
            if (is_alpha(c, E)) make_inverse_gamma_table(g, 1.0f);
            apply_inverse_gamma_table(result[c], ctx.plane_samples, 1024);
        }
    } else if (s != 1.0f) {
        // Without gamma, brightness becomes a fixed-point gain, so s = 1.5 gives 6144. Alpha
        // planes are never scaled.
        const int32_t f = (int32_t)std::clamp(std::trunc((double)s * 4096.0), -1e9, 1e9);
        for (int c = 0; c < E; c++)
            if (!is_alpha(c, E)) scale_plane(ctx, result[c], f);
    }
}

// The amounts of the layers the engine would make for these values that weigh some depth: a
// layer whose tent lies wholly outside 0..1 filters nothing.
std::vector<double> weighted_amounts(int n_layers, bool comp, float fp, float dof, float near, float far)
{
    // The layer set is shared state: z_layers_split fills it, depth_layer_count,
    // make_layer_weight_table and depth_layers read it, and free_depth_layers must run once the
    // amounts are copied out. The engine choice is passed as !comp and comp.
    z_layers_split(n_layers, !comp, comp, fp, dof, near, far);
    std::vector<int32_t> T(DEPTH_WEIGHT_ENTRIES);
    std::vector<double> amounts;
    for (int i = 0; i < depth_layer_count(); i++) {
        make_layer_weight_table(i, T.data());
        // A layer is kept if any entry of its weight table is positive; a table with no positive
        // entry means the layer weighs no depth.
        if (std::any_of(T.begin(), T.end(), [](int32_t t) { return t > 0; }))
            amounts.push_back(depth_layers()[i].amount);
    }
    free_depth_layers();
    return amounts;
}

// Grows the image's rectangle by the largest radius a weighted layer filters with (the amount's
// radius times the layer's amount; a product that is not positive filters nothing), plus extra
// 1/4096 pixels once there is any, and unites the node's own rectangle into the depth argument's.
void depth_reach(node *n, int amount_arg, const std::vector<double> &amounts, int depth_arg, int64_t extra)
{
    const render_context &ctx = node_env::context(n);
    // Both radii are in 1/4096 pixels, so the reach computed from them is in the same units.
    const double rx = R(ctx, slot(n, amount_arg, 0)), ry = R(ctx, slot(n, amount_arg, 1));
    auto reach = [&](double r) {
        double v = 0;
        // For example, a radius of 8192 with amounts {0.5, 1.5} gives products 4096 and 12288, so
        // v = 12288. With extra 4096 the rectangle grows by 16384, which is four pixels.
        for (double a : amounts) v = std::max(v, std::trunc(r * a));
        return v <= 0 ? (int64_t)0 : (int64_t)std::min(v, 1e15) + extra;
    };
    blur_nodes::grow_needed_rect(n, n->arg_nodes[0], reach(rx), reach(ry));
    // The depth argument is united with the node's rectangle only when both rectangles exist and
    // the node's is non-empty. This way the depth is available wherever output is made.
    if (n->roi_rect && !n->roi_rect->empty && depth_arg < n->arg_number && n->arg_nodes[depth_arg] &&
        n->arg_nodes[depth_arg]->roi_rect)
        union_roi_rect(n->roi_rect, n->arg_nodes[depth_arg]->roi_rect);
}

// The work of a layer whose filter is a transform padded by its kernel: the kernel spans the
// radii times the layer's amount (at most twice the frame each way), in frames' work.
struct padded_kernel {
    double rx, ry;
    double W, H;   // the frame
};

double padded_transform_cost(double amount, const void *user)
{
    const auto *k = static_cast<const padded_kernel *>(user);
    const double W = k->W, H = k->H;
    auto span = [&](double r, double side) {
        // The kernel spans 2·|r·a| + 3 samples, capped at 2·side + 1.
        const double v = 2 * std::fabs(r * amount) + 3;
        return v < 2 * side + 1 ? v : 2 * side + 1;
    };
    // For example, with W = H = 100, rx = ry = 10 and amount 1, the span is 23 and the cost is
    // 123·123 / 10000 ≈ 1.51. At amount 100 the span caps at 201 and the cost is 301² / 10000 ≈
    // 9.06. The cost never drops below 1.
    return std::max(1.0, (W + span(k->rx, W)) * (H + span(k->ry, H)) / (W * H));
}

// The frame side is held at one or more so padded_transform_cost never divides by zero.
double frame_side(int32_t v) { return std::max(v, 1); }

// The z_defocus kernel's radii in pixels at amount 1.
padded_kernel defocus_kernel(const node *n)
{
    const render_context &c = node_env::context(n);
    // The radii are read from the width argument and divided by 4096, turning 1/4096-pixel units
    // into pixels.
    return {(double)R(c, slot(n, 5, 0)) / 4096.0, (double)R(c, slot(n, 5, 1)) / 4096.0, frame_side(c.frame_width),
            frame_side(c.frame_height)};
}

// The z_convolve kernel's rectangle in pixels, scaled, at amount 1.
padded_kernel convolve_kernel(const node *n)
{
    const render_context &c = node_env::context(n);
    // The resolution is held at one or more so the slot divisions below never divide by zero.
    const int32_t res = std::max(c.info.res, 1);
    // The kernel_minmax slots are divided by the resolution and shifted down to whole pixels. The
    // width is then scaled by kernel_scale and halved to a radius below.
    const double kw = (double)(((slot(n, 6, 2) / res) >> 12) - ((slot(n, 6, 0) / res) >> 12)) * value(n, 4, 0);
    const double kh = (double)(((slot(n, 6, 3) / res) >> 12) - ((slot(n, 6, 1) / res) >> 12)) * value(n, 4, 1);
    return {kw / 2, kh / 2, frame_side(c.frame_width), frame_side(c.frame_height)};
}

// ---- z_blur ----

struct z_blur_record {
    int32_t rx, ry;
};

void z_blur_layer_filter(const render_context &ctx, int16_t *src, int16_t *dst, float w, int, int, int, int, void *user)
{
    const auto *r = static_cast<const z_blur_record *>(user);
    // The radii scale with the layer's weight and are clamped before the int cast so a large
    // product cannot overflow. For example, rx = 8192 at w = 0.5 gives 4096.
    const int32_t rl = (int32_t)std::trunc(std::clamp((double)r->rx * w, -2e9, 2e9));
    const int32_t sl = (int32_t)std::trunc(std::clamp((double)r->ry * w, -2e9, 2e9));
    if (abort_requested()) return;
    // A layer with no positive radius on either axis is copied unfiltered. A negative radius on
    // just one axis is treated as zero there.
    if (rl <= 0 && sl <= 0) {
        copy_plane(ctx, dst, src);
        return;
    }
    // This call uses edge mode 1, subpixel 1 and unit gain.
    box_blur_layer(ctx, src, dst, std::max(rl, 0), std::max(sl, 0), 1, 1, 4096);
}

// Weight 0 is exactly the case in which z_blur_layer_filter would copy the plane.
int z_blur_is_sharp(float w, void *) { return w == 0.0f; }

// ---- z_defocus ----

// The iris and the frame it is narrowed to.
struct z_defocus_record {
    iris_params p;
    double W, H;
};

// The factor that brings an iris within half the frame each way (1 when it is): the transform
// is padded by the iris, and one wider than that spreads each sample beyond the whole frame.
float iris_fit(float rx, float ry, double W, double H)
{
    // For example, with W = 100 and rx = 80, the limit is 50 and f = 0.625. Taking the smaller
    // factor of the two axes keeps the iris's aspect ratio.
    const double lx = 0.5 * W, ly = 0.5 * H;
    double f = 1;
    if (std::fabs(rx) > lx) f = std::min(f, lx / std::fabs(rx));
    if (std::fabs(ry) > ly) f = std::min(f, ly / std::fabs(ry));
    return (float)f;
}

void z_defocus_layer_filter(const render_context &ctx, int16_t *src, int16_t *dst, float w, int, int is_weight, int,
                            int, void *user)
{
    const auto *r = static_cast<const z_defocus_record *>(user);
    // The record is copied, so scaling it for one layer never alters the iris that the next call
    // starts from.
    iris_params p = r->p;
    // Only entry 0 is scaled, because rack_defocus_core is given one plane at a time.
    p.radius_x[0] *= w;
    p.radius_y[0] *= w;
    const float f = iris_fit(p.radius_x[0], p.radius_y[0], r->W, r->H);
    p.radius_x[0] *= f;
    p.radius_y[0] *= f;
    // Weight planes are filtered at unit gamma and unit scale, whatever the iris carries.
    if (is_weight) {
        p.gamma = 1.0f;
        p.scale[0] = 1.0f;
    }
    int16_t *s[1] = {src}, *d[1] = {dst};
    rack_defocus_core(ctx, s, d, 1, &p);
}

int z_defocus_is_sharp(float w, void *user)
{
    // A layer counts as sharp only at weight 0 with unit brightness.
    return w == 0.0f && static_cast<const z_defocus_record *>(user)->p.scale[0] == 1.0f;
}

// ---- z_convolve ----

struct z_convolve_record {
    convolve_params *params;
    int16_t *kernel;
    int16_t *scratch;
    // last_layer starts at -1, so the first call always builds a kernel.
    int32_t last_layer;
    // The convolve_alpha flag decides whether weight planes are convolved or only copied.
    int32_t convolve_alpha;
};

void z_convolve_layer_filter(const render_context &ctx, int16_t *src, int16_t *dst, float w, int, int is_weight, int,
                             int layer, void *user)
{
    auto *r = static_cast<z_convolve_record *>(user);
    convolve_params copy = *r->params;
    // Unless convolve_alpha is set, weight planes pass through unconvolved.
    if (is_weight && !r->convolve_alpha) {
        copy_plane(ctx, dst, src);
        return;
    }
    copy.kernel_scale_x *= w;
    copy.kernel_scale_y *= w;
    // The kernel is rebuilt only when the layer changes, so the planes of one layer share it.
    // fft_info is written back to the shared params so later copies taken for that layer carry it.
    if (layer != r->last_layer) {
        int16_t *k[1] = {r->kernel}, *s[1] = {r->scratch};
        build_convolve_kernel(ctx, k, s, 1, &copy, false);
        r->last_layer = layer;
        r->params->fft_info = copy.fft_info;
    }
    if (is_weight) {
        copy.gamma = 1.0f;
        copy.dest_scale[0] = 1.0f;
    }
    int16_t *s[1] = {src}, *d[1] = {dst};
    convolve_images(ctx, s, d, 1, 1, &copy);
}

int z_convolve_is_sharp(float w, void *user)
{
    // A layer counts as sharp only at weight 0 with unit destination scale.
    return w == 0.0f && static_cast<const z_convolve_record *>(user)->params->dest_scale[0] == 1.0f;
}

// ---- z_glow ----

struct z_glow_record {
    // These fields hold per-channel radii in 1/4096 pixels and brightness in 4096 units, at the
    // near and far ends.
    int32_t near_x[3], near_y[3], far_x[3], far_y[3];
    int32_t near_b[3], far_b[3];
};

int32_t interp(int32_t a, int32_t b, float w)
{
    // The interpolation is linear, clamped before the int cast. For example, a = 4096, b = 12288
    // and w = 0.25 give 6144. A w above 1 extrapolates beyond b.
    return (int32_t)std::trunc(std::clamp((double)a + ((double)b - a) * w, -2e9, 2e9));
}

void z_glow_layer_filter(const render_context &ctx, int16_t *src, int16_t *dst, float w, int E, int is_weight, int c,
                         int, void *user)
{
    const auto *r = static_cast<const z_glow_record *>(user);
    int32_t g, rx = 0, ry = 0;
    // The alpha plane has no entries of its own: it spreads like the weight, at gain 1.
    if (is_weight || c >= 3) {
        // Weight and alpha planes use unit gain and the widest radius among the colour channels,
        // up to three of them, so they spread as far as any colour does.
        g = 4096;
        for (int k = 0; k < std::min(E, 3); k++) {
            rx = std::max(rx, std::abs(interp(r->near_x[k], r->far_x[k], w)));
            ry = std::max(ry, std::abs(interp(r->near_y[k], r->far_y[k], w)));
        }
    } else {
        // Magnitudes are taken, so a negative width or brightness acts as its positive value.
        g = std::abs(interp(r->near_b[c], r->far_b[c], w));
        rx = std::abs(interp(r->near_x[c], r->far_x[c], w));
        ry = std::abs(interp(r->near_y[c], r->far_y[c], w));
    }
    if (abort_requested()) return;
    // Zero brightness clears the plane. Any radius blurs at gain g with edge mode 0. Otherwise the
    // plane is only copied and scaled.
    if (g == 0) {
        mp_memset(dst, 0, ctx.plane_samples * sizeof(int16_t));
    } else if (rx > 0 || ry > 0) {
        box_blur_layer(ctx, src, dst, rx, ry, 0, 0, g);
    } else {
        copy_plane(ctx, dst, src);
        scale_plane(ctx, dst, g);
    }
}

z_glow_record glow_record(const node *n)
{
    const render_context &ctx = node_env::context(n);
    z_glow_record r{};
    for (int k = 0; k < 3; k++) {
        // The per-channel width is multiplied by the xy width in fixed point and then converted by
        // R. For example, 8192 (2.0) times 2048 (0.5), shifted down by 12, gives 4096.
        r.near_x[k] = R(ctx, (int32_t)(((int64_t)slot(n, 3, k) * slot(n, 5, 0)) >> 12));
        r.near_y[k] = R(ctx, (int32_t)(((int64_t)slot(n, 3, k) * slot(n, 5, 1)) >> 12));
        r.far_x[k] = R(ctx, (int32_t)(((int64_t)slot(n, 4, k) * slot(n, 6, 0)) >> 12));
        r.far_y[k] = R(ctx, (int32_t)(((int64_t)slot(n, 4, k) * slot(n, 6, 1)) >> 12));
        r.near_b[k] = slot(n, 7, k);
        r.far_b[k] = slot(n, 8, k);
    }
    return r;
}

int z_glow_is_sharp(float w, void *user)
{
    const auto *r = static_cast<const z_glow_record *>(user);
    // A layer is sharp only when all three channels at this weight have brightness 4096 and zero
    // widths, where the filter would do an identity copy.
    for (int k = 0; k < 3; k++)
        if (interp(r->near_b[k], r->far_b[k], w) != 4096 || interp(r->near_x[k], r->far_x[k], w) != 0 ||
            interp(r->near_y[k], r->far_y[k], w) != 0)
            return 0;
    return 1;
}

// Runs the engine chosen by the mode; false for an unknown mode.
bool run_engine(int mode, node *n, int E, int16_t *depth, int work_from, float fp, float dof, float near, float far,
                float maxr, int n_layers, layer_filter_fn filter, bool in_place, layer_sharp_fn sharp, void *user)
{
    const render_context &ctx = node_env::context(n);
    int16_t **planes = n->node_images;
    // The depth is clamped before the mode is checked, so an unknown mode still leaves it clamped.
    clamp_depth(depth, ctx.plane_samples);
    if (mode == 1)
        z_layers_interp(ctx, planes + E, E, depth, planes + work_from, planes, n_layers, dof, near, far, filter,
                        in_place, sharp, user, fp);
    else if (mode == 0)
        z_layers_comp(ctx, planes + E, E, depth, planes + work_from, planes, n_layers, dof, near, far, maxr, filter,
                      in_place, sharp, user, fp);
    else {
        // For an unknown mode the output planes are left as evaluated, and callers skip their
        // gamma and brightness pass on false.
        report_message(MSG_WARNING, "bad mode %d\n", mode);
        return false;
    }
    return true;
}

}  // namespace

void z_blur_core(node *n, int mode)
{
    const int E = n->elnum;
    // The planes are laid out as output channels 0..E-1, the image at E..2E-1, the depth at 2E and
    // work planes from 2E+1. The comp engine needs 4·E + 8 planes and the interp engine 2·E + 4.
    check_images(n, mode == 0 ? 4 * E + 8 : 2 * E + 4);
    const render_context &ctx = node_env::context(n);
    z_blur_record rec{R(ctx, slot(n, 5, 0)), R(ctx, slot(n, 5, 1))};
    // With no radius the image is evaluated straight into the output planes and the depth argument
    // is never evaluated.
    if (rec.rx == 0 && rec.ry == 0) {
        eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
        return;
    }
    eval_node_into_images(n->arg_nodes[0], n->node_images + E, n->image_index + E, 1);
    eval_node_into_images(n->arg_nodes[1], n->node_images + 2 * E, n->image_index + 2 * E, 1);
    // maxr is the larger radius in pixels.
    const float maxr = (float)std::max(rec.rx, rec.ry) / 4096.0f;
    // The engine's layer count is the integer part of n_layers.
    run_engine(mode, n, E, n->node_images[2 * E], 2 * E + 1, value(n, 3), value(n, 4), value(n, 6), value(n, 7), maxr,
               slot(n, 2, 0) >> 12, z_blur_layer_filter, true, z_blur_is_sharp, &rec);
}

void z_defocus_core(node *n, int mode)
{
    const int E = n->elnum;
    check_images(n, mode == 0 ? 4 * E + 9 : 2 * E + 5);
    eval_node_into_images(n->arg_nodes[0], n->node_images + E, n->image_index + E, 1);
    eval_node_into_images(n->arg_nodes[1], n->node_images + 2 * E, n->image_index + 2 * E, 1);
    const render_context &ctx = node_env::context(n);
    iris_params p;
    std::memset(&p, 0, sizeof p);
    float maxr = 0;
    // Every channel, up to four, gets the same iris radius and unit scale.
    for (int c = 0; c < E && c < 4; c++) {
        p.radius_x[c] = (float)R(ctx, slot(n, 5, 0)) / 4096.0f;
        p.radius_y[c] = (float)R(ctx, slot(n, 5, 1)) / 4096.0f;
        p.scale[c] = 1.0f;
        maxr = std::max({maxr, p.radius_x[c], p.radius_y[c]});
    }
    // capped_shape_sides is given the node's own name, matching the name used in the warning
    // below.
    p.sides = capped_shape_sides(ctx, slot(n, 6, 1) >> 12, mode == 0 ? "z_defocus_comp" : "z_defocus_interp");
    p.pointiness = value(n, 6, 0);
    p.rotate = value(n, 6, 2);
    p.bokeh = value(n, 6, 3);
    p.noise_freq_x = value(n, 7, 0);
    p.noise_freq_y = value(n, 7, 1);
    p.noise_amp = value(n, 8);
    p.noise_seed = value(n, 9);
    p.edge_x = slot(n, 12, 0) >> 12;
    p.edge_y = slot(n, 12, 1) >> 12;
    p.gamma = 1.0f;
    const float g = value(n, 10), s = value(n, 11);
    // Gamma is applied before layering and undone in gamma_out only if the engine ran.
    gamma_in(ctx, n->node_images + E, E, g);
    const padded_kernel kernel = defocus_kernel(n);
    const layer_cost_scope cost(padded_transform_cost, &kernel);
    z_defocus_record record{p, kernel.W, kernel.H};
    double widest = 0;
    for (double a : weighted_amounts(slot(n, 2, 0) >> 12, mode == 0, value(n, 3), value(n, 4), value(n, 13, 0), value(n, 13, 1)))
        widest = std::max(widest, std::fabs(a));
    // The widest weighted amount times the radius predicts whether z_defocus_layer_filter will
    // shrink some layer through iris_fit, so the warning is given once here rather than per layer.
    if (iris_fit((float)(kernel.rx * widest), (float)(kernel.ry * widest), kernel.W, kernel.H) < 1.0f)
        report_message(MSG_WARNING, "%s: layers wider than the frame are narrowed to it.",
                       mode == 0 ? "z_defocus_comp" : "z_defocus_interp");
    const bool ran = run_engine(mode, n, E, n->node_images[2 * E], 2 * E + 1, value(n, 3), value(n, 4), value(n, 13, 0),
                                value(n, 13, 1), maxr, slot(n, 2, 0) >> 12, z_defocus_layer_filter, false,
                                z_defocus_is_sharp, &record);
    if (ran) gamma_out(ctx, n->node_images, E, g, s);
}

void z_convolve_core(node *n, int mode)
{
    const int E = n->elnum;
    const float fp = value(n, 3, 0), dof = value(n, 3, 1);
    const int n_layers = slot(n, 3, 2) >> 12;
    const render_context &ctx = node_env::context(n);
    convolve_params p{};
    const int32_t res = std::max(ctx.info.res, 1);
    // The kernel rectangle is in whole pixels after dividing by the resolution.
    p.kernel_min_x = (slot(n, 6, 0) / res) >> 12;
    p.kernel_min_y = (slot(n, 6, 1) / res) >> 12;
    p.kernel_max_x = (slot(n, 6, 2) / res) >> 12;
    p.kernel_max_y = (slot(n, 6, 3) / res) >> 12;
    // The kernel centre is the middle of the frame shifted by kernel_center.
    p.kernel_center_x = (float)ctx.frame_width * 0.5f + value(n, 7, 0);
    p.kernel_center_y = (float)ctx.frame_height * 0.5f + value(n, 7, 1);
    p.kernel_scale_x = value(n, 4, 0);
    p.kernel_scale_y = value(n, 4, 1);
    p.gamma = 1.0f;
    for (float &d : p.dest_scale) d = 1.0f;
    p.autocenter = slot(n, 10, 0) >> 12;
    p.edge_x_mode = slot(n, 11, 0) >> 12;
    p.edge_y_mode = slot(n, 11, 1) >> 12;
    const int32_t as = slot(n, 12, 0) >> 12;
    // autoscale_type values 0..3 map to 2..5, so 2 gives 4, and any other value gives 1.
    p.autoscale = as >= 0 && as <= 3 ? as + 2 : 1;
    const float g = value(n, 8), s = value(n, 9);

    check_images(n, mode == 0 ? 4 * E + 11 : 2 * E + 7);
    int16_t **planes = n->node_images;
    // Plane 2E+1 holds the evaluated kernel argument and 2E+2 is scratch for building it.
    z_convolve_record rec{&p, planes[2 * E + 1], planes[2 * E + 2], -1, slot(n, 13, 0) >> 12};
    eval_node_into_images(n->arg_nodes[0], planes + E, n->image_index + E, 1);
    // The z-buffer goes to 2E and the kernel to 2E+1, so the work planes start at 2E+3.
    eval_node_into_images(n->arg_nodes[2], planes + 2 * E, n->image_index + 2 * E, 1);
    eval_node_into_images(n->arg_nodes[1], planes + 2 * E + 1, n->image_index + 2 * E + 1, 1);
    const int32_t t[3] = {slot(n, 14, 0), slot(n, 14, 1), slot(n, 14, 2)};
    if (E >= 3) {
        // Thresholding runs only when some threshold is nonzero. RGB images take their gain from
        // the lowest of the three thresholds, and images with fewer than three channels use only
        // the first.
        if (t[0] != 0 || t[1] != 0 || t[2] != 0) {
            const int32_t lowest = std::min({t[0], t[1], t[2]});
            fft_plane_ops::threshold_rgb(planes + E, ctx.plane_samples, t, fft_plane_ops::threshold_gain(lowest));
        }
    } else if (t[0] != 0) {
        fft_plane_ops::threshold_mono(planes[E], ctx.plane_samples, t[0], fft_plane_ops::threshold_gain(t[0]));
    }
    // maxr is the larger kernel extent after scaling, in pixels.
    const float maxr = std::max((float)(p.kernel_max_x - p.kernel_min_x) * p.kernel_scale_x,
                                (float)(p.kernel_max_y - p.kernel_min_y) * p.kernel_scale_y);
    gamma_in(ctx, planes + E, E, g);
    const padded_kernel kernel = convolve_kernel(n);
    const layer_cost_scope cost(padded_transform_cost, &kernel);
    const bool ran = run_engine(mode, n, E, planes[2 * E], 2 * E + 3, fp, dof, value(n, 5, 0), value(n, 5, 1), maxr,
                                n_layers, z_convolve_layer_filter, false, z_convolve_is_sharp, &rec);
    if (ran) gamma_out(ctx, planes, E, g, s);
}

void z_blur_comp(node *n) { z_blur_core(n, 0); }
void z_blur_interp(node *n) { z_blur_core(n, 1); }
void z_defocus_comp(node *n) { z_defocus_core(n, 0); }
void z_defocus_interp(node *n) { z_defocus_core(n, 1); }
void z_convolve_comp(node *n) { z_convolve_core(n, 0); }
void z_convolve_interp(node *n) { z_convolve_core(n, 1); }

void z_glow(node *n)
{
    const int E = n->elnum;
    // z_glow uses its own layout: the image at E, work planes at 2E..2E+2 and the depth at 2E+3.
    check_images(n, 2 * E + 4);
    z_glow_record r = glow_record(n);
    int16_t **planes = n->node_images;
    eval_node_into_images(n->arg_nodes[0], planes + E, n->image_index + E, 1);
    eval_node_into_images(n->arg_nodes[1], planes + 2 * E + 3, n->image_index + 2 * E + 3, 1);
    const render_context &ctx = node_env::context(n);
    clamp_depth(planes[2 * E + 3], ctx.plane_samples);
    // The engine always runs in interp mode, with depth of field 0, near and far at 1 and focal
    // point 0; z_glow_needed_rect splits layers with the same values.
    z_layers_interp(ctx, planes + E, E, planes[2 * E + 3], planes + 2 * E, planes, slot(n, 2, 0) >> 12, 0.0f, 1.0f,
                    1.0f, z_glow_layer_filter, true, z_glow_is_sharp, &r, 0.0f);
}

int z_blur_needed_rect(node *n)
{
    // The blur radius is read from argument 5 and the depth argument is 1, with no extra margin.
    depth_reach(n, 5, weighted_amounts(slot(n, 2, 0) >> 12, true, value(n, 3), value(n, 4), value(n, 6), value(n, 7)), 1,
                0);
    return 0;
}

int z_defocus_needed_rect(node *n)
{
    // The iris kernel reaches one pixel beyond its radius.
    const padded_kernel kernel = defocus_kernel(n);
    const layer_cost_scope cost(padded_transform_cost, &kernel);
    depth_reach(n, 5,
                weighted_amounts(slot(n, 2, 0) >> 12, true, value(n, 3), value(n, 4), value(n, 13, 0), value(n, 13, 1)),
                1, 4096);
    return 0;
}

int z_glow_needed_rect(node *n)
{
    // The widest radius any layer that weighs some depth blurs with, by magnitude: layers reach a
    // little beyond depth 1, where the widths extrapolate past the far ones.
    const z_glow_record r = glow_record(n);
    // These are the same split values z_glow hands to its engine, so the layers match the ones it
    // filters.
    z_layers_split(slot(n, 2, 0) >> 12, true, false, 0.0f, 0.0f, 1.0f, 1.0f);
    std::vector<int32_t> T(DEPTH_WEIGHT_ENTRIES);
    int64_t rx = 0, ry = 0;
    for (int i = 0; i < depth_layer_count(); i++) {
        make_layer_weight_table(i, T.data());
        if (std::none_of(T.begin(), T.end(), [](int32_t t) { return t > 0; })) continue;
        const float w = depth_layers()[i].amount;
        for (int k = 0; k < 3; k++) {
            rx = std::max<int64_t>(rx, std::llabs((int64_t)interp(r.near_x[k], r.far_x[k], w)));
            ry = std::max<int64_t>(ry, std::llabs((int64_t)interp(r.near_y[k], r.far_y[k], w)));
        }
    }
    free_depth_layers();
    blur_nodes::grow_needed_rect(n, n->arg_nodes[0], rx, ry);
    // The depth argument is united with the node's rectangle under the same guards as in
    // depth_reach.
    if (n->roi_rect && !n->roi_rect->empty && n->arg_number > 1 && n->arg_nodes[1] && n->arg_nodes[1]->roi_rect)
        union_roi_rect(n->roi_rect, n->arg_nodes[1]->roi_rect);
    return 0;
}

int z_convolve_needed_rect(node *n)
{
    const double Hf = node_env::context(n).frame_height;
    // lim holds coordinates within the 16-bit range of a roi_rect.
    auto lim = [](double v) { return (int16_t)std::clamp(v, -32767.0, 32767.0); };
    roi_rect K{};
    K.left = lim((double)(slot(n, 6, 0) >> 12));
    // The right and bottom edges round up with +4095 before the shift, while the left and top
    // round down.
    K.right = lim((double)(((int64_t)slot(n, 6, 2) + 4095) >> 12));
    // The y coordinates are flipped against the frame height, so min and max reorder them into top
    // and bottom.
    const double a = Hf - (double)(slot(n, 6, 1) >> 12), b = Hf - (double)(((int64_t)slot(n, 6, 3) + 4095) >> 12);
    K.top = lim(std::min(a, b));
    K.bottom = lim(std::max(a, b));
    K.empty = K.left > K.right;
    if (n->roi_rect && !n->roi_rect->empty) {
        // An empty kernel rectangle is replaced by the node's rectangle; otherwise the node's
        // rectangle is united into it. The result is then united into the image argument's
        // rectangle.
        if (K.empty) K = *n->roi_rect;
        else union_roi_rect(n->roi_rect, &K);
    }
    if (!K.empty && n->arg_nodes[0] && n->arg_nodes[0]->roi_rect) union_roi_rect(&K, n->arg_nodes[0]->roi_rect);
    // Every layer convolves the image around each pixel of the node's rectangle with the kernel
    // at the layer's scale: the image is needed that far around it too.
    const double kw = (double)((slot(n, 6, 2) >> 12) - (slot(n, 6, 0) >> 12)) * std::fabs(value(n, 4, 0));
    const double kh = (double)((slot(n, 6, 3) >> 12) - (slot(n, 6, 1) >> 12)) * std::fabs(value(n, 4, 1));
    double M = 0;
    const padded_kernel kernel = convolve_kernel(n);
    const layer_cost_scope cost(padded_transform_cost, &kernel);
    for (double a : weighted_amounts(slot(n, 3, 2) >> 12, true, value(n, 3, 0), value(n, 3, 1), value(n, 5, 0), value(n, 5, 1)))
        M = std::max(M, std::fabs(a));
    // The reach adds two pixels to the scaled kernel and converts to 1/4096 units. For example, kw
    // = 10 and M = 1.5 give ceil(17) · 4096 = 69632.
    auto reach = [&](double k) { return (int64_t)std::min(std::ceil(std::fabs(k) * M + 2) * 4096.0, 1e15); };
    blur_nodes::grow_needed_rect(n, n->arg_nodes[0], reach(kw), reach(kh));
    for (int k : {1, 2})
        if (k < n->arg_number && n->arg_nodes[k] && n->arg_nodes[k]->roi_rect) set_roi_unbounded(n->arg_nodes[k]->roi_rect);
    return 0;
}

}  // namespace defocus_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The image_fun pairs match the plane counts the bodies require: 2·E + 4 and 4·E + 8 for z_blur,
// 2·E + 4 for z_glow, 2·E + 5 and 4·E + 9 for z_defocus, and 2·E + 7 and 4·E + 11 for z_convolve.
constexpr node_decl z_nodes_rows[] = {
    {.name = "z_blur_interp", .arg_number = 8, .weight = 5, .category = 16, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"zbuffer", ARG_KIND_COORDS}, {"n_layers", ARG_KIND_PLAIN},
              {"focal_point", ARG_KIND_PLAIN}, {"depth_of_field", ARG_KIND_PLAIN}, {"blur_amount", ARG_KIND_PLAIN},
              {"blur_near", ARG_KIND_PLAIN}, {"blur_far", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 2, 1, 1}, 1, defocus_nodes::z_blur_interp},
                {{3, 1, 1, 1, 1, 2, 1, 1}, 3, defocus_nodes::z_blur_interp},
                {{4, 1, 1, 1, 1, 2, 1, 1}, 4, defocus_nodes::z_blur_interp}},
     .image = image_fun(2, 4, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 2,
     .arg_scale_passes = 2,
     .needed_rect = defocus_nodes::z_blur_needed_rect},
    {.name = "z_blur_comp", .arg_number = 8, .weight = 5, .category = 16, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"zbuffer", ARG_KIND_COORDS}, {"n_layers", ARG_KIND_PLAIN},
              {"focal_point", ARG_KIND_PLAIN}, {"depth_of_field", ARG_KIND_PLAIN}, {"blur_amount", ARG_KIND_PLAIN},
              {"blur_near", ARG_KIND_PLAIN}, {"blur_far", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 2, 1, 1}, 1, defocus_nodes::z_blur_comp},
                {{3, 1, 1, 1, 1, 2, 1, 1}, 3, defocus_nodes::z_blur_comp},
                {{4, 1, 1, 1, 1, 2, 1, 1}, 4, defocus_nodes::z_blur_comp}},
     .image = image_fun(4, 8, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 2,
     .arg_scale_passes = 2,
     .needed_rect = defocus_nodes::z_blur_needed_rect},
    {.name = "z_glow", .arg_number = 9, .weight = 5, .category = 16, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"zbuffer", ARG_KIND_COORDS}, {"n_layers", ARG_KIND_PLAIN},
              {"width_near", ARG_KIND_PLAIN}, {"width_far", ARG_KIND_PLAIN}, {"width_xy_near", ARG_KIND_PLAIN},
              {"width_xy_far", ARG_KIND_PLAIN}, {"brightness_near", ARG_KIND_PLAIN},
              {"brightness_far", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 1, 3, 3, 2, 2, 3, 3}, 3, defocus_nodes::z_glow},
                {{4, 1, 1, 3, 3, 2, 2, 3, 3}, 4, defocus_nodes::z_glow}},
     .image = image_fun(2, 4, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 2,
     .arg_scale_passes = 2,
     .needed_rect = defocus_nodes::z_glow_needed_rect},
    {.name = "z_defocus_interp", .arg_number = 14, .weight = 5, .category = 16, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"zbuffer", ARG_KIND_COORDS}, {"n_layers", ARG_KIND_PLAIN},
              {"focal_point", ARG_KIND_PLAIN}, {"depth_of_field", ARG_KIND_PLAIN}, {"width", ARG_KIND_PLAIN},
              {"lens_shape", ARG_KIND_PLAIN}, {"noise_freq", ARG_KIND_PLAIN}, {"noise_amp", ARG_KIND_PLAIN},
              {"noise_seed", ARG_KIND_PLAIN}, {"use_gamma", ARG_KIND_PLAIN}, {"brightness", ARG_KIND_PLAIN},
              {"edge_mode", ARG_KIND_PLAIN}, {"rel_nearfar", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1, 1, 2}, 3, defocus_nodes::z_defocus_interp},
                {{4, 1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1, 1, 2}, 4, defocus_nodes::z_defocus_interp}},
     .image = image_fun(2, 5, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 2,
     .arg_scale_passes = 2,
     .needed_rect = defocus_nodes::z_defocus_needed_rect},
    {.name = "z_defocus_comp", .arg_number = 14, .weight = 5, .category = 16, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"zbuffer", ARG_KIND_COORDS}, {"n_layers", ARG_KIND_PLAIN},
              {"focal_point", ARG_KIND_PLAIN}, {"depth_of_field", ARG_KIND_PLAIN}, {"width", ARG_KIND_PLAIN},
              {"lens_shape", ARG_KIND_PLAIN}, {"noise_freq", ARG_KIND_PLAIN}, {"noise_amp", ARG_KIND_PLAIN},
              {"noise_seed", ARG_KIND_PLAIN}, {"use_gamma", ARG_KIND_PLAIN}, {"brightness", ARG_KIND_PLAIN},
              {"edge_mode", ARG_KIND_PLAIN}, {"rel_nearfar", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1, 1, 2}, 3, defocus_nodes::z_defocus_comp},
                {{4, 1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1, 1, 2}, 4, defocus_nodes::z_defocus_comp}},
     .image = image_fun(4, 9, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 2,
     .arg_scale_passes = 2,
     .needed_rect = defocus_nodes::z_defocus_needed_rect},
    {.name = "z_convolve_interp", .arg_number = 15, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"image", 0}, {"kernel", 0}, {"z_buffer", 0}, {"z_args", ARG_KIND_PLAIN},
              {"kernel_scale", ARG_KIND_PLAIN}, {"scale_rel_nearfar", ARG_KIND_PLAIN},
              {"kernel_minmax", ARG_KIND_PLAIN}, {"kernel_center", ARG_KIND_PLAIN}, {"gamma", ARG_KIND_PLAIN},
              {"dest_scale", ARG_KIND_PLAIN}, {"autocenter_p", ARG_KIND_PLAIN}, {"edge_type", ARG_KIND_PLAIN},
              {"autoscale_type", ARG_KIND_PLAIN}, {"convolve_alpha_p", ARG_KIND_PLAIN},
              {"threshold", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3}, 1, defocus_nodes::z_convolve_interp},
                {{3, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3}, 3, defocus_nodes::z_convolve_interp},
                {{4, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3}, 4, defocus_nodes::z_convolve_interp}},
     .image = image_fun(2, 7, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 3,
     .arg_scale_passes = 3,
     .needed_rect = defocus_nodes::z_convolve_needed_rect},
    {.name = "z_convolve_comp", .arg_number = 15, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"image", 0}, {"kernel", 0}, {"z_buffer", 0}, {"z_args", ARG_KIND_PLAIN},
              {"kernel_scale", ARG_KIND_PLAIN}, {"scale_rel_nearfar", ARG_KIND_PLAIN},
              {"kernel_minmax", ARG_KIND_PLAIN}, {"kernel_center", ARG_KIND_PLAIN}, {"gamma", ARG_KIND_PLAIN},
              {"dest_scale", ARG_KIND_PLAIN}, {"autocenter_p", ARG_KIND_PLAIN}, {"edge_type", ARG_KIND_PLAIN},
              {"autoscale_type", ARG_KIND_PLAIN}, {"convolve_alpha_p", ARG_KIND_PLAIN},
              {"threshold", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3}, 1, defocus_nodes::z_convolve_comp},
                {{3, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3}, 3, defocus_nodes::z_convolve_comp},
                {{4, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3}, 4, defocus_nodes::z_convolve_comp}},
     .image = image_fun(4, 11, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 3,
     .arg_scale_passes = 3,
     .needed_rect = defocus_nodes::z_convolve_needed_rect},
};

}  // namespace

const node_decls z_nodes_decls{z_nodes_rows};
