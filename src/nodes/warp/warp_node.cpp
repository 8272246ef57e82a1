// warp, warp_rel and warp_filter: the image read at per-pixel coordinates, plainly or from the
// level grid.

#include <algorithm>

#include "genotype/defuns.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/warp/warp_core.h"
#include "nodes/warp/warp_node_list.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "nodes/warp/warp_family.h"

using namespace warp_core;

namespace {

// Clamps a 64-bit sum to the 32-bit range, so adding a pixel offset saturates instead of
// overflowing.
inline int32_t sat32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

// True only for the plain xy variable with no images. Warping through it reads every pixel at its
// own position.
bool is_xy(const node *a) { return a && a->kind == NODE_VARIABLE && a->var_index == VAR_XY && a->image_count <= 0; }

// The identity shortcut holds only while the temporary raster's last field is clear.
bool identity_allowed(const render_context &ctx) { return ctx.temp_raster.flags == 0; }

// Per row: coordinates (plus the pixel's own position when relative), mapped and sampled.
template <int N, bool REL>
void warp_line(node *n)
{
    const int len = line_length.load(std::memory_order_relaxed);
    const view v = current_view(node_env::context(n));
    const arg_reader co = read_arg(n, 1);
    int16_t *out[N];
    for (int c = 0; c < N; c++)
        out[c] = out_row(n, c);
    int32_t val[N];
    const int32_t *px = nullptr;
    int64_t py = 0;
    if (REL) {
        const expression_var_table *t = n->var_table;
        px = t ? t->xy_lines[0] : nullptr;
        py = t ? t->y_value : 0;
    }
    // Constant coordinates give one sample for the whole row. That holds only when there is no
    // per-pixel x line to add; in relative mode the row's y is still added.
    if (co.mask == 0 && (!REL || !px)) {
        int32_t x = co.at(0, 0), y = co.at(1, 0);
        if (REL) {
            x = sat32((int64_t)x);
            y = sat32((int64_t)y + py);
        }
        if (map_coords(v, x, y))
            sample_bilinear<N>(*v.mip, x, y, val);
        else
            std::fill(val, val + N, 0);
        for (int c = 0; c < N; c++)
            std::fill(out[c], out[c] + len, (int16_t)val[c]);
        return;
    }
    // Relative mode adds the pixel's own x and the row's y before mapping. Positions that land
    // outside write 0 to every channel.
    for (int i = 0; i < len; i++) {
        int32_t x = co.at(0, i), y = co.at(1, i);
        if (REL) {
            x = sat32((int64_t)x + px[i]);
            y = sat32((int64_t)y + py);
        }
        if (map_coords(v, x, y))
            sample_bilinear<N>(*v.mip, x, y, val);
        else
            std::fill(val, val + N, 0);
        for (int c = 0; c < N; c++)
            out[c][i] = (int16_t)val[c];
    }
}

// Channel counts other than 1 to 3 get the four-channel line function.
template <bool REL>
node_line_fun warp_line_for(int e)
{
    switch (e) {
    case 1: return warp_line<1, REL>;
    case 2: return warp_line<2, REL>;
    case 3: return warp_line<3, REL>;
    default: return warp_line<4, REL>;
    }
}

// The relative mode set here lasts for the whole node, so store_coords_line on the filtered path
// sees it too. Filter values above 0 take the filtered path, 8192 or more switches it to min mode,
// and 0 or below use the plain grid and bilinear rows.
void warp_common(node *n, bool rel)
{
    require_node_planes(n, 4);
    relative_mode_scope mode(rel);
    node *image = n->arg_nodes[0];
    const int32_t filter = arg_value(n, 3, 0);
    if (filter > 0) {
        // The identity shortcut needs a non-relative warp, plain xy coordinates and the raster
        // check. The image is then evaluated straight into the node's planes.
        if (!rel && is_xy(n->arg_nodes[1]) && identity_allowed(node_env::context(n))) {
            eval_node_into_images(image, n->node_images, n->image_index, 1);
            return;
        }
        filtered_warp(n, filter >= 8192);
        return;
    }
    // Zero levels are passed because the plain rows only sample bilinearly.
    prepare_grid(node_env::context(n), image, 0, arg_value(n, 2, 0), arg_value(n, 2, 1));
    run_own_pixel_loop(n, rel ? warp_line_for<true>(n->elnum) : warp_line_for<false>(n->elnum));
}

// Per pixel, argument 2 supplies the x and y levels. sample_at uses the bilinear read when both
// are 1 or below and blends between levels otherwise.
template <int N>
void warp_filter_line(node *n)
{
    const int len = line_length.load(std::memory_order_relaxed);
    const view v = current_view(node_env::context(n));
    const arg_reader co = read_arg(n, 1), lv = read_arg(n, 2);
    int16_t *out[N];
    for (int c = 0; c < N; c++)
        out[c] = out_row(n, c);
    int32_t val[N];
    for (int i = 0; i < len; i++) {
        sample_at<N>(v, co.at(0, i), co.at(1, i), lv.at(0, i), lv.at(1, i), val);
        for (int c = 0; c < N; c++)
            out[c][i] = (int16_t)val[c];
    }
}

}  // namespace

namespace warp_nodes {

void warp(node *n) { warp_common(n, false); }

void warp_rel(node *n) { warp_common(n, true); }

// Relative mode is forced off, so the coordinates are read as absolute positions.
void warp_filter(node *n)
{
    relative_mode_scope mode(false);
    require_node_planes(n, n->elnum);
    node *image = n->arg_nodes[0], *levels = n->arg_nodes[2];
    // Constant levels of at most 1 on both axes never leave the bilinear read, so the grid is
    // built without extra levels.
    const bool flat = levels && (levels->node_flags & NODE_CONSTANT_P) && arg_value(n, 2, 0) <= 1 &&
                      arg_value(n, 2, 1) <= 1;
    prepare_grid(node_env::context(n), image, flat ? 0 : 1, arg_value(n, 3, 0), arg_value(n, 3, 1));
    node_line_fun fn;
    switch (n->elnum) {
    case 1: fn = warp_filter_line<1>; break;
    case 2: fn = warp_filter_line<2>; break;
    case 3: fn = warp_filter_line<3>; break;
    default: fn = warp_filter_line<4>; break;
    }
    run_own_pixel_loop(n, fn);
}

// Returns 0 under the same xy and raster test as warp_common's identity shortcut, and -1
// otherwise.
int32_t warp_pass_arg(node *n)
{
    return n->arg_number > 1 && is_xy(n->arg_nodes[1]) && identity_allowed(node_env::context(n)) ? 0 : -1;
}

// The wrap values are argument 2 of warp and argument 3 of warp_filter.
int warp_needed_rect(node *n) { return warp_rule_needed_rect(n, 2); }
int chroma_warp_needed_rect(node *n) { return warp_rule_needed_rect(n, 3); }

// A constant offset with a plain filter (0 to 4095) is a translation, so the image needs only the
// node's own rectangle plus that rectangle shifted both ways. Any other case falls back to the
// general warp rule.
int warp_rel_needed_rect(node *n)
{
    node *coords = n->arg_nodes[1], *img = n->arg_nodes[0];
    const int32_t filter = arg_value(n, 3, 0);
    if (!(coords && (coords->node_flags & NODE_CONSTANT_P) && filter >= 0 && filter <= 4095))
        return warp_rule_needed_rect(n, 2);
    const roi_rect *own = n->roi_rect;
    if (!img || !img->roi_rect || !own || own->empty)
        return 0;
    union_roi_rect(own, img->roi_rect);
    const int64_t W2 = node_env::context(n).frame_width;
    const int64_t cx = arg_value(n, 1, 0), cy = arg_value(n, 1, 1);
    // The shift is the offset at 4096 per half frame width. For example, cx = 4096 with frame
    // width 640 gives a = -320, and cy = 4096 gives b = 320.
    const int64_t a = (-(W2 * cx)) >> 13, b = (cy * W2) >> 13;
    // The image is read at the node's pixels moved by the offset; both signs of the shift are
    // covered so the rectangle holds whichever convention the caller's pass uses.
    for (int sign : {1, -1}) {
        roi_rect moved;
        const int64_t dx = sign * a, dy = sign * b;
        auto lo = [](int64_t v) { return (int)std::max<int64_t>(v, -ROI_LIMIT); };
        auto hi = [](int64_t v) { return (int)std::min<int64_t>(v, ROI_LIMIT); };
        // The shifted edges are limited to ±ROI_LIMIT, so large offsets cannot overflow the
        // rectangle's fields.
        make_roi_rect(&moved, lo(own->left + dx), lo(own->top + dy), hi(own->right + dx + 1), hi(own->bottom + dy + 1));
        union_roi_rect(&moved, img->roi_rect);
    }
    return 0;
}

}  // namespace warp_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl warp_node_rows[] = {
    {.name = "warp", .arg_number = 4, .weight = 6, .category = 64, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"coords", ARG_KIND_IMAGE}, {"wrap", ARG_KIND_PLAIN},
              {"filter", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 1}, 1, warp_nodes::warp},
                {{2, 2, 2, 1}, 2, warp_nodes::warp},
                {{3, 2, 2, 1}, 3, warp_nodes::warp},
                {{4, 2, 2, 1}, 4, warp_nodes::warp}},
     .image = image_fun(0, 4, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING,
     .needed_rect = warp_nodes::warp_needed_rect,
     .pass_arg = warp_nodes::warp_pass_arg},
    {.name = "warp_rel", .arg_number = 4, .weight = 6, .category = 64, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"coords", 0}, {"wrap", ARG_KIND_PLAIN}, {"filter", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 1}, 1, warp_nodes::warp_rel},
                {{2, 2, 2, 1}, 2, warp_nodes::warp_rel},
                {{3, 2, 2, 1}, 3, warp_nodes::warp_rel},
                {{4, 2, 2, 1}, 4, warp_nodes::warp_rel}},
     .image = image_fun(0, 4, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_WARPS_IMAGE,
     .needed_rect = warp_nodes::warp_rel_needed_rect,
     .pass_arg = minus_pass_arg},
    {.name = "warp_filter", .arg_number = 4, .weight = 6, .category = 64, .value = 0.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"coords", ARG_KIND_IMAGE}, {"mipmap_levels", 0}, {"wrap", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 2}, 1, warp_nodes::warp_filter},
                {{3, 2, 2, 2}, 3, warp_nodes::warp_filter},
                {{4, 2, 2, 2}, 4, warp_nodes::warp_filter}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING,
     .needed_rect = warp_nodes::chroma_warp_needed_rect,
     .pass_arg = warp_nodes::warp_pass_arg},
};

}  // namespace

const node_decls warp_node_decls{warp_node_rows};
