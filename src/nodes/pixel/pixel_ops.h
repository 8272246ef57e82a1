/*
 * Declares the per-pixel operator bodies that the pixel family's declaration rows name, inside
 * namespace pixel_ops and grouped by kind: one-argument math, two-argument arithmetic,
 * conditionals and compositing, vector and channel operators, geometric coordinates, colour, and
 * plane projection. Beside the bodies are int32_t-returning pass-through predicates for some of
 * the operators, two scalar colour converters that work through out pointers, and the inline luma.
 * Bodies and predicates share one signature, a pointer to the node, so a forward declaration of
 * node is all the header needs and no body's code is visible here.
 */
#pragma once

// The per-pixel operator bodies and pass-through predicates that the pixel family's rows hand to
// the node-function registry. Every body has the line-function shape: it takes the node (the calling
// worker's copy) and writes line_length values into each of its first elnum lines.
//
// The names are the operators' own; they live in a namespace because several (sin, cos, sqrt,
// abs) are also names of the C library.

#include <cstdint>

// Only pointers to node are used below, so the incomplete type is enough to declare every body and
// predicate.
struct node;

namespace pixel_ops {

// ---- one-argument operators -------------------------------------------------------------------
void abs(node *n);
void negate(node *n);
void one_minus(node *n);
void sin(node *n);
void cos(node *n);
void nsin(node *n);
void ncos(node *n);
void sqrt(node *n);
void log_for_mipmap_n(node *n);
void log_for_mipmap_4(node *n);
void log_for_mipmap_rotate(node *n);

// ---- two-argument arithmetic and math ---------------------------------------------------------
void plus_n_n(node *n);
void plus_3_4(node *n);
void plus_4_3(node *n);
void add_rgb_n_n(node *n);
void minus_n_n(node *n);
void minus_3_4(node *n);
void minus_4_3(node *n);
void subtract_rgb_n_n(node *n);
void diff_n_n(node *n);
void diff_3_4(node *n);
void diff_4_3(node *n);
void diff_rgb(node *n);
void times_n_n(node *n);
void times_3_4(node *n);
void times_4_3(node *n);
void big_mult(node *n);
void scale_rgb_n_n(node *n);
void divide_n_n(node *n);
void divide_3_4(node *n);
void divide_4_3(node *n);
void mod_n_n(node *n);
void mod_3_4(node *n);
void mod_4_3(node *n);
void bounce_n_n(node *n);
void bounce_3_4(node *n);
void bounce_4_3(node *n);
void round_n_n(node *n);
void round_3_4(node *n);
void round_4_3(node *n);
void min_n_n(node *n);
void min_3_4(node *n);
void min_4_3(node *n);
void max_n_n(node *n);
void max_3_4(node *n);
void max_4_3(node *n);
void xor_n_n(node *n);
void xor_3_4(node *n);
void xor_4_3(node *n);
void and_n_n(node *n);
void and_3_4(node *n);
void and_4_3(node *n);
void or_n_n(node *n);
void or_3_4(node *n);
void or_4_3(node *n);
void screen_n_n(node *n);
void screen_rgb_rgba(node *n);
void screen_clamp_n_n(node *n);
void screen_clamp_rgb_rgba(node *n);
void overlay_n_n(node *n);
void overlay_3_4(node *n);
void overlay_4_3(node *n);
void expt_n_n(node *n);
void expt_3_4(node *n);
void expt_4_3(node *n);
void log_n_n(node *n);
void log_3_4(node *n);
void log_4_3(node *n);
void atan_n_n(node *n);
void atan_3_4(node *n);
void atan_4_3(node *n);
// Image node: maps the base argument's planes through the shared power table.
void gamma(node *n);

// Pass-through predicates of the arithmetic rows: they take the same node pointer as the bodies
// but answer with an int32_t instead of writing lines.
int32_t plus_pass_arg(node *n);
int32_t times_pass_arg(node *n);
int32_t scale_rgb_pass_arg(node *n);
int32_t divide_pass_arg(node *n);
int32_t screen_pass_arg(node *n);

// ---- conditional and compositing --------------------------------------------------------------
void clamp(node *n);
void times_plus(node *n);
void interp(node *n);
void dissolve(node *n);
void comp_premult(node *n);
void comp_rgba_4_4(node *n);
void comp_rgba_3_4(node *n);
void comp_rgba_1_4(node *n);
void comp_rgba_4_3(node *n);
void comp_rgba_n_3(node *n);
void comp_rgba_4_1(node *n);
void comp_rgba_3_1(node *n);
void comp_rgba_1_1(node *n);
void if_positive(node *n);
void if_greater(node *n);
void if_eq(node *n);
void if_has_alpha_n_n_n(node *n);
void posterize(node *n);

// Predicates of the conditional and compositing rows, in the same shape as the arithmetic ones.
int32_t comp_rgba1_pass_arg(node *n);
int32_t dissolve_pass_arg(node *n);
int32_t interp_pass_arg(node *n);
int32_t times_plus_pass_arg(node *n);
int32_t if_greater_pass_arg(node *n);
int32_t if_positive_pass_arg(node *n);
int32_t if_eq_pass_arg(node *n);
int32_t if_has_alpha_pass_arg(node *n);
int32_t posterize_pass_arg(node *n);

// ---- vector and channel -----------------------------------------------------------------------
void copy_second_arg(node *n);
void v2(node *n);
void v3(node *n);
void v4(node *n);
void v3_to_v4(node *n);
void monochrome_n(node *n);
void monochrome_a_4(node *n);
void get_alpha_n(node *n);
void get_alpha_2(node *n);
void get_alpha_4(node *n);
void coerce_up_1_2(node *n);
void coerce_to_v3_1(node *n);
void coerce_to_v3_2(node *n);
void coerce_to_v3_4(node *n);
void coerce_to_v4_1(node *n);
void coerce_to_v4_3(node *n);
void coerce_up_2_4(node *n);
void coerce_up_a1_1_2(node *n);
void coerce_up_a1_1_4(node *n);
void alpha_from_rgb_max_v4_n_1(node *n);
void alpha_from_rgb_max_v4_1_1(node *n);
void element_of_2_n(node *n);
void element_of_3_n(node *n);
void element_of_4_n(node *n);
void max_element_2(node *n);
void max_element_3(node *n);
void max_element_4(node *n);
void min_element_2(node *n);
void min_element_3(node *n);
void min_element_4(node *n);
void ave_element_2(node *n);
void ave_element_3(node *n);
void ave_element_4(node *n);
void dot_2_2(node *n);
void dot_3_3(node *n);
void dot_4_4(node *n);
void dot_1_3(node *n);
void dot_3_1(node *n);
void cross_2_2(node *n);
void cross_3_3(node *n);
void dist_1_1(node *n);
void dist_2_2(node *n);
void dist_3_3(node *n);
void dist_squared_1_1(node *n);
void dist_squared_2_2(node *n);
void dist_squared_3_3(node *n);
void mag_2(node *n);
void mag_3(node *n);
void mag_squared_2(node *n);
void mag_squared_3(node *n);
void normalize_2(node *n);
void normalize_3(node *n);
void direction(node *n);
void screen_to_norm(node *n);
void screen_to_norm_scale_1(node *n);
void screen_to_norm_scale_2(node *n);

// Predicates of the vector and channel rows; the two v3_to_v4 ones belong to no body name declared
// here.
int32_t monochrome_pass_arg(node *n);
int32_t element_of_pass_arg(node *n);
int32_t dot_pass_arg(node *n);
int32_t v3_to_v4_if4_pass_arg(node *n);
int32_t v3_to_v4_if4_a_pass_arg(node *n);

// ---- geometric coordinates --------------------------------------------------------------------
void transpose(node *n);
void polar_to_xy(node *n);
void xy_to_polar(node *n);
void rotate(node *n);
void vortex(node *n);
void axis_rotate(node *n);
void shear(node *n);
void spotlight(node *n);

// ---- colour -----------------------------------------------------------------------------------
void rgb_to_hsv_pixel(int32_t r, int32_t g, int32_t b, int32_t *hue, int32_t *sat, int32_t *val);
void hsv_to_rgb_pixel(int32_t h, int32_t s, int32_t v, int32_t *r, int32_t *g, int32_t *b);

void hsv_to_rgb(node *n);
void rgb_to_hsv(node *n);
void sat_scale_3_1(node *n);
void sat_scale_4_1(node *n);
void hue_shift_3_1(node *n);
void hue_shift_4_1(node *n);
void hue_shift_preserve_luma_3_1(node *n);
void hue_shift_preserve_luma_4_1(node *n);
void hotspots_1_n(node *n);
void hotspots_2_1(node *n);
void hotspots_3_1(node *n);
void hotspots_n_3(node *n);

int32_t sat_scale_pass_arg(node *n);

// ---- plane projection and corner pin ----------------------------------------------------------
void perspective(node *n);
void perspective_alpha(node *n);
void tilt(node *n);
void tilt_alpha(node *n);
void corner_pin(node *n);

// The only predicate of the projection group; perspective and tilt have none declared here.
int32_t corner_pin_pass_arg(node *n);

// The grey of a colour, weights 5/16, 8/16, 3/16.
inline int32_t luma(int32_t r, int32_t g, int32_t b) {
    // Sum and difference of red and blue are taken in unsigned arithmetic so overflow wraps
    // instead of being undefined.
    uint32_t s = (uint32_t)r + (uint32_t)b;
    uint32_t d = (uint32_t)r - (uint32_t)b;
    // t = g + (r + b)/2 + (r - b)/8 = g + 5r/8 + 3b/8, and halving it gives the weights 5/16,
    // 8/16, 3/16. Example: r = 4096, g = b = 0 gives s = d = 4096, t = 2048 + 512 = 2560, result
    // 1280 = 5 × 4096 / 16; white 4096 in all three gives 4096.
    uint32_t t = (uint32_t)g + (uint32_t)((int32_t)s >> 1) + (uint32_t)((int32_t)d >> 3);
    // The shifts are arithmetic on signed values and each rounds down on its own, so the result
    // can fall slightly below the exact weighted sum, e.g. r = 3, g = b = 0 gives 0.
    return (int32_t)t >> 1;
}

}  // namespace pixel_ops
