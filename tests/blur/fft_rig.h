#pragma once

// Planes, kernels and a naive double-precision convolution for the FFT family's tests, and the
// switch that runs the worker pool with a chosen number of slots.

#include <cstdint>
#include <random>
#include <vector>

#include "nodes/common/fft_info.h"

namespace fft_rig {

// Runs the pool with n slots from now on (multiprocessing on).
void use_workers(int n);

std::vector<int16_t> random_plane(int w, int h, unsigned seed, int lo = 0, int hi = 4095);
std::vector<float> random_kernel(int w, int h, unsigned seed);

// out(x, y) = sum k(i, j) * src(x + cx - i, y + cy - j) * g / divisor over the output rectangle
// (destination of the source's size, untouched outside it), samples trunc(v * 4096) clamped.
std::vector<int16_t> naive_convolve(const std::vector<int16_t> &src, int w, int h, const std::vector<float> &kernel,
                                    int kw, int kh, int cx, int cy, double g, double divisor, int edge_x, int edge_y,
                                    int out_x, int out_y, int out_w, int out_h, const std::vector<int16_t> &background);

// Largest absolute difference between two planes.
int max_difference(const std::vector<int16_t> &a, const std::vector<int16_t> &b);

// Makes the kernel cache hold the float kernel for a frame of w x h with the given output
// rectangle; returns the cache.
fft_info *cache_kernel(const std::vector<float> &kernel, int kw, int kh, int cx, int cy, int divisor_mode,
                       int edge_x, int edge_y, int w, int h, int out_x, int out_y, int out_w, int out_h,
                       const char *key = nullptr);

}  // namespace fft_rig
