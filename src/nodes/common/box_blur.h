#pragma once

// The engine's general blur: one to three running-sum box passes per direction, so the cost
// does not depend on the radius. Radii are in 1/4096 pixel; a fractional radius blends the
// floor-radius boxes with the ceiling-radius ones. The result stays in a 32-bit work buffer the
// caller hands in, scaled by the output scale / 4096; callers convert it back to 16 bits
// themselves. Vertical radii are in pixels of width: the pixel aspect turns them into rows.

#include <cstdint>

#include "nodes/common/blur_state.h"
#include "nodes/common/node_env.h"

enum { BOX_MAX_PASSES = 3 };

// Parameters of the box-pass jobs, rewritten between the horizontal and the vertical fork.
struct box_blur_params {
    const int16_t *image;
    int32_t *work;                  // width x height values, rows packed
    int32_t width, height;
    int64_t pixel_count;
    int32_t edge_mode;              // 1 mirrors the line at its ends; otherwise zero beyond them
    int32_t passes;                 // 1..3
    int32_t fractional;
    float fraction;
    int32_t floor_radii[BOX_MAX_PASSES];
    int32_t ceil_radii[BOX_MAX_PASSES];
    int32_t shifts[BOX_MAX_PASSES];
    float mix[BOX_MAX_PASSES];
    int64_t line_values;            // values of one scratch line
    int32_t fields;                 // columns blur the even and the odd rows apart
    int32_t has_passes;             // the rows job blurs (else it only widens)
    int64_t bound;                  // no work value's magnitude exceeds it (the columns job)
    int16_t *out16;                 // set: the columns job writes here at out_num / out_den
    int64_t out_num, out_den;
    blur_scratch scratch;           // the workers' lines and bound slots
};

// Where a blur's result is: the work buffer (null when the vertical passes wrote a plane
// instead) holding the image times scale / 4096.
struct box_blur_output {
    int32_t *work;
    int32_t scale;
};

// One direction's pass radii, shifts and mix factors from radius R (1/4096 pixel), the cap of
// that direction and the running scale (updated). Exposed for tests.
void split_box_radius(box_blur_params &p, int32_t radius, int32_t cap, int32_t *running_scale);

// Blurs `image` (width x height, rows packed) into `work` (width x height values). Passes above 3
// count as 3; 0 or below blur nothing. `fields` blurs even and odd rows as two images vertically.
// Nothing to blur (no image, an empty raster) gives a null work buffer and scale 0.
box_blur_output iterated_box_blur(const int16_t *image, int32_t *work, int32_t horizontal_radius,
                                  int32_t vertical_radius, int32_t edge_mode, int32_t passes, int32_t fractional,
                                  int32_t fields, int32_t width, int32_t height, const pixel_aspect &aspect);

// Blurs a 16-bit plane in place at gain / 4096 (mirrored or zero edges as edge_mode says): the
// iterated box blur of it converted back as scale_ints_to_shorts does with the ratio gain / scale,
// the vertical passes writing the plane directly. `work` is the blur's 32-bit work buffer.
void iterated_box_blur_to_plane(int16_t *plane, int32_t *work, int32_t gain, int32_t horizontal_radius,
                                int32_t vertical_radius, int32_t edge_mode, int32_t passes, int32_t fractional,
                                int32_t width, int32_t height, const pixel_aspect &aspect);
// The same blur of `source` written to `plane` (the two may be one): what copying the source to
// the plane and blurring it in place gives, without the copy.
void iterated_box_blur_plane_to_plane(const int16_t *source, int16_t *plane, int32_t *work, int32_t gain,
                                      int32_t horizontal_radius, int32_t vertical_radius, int32_t edge_mode,
                                      int32_t passes, int32_t fractional, int32_t width, int32_t height,
                                      const pixel_aspect &aspect);

// Box sum of radius r >= 1 over n > 2r values (edge mode 1 mirrors, others read 0 beyond the
// ends); `out` must not alias `in`.
void box_sum_line(const int32_t *in, int32_t *out, int64_t n, int32_t r, int32_t edge_mode);
// Every pass of one direction over a line of n values; returns the line holding the result
// (`line` or `other`). `ceil_line` serves the fractional blend.
int32_t *run_box_passes(int32_t *line, int32_t *other, int32_t *ceil_line, int64_t n, const box_blur_params &p);

// Fork jobs: the rows job widens the image into the work buffer and runs the horizontal passes,
// recording a bound on its results; the columns job runs the vertical passes (by fields when
// `fields` is set).
void forked_box_blur_rows(const box_blur_params &p);
void forked_box_blur_columns(const box_blur_params &p);
