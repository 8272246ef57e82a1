#pragma once

// The engine's own nodes: copy and its variants, the render-environment getters, the value of
// an animated parameter at another frame, the ease curve, and the field choice by row parity.
// All follow the line-function contract of the pixel loop; the getters, get_curve_val and
// slow_in_out take constant arguments and write the node's constant_val once per render.

#include <cstdint>

struct node;

void copy_node_line(node *n);

void get_transform_scale(node *n);
void get_max_fnoise_freq(node *n);
void get_pixel_coords_scale(node *n);
void get_frame_half_dims(node *n);
void get_frame_height(node *n);
void get_frame_width(node *n);
void get_aspect_ratio(node *n);
void get_frames_per_second(node *n);
void get_percent_time(node *n);
void get_time(node *n);
void get_total_frames(node *n);
void get_frame_number(node *n);

void get_curve_val(node *n);
void slow_in_out(node *n);

// The ease curve on its own: value, slowness in and out, derivative switch (all 20.12).
int32_t slow_in_out_value(int32_t v, int32_t in_slowness, int32_t out_slowness, int32_t derivative);

// Pass-through hook of no_pass_vars.
int32_t no_pass_vars_pass_arg(node *n);

// Line body of interlace: argument 0 or 1 by the row's parity.
void interlace_line(node *n);
