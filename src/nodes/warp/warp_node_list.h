#pragma once

// The warp nodes proper (the image read at computed positions, and the coordinate folds), declared
// beside their bodies.

#include <cstdint>

struct node;

namespace warp_nodes {

void warp(node *n);
void warp_rel(node *n);
void warp_filter(node *n);
int32_t warp_pass_arg(node *n);
int warp_needed_rect(node *n);
int warp_rel_needed_rect(node *n);
int chroma_warp_needed_rect(node *n);

void repeat_warp(node *n);
void repeat_warp_filter(node *n);
int repeat_warp_needed_rect(node *n);
int repeat_warp_filter_needed_rect(node *n);
void chroma_warp(node *n);
void chroma_warp_filter(node *n);

// The steps the stepped warps (repeat and chroma) take along one pixel's segment: `steps` up to
// WARP_STEP_FLOOR; above it no more than one step per pixel of the segment's longer side in the
// frame (w x h render pixels), at most one per pixel of the frame's longer side, and at most
// WARP_STEP_BUDGET samples over the frame (the floor's always). dx, dy: the segment in frame
// pixels.
constexpr int WARP_STEP_FLOOR = 64;
constexpr double WARP_STEP_BUDGET = 268435456.0;   // 129 steps a pixel at 1920 x 1080
int visible_warp_steps(int steps, double dx, double dy, int w, int h);
// Samples the stepped warps have taken since the process started, for tests to count their work.
uint64_t warp_steps_total();

// Builds the per-step colour scales of a chroma warp: steps x (r, g, b) floats.
void set_chroma_warp_color_scales(int steps, const int32_t *color1, const int32_t *color2, const int32_t *color3,
                                  int32_t white_balance, int32_t brightness);
// Frees the table (nothing when absent).
void free_chroma_warp_color_scales();

void grad_for_mipmap(node *n);
int grad_for_mipmap_needed_rect(node *n);

void blur_warp(node *n);
int blur_warp_needed_rect(node *n);

void flys_eye(node *n);
int flys_eye_needed_rect(node *n);

// Coordinate folds (line bodies).
void vadazaz(node *n);
void vadazaz_diamonds(node *n);
void vadazaz_oct(node *n);

}  // namespace warp_nodes
