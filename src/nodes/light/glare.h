#pragma once

// The glare node: the bright parts of an image spread by a kernel drawn from a glare type, in
// convolution mode (the whole thresholded image) or centroid mode (each bright blob as one point).

#include <cstdint>

#include "genotype/genotype.h"
#include "nodes/common/node_env.h"

namespace light_nodes {
void glare(node *n);
int glare_needed_rect(node *n);
}  // namespace light_nodes

// A bright blob reduced to a point carrying its light.
struct glare_centroid {
    float cx, cy, r, g, b;
};

// Gathers the four-connected region of pixels where any plane is above 0 that holds (x, y):
// adds each channel's value / 4096 to sums[], the weighted position to *mx and *my, and clears
// the pixels. A start pixel that does not qualify is reported and changes nothing.
void add_to_centroid(int32_t x, int32_t y, const plane planes[3], float sums[3], float *mx, float *my);

// The reach of a glare type's elements in units of size (the largest radius, ray length times
// rays_length, polar extent times rays_length); polar elements are prepared for it, at the
// context's frame width.
float glare_kernel_reach(const render_context &ctx, const struct lens_flare_def &def, float saturation, float rotate,
                         float rays_number, float rays_length, float rays_thickness);
