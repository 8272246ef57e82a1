#pragma once

// Polar flare elements: a colour against distance and a brightness and radius scale against
// angle, baked into two level tables before drawing and read per pixel by footprint.

#include <cstdint>

#include "nodes/common/node_env.h"
#include "nodes/common/definition_libraries.h"

// Builds (or keeps) the element's tables for these parameters. False when the element cannot be
// drawn (a one-radius span, a zero arc): it is then skipped.
bool prepare_polar_flare(polar_flare &e, float inv_gamma, float saturation, float scale_rays_number,
                         float scale_rays_width, float rotate, float axis_angle, int32_t frame_width);

// Sizes `size` entries (rounded up to a power of two) over [min, max] with `count` repeats.
void alloc_mip_table(mip_table &t, double n, float count, float max, float min);
// The four floats at coordinate v, filtered for footprint f.
void sample_mip_table(const mip_table &t, float v, float f, float out[4]);
// A value in [-1, 1) from value-noise octaves over a periodic lattice.
float polar_fractal_noise(float v, int32_t base_freq, int32_t octaves, int32_t seed);

struct polar_draw {
    const plane *planes;
    float color[3];
    float x, y;            // the element's position
    float pivot_x, pivot_y;
    float dist_factor;     // 4 |light - pivot| / frame width
    float size_x, size_y;
    float rotate;          // degrees
    float aspect;
    int32_t y0, y1;        // the band
};

void render_polar_flare(const polar_flare &e, const polar_draw &d);
