#pragma once

// The lens defocus engine: the iris (a polygon or curved polygon with an optional ring contour,
// noise and bokeh weighting) drawn into float kernels, handed to the kernel cache and convolved
// with every plane through a gamma-linear working range, with highlight boost and output gain.

#include <cstdint>
#include <string>

#include "runtime/checked_buffer.h"

struct render_context;

struct iris_params {
    float radius_x[4], radius_y[4];
    float ring_radius_x[4], ring_radius_y[4];
    int32_t sides;
    float pointiness;
    float rotate;            // degrees
    float gamma;
    float boost, threshold;
    float scale[4];
    float bokeh;
    float noise_freq_x, noise_freq_y;
    float noise_amp;
    float noise_seed;
    int32_t edge_x, edge_y;
    int32_t show_shape;
    int32_t use_render_frame;
};

// The iris kernels of one drawing: C float planes of W x H, centre (W >> 1, H >> 1).
struct iris_kernels {
    checked_buffer<float> planes[4];
    int32_t count, width, height;
};

// Defocuses E planes of the render's temporary raster: source i (which may be changed in place)
// into dest i; a source may be its destination. The radii may be rewritten by the area limit.
void rack_defocus_core(const render_context &ctx, int16_t *const *sources, int16_t *const *dests, int E,
                       iris_params *p);
// Draws the iris kernels for the render's raster and pixel shape; false when an abort stopped
// the drawing.
bool draw_iris_kernel(const render_context &ctx, const iris_params &p, int E, iris_kernels *k);
void free_iris_kernels(iris_kernels *k);
// The iris itself into the destination planes, centred on the image.
void make_iris_kernel_image(const render_context &ctx, const iris_params &p, int E, int16_t *const *dests);
// The cache key of the kernels.
std::string rack_defocus_key(const render_context &ctx, const iris_params &p, int E);
// Fills a plane of the image size with a constant.
void set_image_const(const render_context &ctx, int16_t *plane, int16_t value);
