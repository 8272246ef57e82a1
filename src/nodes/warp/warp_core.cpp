// The warp family's shared core (see warp_core.h).

#include "nodes/warp/warp_core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "genotype/eval_mipmap.h"
#include "genotype/eval_pixel_loop.h"
#include "nodes/common/node_env.h"
#include "nodes/common/reduced_resolution.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/render_records.h"
#include "runtime/saturate.h"

namespace warp_core {

// Snapshots the render geometry and the engine-wide mipmap transform, so one view can be handed to
// every worker of a fork without rereading shared state.
view current_view(const render_context &ctx)
{
    // The mipmap state is engine-wide rather than per render context; the view keeps a pointer to
    // it, so it must still be valid when the samplers run.
    const mipmap_state &m = eval_state.mip;
    view v;
    v.mip = &m;
    v.W = ctx.render_width;
    v.H = ctx.render_height;
    v.ox = ctx.temp_offset_x;
    v.oy = ctx.temp_offset_y;
    v.q = ctx.aspect_ratio_inv_fixed;
    v.x0 = m.u0_x;
    v.y0 = m.u0_y;
    v.su = m.s64_x;
    v.sv = m.s64_y;
    v.su14 = m.s16_x;
    v.sv14 = m.s16_y;
    v.wrap_x = warp_edge_flags[0] != 0;
    v.wrap_y = warp_edge_flags[1] != 0;
    // Mirroring counts only on an axis that also wraps, so a mirror switch left set without a wrap
    // switch has no effect.
    v.mirror_x = v.wrap_x && warp_edge_flags[2] != 0;
    v.mirror_y = v.wrap_y && warp_edge_flags[3] != 0;
    return v;
}

// Uses strict thresholds. For example, wx = 4096 tiles without mirroring, wx = 4097 mirrors, and
// wx = 0 or any negative value clips.
void set_wrap_flags(int32_t wx, int32_t wy)
{
    warp_edge_flags[0] = wx > 0;
    warp_edge_flags[1] = wy > 0;
    warp_edge_flags[2] = wx > 4096;
    warp_edge_flags[3] = wy > 4096;
}

namespace {

// One axis of map_coords: the folded position, or false when outside.
inline bool fold_axis(int64_t u, bool wrap, bool mirror, int64_t &out)
{
    if (wrap) {
        // Keeps the position inside one tile (65536 per source width); bit 16 marks every other
        // tile.
        int64_t f = u & 0xFFFF;
        // On odd tiles the position is reflected, so neighbouring tiles meet edge to edge. For
        // example, u = 0x18000 gives f = 0x7FFF instead of 0x8000.
        if (mirror && (u & 0x10000))
            f ^= 0xFFFF;
        out = f;
        return true;
    }
    // Clipped axes accept up to one source width beyond either edge; anything farther is reported
    // as outside.
    if (u < -65536 || u > 131072)
        return false;
    out = u;
    return true;
}

}  // namespace

// x is taken relative to the source edge and scaled to 65536 per source width. y is negated so it
// grows downwards, corrected by the inverse vertical scale, then shifted and scaled the same way.
// Both axes are folded and turned into pixel positions.
bool map_coords(const view &v, int32_t &x, int32_t &y)
{
    const int64_t u = (((int64_t)x - v.x0) * v.su) >> 12;
    // The product is computed in 64 bits before the shift, so large y values with a large q cannot
    // overflow.
    const int64_t yt = ((-(int64_t)y) * v.q) >> 12;
    const int64_t w = ((yt - v.y0) * v.sv) >> 12;
    int64_t fu, fv;
    if (!fold_axis(u, v.wrap_x, v.mirror_x, fu))
        return false;
    if (!fold_axis(w, v.wrap_y, v.mirror_y, fv))
        return false;
    // fu is in 1/65536 of the width; multiplying by W and shifting by 4 gives 1/4096 pixel.
    // Subtracting 2048 puts pixel centres on whole values. For example, fu = 32768 with W = 640
    // gives 320 pixels minus half a pixel, which is 319.5 pixels in the raster.
    x = (int32_t)(((fu * v.W) >> 4) - v.ox - 2048);
    y = (int32_t)(((fv * v.H) >> 4) - v.oy - 2048);
    return true;
}

// Reads the four neighbouring samples of cell (i, j) and blends them with 12-bit weights.
template <int N>
void sample_cell(const mipmap_state &m, int i, int j, int32_t sx, int32_t sy, int32_t *out)
{
    const int32_t xmax = m.level_width_fixed[i], ymax = m.level_height_fixed[j];
    // The clamp allows one sample of border below zero, so the cell must have a one-sample margin
    // on each side.
    sx = sx < -4096 ? -4096 : (sx > xmax ? xmax : sx);
    sy = sy < -4096 ? -4096 : (sy > ymax ? ymax : sy);
    // For example, sx = 6144 gives ix = 1 and fx = 2048, which is halfway between samples 1 and 2.
    const int32_t ix = sx >> 12, fx = sx & 4095;
    const int32_t iy = sy >> 12, fy = sy & 4095;
    // The four weights always sum to 4096, so a flat region reads back exactly.
    const int32_t w11 = (fx * fy) >> 12, w10 = fx - w11, w01 = fy - w11, w00 = 4096 - fx - fy + w11;
    const int E = m.elnum;
    const int64_t S = m.stride;
    // The +1 on the row and on the column skips the border row and column, so ix = -1 (sx = -4096)
    // still lands on stored data.
    const int16_t *p = m.row_base[j] + (int64_t)(iy + 1) * S + m.x_offset[i] + (int64_t)E * (ix + 1);
    for (int c = 0; c < N; c++)
        out[c] = (int16_t)((w00 * p[c] + w10 * p[E + c] + w01 * p[S + c] + w11 * p[S + E + c]) >> 12);
}

// Splits the level pair (lx, ly) into whole levels and fractions. It samples the corners (ix, iy)
// and (ix1, iy1), then blends within whichever triangle of the fraction square holds (fx, fy).
template <int N>
void sample_uv_levels(const mipmap_state &m, int32_t sx, int32_t sy, int32_t lx, int32_t ly, int32_t *out)
{
    // A grid with a single level on both axes has nothing to interpolate, so a plain bilinear read
    // of cell (0, 0) is enough.
    if (m.x_levels < 2 && m.y_levels < 2) {
        sample_cell<N>(m, 0, 0, sx, sy, out);
        return;
    }
    // Levels are limited to the grid's last fractional coordinate; a negative maximum is treated
    // as zero.
    lx = std::clamp(lx, 0, std::max(m.max_x_coord, 0));
    ly = std::clamp(ly, 0, std::max(m.max_y_coord, 0));
    const int ix = lx >> 12, fx = lx & 4095, iy = ly >> 12, fy = ly & 4095;
    // A grid of one level in an axis has no level below it: read the same level twice.
    const int ix1 = std::min(ix + 1, m.x_levels - 1), iy1 = std::min(iy + 1, m.y_levels - 1);
    // Shifting right by ix halves the position once per level while keeping pixel centres aligned.
    // (ax >> 1) - 1024 equals ((ax + 2048) >> 1) - 2048, the same position one level down.
    const int32_t ax = ((sx + 2048) >> ix) - 2048, bx = ix1 > ix ? (ax >> 1) - 1024 : ax;
    const int32_t ay = ((sy + 2048) >> iy) - 2048, by = iy1 > iy ? (ay >> 1) - 1024 : ay;
    int32_t s00[N], s11[N], s3[N];
    sample_cell<N>(m, ix, iy, ax, ay, s00);
    sample_cell<N>(m, ix1, iy1, bx, by, s11);
    // With fx above fy, the point lies in the triangle whose third corner is (ix1, iy). The three
    // weights 4096 - fx, fx - fy and fy sum to 4096. For example, fx = 3072 and fy = 1024 give
    // weights 1024, 2048 and 1024.
    if (fx > fy + 1) {
        sample_cell<N>(m, ix1, iy, bx, ay, s3);
        for (int c = 0; c < N; c++)
            out[c] = ((4096 - fx) * s00[c] + (fx - fy) * s3[c] + fy * s11[c]) >> 12;
    } else if (fy > fx + 1) {
        sample_cell<N>(m, ix, iy1, ax, by, s3);
        for (int c = 0; c < N; c++)
            out[c] = ((4096 - fy) * s00[c] + (fy - fx) * s3[c] + fx * s11[c]) >> 12;
    } else {
        // Near the diagonal (|fx - fy| <= 1) the third corner would get almost no weight, so only
        // s00 and s11 are blended, along fx.
        for (int c = 0; c < N; c++)
            out[c] = s00[c] + ((fx * (s11[c] - s00[c])) >> 12);
    }
}

// These explicit instantiations let other files link against the one- to four-channel samplers.
template void sample_cell<1>(const mipmap_state &, int, int, int32_t, int32_t, int32_t *);
template void sample_cell<2>(const mipmap_state &, int, int, int32_t, int32_t, int32_t *);
template void sample_cell<3>(const mipmap_state &, int, int, int32_t, int32_t, int32_t *);
template void sample_cell<4>(const mipmap_state &, int, int, int32_t, int32_t, int32_t *);
template void sample_uv_levels<1>(const mipmap_state &, int32_t, int32_t, int32_t, int32_t, int32_t *);
template void sample_uv_levels<2>(const mipmap_state &, int32_t, int32_t, int32_t, int32_t, int32_t *);
template void sample_uv_levels<3>(const mipmap_state &, int32_t, int32_t, int32_t, int32_t, int32_t *);
template void sample_uv_levels<4>(const mipmap_state &, int32_t, int32_t, int32_t, int32_t, int32_t *);

namespace {

// One coordinate to a 14-bit texture coordinate: t is the coordinate relative to the source
// edge (1/4096 normalised), s14 the 16384-per-source scale.
inline int16_t texture_coord(int64_t t, int32_t s14, bool wrap, bool mirror)
{
    // Wrapped axes keep a position within one tile at 16384 per source width, mirrored on odd
    // tiles just as in fold_axis.
    if (wrap) {
        const int64_t p = (t * s14) >> 12;
        int32_t U = (int32_t)(p & 0x3FFF);
        if (mirror && (p & 0x4000))
            U = 0x3FFF - U;
        return (int16_t)U;
    }
    // Clipped axes are computed in double and limited to the 16-bit range, so far-off coordinates
    // saturate instead of wrapping into a wrong texel.
    double U = (double)t / 4096.0 * s14;
    U = std::clamp(U, -32767.0, 32767.0);
    return (int16_t)(int32_t)U;
}

// Multiplies in float and then widens to double before truncating to 32 bits.
inline void rescale(int32_t *coords, float scale, int64_t first, int64_t count)
{
    for (int64_t k = first; k < first + count; k++)
        coords[k] = trunc_to_i32((double)((float)coords[k] * scale));
}

}  // namespace

// Each texture coordinate is computed from the coordinate as it was before rescale overwrites it.
// Callers that read coords afterwards, such as the footprint kernel, see only the rescaled values.
void coords_to_u(const view &v, int32_t *coords, int16_t *out, float scale, int64_t first, int64_t count)
{
    for (int64_t k = first; k < first + count; k++)
        out[k] = texture_coord((int64_t)coords[k] - v.x0, v.su14, v.wrap_x, v.mirror_x);
    rescale(coords, scale, first, count);
}

void coords_to_v(const view &v, int32_t *coords, int16_t *out, float scale, int64_t first, int64_t count)
{
    for (int64_t k = first; k < first + count; k++) {
        // Applies the same y flip and inverse vertical scale as map_coords, so V agrees with the
        // plain sampler.
        const int64_t yt = ((-(int64_t)coords[k]) * v.q) >> 12;
        out[k] = texture_coord(yt - v.y0, v.sv14, v.wrap_y, v.mirror_y);
    }
    rescale(coords, scale, first, count);
}

// Approximates log2 by reading the float's exponent and top mantissa bits. The result is 2048 per
// octave, with code 0 at G = 2048. For example, G = 4096 gives 2048, G = 1 gives -24576, and G <=
// 0 returns the floor value -32767.
int32_t footprint_code(int64_t G)
{
    if (G <= 0)
        return -32767;
    // Beyond 2^42 the exponent field would wrap; such steps are far past the coarsest level.
    if (G > ((int64_t)1 << 42))
        G = (int64_t)1 << 42;
    // The factor 2^21 makes G = 1 have exponent field 148. Within the clamped range the field
    // stays between 148 and 190, so E & 63 is always E - 128.
    const float f = (float)G * 2097152.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const int32_t E = (int32_t)((bits >> 23) & 0xFF), M = (int32_t)(bits & 0x7FFFFF);
    // (E - 128) * 4096 plus 12 mantissa bits gives log2 of f in 1/4096 octave. Subtracting 131072
    // (32 octaves) and halving gives log2 of G minus 11, at 2048 per octave.
    const int32_t code = ((E & 63) * 4096 + (M >> 11) - 131072) >> 1;
    return std::clamp(code, -32767, 32767);
}

// The x step of each pixel comes from its left and right neighbours plus A. The y step comes from
// the rows above and below minus B. The two steps are combined into one length and converted to a
// level code.
void coords_footprint(const int32_t *P, int16_t *F, ptrdiff_t f_stride, int w, int h, int32_t A, int32_t B,
                      bool min_mode, int first, int count)
{
    // A and B are spread over the two half-steps around a pixel, so each difference gets half of
    // them.
    const int64_t A2 = A >> 1, B2 = B >> 1;
    for (int y = first; y < first + count; y++) {
        const int32_t *row = P + (int64_t)y * w;
        // The first and last rows have one neighbour missing; the row itself stands in for it, so
        // that difference is zero.
        const int32_t *up = y > 0 ? row - w : row;
        const int32_t *down = y < h - 1 ? row + w : row;
        // At the edge rows the remaining difference is doubled, so one step counts as much as the
        // usual pair.
        const int shift = (y == 0 || y == h - 1) ? 1 : 0;
        int16_t *out = F + (ptrdiff_t)y * f_stride;
        for (int x = 0; x < w; x++) {
            int64_t gx;
            // At the left and right columns only one neighbour exists, so its difference is
            // doubled and A is added whole.
            if (w == 1)
                gx = std::llabs((int64_t)A);
            else if (x == 0)
                gx = std::llabs((int64_t)A + 2 * ((int64_t)row[1] - row[0]));
            else if (x == w - 1)
                gx = std::llabs((int64_t)A + 2 * ((int64_t)row[w - 1] - row[w - 2]));
            else {
                const int64_t d1 = std::llabs(A2 + row[x] - row[x - 1]);
                const int64_t d2 = std::llabs(A2 + row[x + 1] - row[x]);
                // Min mode takes the smaller of the two steps, doubled, so a fold or discontinuity
                // on one side does not blow up the footprint.
                gx = min_mode ? 2 * std::min(d1, d2) : d1 + d2;
            }
            const int64_t e1 = std::llabs((((int64_t)row[x] - up[x]) << shift) - B2);
            const int64_t e2 = std::llabs((((int64_t)down[x] - row[x]) << shift) - B2);
            const int64_t gy = min_mode ? 2 * std::min(e1, e2) : e1 + e2;
            // Approximates the hypotenuse as the larger step plus half the smaller. For example,
            // gx = 4 and gy = 3 give 5.
            const int64_t G = gx > gy ? gx + (gy >> 1) : (gx >> 1) + gy;
            out[x] = (int16_t)footprint_code(G);
        }
    }
}

// Every pixel reads its U, V, FX and FY before any channel is written back. Because output channel
// c lands in plane c at the same index, working in place never disturbs another pixel's inputs.
template <int N>
void set_images_from_uv_levels(const view &v, int16_t *const *planes, ptrdiff_t stride, int w, int first, int count)
{
    const mipmap_state &m = *v.mip;
    int32_t val[N];
    for (int y = first; y < first + count; y++) {
        const ptrdiff_t base = (ptrdiff_t)y * stride;
        for (int x = 0; x < w; x++) {
            const ptrdiff_t k = base + x;
            const int32_t U = planes[0][k], V = planes[1][k], FX = planes[2][k], FY = planes[3][k];
            // U is in 1/16384 of the source width; multiplying by W and shifting by 2 gives 1/4096
            // pixel, centred like map_coords.
            const int32_t sx = (int32_t)((((int64_t)U * v.W) >> 2) - 2048 - v.ox);
            const int32_t sy = (int32_t)((((int64_t)V * v.H) >> 2) - 2048 - v.oy);
            // Footprint codes up to 1 on both axes mean the top level is used without blending.
            if (FX <= 1 && FY <= 1)
                sample_bilinear<N>(m, sx, sy, val);
            else
                sample_uv_levels<N>(m, sx, sy, 2 * FX, 2 * FY, val);
            for (int c = 0; c < N; c++)
                planes[c][k] = (int16_t)val[c];
        }
    }
}

template void set_images_from_uv_levels<1>(const view &, int16_t *const *, ptrdiff_t, int, int, int);
template void set_images_from_uv_levels<2>(const view &, int16_t *const *, ptrdiff_t, int, int, int);
template void set_images_from_uv_levels<3>(const view &, int16_t *const *, ptrdiff_t, int, int, int);
template void set_images_from_uv_levels<4>(const view &, int16_t *const *, ptrdiff_t, int, int, int);

namespace {

// The line function writes its output rows itself, so the pixel loop's row store has nothing to
// do.
void no_row_store(node *, int, int, int) {}

}  // namespace

void run_own_pixel_loop(node *n, node_line_fun fn)
{
    // The destructor puts the previous evaluation function back on any exit from this scope,
    // including stack unwinding.
    struct restore {
        node *n;
        node_line_fun f;
        ~restore() { n->eval_fun = f; }
    } r{n, n->eval_fun};
    n->eval_fun = fn;
    // A live node's result is read only over the render rectangle: the loop covers just that.
    render_rect_loop_scope extent((n->node_flags & NODE_LIVE) != 0);
    eval_node_tree_pixel_loop(n, no_row_store, 1);
}

void mipmap_source_size(const render_context &ctx, int &w, int &h)
{
    const Globals *gl = current_globals();
    const raster_description &t = ctx.temp_raster;
    // The alternate rectangle is used only when the globals ask for it and both of its sides are
    // positive; otherwise the temporary raster's size is used.
    if (gl && gl->use_alt_rect && t.alt_width > 0 && t.alt_height > 0) {
        w = t.alt_width;
        h = t.alt_height;
    } else {
        w = ctx.temp_width;
        h = ctx.temp_height;
    }
}

// The order matters: the grid is allocated before the image is evaluated into its top level, and
// the wrap switches are set before the lower levels are filled.
void prepare_grid(const render_context &ctx, node *image, int levels, int32_t wx, int32_t wy)
{
    int w, h;
    mipmap_source_size(ctx, w, h);
    build_subtree_mipmap(w, h, image->elnum, levels);
    eval_node_tree_into_mipmap_toplevel(image);
    set_wrap_flags(wx, wy);
    fill_mipmap_levels();
}

arg_reader read_arg(const node *n, int k)
{
    arg_reader r;
    const node *a = n->arg_nodes[k];
    // A missing argument is read as a constant from arg_values.
    const bool cst = !a || (a->node_flags & NODE_CONSTANT_P);
    const int e = a && a->elnum > 0 ? a->elnum : 1;
    for (int c = 0; c < 4; c++) {
        const int cc = c < e ? c : e - 1;
        r.lines[c] = cst ? n->arg_values[k] + cc : n->arg_lines[k][cc];
    }
    // A mask of 0 makes at() read index 0 for every pixel, so a constant is stored once and used
    // across the whole row.
    r.mask = cst ? 0 : -1;
    return r;
}

// Always returns 0. Its work is done by widening the arguments' rectangles in place.
int warp_rule_needed_rect(node *n, int wrap_arg)
{
    node *img = n->arg_number > 0 ? n->arg_nodes[0] : nullptr;
    // The image can be read anywhere through the coordinates, so its rectangle is first made
    // unbounded.
    if (img && img->roi_rect)
        set_roi_unbounded(img->roi_rect);
    const roi_rect *own = n->roi_rect;
    for (int j = 1; j < n->arg_number; j++) {
        node *a = n->arg_nodes[j];
        if (!a || (a->node_flags & NODE_CONSTANT_P) || !a->roi_rect)
            continue;
        // An empty own rectangle adds nothing to the other arguments.
        if (own && !own->empty)
            union_roi_rect(own, a->roi_rect);
    }
    // A wrapping axis folds every read into the frame, so the image is needed only across the
    // render width or height there, limited to ROI_LIMIT.
    if (img && img->roi_rect && wrap_arg < n->arg_number) {
        const render_context &ctx = node_env::context(n);
        const int32_t *w = n->arg_values[wrap_arg];
        roi_rect *r = img->roi_rect;
        if (w[0] > 0) {
            r->left = 0;
            r->right = (int16_t)std::clamp(ctx.render_width - 1, 0, (int)ROI_LIMIT);
        }
        if (w[1] > 0) {
            r->top = 0;
            r->bottom = (int16_t)std::clamp(ctx.render_height - 1, 0, (int)ROI_LIMIT);
        }
    }
    return 0;
}

// Does nothing unless filtered_warp has set up the coordinate planes. Writes one row at offset y *
// coord_width + x.
void store_coords_line(node *root, int x, int y, int index)
{
    (void)index;
    warp_node_values &st = warp_state.nodes;
    if (!st.coord_x || !root)
        return;
    const int len = line_length.load(std::memory_order_relaxed);
    const int64_t at = (int64_t)y * st.coord_width + x;
    int32_t *xs = st.coord_x + at, *ys = st.coord_y + at;
    const bool cst = (root->node_flags & NODE_CONSTANT_P) != 0;
    // A one-channel coordinate argument supplies both x and y from its only channel.
    const int e = root->elnum > 1 ? 2 : 1;
    const int32_t *lx = cst ? &root->constant_val[0] : root->line[0];
    const int32_t *ly = cst ? &root->constant_val[e - 1] : root->line[e - 1];
    // Constant coordinates repeat the one stored value along the row.
    const int m = cst ? 0 : -1;
    const expression_var_table *t = root->var_table;
    // In relative mode each pixel's own x line and the row's y are added. The sums are saturated
    // to 32 bits so large offsets clamp instead of wrapping.
    if (eval_state.force_x_line && t && t->xy_lines[0]) {
        const int32_t *px = t->xy_lines[0];
        const int64_t py = t->y_value;
        for (int i = 0; i < len; i++) {
            xs[i] = (int32_t)std::clamp<int64_t>((int64_t)lx[i & m] + px[i], INT32_MIN, INT32_MAX);
            ys[i] = (int32_t)std::clamp<int64_t>((int64_t)ly[i & m] + py, INT32_MIN, INT32_MAX);
        }
    } else {
        for (int i = 0; i < len; i++) {
            xs[i] = lx[i & m];
            ys[i] = ly[i & m];
        }
    }
}

namespace {

// One job is copied to every worker; work_share hands each worker its own band of rows.
struct coords_job {
    view v;
    int32_t *coords;
    int16_t *out;
    ptrdiff_t stride;
    int w, h;
    float scale;
    bool y_axis;
};

void forked_coords_to_uv(const coords_job &j)
{
    int first = 0, count = 0;
    // Each worker converts only its own band of rows, so no two workers write the same row.
    work_share(j.h, &first, &count);
    for (int y = first; y < first + count; y++) {
        int32_t *c = j.coords + (int64_t)y * j.w;
        int16_t *o = j.out + (ptrdiff_t)y * j.stride;
        if (j.y_axis)
            coords_to_v(j.v, c, o, j.scale, 0, j.w);
        else
            coords_to_u(j.v, c, o, j.scale, 0, j.w);
    }
}

struct footprint_job {
    const int32_t *P;
    int16_t *F;
    ptrdiff_t stride;
    int w, h;
    int32_t A, B;
    bool min_mode;
};

void forked_coords_footprint(const footprint_job &j)
{
    int first = 0, count = 0;
    work_share(j.h, &first, &count);
    coords_footprint(j.P, j.F, j.stride, j.w, j.h, j.A, j.B, j.min_mode, first, count);
}

struct uv_job {
    view v;
    int16_t *const *planes;
    ptrdiff_t stride;
    int w, h, elnum;
};

// filtered_warp only calls this with an elnum of 1 to 4; the default case is the four-channel one.
void forked_set_images_from_uv_levels(const uv_job &j)
{
    int first = 0, count = 0;
    work_share(j.h, &first, &count);
    switch (j.elnum) {
    case 1: set_images_from_uv_levels<1>(j.v, j.planes, j.stride, j.w, first, count); break;
    case 2: set_images_from_uv_levels<2>(j.v, j.planes, j.stride, j.w, first, count); break;
    case 3: set_images_from_uv_levels<3>(j.v, j.planes, j.stride, j.w, first, count); break;
    default: set_images_from_uv_levels<4>(j.v, j.planes, j.stride, j.w, first, count); break;
    }
}

// Clears the coordinate planes' pointers however the filtered path ends.
struct coord_planes_scope {
    // Leaving the planes null keeps store_coords_line from writing into grid storage that has
    // since been reused or freed, even after an early exit.
    ~coord_planes_scope() { warp_state.nodes.coord_x = warp_state.nodes.coord_y = nullptr; }
};

}  // namespace

// Splits the kernel's rows across the fork's workers.
void run_footprint(const int32_t *P, int16_t *F, ptrdiff_t stride, int w, int h, int32_t A, int32_t B, bool min_mode)
{
    Q_fork_with(forked_coords_footprint, footprint_job{P, F, stride, w, h, A, B, min_mode});
}

// The coordinate planes borrow the start of the grid storage. The steps are: store the
// coordinates; turn them into U, V and two footprints in the node's four planes; only then
// evaluate the image into the grid, fill its levels and sample.
void filtered_warp(node *n, bool min_mode)
{
    node *image = n->arg_nodes[0], *coords = n->arg_nodes[1];
    const render_context &ctx = node_env::context(n);
    const int w = ctx.temp_width, h = ctx.temp_height;
    // An empty temporary raster leaves the node's planes untouched.
    if (w < 1 || h < 1)
        return;
    int mw, mh;
    mipmap_source_size(ctx, mw, mh);
    build_subtree_mipmap(mw, mh, image->elnum, 1);
    mipmap_state &m = eval_state.mip;
    // The coordinate planes live at the start of the grid storage, which is at least 8 bytes per
    // pixel of the temporary raster.
    const size_t need = (size_t)w * (size_t)h * 8;
    // Two 32-bit planes need 8 bytes per pixel. A smaller grid ends the render with a usage abort.
    if (!m.buffer || m.capacity < need) {
        report_message(MSG_ERROR, "warp: the level grid is smaller than the coordinate planes.");
        raise_abort(ABORT_USAGE);
    }
    coord_planes_scope guard;
    warp_state.nodes.coord_x = reinterpret_cast<int32_t *>(m.buffer);
    warp_state.nodes.coord_y = warp_state.nodes.coord_x + (size_t)w * h;
    warp_state.nodes.coord_width = w;
    // The coordinate argument is evaluated row by row into the two planes; store_coords_line adds
    // each pixel's position when relative mode is on.
    eval_node_tree_pixel_loop(coords, store_coords_line, 0);
    // The wrap switches must be set before current_view reads them, because U and V are folded
    // with them.
    set_wrap_flags(n->arg_values[2][0], n->arg_values[2][1]);
    const ptrdiff_t stride = ctx.plane_stride;
    const view v = current_view(ctx);
    // Rescaling by a quarter of the frame width puts the coordinates in the units the footprint
    // kernel steps over.
    const float W4 = (float)v.W * 0.25f;
    // A zero vertical pixel scale is treated as 1.
    const float r = ctx.pixel_y_scale != 0.0f ? ctx.pixel_y_scale : 1.0f;
    Q_fork_with(forked_coords_to_uv, coords_job{v, warp_state.nodes.coord_x, n->node_images[0], stride, w, h, W4, false});
    // The negative y scale matches the downward flip of map_coords, so y steps keep their sign
    // relation to x.
    Q_fork_with(forked_coords_to_uv, coords_job{v, warp_state.nodes.coord_y, n->node_images[1], stride, w, h, -W4 / r, true});
    // Min mode applies only to the x footprint; the y footprint always sums its two steps.
    run_footprint(warp_state.nodes.coord_x, n->node_images[2], stride, w, h, 0, 0, min_mode);
    run_footprint(warp_state.nodes.coord_y, n->node_images[3], stride, w, h, 0, 0, false);
    // Clearing the pointers here, before the image is evaluated into the grid, stops
    // store_coords_line from writing over it.
    warp_state.nodes.coord_x = warp_state.nodes.coord_y = nullptr;
    eval_node_tree_into_mipmap_toplevel(image);
    fill_mipmap_levels();
    // The check runs after the grid is filled, so an unsupported channel count still leaves a
    // built grid but no sampled output.
    if (n->elnum < 1 || n->elnum > 4) {
        report_message(MSG_WARNING, "forked_set_images_from_uv_levels: unsupported elnum %d \n", (int)n->elnum);
        return;
    }
    // A fresh view is taken after the levels are filled, rather than reusing v from before.
    Q_fork_with(forked_set_images_from_uv_levels, uv_job{current_view(ctx), n->node_images, stride, w, h, n->elnum});
}

// Registers compute_sampler_coord_transform with the mipmap builder.
void install_hooks() { install_sampler_coord_transform(compute_sampler_coord_transform); }

}  // namespace warp_core
