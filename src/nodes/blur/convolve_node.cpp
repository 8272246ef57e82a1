// The convolve node: an image convolved with a kernel cut out of another image.

#include <algorithm>
#include <cmath>

#include "nodes/blur/fft_convolve_images.h"
#include "nodes/blur/fft_nodes.h"
#include "nodes/common/fft_plane_ops.h"
#include "nodes/common/kernel_cache.h"
#include "nodes/common/node_env.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "nodes/blur/blur_family.h"

namespace fft_nodes {

namespace {

// Returns argument i's value array, or a static array of four zeros when i is at or beyond
// arg_number or the array pointer is null, so callers may read any of four components without
// checks and a missing argument reads as 0.
const int32_t *slots(const node *n, int i)
{
    static const int32_t zeros[4] = {0, 0, 0, 0};
    return i < n->arg_number && n->arg_values[i] ? n->arg_values[i] : zeros;
}

}  // namespace

// Needs 2*e planes: the first e receive the result and the next e serve as work planes. The kernel
// node is evaluated into the work planes and turned into the convolve kernel before the image node
// is evaluated over those same planes.
void convolve(node *n)
{
    // e is elnum clamped to 1..4, so elnum 0 gives e = 1 and elnum 6 gives e = 4, and the node
    // must then hold exactly 2 or 8 planes.
    const int e = n->elnum < 1 ? 1 : (n->elnum > 4 ? 4 : n->elnum);
    const char *name = n->node_name ? n->node_name : "?";
    if (n->image_count != 2 * e) {
        report_message(MSG_ERROR, "node %s has image_count %d, expected %d.", printable(name).c_str(), n->image_count,
                       2 * e);
        raise_abort(ABORT_USAGE);
    }
    for (int i = 0; i < 2 * e; i++)
        if (!n->node_images[i]) {
            report_message(MSG_ERROR, "node %s has NULL image %d.", printable(name).c_str(), i);
            raise_abort(ABORT_USAGE);
        }
    node *image = n->arg_nodes[0], *kernel = n->arg_nodes[1];
    // A null kernel node counts as one channel; a kernel with more channels than the result
    // aborts.
    const int kernel_elements = kernel ? kernel->elnum : 1;
    if (kernel_elements > e) {
        report_message(MSG_FATAL, "Convolve internal error: kernel has too many channels (%d); dest has %d.", kernel_elements, e);
        raise_abort(ABORT_USAGE);
    }
    const render_context &ctx = node_env::context(n);
    convolve_params p{};
    // Argument values carry 12 fractional bits: >> 12 takes the integer part, rounding toward
    // minus infinity, and / 4096.0f the real value, so 6144 reads as 1 here and as 1.5 in the
    // float fields.
    p.kernel_min_x = slots(n, 2)[0] >> 12;
    p.kernel_min_y = slots(n, 2)[1] >> 12;
    p.kernel_max_x = slots(n, 3)[0] >> 12;
    p.kernel_max_y = slots(n, 3)[1] >> 12;
    // The centre offset is relative to the frame's middle: a 1920-wide frame with offset 8192
    // gives 960 + 2 = 962.
    p.kernel_center_x = (float)ctx.frame_width / 2 + (float)slots(n, 4)[0] / 4096.0f;
    p.kernel_center_y = (float)ctx.frame_height / 2 + (float)slots(n, 4)[1] / 4096.0f;
    p.kernel_scale_x = (float)slots(n, 5)[0] / 4096.0f;
    p.kernel_scale_y = (float)slots(n, 5)[1] / 4096.0f;
    p.gamma = (float)slots(n, 6)[0] / 4096.0f;
    // All three colour scales take component 0 of dest_scale, and the fourth channel always keeps
    // scale 1.
    for (int c = 0; c < 3; c++) p.dest_scale[c] = (float)slots(n, 7)[0] / 4096.0f;
    p.dest_scale[3] = 1.0f;
    p.kernel_color = slots(n, 8)[0] >> 12;
    p.autocenter = slots(n, 9)[0] >> 12;
    p.edge_x_mode = slots(n, 10)[0] >> 12;
    p.edge_y_mode = slots(n, 10)[1] >> 12;
    const int32_t autoscale = slots(n, 11)[0] >> 12;
    // Autoscale codes 0..3 become 2..5; any other code, negative ones included, selects 1.
    p.autoscale = autoscale >= 0 && autoscale <= 3 ? autoscale + 2 : 1;
    p.boost = (float)slots(n, 13)[0] / 4096.0f;
    p.highlight_threshold = (float)slots(n, 14)[0] / 4096.0f;

    int16_t *const *result = n->node_images;
    int16_t *const *work = n->node_images + e;
    eval_node_into_images(kernel, work, n->image_index + e, 1);
    build_convolve_kernel(ctx, work, result, kernel_elements, &p, (n->node_flags & NODE_LIVE) != 0);
    {
        // Evaluating the image may serve a host call that renders another kernel: ours stays
        // aside meanwhile.
        kernel_cache_hold hold(p.fft_info);
        eval_node_into_images(image, work, n->image_index + e, 1);
    }
    // A null image counts as one channel, which selects the mono threshold path below.
    const int image_elements = image ? image->elnum : 1;
    const size_t samples = ctx.plane_samples;
    const int32_t *t = slots(n, 12);
    // Mono images use only threshold component 0. Otherwise the RGB threshold runs when any of the
    // first three components is nonzero, and its gain comes from the smallest of them.
    if (image_elements == 1) {
        if (t[0] != 0) fft_plane_ops::threshold_mono(work[0], samples, t[0], fft_plane_ops::threshold_gain(t[0]));
    } else if (t[0] != 0 || t[1] != 0 || t[2] != 0) {
        const int32_t lowest = std::min({t[0], t[1], t[2]});
        fft_plane_ops::threshold_rgb(work, samples, t, fft_plane_ops::threshold_gain(lowest));
    }
    convolve_images(ctx, work, result, image_elements, e, &p);
}

// Builds the kernel rectangle K from kernel_min and kernel_max, with y measured down from the
// frame height. For height 1080, min y 100 and max y 200 give a = 980 and b = 880, so top 880 and
// bottom 980. K is then combined with the node's rectangle and the image argument's rectangle. The
// kernel argument is asked for unbounded, and the result is always 0.
int convolve_needed_rect(node *n)
{
    const int32_t *mn = slots(n, 2), *mx = slots(n, 3);
    const double Hf = node_env::context(n).frame_height;
    // Clamping to ±32767 before the int16_t cast keeps large bounds from wrapping.
    auto lim = [](double v) { return (int16_t)std::min(std::max(v, -32767.0), 32767.0); };
    roi_rect K{};
    K.left = lim(std::floor(mn[0] / 4096.0));
    K.right = lim(std::ceil(mx[0] / 4096.0));
    const double a = Hf - std::floor(mn[1] / 4096.0), b = Hf - std::ceil(mx[1] / 4096.0);
    K.top = lim(std::min(a, b));
    K.bottom = lim(std::max(a, b));
    // Only the columns decide emptiness, because top and bottom are already ordered by min and
    // max.
    K.empty = K.left > K.right;
    if (n->roi_rect && !n->roi_rect->empty) union_roi_rect(n->roi_rect, &K);
    if (n->arg_number > 0 && n->arg_nodes[0] && n->arg_nodes[0]->roi_rect) union_roi_rect(&K, n->arg_nodes[0]->roi_rect);
    if (n->arg_number > 1 && n->arg_nodes[1] && n->arg_nodes[1]->roi_rect)
        set_roi_unbounded(n->arg_nodes[1]->roi_rect);
    return 0;
}

}  // namespace fft_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each combo gives one component count per argument, the result's element count and the function
// to call. The threshold argument has 3 components whenever the image has 3 or 4, which matches
// the RGB threshold path in convolve.
constexpr node_decl convolve_node_rows[] = {
    {.name = "convolve", .arg_number = 15, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"image", 0}, {"kernel", 0}, {"kernel_min", ARG_KIND_PLAIN}, {"kernel_max", ARG_KIND_PLAIN},
              {"kernel_center", ARG_KIND_PLAIN}, {"kernel_xyscale", ARG_KIND_PLAIN}, {"gamma", ARG_KIND_PLAIN},
              {"dest_scale", ARG_KIND_PLAIN}, {"kernel_color_p", ARG_KIND_PLAIN}, {"autocenter_p", ARG_KIND_PLAIN},
              {"edge_type", ARG_KIND_PLAIN}, {"autoscale_type", ARG_KIND_PLAIN}, {"threshold", ARG_KIND_PLAIN},
              {"boost_highlights", ARG_KIND_PLAIN}, {"highlight_threshold", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 1, 1, 1}, 1, fft_nodes::convolve},
                {{3, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 3, 1, 1}, 3, fft_nodes::convolve},
                {{4, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 3, 1, 1}, 4, fft_nodes::convolve},
                {{3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 3, 1, 1}, 3, fft_nodes::convolve},
                {{4, 4, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 3, 1, 1}, 4, fft_nodes::convolve}},
     .image = image_fun(2, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = fft_nodes::convolve_needed_rect},
};

}  // namespace

const node_decls convolve_node_decls{convolve_node_rows};
