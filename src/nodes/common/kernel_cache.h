#pragma once

// The engine's one cached kernel (an fft_info record): its frame set-up from the render, the
// reuse test by text key and output size, and the two kernel transforms: float planes (the
// directional blurs, depth-layer holes, rack defocus) and 16-bit planes (convolve, glare).
// Every user calls get_kernel_cache, sets the frame, asks kernel_cache_differs with its key and
// transforms only on a 1; then it convolves each plane with fft_convolve_driver.

#include <cstdint>

#include "genotype/render_context.h"
#include "nodes/common/fft_info.h"
#include "runtime/checked_buffer.h"

fft_info *get_kernel_cache();
// Frame members from the render: planes of the temporary raster, the output rectangle the render
// rectangle relative to the raster's origin.
void set_kernel_cache_frame(fft_info *f, const render_context &ctx);
// The whole plane of w x h as the frame (nodes evaluated outside the render's marking).
void set_kernel_cache_whole_plane(fft_info *f, int32_t w, int32_t h);
// 0 when the record holds a transformed kernel for that key and the current output size.
int kernel_cache_differs(const fft_info *f, const char *key);

// Divisor modes: 0 none (1.0), 1 width x height, 2 the largest colour-plane sum, 3 the
// luminance-weighted sum (0.3, 0.5, 0.2), 4 each plane its own sum, 5 the largest count of
// non-zero values.

// Takes ownership of the n float planes (w x h each, allocated with malloc) and makes them the
// cached kernel, centred at (cx, cy).
void transform_dir_blur_kernel(fft_info *f, float **planes, int32_t w, int32_t h, int n, int32_t cx, int32_t cy,
                               int divisor_mode, int edge_x, int edge_y, const char *key);
// The same from owning buffers: the first n are handed over (and left empty).
void transform_dir_blur_kernel(fft_info *f, checked_buffer<float> *planes, int32_t w, int32_t h, int n, int32_t cx,
                               int32_t cy, int divisor_mode, int edge_x, int edge_y, const char *key);

// The 16-bit twin: the rectangle (x, y, width, height) of n planes of plane_width x
// plane_height samples (4096 = 1.0), centred at (cx, cy), trimmed to its non-zero area.
// `center_of_mass` is stored only (the callers centre the kernel themselves). `compact` sizes
// the whole-plane transform by the source's zero surround (fft_info::compact; edge mode 0 only).
void transform_kernel(fft_info *f, int16_t *const *planes, int32_t plane_width, int32_t plane_height, int n,
                      int32_t x, int32_t y, int32_t width, int32_t height, int32_t cx, int32_t cy, int divisor_mode,
                      int center_of_mass, int edge_x, int edge_y, const char *key, bool compact = false);

// Keeps the cached kernel aside while its user evaluates further arguments between building the
// kernel and convolving with it: whatever runs meanwhile (a host call served in the middle of the
// render, another FFT node) gets a cache record of its own, and when the hold ends the kept
// kernel goes back into the cache (what was made meanwhile is freed). Nothing is copied.
class kernel_cache_hold {
public:
    explicit kernel_cache_hold(fft_info *f);
    ~kernel_cache_hold();
    kernel_cache_hold(const kernel_cache_hold &) = delete;
    kernel_cache_hold &operator=(const kernel_cache_hold &) = delete;

private:
    fft_info *held_;
};

// The cost count of direct summation for float kernels: non-zero taps that are not 1, plus the
// starts and ends of runs of ones, stopping at 65.
int kernel_cost_count(const float *const *planes, int n, int32_t w, int32_t h);
