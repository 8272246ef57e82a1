#pragma once

// The blur image nodes and their render hooks: blur, blur_channels and masked_blur, sharpen and
// band_pass, and the needed-rectangle reach they share.

#include <cstdint>

struct node;
struct render_context;

namespace blur_nodes {

// An amount (4096 = 1.0) as a radius in 1/4096 pixel: one eighth of the render's frame width per
// 1.0, amounts above 64.0 counting as 64.0. Computed in 64 bits (wide frames overflow 32).
int32_t amount_radius(const render_context &ctx, int32_t amount);
// Box passes from a filter shape: floor(shape) + 1 within 1..3.
int32_t pass_count(int32_t filter_shape);

// Grows a copy of n's rectangle by a reach in 1/4096 pixel (negative counts as 0; the vertical
// reach is corrected for the pixel aspect) and unites it into the argument's rectangle.
void grow_needed_rect(const node *n, node *arg, int64_t reach_x, int64_t reach_y);

void blur(node *n);
void blur_channels(node *n);
void masked_blur(node *n);
void sharpen(node *n);
void band_pass(node *n);

int blur_needed_rect(node *n);
int blur_channels_needed_rect(node *n);
int masked_blur_needed_rect(node *n);
int sharpen_needed_rect(node *n);
int band_pass_needed_rect(node *n);
int32_t blur_pass_arg(node *n);

}  // namespace blur_nodes
