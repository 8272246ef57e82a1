// glow: the parts of an image above a threshold, spread by iterated box blurs and screened over
// the (scaled) source.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/saturate.h"
#include "nodes/common/box_blur.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/needed_rects.h"
#include "nodes/common/node_env.h"
#include "nodes/glow/glow_common.h"
#include "nodes/glow/glow_nodes.h"
#include "nodes/common/node_checks.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/mp_memory.h"
#include "nodes/glow/glow_family.h"

using namespace glow_detail;

namespace glow_nodes {

namespace {

// Keeps what exceeds the threshold (one plane, on the calling thread): negative samples always
// drop out, and the excess is scaled so the threshold's headroom maps back to full range.
void threshold_mono_excess(int16_t *T, int32_t t, size_t P)
{
    const int64_t gain = 16777216 / std::max<int64_t>(32, 4096 - (int64_t)t);
    for (size_t i = 0; i < P; i++) {
        const int64_t v = std::max<int64_t>((int64_t)T[i] - t, 0);
        T[i] = (int16_t)std::min<int64_t>((v * gain) >> 12, 32767);
    }
}

// Planes of the node: the image argument into planes 0..2 (or 0), a one-element image copied
// into the other two colour planes.
void eval_colour_planes(node *n, int16_t *scratch_for_alpha)
{
    node *img = n->arg_nodes[0];
    // A four-element image fills a fourth plane: it lands in a scratch plane that the body
    // overwrites, so only colour reaches the result.
    int16_t *planes[4] = {n->node_images[0], n->node_images[1], n->node_images[2], scratch_for_alpha};
    eval_node_into_images(img, planes, n->image_index, 1);
    if (img && img->elnum == 1) {
        const size_t bytes = current_extent(n).P * sizeof(int16_t);
        mp_memcpy(n->node_images[1], n->node_images[0], bytes);
        mp_memcpy(n->node_images[2], n->node_images[0], bytes);
    }
}

}  // namespace

void glow_core_rgb(int16_t *const S[3], int16_t *const T[3], const int32_t t[3], const int32_t x[3],
                   const int32_t y[3], const int32_t b[3], int32_t s, bool subpixel, const extent &e)
{
    const size_t bytes = e.P * sizeof(int16_t);
    const bool threshold = t[0] != 0 || t[1] != 0 || t[2] != 0;
    plane_job j;
    for (int c = 0; c < 3; c++) j.planes[c] = T[c];
    j.thresholds = t;
    j.gain = (int32_t)(16777216 / std::max<int64_t>(32, 4096 - (int64_t)std::min({t[0], t[1], t[2]})));
    j.count = sat32((int64_t)e.P);
    // The three copies and the threshold in one pass over each worker's band.
    Q_fork_call([&] {
        const auto [first, count] = worker_band((int64_t)e.P);
        if (count <= 0) return;
        for (int c = 0; c < 3; c++)
            std::memcpy(T[c] + first, S[c] + first, (size_t)count * sizeof(int16_t));
        if (threshold && first < j.count)
            plane_band::threshold_rgb(j, first, std::min<int64_t>(count, j.count - first));
    });
    for (int c = 0; c < 3; c++) {
        const bool blur = x[c] > 0 || y[c] > 0;
        if (s == 0) {
            if (abort_requested()) continue;
            if (b[c] == 0) {
                mp_memset(S[c], 0, bytes);
            } else if (!blur) {
                mp_memcpy(S[c], T[c], bytes);
                if (b[c] != 4096) scale_plane(S[c], b[c], e.P);
            } else {
                blur_into_plane(T[c], S[c], b[c], x[c], y[c], 0, subpixel, e);
            }
        } else {
            if (!abort_requested() && blur) {
                blur_into_plane(T[c], T[c], 4096, x[c], y[c], 0, subpixel, e);
            }
            if (s != 4096) scale_plane(S[c], s, e.P);
            if (b[c] != 0) screen_planes(S[c], T[c], b[c], e.P);
        }
    }
}

void glow_core_mono(int16_t *S, int16_t *T, int32_t t, int32_t x, int32_t y, int32_t b, int32_t s, bool subpixel,
                    const extent &e)
{
    if (b <= 0) return;
    const size_t bytes = e.P * sizeof(int16_t);
    mp_memcpy(T, S, bytes);
    threshold_mono_excess(T, t, e.P);
    const bool blur = x > 0 || y > 0;
    if (s == 0) {
        if (abort_requested()) return;
        if (!blur) {
            mp_memcpy(S, T, bytes);
            if (b != 4096) scale_plane(S, b, e.P);
        } else {
            blur_into_plane(T, S, b, x, y, 0, subpixel, e);
        }
        return;
    }
    if (!abort_requested()) {
        if (!blur) {
            if (b != 4096) scale_plane(T, b, e.P);
        } else {
            blur_into_plane(T, T, b, x, y, 0, subpixel, e);
        }
    }
    if (s != 4096) scale_plane(S, s, e.P);
    screen_planes_unclamped(S, T, e.P);
}

namespace {

// Reach of channel c in 1/4096 pixel (64.0 at most), and its horizontal and vertical extents.
void glow_extents(const node *n, int c, int32_t *x, int32_t *y)
{
    const int32_t w = relative_extent(n, value(n, 3, c), 3);
    *x = round_away((double)value(n, 2, 0) * w / 4096.0);
    *y = round_away((double)value(n, 2, 1) * w / 4096.0);
}

}  // namespace

void glow_3(node *n)
{
    require_node_planes(n, 6);
    eval_colour_planes(n, n->node_images[3]);
    int32_t t[3], x[3], y[3], b[3];
    for (int c = 0; c < 3; c++) {
        t[c] = value(n, 1, c);
        glow_extents(n, c, &x[c], &y[c]);
        b[c] = value(n, 4, c);
    }
    int16_t *const S[3] = {n->node_images[0], n->node_images[1], n->node_images[2]};
    int16_t *const T[3] = {n->node_images[3], n->node_images[4], n->node_images[5]};
    glow_core_rgb(S, T, t, x, y, b, value(n, 5, 0), value(n, 6, 0) > 0, current_extent(n));
}

void glow_1(node *n)
{
    require_node_planes(n, 2);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    int32_t x, y;
    glow_extents(n, 0, &x, &y);
    glow_core_mono(n->node_images[0], n->node_images[1], value(n, 1, 0), x, y, value(n, 4, 0), value(n, 5, 0),
                   value(n, 6, 0) > 0, current_extent(n));
}

// Widens the image argument's rectangle by (px, py) whole pixels around the node's own.
void widen_image_rect(node *n, int64_t px, int64_t py)
{
    node *img = n->arg_number > 0 ? n->arg_nodes[0] : nullptr;
    if (!n->roi_rect || !img || !img->roi_rect) return;
    const roi_rect r = widen_roi_rect(*n->roi_rect, px, py);
    unite_roi_rect(&r, img->roi_rect);
}

int64_t whole_pixels(int64_t v) { return v <= 0 ? 0 : (v + 4095) >> 12; }

// Vertical reach under a pixel aspect other than 1, as the blur applies it.
int64_t aspect_vertical(const node *n, int64_t dy)
{
    const render_context &c = node_env::context(n);
    if (!c.pixel_aspect_not_one) return dy;
    return trunc_to_i32((double)dy * (double)c.pixel_y_scale_inv);
}

int glow_needed_rect(node *n)
{
    // Magnitudes: a negative width with a negative width_xy still blurs.
    int64_t wmax = 0;
    for (int c = 0; c < 3; c++) wmax = std::max<int64_t>(wmax, std::llabs((int64_t)value(n, 3, c)));
    const int64_t w = (std::min<int64_t>(wmax, 262144) * frame_width(n)) >> 3;
    const int64_t dx = round_away((double)(float)((double)std::llabs((int64_t)value(n, 2, 0)) * w / 4096.0));
    int64_t dy = round_away((double)(float)((double)std::llabs((int64_t)value(n, 2, 1)) * w / 4096.0));
    dy = aspect_vertical(n, dy);
    widen_image_rect(n, whole_pixels(dx), whole_pixels(dy));
    return 0;
}

}  // namespace glow_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl glow_nodes_rows[] = {
    {.name = "glow", .arg_number = 7, .weight = 5, .category = 16, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"threshold", ARG_KIND_PLAIN}, {"width_xy", ARG_KIND_PLAIN},
              {"width", ARG_KIND_PLAIN}, {"brightness", ARG_KIND_PLAIN}, {"scale_source", ARG_KIND_PLAIN},
              {"subpixel", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 2, 1, 1, 1, 1}, 1, glow_nodes::glow_1},
                {{1, 1, 2, 1, 3, 1, 1}, 3, glow_nodes::glow_3},
                {{1, 1, 2, 3, 1, 1, 1}, 3, glow_nodes::glow_3},
                {{1, 1, 2, 3, 3, 1, 1}, 3, glow_nodes::glow_3},
                {{1, 3, 2, 3, 3, 1, 1}, 3, glow_nodes::glow_3},
                {{3, 1, 2, 1, 1, 1, 1}, 3, glow_nodes::glow_3},
                {{3, 1, 2, 1, 3, 1, 1}, 3, glow_nodes::glow_3},
                {{3, 1, 2, 3, 1, 1, 1}, 3, glow_nodes::glow_3},
                {{3, 1, 2, 3, 3, 1, 1}, 3, glow_nodes::glow_3},
                {{3, 3, 2, 1, 1, 1, 1}, 3, glow_nodes::glow_3},
                {{3, 3, 2, 1, 3, 1, 1}, 3, glow_nodes::glow_3},
                {{3, 3, 2, 3, 1, 1, 1}, 3, glow_nodes::glow_3},
                {{3, 3, 2, 3, 3, 1, 1}, 3, glow_nodes::glow_3},
                {{4, 3, 2, 3, 3, 1, 1}, 3, glow_nodes::glow_3}},
     .image = image_fun(2, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_enable_runtime = 3,
     .needed_rect = glow_nodes::glow_needed_rect},
};

}  // namespace

const node_decls glow_nodes_decls{glow_nodes_rows};
