#pragma once

// The nodes built on FFT convolution: convolve, dir_blur and masked_dir_blur, with their
// needed-rectangle and pass-through hooks, and the directional kernel drawing.

#include <cstdint>
#include <string>

#include "runtime/checked_buffer.h"

struct node;
struct render_context;
struct roi_rect;

namespace fft_nodes {

void convolve(node *n);
int convolve_needed_rect(node *n);

void dir_blur(node *n);
void masked_dir_blur(node *n);
int dir_blur_needed_rect(node *n);
int masked_dir_blur_needed_rect(node *n);
int32_t dir_blur_pass_arg(node *n);
int32_t masked_dir_blur_pass_arg(node *n);

// Draws the n kernel planes (w x h each) of line lengths r and offsets s (clamped in place) at
// angle theta with bias b and filter f; the size limit and the pixel shape are the render's.
void make_dir_blur_kernel(const render_context &ctx, checked_buffer<float> *planes, int32_t *w, int32_t *h,
                          const float *r, float *s, float theta, float b, int f, int n);
// One antialiased segment, weights replacing the cleared plane's values (shape: 0 box,
// 2 linear, 3 smooth).
void draw_kernel_line(float *plane, int32_t width, int32_t height, float x0, float y0, float x1, float y1, float b,
                      int shape);
std::string make_blur_dir_key(const float *r, const float *s, float theta, float b, int f, int edge_mode, int n);

// Grows a copy of the node's rectangle by (dx, dy) and unites it into the argument's.
void grow_roi_into_arg(const roi_rect *node_rect, int64_t dx, int64_t dy, roi_rect *arg_rect);

// The engine's trace: at most 16 kB a call, to the standard error stream.
void trace_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace fft_nodes
