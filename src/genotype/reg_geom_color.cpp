// Registrar: Coordinate transforms and colour conversions.
// Each combination names the body that serves it through a local below; a body or hook whose
// subsystem is not linked yet is the shared placeholder.

#include "genotype/defuns.h"
#include "genotype/eval_builtin.h"
#include "nodes/pixel/pixel_ops.h"

void def_geom_color_node_funs()
{
    const node_line_fun transpose_body = pixel_ops::transpose;
    const node_line_fun polar_to_xy_body = pixel_ops::polar_to_xy;
    const node_line_fun xy_to_polar_body = pixel_ops::xy_to_polar;
    const node_line_fun hsv_to_rgb_body = pixel_ops::hsv_to_rgb;
    const node_line_fun rgb_to_hsv_body = pixel_ops::rgb_to_hsv;
    const node_line_fun copy_body = copy_node_line;
    const node_line_fun sat_scale_3_1_body = pixel_ops::sat_scale_3_1;
    const node_line_fun sat_scale_4_1_body = pixel_ops::sat_scale_4_1;
    const node_line_fun hue_shift_3_1_body = pixel_ops::hue_shift_3_1;
    const node_line_fun hue_shift_4_1_body = pixel_ops::hue_shift_4_1;
    const node_line_fun hue_shift_preserve_luma_3_1_body = pixel_ops::hue_shift_preserve_luma_3_1;
    const node_line_fun hue_shift_preserve_luma_4_1_body = pixel_ops::hue_shift_preserve_luma_4_1;
    const node_line_fun hotspots_1_n_body = pixel_ops::hotspots_1_n;
    const node_line_fun hotspots_2_1_body = pixel_ops::hotspots_2_1;
    const node_line_fun hotspots_3_1_body = pixel_ops::hotspots_3_1;
    const node_line_fun hotspots_n_3_body = pixel_ops::hotspots_n_3;
    const node_line_fun rotate_body = pixel_ops::rotate;
    const node_line_fun vortex_body = pixel_ops::vortex;
    const node_line_fun axis_rotate_body = pixel_ops::axis_rotate;
    const node_line_fun shear_body = pixel_ops::shear;
    const node_line_fun perspective_body = pixel_ops::perspective;
    const node_line_fun perspective_alpha_body = pixel_ops::perspective_alpha;
    const node_line_fun tilt_body = pixel_ops::tilt;
    const node_line_fun tilt_alpha_body = pixel_ops::tilt_alpha;
    const node_line_fun corner_pin_body = pixel_ops::corner_pin;
    const node_line_fun spotlight_body = pixel_ops::spotlight;
    const pass_arg_hook sat_scale_pass_arg_hook = pixel_ops::sat_scale_pass_arg;
    const pass_arg_hook minus_pass_arg_hook = pixel_ops::minus_pass_arg;
    const pass_arg_hook corner_pin_pass_arg_hook = pixel_ops::corner_pin_pass_arg;
    fun_info *f;

    def_node_fun("transpose", 1, 1, 1, 1.0f);
    def_1arg_names("vector");
    def_1arg_combo(2, 2, transpose_body);

    def_node_fun("polar_to_xy", 1, 2, 4, 1.0f);
    def_1arg_names("revs_radius");
    def_1arg_combo(2, 2, polar_to_xy_body);

    def_node_fun("xy_to_polar", 2, 2, 4, 1.0f);
    def_2arg_names("vector", "dir_offset");
    def_2arg_kinds(0, 16);
    def_2arg_combo(2, 1, 2, xy_to_polar_body);

    def_node_fun("hsv_to_rgb", 1, 3, 4, 1.0f);
    def_1arg_names("hsv");
    def_1arg_combo(3, 3, hsv_to_rgb_body);

    def_node_fun("rgb_to_hsv", 1, 3, 4, 0.5f);
    def_1arg_names("rgb");
    def_1arg_combo(3, 3, rgb_to_hsv_body);

    def_node_fun("sat_scale", 2, 2, 4, 1.0f);
    f = current_fun();
    def_2arg_names("color", "scale");
    f->pass_arg_fun = sat_scale_pass_arg_hook;
    def_2arg_combo(1, 1, 1, copy_body);
    def_2arg_combo(2, 1, 2, copy_body);
    def_2arg_combo(3, 1, 3, sat_scale_3_1_body);
    def_2arg_combo(4, 1, 4, sat_scale_4_1_body);

    def_node_fun("hue_shift", 2, 3, 4, 1.0f);
    f = current_fun();
    def_2arg_names("color", "shift");
    f->pass_arg_fun = minus_pass_arg_hook;
    def_2arg_combo(1, 1, 1, copy_body);
    def_2arg_combo(3, 1, 3, hue_shift_3_1_body);
    def_2arg_combo(4, 1, 4, hue_shift_4_1_body);

    def_node_fun("hue_shift_preserve_luma", 2, 3, 4, 1.0f);
    f = current_fun();
    def_2arg_names("color", "shift");
    f->pass_arg_fun = minus_pass_arg_hook;
    def_2arg_combo(1, 1, 1, copy_body);
    def_2arg_combo(3, 1, 3, hue_shift_preserve_luma_3_1_body);
    def_2arg_combo(4, 1, 4, hue_shift_preserve_luma_4_1_body);

    def_node_fun("hotspots", 2, 2, 1, 0.0f);
    def_2arg_names("value", "threshold");
    def_2arg_kinds(0, 16);
    def_2arg_combo(1, 1, 1, hotspots_1_n_body);
    def_2arg_combo(1, 3, 1, hotspots_1_n_body);
    def_2arg_combo(2, 1, 2, hotspots_2_1_body);
    def_2arg_combo(3, 1, 3, hotspots_3_1_body);
    def_2arg_combo(3, 3, 3, hotspots_n_3_body);
    def_2arg_combo(4, 3, 3, hotspots_n_3_body);

    def_node_fun("rotate", 3, 3, 4, 1.0f);
    f = current_fun();
    def_3arg_names("vector", "revolutions", "center");
    f->pass_arg_fun = minus_pass_arg_hook;
    def_3arg_combo(2, 1, 2, 2, rotate_body);

    def_node_fun("vortex", 5, 3, 4, 1.0f);
    def_5arg_names("vector", "revolutions", "center", "start_rad", "rotate_offset");
    def_5arg_kinds(32, 16, 16, 16, 16);
    def_5arg_combo(2, 1, 2, 1, 1, 2, vortex_body);

    def_node_fun("axis_rotate", 3, 2, 4, 1.0f);
    def_3arg_names("value", "axis", "revolutions");
    def_3arg_combo(3, 3, 1, 3, axis_rotate_body);
    def_3arg_combo(3, 2, 1, 3, axis_rotate_body);
    def_3arg_combo(2, 3, 1, 3, axis_rotate_body);
    def_3arg_combo(2, 2, 1, 3, axis_rotate_body);
    def_3arg_combo(1, 3, 1, 3, axis_rotate_body);
    def_3arg_combo(1, 2, 1, 3, axis_rotate_body);

    def_node_fun("shear", 2, 2, 4, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "shear");
    f->pass_arg_fun = minus_pass_arg_hook;
    def_2arg_combo(2, 2, 2, shear_body);

    def_node_fun("perspective", 4, 2, 4, 1.0f);
    def_4arg_names("vector", "distance", "latitude", "lens_angle");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 2, perspective_body);

    def_node_fun("perspective_alpha", 4, 2, 4, 1.0f);
    def_4arg_names("vector", "distance", "latitude", "lens_angle");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 1, perspective_alpha_body);

    def_node_fun("tilt", 8, 2, 4, 1.0f);
    def_8arg_names("vector", "tilt", "lens_angle", "shift", "rotate", "scale", "shear", "wrap");
    def_8arg_kinds(32, 16, 16, 16, 16, 16, 16, 16);
    def_8arg_combo(2, 2, 1, 2, 1, 2, 2, 2, 2, tilt_body);

    def_node_fun("tilt_alpha", 3, 2, 4, 1.0f);
    def_3arg_names("vector", "tilt", "lens_angle");
    def_3arg_kinds(32, 16, 16);
    def_3arg_combo(2, 2, 1, 1, tilt_alpha_body);

    def_node_fun("corner_pin", 7, 2, 4, 1.0f);
    f = current_fun();
    def_7arg_names("vector", "corner1", "corner2", "corner3", "corner4", "wrap", "bulge");
    def_7arg_kinds(32, 16, 16, 16, 16, 16, 16);
    f->pass_arg_fun = corner_pin_pass_arg_hook;
    def_7arg_combo(2, 2, 2, 2, 2, 2, 2, 2, corner_pin_body);

    def_node_fun("spotlight", 5, 10, 16384, 0.0f);
    def_5arg_names("light_dir", "light_to_surface", "inner_a", "outer_a", "falloff_power");
    def_5arg_kinds(16, 32, 16, 16, 16);
    def_5arg_combo(3, 3, 1, 1, 1, 1, spotlight_body);
}
