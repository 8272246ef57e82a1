// Registrar: Coordinate transforms and colour conversions.
// Each combination names its body, and each entry its hooks, by a key that a node family's
// binding table binds; a key no family binds keeps the shared placeholder.

#include "genotype/defuns.h"

// Registers each geometry and colour entry in turn. Each f = current_fun() is read right after its
// def_node_fun, so the hooks set through f land on the entry just defined; they must be set before
// the next def_node_fun call.
void def_geom_color_node_funs()
{
    fun_info *f;

    // The second argument to def_node_fun matches the count of names given by the def_Narg_names
    // call after it: one here, five for vortex, eight for tilt. Each def_Narg_combo lists N
    // argument widths, then one trailing width, then its body key.
    def_node_fun("transpose", 1, 1, 1, 1.0f);
    def_1arg_names("vector");
    def_1arg_combo(2, 2, "transpose");

    def_node_fun("polar_to_xy", 1, 2, 4, 1.0f);
    def_1arg_names("revs_radius");
    def_1arg_combo(2, 2, "polar_to_xy");

    def_node_fun("xy_to_polar", 2, 2, 4, 1.0f);
    def_2arg_names("vector", "dir_offset");
    def_2arg_kinds(0, 16);
    def_2arg_combo(2, 1, 2, "xy_to_polar");

    def_node_fun("hsv_to_rgb", 1, 3, 4, 1.0f);
    def_1arg_names("hsv");
    def_1arg_combo(3, 3, "hsv_to_rgb");

    def_node_fun("rgb_to_hsv", 1, 3, 4, 0.5f);
    def_1arg_names("rgb");
    def_1arg_combo(3, 3, "rgb_to_hsv");

    def_node_fun("sat_scale", 2, 2, 4, 1.0f);
    f = current_fun();
    def_2arg_names("color", "scale");
    // The pass-argument hook gets this entry's own "sat_scale" key rather than one shared with
    // other entries.
    f->pass_arg_key = "sat_scale";
    // Scalar and 2-wide colours go to the shared copy body, and only 3- and 4-wide colours get
    // their own saturation bodies.
    def_2arg_combo(1, 1, 1, "copy");
    def_2arg_combo(2, 1, 2, "copy");
    def_2arg_combo(3, 1, 3, "sat_scale_3_1");
    def_2arg_combo(4, 1, 4, "sat_scale_4_1");

    def_node_fun("hue_shift", 2, 3, 4, 1.0f);
    f = current_fun();
    def_2arg_names("color", "shift");
    // hue_shift, hue_shift_preserve_luma, rotate and shear all bind their pass-argument hook to
    // the same "minus" key.
    f->pass_arg_key = "minus";
    // Unlike sat_scale, no combination here lists a 2-wide colour, and scalars go to copy.
    def_2arg_combo(1, 1, 1, "copy");
    def_2arg_combo(3, 1, 3, "hue_shift_3_1");
    def_2arg_combo(4, 1, 4, "hue_shift_4_1");

    def_node_fun("hue_shift_preserve_luma", 2, 3, 4, 1.0f);
    f = current_fun();
    def_2arg_names("color", "shift");
    f->pass_arg_key = "minus";
    def_2arg_combo(1, 1, 1, "copy");
    def_2arg_combo(3, 1, 3, "hue_shift_preserve_luma_3_1");
    def_2arg_combo(4, 1, 4, "hue_shift_preserve_luma_4_1");

    def_node_fun("hotspots", 2, 2, 1, 0.0f);
    def_2arg_names("value", "threshold");
    def_2arg_kinds(0, 16);
    // The value width runs from 1 to 4 with a 1- or 3-wide threshold. The trailing width follows
    // the value, except that a 4-wide value with a 3-wide threshold ends in 3. No combination
    // pairs a 4-wide value with a scalar threshold.
    def_2arg_combo(1, 1, 1, "hotspots_1_n");
    def_2arg_combo(1, 3, 1, "hotspots_1_n");
    def_2arg_combo(2, 1, 2, "hotspots_2_1");
    def_2arg_combo(3, 1, 3, "hotspots_3_1");
    def_2arg_combo(3, 3, 3, "hotspots_n_3");
    def_2arg_combo(4, 3, 3, "hotspots_n_3");

    def_node_fun("rotate", 3, 3, 4, 1.0f);
    f = current_fun();
    def_3arg_names("vector", "revolutions", "center");
    f->pass_arg_key = "minus";
    def_3arg_combo(2, 1, 2, 2, "rotate");

    def_node_fun("vortex", 5, 3, 4, 1.0f);
    def_5arg_names("vector", "revolutions", "center", "start_rad", "rotate_offset");
    def_5arg_kinds(32, 16, 16, 16, 16);
    def_5arg_combo(2, 1, 2, 1, 1, 2, "vortex");

    def_node_fun("axis_rotate", 3, 2, 4, 1.0f);
    def_3arg_names("value", "axis", "revolutions");
    // Every combination ends in width 3, so a scalar value with a 2-wide axis, listed as (1, 2,
    // 1), still yields a 3-wide result.
    def_3arg_combo(3, 3, 1, 3, "axis_rotate");
    def_3arg_combo(3, 2, 1, 3, "axis_rotate");
    def_3arg_combo(2, 3, 1, 3, "axis_rotate");
    def_3arg_combo(2, 2, 1, 3, "axis_rotate");
    def_3arg_combo(1, 3, 1, 3, "axis_rotate");
    def_3arg_combo(1, 2, 1, 3, "axis_rotate");

    def_node_fun("shear", 2, 2, 4, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "shear");
    f->pass_arg_key = "minus";
    def_2arg_combo(2, 2, 2, "shear");

    def_node_fun("perspective", 4, 2, 4, 1.0f);
    def_4arg_names("vector", "distance", "latitude", "lens_angle");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 2, "perspective");

    def_node_fun("perspective_alpha", 4, 2, 4, 1.0f);
    def_4arg_names("vector", "distance", "latitude", "lens_angle");
    def_4arg_kinds(32, 16, 16, 16);
    // This uses the same names and kinds as perspective, and only the trailing width differs: 1
    // here against 2 there.
    def_4arg_combo(2, 1, 1, 1, 1, "perspective_alpha");

    def_node_fun("tilt", 8, 2, 4, 1.0f);
    def_8arg_names("vector", "tilt", "lens_angle", "shift", "rotate", "scale", "shear", "wrap");
    def_8arg_kinds(32, 16, 16, 16, 16, 16, 16, 16);
    def_8arg_combo(2, 2, 1, 2, 1, 2, 2, 2, 2, "tilt");

    def_node_fun("tilt_alpha", 3, 2, 4, 1.0f);
    def_3arg_names("vector", "tilt", "lens_angle");
    def_3arg_kinds(32, 16, 16);
    // This is the alpha counterpart of tilt. It keeps only the first three of tilt's arguments and
    // ends in width 1 instead of 2.
    def_3arg_combo(2, 2, 1, 1, "tilt_alpha");

    def_node_fun("corner_pin", 7, 2, 4, 1.0f);
    f = current_fun();
    def_7arg_names("vector", "corner1", "corner2", "corner3", "corner4", "wrap", "bulge");
    def_7arg_kinds(32, 16, 16, 16, 16, 16, 16);
    f->pass_arg_key = "corner_pin";
    def_7arg_combo(2, 2, 2, 2, 2, 2, 2, 2, "corner_pin");

    def_node_fun("spotlight", 5, 10, 16384, 0.0f);
    def_5arg_names("light_dir", "light_to_surface", "inner_a", "outer_a", "falloff_power");
    def_5arg_kinds(16, 32, 16, 16, 16);
    // Two 3-wide direction inputs and three scalars end in width 1.
    def_5arg_combo(3, 3, 1, 1, 1, 1, "spotlight");
}
