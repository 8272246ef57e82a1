#pragma once

// The lens-flare nodes: a library type drawn at a light along the axis from a pivot.

#include "genotype/genotype.h"
#include "nodes/common/node_env.h"

struct lens_flare_colors {
    float hotspot[3], other[3], rays[3];
};

// Draws lens-flare type `type` into the three planes, for the render of the context. Points are
// frame points (y upward) unless hotspot_in_raster; with sample_mask the planes hold an image
// whose colour at the light multiplies the colours.
void draw_lens_flare_type(const render_context &ctx, const plane planes[3], int type, float hx, float hy, float px,
                          float py, float gamma, float saturation, float scale_x, float scale_y, float rotate,
                          const lens_flare_colors &colors, float scale_rays_number, float scale_rays_width,
                          float scale_rays_length, float scale_other_width, int hotspot_in_raster, int sample_mask);

// A frame point (y upward) of the context's render as a point of its temporary raster.
void frame_point_to_raster(const render_context &ctx, float *x, float *y);

// The bilinear sample of a plane at raster (x, y), neighbours clamped into the plane.
float bilinear_sample(const plane &p, float x, float y);

namespace light_nodes {
void lens_flare(node *n);
void lens_flare_mask(node *n);
void lens_flare_auto(node *n);
void lens_flare_auto_mask(node *n);
}  // namespace light_nodes
