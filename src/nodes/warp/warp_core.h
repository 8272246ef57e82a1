#pragma once

// The warp family's shared core: mapping engine coordinates onto the level grid (the genotype
// engine's mipmap) with each axis clipped, tiled or mirrored, bilinear samples of one cell, the
// triangle interpolation between levels, the coordinate and footprint kernels of the filtered
// warps, and the frame every warp node's own pixel loop runs in.
//
// Kernels take their band and parameters explicitly and know nothing of threads; the forked
// wrappers hand each worker its band.

#include <cstddef>
#include <cstdint>

#include "genotype/defuns.h"
#include "genotype/eval_state.h"
#include "genotype/genotype.h"
#include "genotype/render_context.h"
#include "nodes/common/warp_state.h"

namespace warp_core {

// Everything the samplers read, copied once per row or fork: the frame geometry of the render the
// node computes for, and the engine-wide mipmap coordinate transform and warp edge switches.
struct view {
    const mipmap_state *mip;
    int32_t W, H;         // display frame, render pixels
    int32_t ox, oy;       // temporary raster origin, 1/4096 pixel
    int32_t q;            // inverse vertical scale, 4096 = 1.0
    int32_t x0, y0;       // source edges, normalised 1/4096
    int32_t su, sv;       // 65536 per source width / height
    int32_t su14, sv14;   // 16384 per source width / height
    bool wrap_x, wrap_y, mirror_x, mirror_y;
};
view current_view(const render_context &ctx);

// The wrap switches from a node's two `wrap` values (x first): above 0 wraps (tiles), above
// 4096 mirrors.
void set_wrap_flags(int32_t wx, int32_t wy);

// Engine coordinates to a sample position on the top level (1/4096 pixel, centres on whole
// pixels). False when the position lies outside (x, y unchanged). Products are 64-bit, so far-off
// coordinates stay outside instead of wrapping back in.
bool map_coords(const view &v, int32_t &x, int32_t &y);

// N-channel bilinear sample of cell (i, j) at a sample position of that cell.
template <int N>
void sample_cell(const mipmap_state &m, int i, int j, int32_t sx, int32_t sy, int32_t *out);
// Cell (0, 0): the plain bilinear sampler.
template <int N>
inline void sample_bilinear(const mipmap_state &m, int32_t sx, int32_t sy, int32_t *out)
{
    sample_cell<N>(m, 0, 0, sx, sy, out);
}
// Between levels: x level lx and y level ly in 12-bit fixed point (4096 = one level).
template <int N>
void sample_uv_levels(const mipmap_state &m, int32_t sx, int32_t sy, int32_t lx, int32_t ly, int32_t *out);

// One pixel of a level-reading line function: outside -> 0; levels both <= 1 -> the bilinear
// sample; else between levels 2 lx and 2 ly.
template <int N>
inline void sample_at(const view &v, int32_t x, int32_t y, int64_t lx, int64_t ly, int32_t *out)
{
    if (!map_coords(v, x, y)) {
        for (int c = 0; c < N; c++)
            out[c] = 0;
        return;
    }
    if (lx <= 1 && ly <= 1) {
        sample_bilinear<N>(*v.mip, x, y, out);
        return;
    }
    // The levels come from the definition: doubled without wrapping, the sampler limits them.
    auto twice = [](int64_t l) { return (int32_t)(l > INT32_MAX / 2 ? INT32_MAX : (l < INT32_MIN / 2 ? INT32_MIN : 2 * l)); };
    sample_uv_levels<N>(*v.mip, x, y, twice(lx), twice(ly), out);
}

// ---- kernels of the filtered warps (bands of rows or pixels) ----

// Coordinates to 14-bit texture coordinates (U or V) into `out`, then the coordinates rescaled
// in place by `scale` (truncating). Pixels [first, first + count) of packed planes.
void coords_to_u(const view &v, int32_t *coords, int16_t *out, float scale, int64_t first, int64_t count);
void coords_to_v(const view &v, int32_t *coords, int16_t *out, float scale, int64_t first, int64_t count);

// The footprint of a rescaled coordinate plane P (w x h, packed) as a log2 code, 2048 per octave,
// into rows [first, first + count) of F (rows `f_stride` apart).
void coords_footprint(const int32_t *P, int16_t *F, ptrdiff_t f_stride, int w, int h, int32_t A, int32_t B,
                      bool min_mode, int first, int count);
// The log2 code of a step length G (0 -> -32767).
int32_t footprint_code(int64_t G);

// The uv-level pass: planes 0..3 hold U, V, FX, FY and receive the N result channels. Rows
// [first, first + count) of a w-wide raster, planes `stride` apart.
template <int N>
void set_images_from_uv_levels(const view &v, int16_t *const *planes, ptrdiff_t stride, int w, int first, int count);

// ---- the node frame ----

// Runs the node's own pixel loop with `fn` as its evaluation function (own output on), over the
// render rectangle for a live node and the whole temporary raster otherwise; the previous
// function and row range come back on every exit.
void run_own_pixel_loop(node *n, node_line_fun fn);

// Relative-coordinates mode of the pixel loop, on for the scope's life.
struct relative_mode_scope {
    int32_t saved;
    explicit relative_mode_scope(bool on) : saved(eval_state.force_x_line) { eval_state.force_x_line = on ? 1 : 0; }
    ~relative_mode_scope() { eval_state.force_x_line = saved; }
    relative_mode_scope(const relative_mode_scope &) = delete;
    relative_mode_scope &operator=(const relative_mode_scope &) = delete;
};

// Width and height of the source the mipmap is built over (the render's temporary raster, or its
// alternate rectangle when the warps are cropped to it).
void mipmap_source_size(const render_context &ctx, int &w, int &h);
// Builds the grid for `image` (elnum of the image) over the render's source, evaluates it into
// the top level, sets the wrap switches and fills the levels.
void prepare_grid(const render_context &ctx, node *image, int levels, int32_t wx, int32_t wy);

// An argument as the line functions read it: per pixel, or one value when constant.
struct arg_reader {
    const int32_t *lines[4];
    int mask;   // 0 for a constant
    int32_t at(int c, int i) const { return lines[c][i & mask]; }
};
arg_reader read_arg(const node *n, int k);

// The output position of the current row in plane c.
inline int16_t *out_row(const node *n, int c) { return n->node_images[c] + n->row_offset; }

// Saturating store of a 32-bit value into a 16-bit sample (the low 16 bits where a caller keeps
// them is its own choice).
inline int16_t low16(int32_t v) { return (int16_t)(uint16_t)(uint32_t)v; }

// The warp rule of needed rectangles: the image unbounded (narrowed to the frame along an axis
// that wraps, by argument `wrap_arg`), every other non-constant argument gets the node's own.
int warp_rule_needed_rect(node *n, int wrap_arg);

// Row callback: the coordinate argument's two lines into the coordinate planes (plus each pixel's
// own position in relative mode).
void store_coords_line(node *root, int x, int y, int index);

// Forks the footprint kernel over the rows of a packed w x h plane P into F.
void run_footprint(const int32_t *P, int16_t *F, ptrdiff_t stride, int w, int h, int32_t A, int32_t B, bool min_mode);

// The filtered path shared by warp and warp_rel: coordinates, texture coordinates, footprints,
// the grid and the uv-level pass into the node's four planes.
void filtered_warp(node *n, bool min_mode);

// Installs the sampler-transform step in the genotype engine (once, at start-up).
void install_hooks();

}  // namespace warp_core
