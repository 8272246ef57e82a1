#pragma once

// The render values that a few pixel operators read (frame size, downsampling, pixel aspect,
// frame aspect). They belong to the host interface's per-render record and are only read here,
// while no render set-up runs.

#include <cstdint>

#include "runtime/render_records.h"

namespace pixel_env {

// Frame size of the current render in pixels (after downsampling).
inline int32_t frame_width() { return render_env.frame_width; }
inline int32_t frame_height() { return render_env.frame_height; }
// Horizontal and vertical downsample factors: the pixel scales of the render description.
inline double pixel_scale_x() { return render_env.info.downsample_x; }
inline double pixel_scale_y() { return render_env.info.downsample_y; }
// The horizontal downsample factor and the layer width in full-resolution pixels.
inline double pixscale() { return render_env.info.pixscale; }
inline int32_t layer_width() { return render_env.info.frame_width; }
// Resolution divisor of the render.
inline int32_t res() { return render_env.info.res; }
// Pixel aspect ratio (the y scale), and rha(4096 * ratio) and rha(4096 / ratio).
inline double pixel_aspect() { return render_env.pixel_aspect_ratio; }
inline int32_t pixel_aspect_fixed() { return render_env.pixel_y_scale_fixed; }
inline int32_t pixel_aspect_inv_fixed() { return render_env.pixel_y_scale_inv_fixed; }
// The frame aspect value: the normalised frame's vertical half extent (4096 = 1.0), the value
// that get_aspect_ratio gives definitions.
inline int32_t frame_aspect_value() { return render_env.aspect_ratio_fixed; }

}  // namespace pixel_env
