#pragma once

// Drawing a lens-flare or glare type's elements (spots, rings, hexagons, soft discs and rays)
// additively into three 16-bit planes (4096 = 1.0), each worker over its own band of rows.

#include <cstdint>

#include "nodes/common/node_env.h"
#include "nodes/common/definition_libraries.h"

struct flare_draw {
    plane planes[3];
    const lens_flare_def *def = nullptr;
    float hotspot_color[3] = {1, 1, 1};
    float other_color[3] = {1, 1, 1};
    float rays_color[3] = {1, 1, 1};
    float cx = 0, cy = 0;   // the light, raster pixels
    float px = 0, py = 0;   // the pivot
    float inv_gamma = 1, saturation = 1;
    float size_x = 1, size_y = 1;
    float rotate = 0;       // degrees
    float scale_rays_number = 1, scale_rays_width = 1, scale_rays_length = 1, scale_other_width = 1;
    float aspect = 1;       // pixel aspect ratio
};

// Draws every element of the definition and caps the samples at 4096, for the render of the
// context (its frame width scales the polar elements); forks over row bands.
void render_flare_elements(const render_context &ctx, const flare_draw &d);
// The same over rows [y0, y1) only, on the calling thread: what each worker runs.
void render_flare_band(const render_context &ctx, const flare_draw &d, int32_t y0, int32_t y1);

// The pixels all ray sets of one definition may touch together, in planes' areas: the ray that
// would go past it and every ray after it are left out.
constexpr double FLARE_RAY_COVER_FRAMES = 64;
// Columns or rows walked and pixels drawn by rays since the process started, for tests to
// count the rays' work.
uint64_t flare_ray_steps_total();

// Helpers with fixed results.
int32_t table_sqrt_4096(int64_t v);
void saturate_rgb_fixed(int32_t r, int32_t g, int32_t b, int32_t s, int32_t *ro, int32_t *go, int32_t *bo);
void saturate_rgb_float(const float *in, float *out, float s);
// The rays' generator: s <- (s * 4096 + 150889) mod 714025 in 32 bits; yields s / 714025.
struct flare_rng {
    uint32_t s;
    double next()
    {
        s = (s * 4096u + 150889u) % 714025u;
        return s / 714025.0;
    }
};
