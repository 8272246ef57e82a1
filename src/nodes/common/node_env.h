#pragma once

// What a node family's bodies and hooks need of the engine, without host headers: the planes of
// the temporary raster, the evaluation of an argument into planes, scratch buffers and the
// render geometry. The argument evaluation and scratch buffers are the genotype engine's render
// services (genotype/render_images.h).

#include <cstddef>
#include <cstdint>

#include "convert/raster.h"
#include "genotype/genotype.h"
#include "genotype/render_context.h"
#include "genotype/render_images.h"

// A 16-bit fixed-point plane (4096 = 1.0): width x height samples, rows `stride` samples apart.
struct plane {
    int16_t *data;
    int32_t width, height;
    ptrdiff_t stride;

    int16_t *row(int32_t y) const { return data + (ptrdiff_t)y * stride; }
};

// The shape of the render's pixels, as the kernels that measure distances in both directions
// take it. The default is square pixels.
struct pixel_aspect {
    bool not_one = false;       // pixels are not square
    float y_scale_inv = 1.0f;   // a vertical distance in rows per pixel of width
    bool y_scale_large = false; // rows stand about twice as far apart as columns
};

namespace node_env {

// The render the node computes for: what its body reads of the render, handed to it through the
// node (genotype/render_context.h).
inline const render_context &context(const node *n) { return node_context(n); }
// A plane over the context's temporary raster at the given samples.
inline plane temp_plane(const render_context &c, int16_t *data)
{
    return plane{data, c.temp_width, c.temp_height, c.plane_stride};
}
// Plane c of a node's images.
inline plane node_plane(const node *n, int c) { return temp_plane(context(n), n->node_images[c]); }

// The render's 32-bit work buffer for width x height values; null for an empty size.
inline int32_t *work_buffer(int32_t width, int32_t height)
{
    return width > 0 && height > 0 ? get_float_temp_buffer(width, height) : nullptr;
}

// The pixel shape of a render.
inline pixel_aspect aspect(const render_context &c)
{
    return pixel_aspect{c.pixel_aspect_not_one != 0, c.pixel_y_scale_inv, c.pixel_y_scale_large != 0};
}

}  // namespace node_env
