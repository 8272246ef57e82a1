#pragma once

// Film grain: hashed noise tied to the frame and field, scaled by a brightness-dependent
// amplitude curve, optionally softened by a blur, added to each colour channel.

#include <cstdint>

struct render_context;

struct grain_fields {
    uint32_t A, B;   // the seeds of the frame's two fields
};

// The field seeds for frame time t (frames) and the hold mode; a 3:2 pull-down (hold 2 and
// above) swaps its two seeds when `swap_pulldown` is set.
grain_fields grain_field_seeds(double frame_time, int32_t hold, bool swap_pulldown);
// The seeds a render uses: one seed for both fields when the render computes one field (per
// field, or the second-field mode), otherwise the pair put in the frame's own field order.
grain_fields render_grain_seeds(const render_context &ctx, int32_t hold, bool swap_pulldown);

struct grain_channel {
    int16_t *planes[4];         // the image planes; grain goes into planes[c]
    int16_t *scratch;           // a plane for the noise before its blur
    int c;
    int32_t W, H;
    uint32_t seed_A, seed_B;
    int32_t R;                  // blur radius, 1/4096 pixel
    const float *curve;         // 65 amplitudes
    bool per_field, upper_field, interlaced;
};

// Adds the grain of one channel (noise, blur, add) as the grain node does; the blur follows the
// pixel shape of the context's render.
void add_channel_grain(const render_context &ctx, const grain_channel &g, bool blur_fields);
