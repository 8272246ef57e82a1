#pragma once

// The render values that a few pixel operators read (frame size, downsampling, pixel aspect,
// frame aspect), from the context of the render the node computes for.

#include <cstdint>

#include "nodes/common/node_env.h"

namespace pixel_env {

// Frame size of the current render in pixels (after downsampling).
inline int32_t frame_width(const node *n) { return node_env::context(n).frame_width; }
inline int32_t frame_height(const node *n) { return node_env::context(n).frame_height; }
// Horizontal and vertical downsample factors: the pixel scales of the render description.
inline double pixel_scale_x(const node *n) { return node_env::context(n).info.downsample_x; }
inline double pixel_scale_y(const node *n) { return node_env::context(n).info.downsample_y; }
// The horizontal downsample factor and the layer width in full-resolution pixels.
inline double pixscale(const node *n) { return node_env::context(n).info.pixscale; }
inline int32_t layer_width(const node *n) { return node_env::context(n).info.frame_width; }
// Resolution divisor of the render.
inline int32_t res(const node *n) { return node_env::context(n).info.res; }
// Pixel aspect ratio (the y scale), and rha(4096 * ratio) and rha(4096 / ratio).
inline double pixel_aspect(const node *n) { return node_env::context(n).pixel_aspect_ratio; }
inline int32_t pixel_aspect_fixed(const node *n) { return node_env::context(n).pixel_y_scale_fixed; }
inline int32_t pixel_aspect_inv_fixed(const node *n) { return node_env::context(n).pixel_y_scale_inv_fixed; }
// The frame aspect value: the normalised frame's vertical half extent (4096 = 1.0), the value
// that get_aspect_ratio gives definitions.
inline int32_t frame_aspect_value(const node *n) { return node_env::context(n).aspect_ratio_fixed; }

}  // namespace pixel_env
