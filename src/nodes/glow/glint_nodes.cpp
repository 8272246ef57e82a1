// glint and rainbow_glint: star rays drawn from the bright parts of a pre-blurred, thresholded
// copy of the image (along rows, columns and both diagonals) and screened over the source.

#include <algorithm>
#include <cstdlib>

#include "runtime/saturate.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/node_env.h"
#include "nodes/glow/glow_nodes.h"
#include "nodes/common/node_checks.h"
#include "runtime/abort.h"
#include "runtime/mp_memory.h"
#include "nodes/glow/glow_family.h"

using namespace glow_detail;

namespace glow_nodes {

namespace {

// Thresholds, sizes, brightness and split are per channel, and only rainbow_glint sets split.
// ray_sizes and ray_gains are per ray in the order row, column and the two diagonals. scale_source
// is the gain applied to the source, with 4096 for unity.
struct glint_params {
    int32_t thresholds[3];
    int32_t pre_blur;
    int32_t sizes[3];
    int32_t brightness[3];
    int32_t split[3];
    int32_t ray_sizes[4];
    int32_t ray_gains[4];
    int32_t scale_source;
};

int32_t dround(double v) { return round_away(v); }

// The pre-blurred copy of S in T (a plain copy without pre-blur), then S scaled by the source
// gain.
void prepare_ray_source(int16_t *S, int16_t *T, const glint_params &g, const extent &e)
{
    // With an abort pending the ray source is not made, but the gain on S is still applied.
    if (!abort_requested()) {
        if (g.pre_blur <= 0) {
            mp_memcpy(T, S, e.P * sizeof(int16_t));
        } else {
            blur_into_plane(S, T, 4096, g.pre_blur, g.pre_blur, 1, true, e);
        }
    }
    // 4096 is unity gain, so the scaling is skipped.
    if (g.scale_source != 4096) scale_plane(S, g.scale_source, e.P);
}

// The four rays of one channel, each screened over S. Returns false when an abort stops it.
bool draw_rays(int16_t *S, const int16_t *T, int16_t *R, int32_t b, int32_t s, int32_t q, const glint_params &g,
               const extent &e, bool poll)
{
    // A brightness of 0 or below draws no rays and counts as success.
    if (b <= 0) return true;
    const bool wide = e.ctx->pixel_y_scale_large != 0;
    for (int k = 0; k < 4; k++) {
        const int32_t rs = g.ray_sizes[k];
        int32_t m = rs, n = rs;
        // For tall pixels the column ray is halved in both length and gain. The diagonals get a
        // third more gain (m 1.333 times) but keep the same length.
        if (k == 1 && wide) m = n = (int32_t)(rs * 0.5);
        if (k >= 2) m = trunc_to_i32(rs * 1.333);
        // All factors are in 4096 units: b 16384, ray gain 4096 and m 4096 give G 16384.
        const int32_t G = dround((double)b * g.ray_gains[k] * m / 16777216.0);
        if (G <= 0) continue;
        // The offset (the rainbow split) scales with the ray size like the length; rows and
        // columns use it in whole pixels.
        const int32_t length = dround((double)n * s / 4096.0);
        const int32_t offset = dround((double)q * n / 4096.0);
        if (k < 2) {
            // R is a single scratch plane reused by every ray. It starts as the ray source, is
            // spread into the ray, and is then screened over S with gain G.
            mp_memcpy(R, T, e.P * sizeof(int16_t));
            if (poll && check_abort()) return false;
            if (length > 0 || offset != 0) {
                int32_t r[3];
                ray_radii(length, k == 0 ? e.W : e.H, r);
                ray_lines(R, k, r, offset >> 12, e.W, e.H);
            }
        } else {
            // Diagonal rays are drawn from T into R, in direction 1 for the first diagonal and 2
            // for the second.
            glint_rays(T, R, k == 2 ? 1 : 2, length, offset, e.W, e.H, node_env::aspect(*e.ctx), poll);
        }
        if (poll && check_abort()) return false;
        screen_planes(S, R, G, e.P);
    }
    return true;
}

void glint_core_rgb(int16_t *const S[3], int16_t *const T[3], int16_t *R, const glint_params &g, const extent &e)
{
    // All three ray sources are made before thresholding, because the RGB threshold job works on
    // the three planes together.
    for (int c = 0; c < 3; c++) prepare_ray_source(S[c], T[c], g, e);
    const int32_t *t = g.thresholds;
    if (t[0] != 0 || t[1] != 0 || t[2] != 0) {
        plane_job j;
        for (int c = 0; c < 3; c++) j.planes[c] = T[c];
        j.thresholds = t;
        // The lowest threshold sets the gain that stretches values above it back to the full
        // range: 2048 gives gain 8192. The floor of 32 keeps thresholds at or above 4096 from
        // dividing by zero, and all-zero thresholds skip the step.
        j.gain = (int32_t)(16777216 / std::max<int64_t>(32, 4096 - (int64_t)std::min({t[0], t[1], t[2]})));
        j.count = sat32((int64_t)e.P);
        run_plane_job(forked_threshold_rgb, j);
    }
    // Channels are drawn in turn, and an abort stops the remaining ones.
    for (int c = 0; c < 3; c++)
        if (!draw_rays(S[c], T[c], R, g.brightness[c], g.sizes[c], g.split[c], g, e, true)) return;
}

void glint_core_mono(int16_t *S, int16_t *T, int16_t *R, const glint_params &g, const extent &e)
{
    prepare_ray_source(S, T, g, e);
    const int32_t t = g.thresholds[0];
    // For t 2048 the gain is 8192, so T 3072 becomes (3072 - 2048) × 8192 >> 12 = 2048, and
    // anything below the threshold becomes 0.
    const int64_t gain = 16777216 / std::max<int64_t>(32, 4096 - (int64_t)t);
    for (size_t i = 0; i < e.P; i++) {
        const int64_t v = (((int64_t)T[i] - t) * gain) >> 12;
        T[i] = (int16_t)std::clamp<int64_t>(v, 0, 32767);
    }
    // The single channel uses no split and does not poll for abort.
    draw_rays(S, T, R, g.brightness[0], g.sizes[0], 0, g, e, false);
}

// The arguments both nodes share: thresholds (1), pre-blur (2), brightness (4), ray sizes (5),
// ray brightnesses (6) and the source gain (its last argument).
glint_params common_params(const node *n, int scale_arg)
{
    // Sizes (argument 3) and split are left to the callers, because glint and rainbow_glint read
    // them differently.
    glint_params g{};
    for (int c = 0; c < 3; c++) {
        g.thresholds[c] = value(n, 1, c);
        // Brightness is multiplied by 4 and saturated to 32 bits.
        g.brightness[c] = sat32((int64_t)value(n, 4, c) * 4);
    }
    g.pre_blur = relative_extent(n, value(n, 2, 0), 5, false);
    for (int k = 0; k < 4; k++) {
        g.ray_sizes[k] = value(n, 5, k);
        g.ray_gains[k] = value(n, 6, k);
    }
    g.scale_source = value(n, scale_arg, 0);
    return g;
}

void eval_glint_planes(node *n)
{
    // Planes 0..2 receive the colour image, planes 3..5 become the ray sources and plane 6 the
    // scratch plane.
    node *img = n->arg_nodes[0];
    // A four-element image's alpha lands in the ray-source plane 3, which the body overwrites.
    int16_t *planes[4] = {n->node_images[0], n->node_images[1], n->node_images[2], n->node_images[3]};
    eval_node_into_images(img, planes, n->image_index, 1);
    // A one-element image is copied into planes 1 and 2, so the three channels draw it as grey.
    if (img && img->elnum == 1) {
        const size_t bytes = current_extent(n).P * sizeof(int16_t);
        mp_memcpy(n->node_images[1], n->node_images[0], bytes);
        mp_memcpy(n->node_images[2], n->node_images[0], bytes);
    }
}

}  // namespace

// The colour form of glint uses seven planes and takes a size per channel from argument 3.
void glint_3(node *n)
{
    require_node_planes(n, 7);
    eval_glint_planes(n);
    glint_params g = common_params(n, 7);
    for (int c = 0; c < 3; c++) g.sizes[c] = relative_extent(n, value(n, 3, c), 3);
    int16_t *const S[3] = {n->node_images[0], n->node_images[1], n->node_images[2]};
    int16_t *const T[3] = {n->node_images[3], n->node_images[4], n->node_images[5]};
    glint_core_rgb(S, T, n->node_images[6], g, current_extent(n));
}

// The single-channel form uses plane 0 for the image, 1 for the ray source and 2 for the scratch
// plane.
void glint_1(node *n)
{
    require_node_planes(n, 3);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    glint_params g = common_params(n, 7);
    g.sizes[0] = relative_extent(n, value(n, 3, 0), 3);
    glint_core_mono(n->node_images[0], n->node_images[1], n->node_images[2], g, current_extent(n));
}

// One size serves every channel. Red and blue are offset along the rays by color_spread's two
// values times that size, and green lies halfway between. Example: spreads 4096 and -4096 give
// splits s and -s, and green 0.
void rainbow_glint(node *n)
{
    require_node_planes(n, 7);
    eval_glint_planes(n);
    glint_params g = common_params(n, 8);
    const int32_t s = relative_extent(n, value(n, 3, 0), 4);
    for (int c = 0; c < 3; c++) g.sizes[c] = s;
    g.split[0] = dround((double)value(n, 7, 0) * s / 4096.0);
    g.split[2] = dround((double)value(n, 7, 1) * s / 4096.0);
    g.split[1] = (int32_t)(((int64_t)g.split[0] + g.split[2]) >> 1);
    int16_t *const S[3] = {n->node_images[0], n->node_images[1], n->node_images[2]};
    int16_t *const T[3] = {n->node_images[3], n->node_images[4], n->node_images[5]};
    glint_core_rgb(S, T, n->node_images[6], g, current_extent(n));
}

namespace {

// The reach of the rays (S the longest ray size, 1/4096 pixel) plus the pre-blur, widened into
// the image argument's rectangle. Magnitudes throughout: negative sizes with negative ray sizes
// still draw rays.
void glint_rect(node *n, int64_t S)
{
    // pb is the pre-blur reach in the same 1/4096 units as dx, and is never negative.
    const int64_t pb = std::max<int64_t>(0, ((int64_t)value(n, 2, 0) * frame_width(n)) >> 5);
    auto mag = [&](int k) { return std::llabs((int64_t)value(n, 5, k)); };
    // The horizontal reach uses the row and diagonal ray sizes, and the vertical reach the column
    // and diagonal ones.
    const int64_t mx = std::max({mag(0), mag(2), mag(3)}), my = std::max({mag(1), mag(2), mag(3)});
    const int64_t dx = round_away((double)(float)((double)S * mx / 4096.0));
    int64_t dy = round_away((double)(float)((double)S * my / 4096.0)) + pb;
    // The vertical reach is adjusted for the pixel aspect before the rectangle is widened.
    dy = aspect_vertical(n, dy);
    widen_image_rect(n, whole_pixels(pb + dx), whole_pixels(dy));
}

}  // namespace

int glint_needed_rect(node *n)
{
    int64_t smax = 0;
    // The longest of the three sizes is capped at 262144 before it is scaled by the frame width.
    for (int c = 0; c < 3; c++) smax = std::max<int64_t>(smax, std::llabs((int64_t)value(n, 3, c)));
    glint_rect(n, (std::min<int64_t>(smax, 262144) * frame_width(n)) >> 3);
    return 0;
}

int rainbow_glint_needed_rect(node *n)
{
    // The reach adds the larger colour spread times the size, since the split moves the rays by
    // that much.
    const int64_t s = (std::min<int64_t>(std::llabs((int64_t)value(n, 3, 0)), 262144) * frame_width(n)) >> 4;
    const int64_t spread = std::max(std::llabs((int64_t)value(n, 7, 0)), std::llabs((int64_t)value(n, 7, 1)));
    const int64_t e = round_away((double)(float)((double)spread * s / 4096.0));
    glint_rect(n, s + e);
    return 0;
}

}  // namespace glow_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Any combo with a colour argument selects glint_3; glint_1 serves only the all-single case, with
// a one-element result. Every rainbow_glint combo gives three elements.
constexpr node_decl glint_nodes_rows[] = {
    {.name = "glint", .arg_number = 8, .weight = 10, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"threshold", ARG_KIND_PLAIN}, {"pre_blur", ARG_KIND_PLAIN},
              {"size", ARG_KIND_PLAIN}, {"brightness", ARG_KIND_PLAIN}, {"ray_sizes", ARG_KIND_PLAIN},
              {"ray_brightnesses", ARG_KIND_PLAIN}, {"scale_source", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 4, 4, 1}, 1, glow_nodes::glint_1},
                {{1, 1, 1, 1, 3, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{1, 1, 1, 3, 1, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{1, 1, 1, 3, 3, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{1, 3, 1, 3, 3, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{3, 1, 1, 1, 1, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{3, 1, 1, 1, 3, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{3, 1, 1, 3, 1, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{3, 1, 1, 3, 3, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{3, 3, 1, 1, 1, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{3, 3, 1, 1, 3, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{3, 3, 1, 3, 1, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{3, 3, 1, 3, 3, 4, 4, 1}, 3, glow_nodes::glint_3},
                {{4, 3, 1, 3, 3, 4, 4, 1}, 3, glow_nodes::glint_3}},
     .image = image_fun(2, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = glow_nodes::glint_needed_rect},
    {.name = "rainbow_glint", .arg_number = 9, .weight = 10, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"threshold", ARG_KIND_PLAIN}, {"pre_blur", ARG_KIND_PLAIN},
              {"size", ARG_KIND_PLAIN}, {"brightness", ARG_KIND_PLAIN}, {"ray_sizes", ARG_KIND_PLAIN},
              {"ray_brightnesses", ARG_KIND_PLAIN}, {"color_spread", ARG_KIND_PLAIN},
              {"scale_source", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 4, 4, 2, 1}, 3, glow_nodes::rainbow_glint},
                {{3, 1, 1, 1, 1, 4, 4, 2, 1}, 3, glow_nodes::rainbow_glint},
                {{3, 3, 1, 1, 1, 4, 4, 2, 1}, 3, glow_nodes::rainbow_glint},
                {{1, 1, 1, 1, 3, 4, 4, 2, 1}, 3, glow_nodes::rainbow_glint},
                {{1, 3, 1, 1, 3, 4, 4, 2, 1}, 3, glow_nodes::rainbow_glint},
                {{3, 1, 1, 1, 3, 4, 4, 2, 1}, 3, glow_nodes::rainbow_glint},
                {{3, 3, 1, 1, 3, 4, 4, 2, 1}, 3, glow_nodes::rainbow_glint},
                {{4, 3, 1, 1, 3, 4, 4, 2, 1}, 3, glow_nodes::rainbow_glint}},
     .image = image_fun(2, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = glow_nodes::rainbow_glint_needed_rect},
};

}  // namespace

const node_decls glint_nodes_decls{glint_nodes_rows};
