#pragma once

// Convolution of every channel of an image with the cached kernel, through a light-like scale:
// gamma and headroom in, highlights lifted, convolved, inverse gamma and a per-channel scale out.
// Also the convolve node's kernel builder, which z_convolve shares.

#include <cstdint>

#include "nodes/common/fft_info.h"

struct render_context;

struct convolve_params {
    int32_t kernel_min_x, kernel_min_y, kernel_max_x, kernel_max_y;
    float kernel_center_x, kernel_center_y;
    float kernel_scale_x, kernel_scale_y;
    float gamma;                 // 1 switches the gamma processing off
    float boost;                 // 0 or less switches the highlight boost off
    float highlight_threshold;   // units of 1.0 before the gamma
    float dest_scale[4];
    int32_t kernel_color;
    int32_t autocenter;
    int32_t edge_x_mode, edge_y_mode;
    int32_t autoscale;           // divisor mode 1..5
    struct fft_info *fft_info;
};

// Planes of the render's temporary raster. Source planes are changed in place (gamma, boost): they
// must be the caller's working planes.
void convolve_images(const render_context &ctx, int16_t *const *sources, int16_t *const *dests, int n_sources,
                     int n_dests, convolve_params *p);
// Lifts samples above the threshold R (after the gamma), spread by the headroom G.
void boost_highlights(const render_context &ctx, int16_t *const *planes, int count, float boost, float R, float G);

// Builds the kernel from the kernel planes (resampled into the scratch planes) and transforms it
// into the kernel cache; sets p->fft_info.
void build_convolve_kernel(const render_context &ctx, int16_t *const *kernel_planes, int16_t *const *scratch, int n,
                           convolve_params *p, bool frame);
// Resamples the kernel planes (source w x h) into the scratch planes: scratch (u, v) samples the
// source at ((u - ox) / sx, (v - oy) / sy).
void fill_kernel_buffer(int16_t *const *kernel_planes, int16_t *const *scratch, int n, int32_t sw, int32_t sh,
                        int32_t s_stride, int32_t dw, int32_t dh, int32_t d_stride, float sx, float sy, float ox,
                        float oy);
