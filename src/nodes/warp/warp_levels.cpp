// grad_for_mipmap: a coordinate image turned into the footprint planes the filtered warps read
// their levels from, as an ordinary two-channel image.

#include <algorithm>

#include "genotype/defuns.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/warp/warp_core.h"
#include "nodes/warp/warp_node_list.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "nodes/warp/warp_family.h"

using namespace warp_core;

namespace {

struct scale_job {
    const int16_t *src;
    ptrdiff_t stride;
    int32_t *dst;
    int w, h;
    float gain;
};

// dst (packed) = src x gain, truncated toward zero. The product is single precision like the
// gain: in double a step of 25 x 0.32f truncates to 7 where the float product is 8.
void forked_scale_plane_to_ints(const scale_job &j)
{
    int first = 0, count = 0;
    work_share(j.h, &first, &count);
    for (int y = first; y < first + count; y++) {
        const int16_t *s = j.src + (ptrdiff_t)y * j.stride;
        int32_t *d = j.dst + (int64_t)y * j.w;
        for (int x = 0; x < j.w; x++) {
            const float p = (float)s[x] * j.gain;
            d[x] = !(p == p) ? 0 : (int32_t)std::clamp(p, -2147483520.0f, 2147483520.0f);
        }
    }
}

}  // namespace

namespace warp_nodes {

void grad_for_mipmap(node *n)
{
    require_node_planes(n, 2);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const int W = ctx.temp_width, H = ctx.temp_height;
    if (W < 1 || H < 1)
        return;
    const float F = (float)ctx.render_width;
    const float inv_aspect = ctx.pixel_y_scale_inv != 0.0f ? ctx.pixel_y_scale_inv : 1.0f;
    const float fx = (float)arg_value(n, 1, 0) / 4096.0f * F * 0.25f;
    const float fy = -((float)arg_value(n, 1, 1) / 4096.0f) * F * 0.25f * inv_aspect;
    const bool rel = arg_value(n, 2, 0) > 0;
    int32_t *buf = get_float_temp_buffer(W, H);
    const ptrdiff_t stride = ctx.plane_stride;
    Q_fork_with(forked_scale_plane_to_ints, scale_job{n->node_images[0], stride, buf, W, H, fx});
    if (check_abort())
        return;
    run_footprint(buf, n->node_images[0], stride, W, H, rel ? 4096 : 0, 0, false);
    if (check_abort())
        return;
    Q_fork_with(forked_scale_plane_to_ints, scale_job{n->node_images[1], stride, buf, W, H, fy});
    if (check_abort())
        return;
    run_footprint(buf, n->node_images[1], stride, W, H, 0, rel ? 4096 : 0, false);
}

int grad_for_mipmap_needed_rect(node *n)
{
    node *img = n->arg_number > 0 ? n->arg_nodes[0] : nullptr;
    if (!n->roi_rect || !img || !img->roi_rect)
        return 0;
    roi_rect grown = *n->roi_rect;
    if (!grown.empty)
        expand_roi_rect(&grown, 1, 1, 1, 1);
    union_roi_rect(&grown, img->roi_rect);
    return 0;
}

}  // namespace warp_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl warp_levels_rows[] = {
    {.name = "grad_for_mipmap", .arg_number = 3, .weight = 5, .category = 32, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"scale", ARG_KIND_PLAIN}, {"rel_p", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1}, 2, warp_nodes::grad_for_mipmap}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = warp_nodes::grad_for_mipmap_needed_rect},
};

}  // namespace

const node_decls warp_levels_decls{warp_levels_rows};
