#pragma once

// Draws one stamp of a collection, picked, sized, placed, wobbled and coloured from a 32-bit
// random state, into the caller's band of rows. The draws consumed per call are fixed, so a
// preparation pass on the calling thread and every worker see the same stamps.

#include <cstdint>

#include "nodes/film/stamps.h"

struct stamp_target {
    int16_t *planes[4];
    int e;            // 3 or 4
    int32_t W;        // width and row stride of every plane
    int32_t r0, r1;   // the band of rows [r0, r1)
};

struct stamp_style {
    float unit_x, unit_y;   // output pixels per stamp pixel at size 1
    float vary_color, vary_brightness;
    float opacity, vary_opacity;
    const int32_t *color1, *color2;   // three values each, 4096 = 1.0
    float scale, vary_scale;
    bool use_stamp_scale;
    float noise_amp, noise_freq;
};

// Frame facts a draw reads: the frame time, the per-field flag and the frame size
// (render width and height times pixscale / res).
struct stamp_frame {
    double frame_time;
    bool per_field;
    double frame_width, frame_height;
};

// used: MAX_STAMPS + 1 bytes, zeroed by the caller at the start of a pass. prepare loads the
// pixels of the picked JPEG stamp (calling thread only) and draws nothing; there `work`, when
// given, receives the samples the draw would visit over the whole target (its rows within the
// target times its columns there and the level's width), so callers can hold a frame's stamps
// to a budget.
uint32_t draw_stamp(stamp_collection &c, uint32_t state, const stamp_style &st, const stamp_frame &fr,
                    uint8_t *used, const stamp_target &t, bool prepare, double *work = nullptr);

// The pyramid level for a reduction of sx x sy (sx, sy become output pixels per level sample).
const stamp_level &pick_stamp_level(const stamp &d, float &sx, float &sy, bool per_field, uint32_t *li = nullptr,
                                    uint32_t *lj = nullptr);

// Blends one level, as coverage, towards the colour into the target's rows.
void blend_stamp_level(const int16_t *level, int32_t lw, int32_t lh, int32_t level_stride, const stamp_target &t,
                       float sx, float sy, float x, float y, bool flip_x, bool flip_y, const float colour[4],
                       float opacity);
