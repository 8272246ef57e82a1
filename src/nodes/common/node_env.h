#pragma once

// What a node family's bodies and hooks need of the engine, without host headers: the planes of
// the temporary raster, the evaluation of an argument into planes, scratch buffers and the
// render geometry. The argument evaluation and scratch buffers are the genotype engine's render
// services (genotype/render_images.h).

#include <cstddef>
#include <cstdint>

#include "convert/convert_state.h"
#include "convert/raster.h"
#include "genotype/genotype.h"
#include "genotype/render_context.h"
#include "genotype/render_images.h"
#include "runtime/render_records.h"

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

// Deprecated: the forms below without a context read the per-render records; bodies read the
// context handed to them through the node (context(n)) instead.

// The temporary raster every image node's planes cover, in pixels of the current render.
inline int32_t temp_width() { return render_env.temp_width; }
inline int32_t temp_height() { return render_env.temp_height; }
// Samples of one plane of the temporary raster (0 before a render has sized it).
inline size_t plane_samples() { return render_env.short_image_size > 0 ? (size_t)render_env.short_image_size / 2 : 0; }
// Origin of the temporary raster in composition pixels.
inline int32_t temp_origin_x() { return render_env.temp_offset_x; }
inline int32_t temp_origin_y() { return render_env.temp_offset_y; }

// Samples from one row of a temporary-raster plane to the next.
inline ptrdiff_t plane_stride() { return plane_row_stride(conv.temp_raster_info); }
// A plane over the temporary raster's geometry at the given samples.
inline plane temp_plane(int16_t *data)
{
    return plane{data, render_env.temp_width, render_env.temp_height, plane_stride()};
}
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
// The current render's pixel shape.
inline pixel_aspect aspect()
{
    return pixel_aspect{render_env.pixel_aspect_not_one != 0, render_env.pixel_y_scale_inv,
                        render_env.pixel_y_scale_large != 0};
}

// The render description (render rectangle, frame, downsampling, row step).
inline const render_info &geometry() { return render_env.info; }

}  // namespace node_env
