// blur, blur_channels and masked_blur: the image argument evaluated into the node's planes, each
// channel blurred with the iterated box blur and written back at its gain.

#include "nodes/blur/blur_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "nodes/blur/blur_node_common.h"
#include "nodes/common/box_blur.h"
#include "nodes/common/plane_kernels.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "nodes/blur/blur_family.h"

namespace blur_nodes {

// Example: an amount of 4096 (1.0) on a frame 1024 pixels wide gives 4096 * 1024 >> 3 = 524288,
// which is 128 pixels in 1/4096 units.
int32_t amount_radius(const render_context &ctx, int32_t amount)
{
    // Only the upper cap applies. A negative amount passes through and yields a negative radius,
    // which blur_channel does not blur by.
    const int64_t a = amount < 262144 ? amount : 262144;
    const int64_t r = (a * (int64_t)ctx.frame_width) >> 3;
    // The product can pass 32 bits (64.0 at a width near INT32_MAX is about 2^46), so it saturates
    // instead of wrapping.
    return (int32_t)(r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : r));
}

// The shape's whole part picks the count: 0 to 4095 give 1 pass, 4096 (1.0) gives 2, and 8192 and
// above give 3. A negative shape shifts down to at most -1 and so gives 1.
int32_t pass_count(int32_t filter_shape)
{
    const int32_t n = (filter_shape >> 12) + 1;
    return n < 1 ? 1 : (n > 3 ? 3 : n);
}

namespace {

// Half away from zero of v / 4096, in 64 bits.
int64_t round_div4096(int64_t v)
{
    // Rounding the magnitude keeps the result symmetric: 6144 (1.5) gives 2, -6144 gives -2, and
    // 2047 gives 0.
    const int64_t m = v < 0 ? -v : v;
    const int64_t q = (m + 2048) / 4096;
    return v < 0 ? -q : q;
}

// Saturates to the 32-bit range; it is used where channel-scaled radii and sample counts are
// narrowed.
int32_t clamp32(int64_t v) { return (int32_t)(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v)); }

// Arguments for one forked mask step. The multiply step reads only w0, mask and count; the mix
// also reads plane and w2.
struct mask_job {
    int16_t *plane;
    int16_t *w0;
    const int16_t *w2;
    const int16_t *mask;
    int64_t count;
};

// Each worker handles only the band that worker_band gives it out of count samples.
void forked_mask_multiply(const mask_job &j)
{
    const auto [first, count] = worker_band(j.count);
    mask_rows::multiply(j.w0 + first, j.mask + first, count);
}

// For each band, this hands the same slice of the channel plane, w0, w2 and the mask to
// mask_rows::blur_mix. masked_blur calls it only after w0 has been masked and blurred.
void forked_masked_blur_mix(const mask_job &j)
{
    const auto [first, count] = worker_band(j.count);
    mask_rows::blur_mix(j.plane + first, j.w0 + first, j.w2 + first, j.mask + first, count);
}

}  // namespace

// ---- shared steps ----

void blur_into_plane(const render_context &ctx, int16_t *p, int32_t rx, int32_t ry, int32_t edge, int32_t passes,
                     int32_t subpixel, int32_t gain)
{
    // The work buffer and aspect both come from the render, so p must have the temporary raster's
    // size.
    const plane_geometry g = plane_geometry_of(ctx);
    // The result comes back at (gain / 4096) / (scale / 4096) as one exact division, so constant
    // and flat images come back unchanged rather than one below through a rounded reciprocal.
    iterated_box_blur_to_plane(p, node_env::work_buffer(g.width, g.height), gain, rx, ry, edge, passes, subpixel,
                               g.width, g.height, node_env::aspect(ctx));
}

void blur_plane_into(const render_context &ctx, const int16_t *src, int16_t *dst, int32_t rx, int32_t ry, int32_t edge,
                     int32_t passes, int32_t subpixel, int32_t gain)
{
    // Here src is only read, so a separate source plane survives the blur; masked_blur relies on
    // this to keep the raw mask in w1.
    const plane_geometry g = plane_geometry_of(ctx);
    iterated_box_blur_plane_to_plane(src, dst, node_env::work_buffer(g.width, g.height), gain, rx, ry, edge, passes,
                                     subpixel, g.width, g.height, node_env::aspect(ctx));
}

// Gain is checked first. A gain of 0 zeroes the plane whatever the radius. A positive radius on
// either axis blurs and scales in one step. With no radius, a gain other than 4096 only rescales,
// and a gain of 4096 leaves the plane untouched.
void blur_channel(const render_context &ctx, int16_t *p, int32_t rx, int32_t ry, int32_t passes, int32_t subpixel,
                  int32_t gain)
{
    // An abort leaves the plane holding the image as it was evaluated.
    if (abort_requested())
        return;
    const plane_geometry g = plane_geometry_of(ctx);
    if (gain == 0) {
        mp_memset(p, 0, (size_t)g.samples * sizeof(int16_t));
    } else if (rx > 0 || ry > 0) {
        blur_into_plane(ctx, p, rx, ry, 1, passes, subpixel, gain);
    } else if (gain != 4096) {
        plane_job j;
        j.a = p;
        // The sample count saturates at INT32_MAX before it goes into the job.
        j.count = clamp32(g.samples);
        j.gain = gain;
        run_plane_job(forked_scale_short_buffer, j);
    }
}

// Example: a reach of 6000 rounds up to (6000 + 4095) >> 12 = 2 pixels, exactly 4096 gives 1, and
// 0 leaves the copy at n's own size.
void grow_needed_rect(const node *n, node *arg, int64_t reach_x, int64_t reach_y)
{
    // Nodes without a rectangle are skipped silently.
    if (!n || !arg || !n->roi_rect || !arg->roi_rect)
        return;
    if (reach_x < 0) reach_x = 0;
    if (reach_y < 0) reach_y = 0;
    const render_context &ctx = node_env::context(n);
    // The vertical reach is scaled by the inverse y scale and truncated before it is rounded up to
    // pixels.
    if (ctx.pixel_aspect_not_one)
        reach_y = (int64_t)std::trunc((double)reach_y * (double)ctx.pixel_y_scale_inv);
    // Whole pixels, rounded up; a reach at the rectangle limit makes the argument's unbounded.
    const int px = (int)std::min<int64_t>((reach_x + 4095) >> 12, ROI_LIMIT);
    const int py = (int)std::min<int64_t>((reach_y + 4095) >> 12, ROI_LIMIT);
    // Working on a copy keeps n's own rectangle unchanged; only the argument's rectangle is passed
    // to union_roi_rect.
    roi_rect r = *n->roi_rect;
    expand_roi_rect(&r, px, py, px, py);
    union_roi_rect(&r, arg->roi_rect);
}

// ---- the nodes ----

void blur(node *n)
{
    // Arguments by slot: 0 is the image, 1 the amount (x in slot 0, y in slot 1), 2 the filter
    // shape, 3 the per-channel scale and 4 the subpixel flag. The image is evaluated into the
    // node's own planes, which are then blurred in place.
    const int E = n->elnum;
    require_node_planes(n, E);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const int32_t rx = amount_radius(ctx, slot(n, 1, 0)), ry = amount_radius(ctx, slot(n, 1, 1));
    const int32_t passes = pass_count(slot(n, 2, 0));
    // Any positive subpixel value gives 1; zero or negative gives 0.
    const int32_t subpixel = slot(n, 4, 0) > 0;
    // A missing scale node counts as one element.
    const int scale_elnum = arg_elnum(n, 3);
    for (int c = 0; c < E; c++) {
        // Example: a four-element image with a three-element scale takes channels 0 to 2 from
        // their slots and keeps alpha at 4096. A two-element image with a one-element scale keeps
        // channel 1 at 4096.
        int32_t g = slot(n, 3, c);
        // Alpha keeps its blurred value unless the scale gives it an element of its own.
        if ((c == 3 && scale_elnum < 4) || (E == 2 && c == 1 && scale_elnum == 1))
            g = 4096;
        blur_channel(ctx, n->node_images[c], rx, ry, passes, subpixel, g);
    }
}

// This works like blur, but each channel's radius is the amount times that channel's slot of
// argument 2. The filter shape, scale and subpixel flag move to slots 3, 4 and 5.
void blur_channels(node *n)
{
    const int E = n->elnum;
    require_node_planes(n, E);
    node *image = n->arg_nodes[0];
    eval_node_into_images(image, n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const plane_geometry geo = plane_geometry_of(ctx);
    // With no image node, k equals E and no plane is filled by copying.
    const int k = image ? image->elnum : E;
    // Planes the image did not fill copy the plane before them. For a one-element image under a
    // three-element node, plane 1 copies plane 0 and then plane 2 copies plane 1. The j >= 1 test
    // prevents a copy from index -1 when k is 0.
    for (int j = k; j < E; j++)
        if (j >= 1) mp_memcpy(n->node_images[j], n->node_images[j - 1], (size_t)geo.samples * sizeof(int16_t));
    // These are kept in 64 bits so the product with the channel amount below cannot overflow
    // before rounding.
    const int64_t rx = amount_radius(ctx, slot(n, 1, 0)), ry = amount_radius(ctx, slot(n, 1, 1));
    const int32_t passes = pass_count(slot(n, 3, 0));
    const int32_t subpixel = slot(n, 5, 0) > 0;
    for (int c = 0; c < E; c++) {
        const int64_t a = slot(n, 2, c);
        // A two-element node keeps channel 1 at gain 4096 whatever the scale holds.
        const int32_t g = (E == 2 && c == 1) ? 4096 : slot(n, 4, c);
        // Example: rx 524288 (128 px) and a channel amount of 2048 (0.5) give 524288 * 2048 / 4096
        // = 262144, or 64 px. A negative channel amount blurs by its magnitude.
        const int32_t rxc = clamp32(std::llabs(round_div4096(rx * a)));
        const int32_t ryc = clamp32(std::llabs(round_div4096(ry * a)));
        blur_channel(ctx, n->node_images[c], rxc, ryc, passes, subpixel, g);
    }
}

// Three work planes follow the E image planes. w1 receives the mask, w2 the blurred mask (or a
// plain copy when there is no radius), and w0 each channel in turn, which is masked, blurred and
// mixed back. Slots: 0 image, 1 mask, 2 amount, 3 filter shape, 4 subpixel.
void masked_blur(node *n)
{
    const int E = n->elnum;
    require_node_planes(n, E + 3);
    const render_context &ctx = node_env::context(n);
    const int32_t rx = amount_radius(ctx, slot(n, 2, 0)), ry = amount_radius(ctx, slot(n, 2, 1));
    const int32_t passes = pass_count(slot(n, 3, 0));
    const int32_t subpixel = slot(n, 4, 0) > 0;
    int16_t *w0 = n->node_images[E], *w1 = n->node_images[E + 1], *w2 = n->node_images[E + 2];
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    int16_t *mask_planes[4] = {w1, nullptr, nullptr, nullptr};
    // Only the first pointer is filled. The image index offset E + 1 is the same offset at which
    // w1 sits in node_images.
    eval_node_into_images(n->arg_nodes[1], mask_planes, n->image_index + E + 1, 1);
    const plane_geometry geo = plane_geometry_of(ctx);
    const size_t bytes = (size_t)geo.samples * sizeof(int16_t);
    const bool blurs = rx > 0 || ry > 0;
    // When an abort is pending, w2 is left as it was and the channel loop below still runs.
    if (!abort_requested()) {
        if (blurs) {
            // Blurring into w2 rather than in place keeps w1 as the raw mask that the multiply and
            // mix steps read.
            blur_plane_into(ctx, w1, w2, rx, ry, 0, passes, subpixel, 4096);
        } else {
            mp_memcpy(w2, w1, bytes);
        }
    }
    // w0 is shared by all channels, so each channel is copied in afresh. The steps must run in the
    // order copy, multiply, blur, mix, because the mix reads w0 after it has been masked and
    // blurred.
    for (int c = 0; c < E; c++) {
        mp_memcpy(w0, n->node_images[c], bytes);
        Q_fork_with(forked_mask_multiply, mask_job{nullptr, w0, nullptr, w1, geo.samples});
        // Without a radius, w0 stays masked but unblurred, and the mix still runs.
        if (!abort_requested() && blurs)
            blur_into_plane(ctx, w0, rx, ry, 0, passes, subpixel, 4096);
        Q_fork_with(forked_masked_blur_mix, mask_job{n->node_images[c], w0, w2, w1, geo.samples});
    }
}

// The image must cover n's rectangle grown by the blur radius; the hook always returns 0.
int blur_needed_rect(node *n)
{
    const render_context &ctx = node_env::context(n);
    grow_needed_rect(n, n->arg_nodes[0], amount_radius(ctx, slot(n, 1, 0)), amount_radius(ctx, slot(n, 1, 1)));
    return 0;
}

// The mask is blurred by the same radius as the image, so both arguments grow by the same reach.
int masked_blur_needed_rect(node *n)
{
    const render_context &ctx = node_env::context(n);
    const int64_t rx = amount_radius(ctx, slot(n, 2, 0)), ry = amount_radius(ctx, slot(n, 2, 1));
    grow_needed_rect(n, n->arg_nodes[0], rx, ry);
    grow_needed_rect(n, n->arg_nodes[1], rx, ry);
    return 0;
}

int blur_channels_needed_rect(node *n)
{
    // The body blurs by the magnitude of amount x channel amount, so the reach does too.
    const render_context &ctx = node_env::context(n);
    const int64_t rx = std::llabs((int64_t)amount_radius(ctx, slot(n, 1, 0)));
    const int64_t ry = std::llabs((int64_t)amount_radius(ctx, slot(n, 1, 1)));
    // Only the widest channel sets the reach. Example: rx 524288 with channel amounts 2048 and
    // -6144 gives m = 6144 and a reach of 524288 * 6144 / 4096 = 786432, or 192 px.
    int64_t m = 0;
    for (int c = 0; c < n->elnum && c < 4; c++)
        m = std::max<int64_t>(m, std::llabs((int64_t)slot(n, 2, c)));
    grow_needed_rect(n, n->arg_nodes[0], round_div4096(rx * m), round_div4096(ry * m));
    return 0;
}

// Returns 0 when the amount is constant 0 and the scale constant 4096, since blur_channel then
// leaves every plane as the image evaluated it. Returns 3 when a constant zero scale zeroes every
// channel, and -1 otherwise.
int32_t blur_pass_arg(node *n)
{
    if (arg_constant_all(n, 1, 0) && arg_constant_all(n, 3, 4096))
        return 0;
    if (arg_constant_all(n, 3, 0)) {
        const int E = n->elnum;
        // With a zero scale, an odd element count (1 or 3) has no alpha held at 4096. An even
        // count zeroes channel 1 or 3 only when the scale has as many elements as the node.
        return (E % 2 == 1 || E == arg_elnum(n, 3)) ? 3 : -1;
    }
    return -1;
}

}  // namespace blur_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each combo lists an element count per argument in argument order, then a result count and the
// body. The needed_rect and pass_arg hooks are the same functions that blur_bindings.cpp binds by
// name.
constexpr node_decl blur_nodes_rows[] = {
    {.name = "blur", .arg_number = 5, .weight = 5, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"amount", ARG_KIND_PLAIN}, {"filter_shape", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}, {"subpixel", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1}, 1, blur_nodes::blur},
                {{1, 2, 1, 1, 1}, 1, blur_nodes::blur},
                {{1, 2, 1, 2, 1}, 1, blur_nodes::blur},
                {{2, 1, 1, 1, 1}, 2, blur_nodes::blur},
                {{2, 2, 1, 1, 1}, 2, blur_nodes::blur},
                {{2, 2, 1, 2, 1}, 2, blur_nodes::blur},
                {{3, 1, 1, 1, 1}, 3, blur_nodes::blur},
                {{3, 2, 1, 1, 1}, 3, blur_nodes::blur},
                {{3, 2, 1, 3, 1}, 3, blur_nodes::blur},
                {{3, 2, 1, 4, 1}, 3, blur_nodes::blur},
                {{4, 1, 1, 1, 1}, 4, blur_nodes::blur},
                {{4, 2, 1, 1, 1}, 4, blur_nodes::blur},
                {{4, 2, 1, 4, 1}, 4, blur_nodes::blur}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_enable_runtime = 1,
     .needed_rect = blur_nodes::blur_needed_rect,
     .pass_arg = blur_nodes::blur_pass_arg},
    {.name = "blur_channels", .arg_number = 6, .weight = 5, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"amount", ARG_KIND_PLAIN}, {"channel_amount", ARG_KIND_PLAIN},
              {"filter_shape", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN}, {"subpixel", ARG_KIND_PLAIN}},
     .combos = {{{3, 2, 3, 1, 1, 1}, 3, blur_nodes::blur_channels},
                {{3, 1, 3, 1, 1, 1}, 3, blur_nodes::blur_channels},
                {{1, 2, 3, 1, 1, 1}, 3, blur_nodes::blur_channels},
                {{1, 1, 3, 1, 1, 1}, 3, blur_nodes::blur_channels},
                {{2, 2, 2, 1, 1, 1}, 2, blur_nodes::blur_channels},
                {{2, 1, 2, 1, 1, 1}, 2, blur_nodes::blur_channels},
                {{1, 2, 2, 1, 1, 1}, 2, blur_nodes::blur_channels},
                {{1, 1, 2, 1, 1, 1}, 2, blur_nodes::blur_channels},
                {{3, 2, 3, 1, 3, 1}, 3, blur_nodes::blur_channels},
                {{3, 1, 3, 1, 3, 1}, 3, blur_nodes::blur_channels},
                {{1, 2, 3, 1, 3, 1}, 3, blur_nodes::blur_channels},
                {{1, 1, 3, 1, 3, 1}, 3, blur_nodes::blur_channels},
                {{2, 2, 2, 1, 2, 1}, 2, blur_nodes::blur_channels},
                {{2, 1, 2, 1, 2, 1}, 2, blur_nodes::blur_channels},
                {{1, 2, 2, 1, 2, 1}, 2, blur_nodes::blur_channels},
                {{1, 1, 2, 1, 2, 1}, 2, blur_nodes::blur_channels},
                {{1, 2, 4, 1, 4, 1}, 1, blur_nodes::blur_channels},
                {{3, 2, 4, 1, 4, 1}, 3, blur_nodes::blur_channels},
                {{4, 2, 4, 1, 4, 1}, 4, blur_nodes::blur_channels}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_enable_runtime = 1,
     .needed_rect = blur_nodes::blur_channels_needed_rect},
    {.name = "masked_blur", .arg_number = 5, .weight = 10, .category = 16, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"mask", ARG_KIND_COORDS}, {"amount", ARG_KIND_PLAIN},
              {"filter_shape", ARG_KIND_PLAIN}, {"subpixel", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1}, 1, blur_nodes::masked_blur},
                {{2, 1, 1, 1, 1}, 2, blur_nodes::masked_blur},
                {{3, 1, 1, 1, 1}, 3, blur_nodes::masked_blur},
                {{4, 1, 1, 1, 1}, 4, blur_nodes::masked_blur},
                {{1, 1, 2, 1, 1}, 1, blur_nodes::masked_blur},
                {{2, 1, 2, 1, 1}, 2, blur_nodes::masked_blur},
                {{3, 1, 2, 1, 1}, 3, blur_nodes::masked_blur},
                {{4, 1, 2, 1, 1}, 4, blur_nodes::masked_blur}},
     .image = image_fun(1, 3, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_enable_runtime = 2,
     .needed_rect = blur_nodes::masked_blur_needed_rect},
};

}  // namespace

// blur_family lists these rows in SECTION_BLUR with the number 10.
const node_decls blur_nodes_decls{blur_nodes_rows};
