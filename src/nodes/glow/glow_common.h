#pragma once

// Small steps the glow, glint, gradient, emboss and paint nodes share: relative sizes to pixel
// extents, the blur of one plane on the blur family's kernels and the whole-plane passes.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "genotype/genotype.h"
#include "nodes/common/box_blur.h"
#include "nodes/common/node_env.h"

namespace glow_detail {

// The planes' size: the temporary raster's, rows packed; and the render they are of.
struct extent {
    int32_t W, H;
    size_t P;
    const render_context *ctx;
};
extent current_extent(const node *n);

// Frame width after downsampling of the render the node computes for, in whole pixels.
inline int64_t frame_width(const node *n)
{
    const int32_t w = node_env::context(n).frame_width;
    return w > 0 ? w : 1;
}

// min(v, 64.0) x F >> shift, in 1/4096 pixel (64-bit product, saturated to 32 bits), F the
// node's frame width.
int32_t relative_extent(const node *n, int32_t v, int shift, bool cap = true);

// Rounded half away from zero, saturated to 32 bits (NaN gives 0).
int32_t round_away(double v);
int32_t sat32(int64_t v);

// Blurs `src` with the iterated box blur (3 passes, field mode off) into the render's work buffer.
box_blur_output blur_to_work(const int16_t *src, int32_t rx, int32_t ry, int32_t edge_mode, bool subpixel,
                             const extent &e);
// `src` blurred into `dest` at gain / 4096, unless an abort stops the blur: an exact ratio to the
// blur's own scale, so flat images keep their value, truncated and clamped to -32767..32767.
void blur_into_plane(const int16_t *src, int16_t *dest, int32_t gain, int32_t rx, int32_t ry, int32_t edge_mode,
                     bool subpixel, const extent &e);

// In-place passes over the P samples of a plane.
void scale_plane(int16_t *p, int32_t gain, size_t samples);
// D = screen of G x g / 4096 over D, saturating at 4096 (a sample of G <= 0 leaves D alone).
void screen_planes(int16_t *D, const int16_t *G, int32_t g, size_t samples);
// D = D + (4096 - D) x G / 4096, no test and no saturation.
void screen_planes_unclamped(int16_t *D, const int16_t *G, size_t samples);

// One argument's four constant values.
inline int32_t value(const node *n, int arg, int k) { return n->arg_values[arg][k]; }

}  // namespace glow_detail
