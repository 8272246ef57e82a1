// Registrar: Building vectors, channel access and conversion, vector arithmetic.
// Each combination names the body that serves it through a local below; a body or hook whose
// subsystem is not linked yet is the shared placeholder.

#include "genotype/defuns.h"
#include "genotype/eval_builtin.h"
#include "nodes/pixel/pixel_ops.h"

void def_vector_node_funs()
{
    const node_line_fun copy_body = copy_node_line;
    const node_line_fun monochrome_n_body = pixel_ops::monochrome_n;
    const node_line_fun monochrome_a_4_body = pixel_ops::monochrome_a_4;
    const node_line_fun v2_body = pixel_ops::v2;
    const node_line_fun v3_body = pixel_ops::v3;
    const node_line_fun v4_body = pixel_ops::v4;
    const node_line_fun element_of_2_n_body = pixel_ops::element_of_2_n;
    const node_line_fun element_of_3_n_body = pixel_ops::element_of_3_n;
    const node_line_fun element_of_4_n_body = pixel_ops::element_of_4_n;
    const node_line_fun v3_to_v4_body = pixel_ops::v3_to_v4;
    const node_line_fun coerce_to_v3_1_body = pixel_ops::coerce_to_v3_1;
    const node_line_fun copy_second_arg_body = pixel_ops::copy_second_arg;
    const node_line_fun alpha_from_rgb_max_v4_1_1_body = pixel_ops::alpha_from_rgb_max_v4_1_1;
    const node_line_fun alpha_from_rgb_max_v4_n_1_body = pixel_ops::alpha_from_rgb_max_v4_n_1;
    const node_line_fun coerce_to_v3_4_body = pixel_ops::coerce_to_v3_4;
    const node_line_fun coerce_to_v3_2_body = pixel_ops::coerce_to_v3_2;
    const node_line_fun coerce_to_v4_1_body = pixel_ops::coerce_to_v4_1;
    const node_line_fun coerce_to_v4_3_body = pixel_ops::coerce_to_v4_3;
    const node_line_fun coerce_up_1_2_body = pixel_ops::coerce_up_1_2;
    const node_line_fun coerce_up_2_4_body = pixel_ops::coerce_up_2_4;
    const node_line_fun coerce_up_a1_1_2_body = pixel_ops::coerce_up_a1_1_2;
    const node_line_fun coerce_up_a1_1_4_body = pixel_ops::coerce_up_a1_1_4;
    const node_line_fun get_alpha_2_body = pixel_ops::get_alpha_2;
    const node_line_fun get_alpha_4_body = pixel_ops::get_alpha_4;
    const node_line_fun get_alpha_n_body = pixel_ops::get_alpha_n;
    const node_line_fun mag_squared_2_body = pixel_ops::mag_squared_2;
    const node_line_fun mag_squared_3_body = pixel_ops::mag_squared_3;
    const node_line_fun mag_2_body = pixel_ops::mag_2;
    const node_line_fun mag_3_body = pixel_ops::mag_3;
    const node_line_fun normalize_2_body = pixel_ops::normalize_2;
    const node_line_fun normalize_3_body = pixel_ops::normalize_3;
    const node_line_fun screen_to_norm_body = pixel_ops::screen_to_norm;
    const node_line_fun screen_to_norm_scale_1_body = pixel_ops::screen_to_norm_scale_1;
    const node_line_fun screen_to_norm_scale_2_body = pixel_ops::screen_to_norm_scale_2;
    const node_line_fun dot_2_2_body = pixel_ops::dot_2_2;
    const node_line_fun dot_3_3_body = pixel_ops::dot_3_3;
    const node_line_fun dot_4_4_body = pixel_ops::dot_4_4;
    const node_line_fun dot_1_3_body = pixel_ops::dot_1_3;
    const node_line_fun dot_3_1_body = pixel_ops::dot_3_1;
    const node_line_fun cross_2_2_body = pixel_ops::cross_2_2;
    const node_line_fun cross_3_3_body = pixel_ops::cross_3_3;
    const node_line_fun dist_squared_1_1_body = pixel_ops::dist_squared_1_1;
    const node_line_fun dist_squared_2_2_body = pixel_ops::dist_squared_2_2;
    const node_line_fun dist_squared_3_3_body = pixel_ops::dist_squared_3_3;
    const node_line_fun dist_1_1_body = pixel_ops::dist_1_1;
    const node_line_fun dist_2_2_body = pixel_ops::dist_2_2;
    const node_line_fun dist_3_3_body = pixel_ops::dist_3_3;
    const node_line_fun max_element_2_body = pixel_ops::max_element_2;
    const node_line_fun max_element_3_body = pixel_ops::max_element_3;
    const node_line_fun max_element_4_body = pixel_ops::max_element_4;
    const node_line_fun min_element_2_body = pixel_ops::min_element_2;
    const node_line_fun min_element_3_body = pixel_ops::min_element_3;
    const node_line_fun min_element_4_body = pixel_ops::min_element_4;
    const node_line_fun ave_element_2_body = pixel_ops::ave_element_2;
    const node_line_fun ave_element_3_body = pixel_ops::ave_element_3;
    const node_line_fun ave_element_4_body = pixel_ops::ave_element_4;
    const node_line_fun direction_body = pixel_ops::direction;
    const pass_arg_hook monochrome_pass_arg_hook = pixel_ops::monochrome_pass_arg;
    const pass_arg_hook element_of_pass_arg_hook = pixel_ops::element_of_pass_arg;
    const pass_arg_hook v3_to_v4_if4_pass_arg_hook = pixel_ops::v3_to_v4_if4_pass_arg;
    const pass_arg_hook v3_to_v4_if4_a_pass_arg_hook = pixel_ops::v3_to_v4_if4_a_pass_arg;
    const pass_arg_hook dot_pass_arg_hook = pixel_ops::dot_pass_arg;
    fun_info *f;

    def_node_fun("monochrome", 1, 1, 4, 0.0f);
    f = current_fun();
    def_1arg_names("color");
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_1arg_combo(1, 1, copy_body);
    def_1arg_combo(2, 1, copy_body);
    def_1arg_combo(3, 1, monochrome_n_body);
    def_1arg_combo(4, 1, monochrome_n_body);

    def_node_fun("monochrome_a", 1, 1, 4, 0.0f);
    f = current_fun();
    def_1arg_names("color");
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_1arg_combo(1, 1, copy_body);
    def_1arg_combo(2, 2, copy_body);
    def_1arg_combo(3, 1, monochrome_n_body);
    def_1arg_combo(4, 2, monochrome_a_4_body);

    def_node_fun("v2", 2, 1, 1, 1.0f);
    def_2arg_names("x", "y");
    def_2arg_combo(1, 1, 2, v2_body);

    def_node_fun("v3", 3, 1, 1, 1.0f);
    def_3arg_names("red", "green", "blue");
    def_3arg_combo(1, 1, 1, 3, v3_body);

    def_node_fun("v4", 4, 1, 1, 1.0f);
    def_4arg_names("red", "green", "blue", "alpha");
    def_4arg_combo(1, 1, 1, 1, 4, v4_body);

    def_node_fun("element_of", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "element_n");
    f->pass_arg_fun = element_of_pass_arg_hook;
    def_2arg_combo(1, 1, 1, copy_body);
    def_2arg_combo(2, 1, 1, element_of_2_n_body);
    def_2arg_combo(2, 2, 2, element_of_2_n_body);
    def_2arg_combo(2, 3, 3, element_of_2_n_body);
    def_2arg_combo(2, 4, 4, element_of_2_n_body);
    def_2arg_combo(3, 1, 1, element_of_3_n_body);
    def_2arg_combo(3, 2, 2, element_of_3_n_body);
    def_2arg_combo(3, 3, 3, element_of_3_n_body);
    def_2arg_combo(3, 4, 4, element_of_3_n_body);
    def_2arg_combo(4, 1, 1, element_of_4_n_body);
    def_2arg_combo(4, 2, 2, element_of_4_n_body);
    def_2arg_combo(4, 3, 3, element_of_4_n_body);
    def_2arg_combo(4, 4, 4, element_of_4_n_body);

    def_node_fun("v3_to_v4", 2, 1, 1, 1.0f);
    def_2arg_names("v3", "alpha");
    def_2arg_combo(3, 1, 4, v3_to_v4_body);
    def_2arg_combo(3, 3, 4, v3_to_v4_body);
    def_2arg_combo(4, 1, 4, v3_to_v4_body);
    def_2arg_combo(4, 3, 4, v3_to_v4_body);
    def_2arg_combo(1, 1, 4, v3_to_v4_body);
    def_2arg_combo(1, 3, 4, v3_to_v4_body);

    def_node_fun("v3_to_v4_if4", 3, 1, 1, 1.0f);
    f = current_fun();
    def_3arg_names("v3", "alpha", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_fun = v3_to_v4_if4_pass_arg_hook;
    def_3arg_combo(3, 1, 4, 4, v3_to_v4_body);
    def_3arg_combo(4, 1, 4, 4, v3_to_v4_body);
    def_3arg_combo(1, 1, 4, 4, v3_to_v4_body);
    def_3arg_combo(3, 1, 3, 3, copy_body);
    def_3arg_combo(1, 1, 3, 3, coerce_to_v3_1_body);
    def_3arg_combo(3, 1, 1, 3, copy_body);
    def_3arg_combo(1, 1, 1, 1, copy_body);
    def_3arg_combo(1, 1, 2, 2, v2_body);

    def_node_fun("v3_to_v4_if4_a", 3, 1, 1, 1.0f);
    f = current_fun();
    def_3arg_names("v3", "alpha", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_fun = v3_to_v4_if4_a_pass_arg_hook;
    def_3arg_combo(3, 1, 4, 4, v3_to_v4_body);
    def_3arg_combo(4, 1, 4, 4, v3_to_v4_body);
    def_3arg_combo(1, 1, 4, 4, v3_to_v4_body);
    def_3arg_combo(3, 1, 3, 3, copy_body);
    def_3arg_combo(1, 1, 3, 3, coerce_to_v3_1_body);
    def_3arg_combo(3, 1, 1, 3, copy_body);
    def_3arg_combo(1, 1, 1, 1, copy_second_arg_body);
    def_3arg_combo(1, 1, 2, 2, v2_body);

    def_node_fun("alpha_from_rgb_max_v4", 2, 1, 1, 1.0f);
    def_2arg_names("rgb", "scale");
    def_2arg_kinds(0, 16);
    def_2arg_combo(1, 1, 4, alpha_from_rgb_max_v4_1_1_body);
    def_2arg_combo(3, 1, 4, alpha_from_rgb_max_v4_n_1_body);
    def_2arg_combo(4, 1, 4, alpha_from_rgb_max_v4_n_1_body);

    def_node_fun("alpha_from_rgb_max", 3, 1, 1, 1.0f);
    f = current_fun();
    def_3arg_names("rgb", "scale", "coerce_to");
    def_3arg_kinds(0, 16, 0);
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_fun = v3_to_v4_if4_pass_arg_hook;
    def_3arg_combo(1, 1, 4, 4, alpha_from_rgb_max_v4_1_1_body);
    def_3arg_combo(3, 1, 4, 4, alpha_from_rgb_max_v4_n_1_body);
    def_3arg_combo(4, 1, 4, 4, alpha_from_rgb_max_v4_n_1_body);
    def_3arg_combo(1, 1, 3, 3, coerce_to_v3_1_body);
    def_3arg_combo(3, 1, 3, 3, copy_body);
    def_3arg_combo(4, 1, 3, 3, coerce_to_v3_4_body);
    def_3arg_combo(1, 1, 1, 3, coerce_to_v3_1_body);
    def_3arg_combo(3, 1, 1, 3, copy_body);
    def_3arg_combo(4, 1, 1, 3, coerce_to_v3_4_body);

    def_node_fun("coerce_to_v3", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_1arg_combo(1, 3, coerce_to_v3_1_body);
    def_1arg_combo(2, 3, coerce_to_v3_2_body);
    def_1arg_combo(3, 3, copy_body);
    def_1arg_combo(4, 3, coerce_to_v3_4_body);

    def_node_fun("coerce_up_to_v3", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_1arg_combo(1, 3, coerce_to_v3_1_body);
    def_1arg_combo(2, 3, coerce_to_v3_2_body);
    def_1arg_combo(3, 3, copy_body);
    def_1arg_combo(4, 4, copy_body);

    def_node_fun("coerce_to_v4", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_1arg_combo(1, 4, coerce_to_v4_1_body);
    def_1arg_combo(3, 4, coerce_to_v4_3_body);
    def_1arg_combo(4, 4, copy_body);

    def_node_fun("coerce_up", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_2arg_combo(1, 2, 2, coerce_up_1_2_body);
    def_2arg_combo(1, 3, 3, coerce_to_v3_1_body);
    def_2arg_combo(1, 4, 4, coerce_to_v4_1_body);
    def_2arg_combo(3, 4, 4, coerce_to_v4_3_body);
    def_2arg_combo(1, 1, 1, copy_body);
    def_2arg_combo(2, 1, 2, copy_body);
    def_2arg_combo(2, 2, 2, copy_body);
    def_2arg_combo(3, 1, 3, copy_body);
    def_2arg_combo(3, 3, 3, copy_body);
    def_2arg_combo(4, 1, 4, copy_body);
    def_2arg_combo(4, 3, 4, copy_body);
    def_2arg_combo(4, 4, 4, copy_body);
    def_2arg_combo(2, 3, 3, coerce_to_v3_2_body);
    def_2arg_combo(2, 4, 4, coerce_up_2_4_body);

    def_node_fun("coerce_up_a1", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_2arg_combo(1, 2, 2, coerce_up_a1_1_2_body);
    def_2arg_combo(1, 4, 4, coerce_up_a1_1_4_body);
    def_2arg_combo(1, 3, 3, coerce_to_v3_1_body);
    def_2arg_combo(3, 4, 4, coerce_to_v4_3_body);
    def_2arg_combo(1, 1, 1, copy_body);
    def_2arg_combo(2, 1, 2, copy_body);
    def_2arg_combo(2, 2, 2, copy_body);
    def_2arg_combo(3, 1, 3, copy_body);
    def_2arg_combo(3, 3, 3, copy_body);
    def_2arg_combo(4, 1, 4, copy_body);
    def_2arg_combo(4, 3, 4, copy_body);
    def_2arg_combo(4, 4, 4, copy_body);
    def_2arg_combo(2, 3, 3, coerce_to_v3_2_body);
    def_2arg_combo(2, 4, 4, coerce_up_2_4_body);

    def_node_fun("coerce_to", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_2arg_combo(4, 4, 4, copy_body);
    def_2arg_combo(3, 4, 4, coerce_to_v4_3_body);
    def_2arg_combo(1, 4, 4, coerce_to_v4_1_body);
    def_2arg_combo(4, 3, 3, copy_body);
    def_2arg_combo(3, 3, 3, copy_body);
    def_2arg_combo(1, 3, 3, coerce_to_v3_1_body);
    def_2arg_combo(1, 2, 2, coerce_up_1_2_body);
    def_2arg_combo(1, 1, 1, copy_body);
    def_2arg_combo(2, 1, 1, copy_body);

    def_node_fun("coerce_to_alpha", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_1arg_combo(1, 1, copy_body);
    def_1arg_combo(2, 1, get_alpha_2_body);
    def_1arg_combo(3, 1, copy_body);
    def_1arg_combo(4, 1, get_alpha_4_body);

    def_node_fun("get_alpha", 1, 1, 1, 1.0f);
    def_1arg_names("v");
    def_1arg_combo(1, 1, get_alpha_n_body);
    def_1arg_combo(2, 1, get_alpha_2_body);
    def_1arg_combo(3, 1, get_alpha_n_body);
    def_1arg_combo(4, 1, get_alpha_4_body);

    def_node_fun("get_alpha_or_luma", 1, 1, 1, 1.0f);
    def_1arg_names("v");
    def_1arg_combo(1, 1, get_alpha_n_body);
    def_1arg_combo(2, 1, get_alpha_2_body);
    def_1arg_combo(3, 1, monochrome_n_body);
    def_1arg_combo(4, 1, get_alpha_4_body);

    def_node_fun("remove_alpha", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_fun = monochrome_pass_arg_hook;
    def_1arg_combo(1, 1, copy_body);
    def_1arg_combo(2, 1, copy_body);
    def_1arg_combo(3, 3, copy_body);
    def_1arg_combo(4, 3, copy_body);

    def_node_fun("mag_squared", 1, 2, 4, 1.0f);
    def_1arg_names("vector");
    def_1arg_combo(2, 1, mag_squared_2_body);
    def_1arg_combo(3, 1, mag_squared_3_body);

    def_node_fun("mag", 1, 2, 4, 1.0f);
    def_1arg_names("vector");
    def_1arg_combo(2, 1, mag_2_body);
    def_1arg_combo(3, 1, mag_3_body);

    def_node_fun("normalize", 1, 2, 4, 1.0f);
    def_1arg_names("vector");
    def_1arg_combo(2, 2, normalize_2_body);
    def_1arg_combo(3, 3, normalize_3_body);

    def_node_fun("screen_to_norm", 1, 2, 4, 0.0f);
    def_1arg_names("vector");
    def_1arg_kinds(16);
    def_1arg_combo(2, 2, screen_to_norm_body);

    def_node_fun("screen_to_norm_scale", 1, 2, 4, 0.0f);
    def_1arg_names("vector");
    def_1arg_kinds(16);
    def_1arg_combo(1, 1, screen_to_norm_scale_1_body);
    def_1arg_combo(2, 2, screen_to_norm_scale_2_body);

    def_node_fun("dot", 2, 2, 4, 1.0f);
    f = current_fun();
    def_2arg_names("vector1", "vector2");
    f->pass_arg_fun = dot_pass_arg_hook;
    def_2arg_combo(2, 2, 1, dot_2_2_body);
    def_2arg_combo(3, 3, 1, dot_3_3_body);
    def_2arg_combo(4, 4, 1, dot_4_4_body);
    def_2arg_combo(1, 3, 1, dot_1_3_body);
    def_2arg_combo(3, 1, 1, dot_3_1_body);

    def_node_fun("cross", 2, 2, 4, 1.0f);
    f = current_fun();
    def_2arg_names("vector1", "vector2");
    f->pass_arg_fun = dot_pass_arg_hook;
    def_2arg_combo(2, 2, 1, cross_2_2_body);
    def_2arg_combo(3, 3, 3, cross_3_3_body);

    def_node_fun("dist_squared", 2, 2, 4, 1.0f);
    def_2arg_names("arg1", "arg2");
    def_2arg_combo(1, 1, 1, dist_squared_1_1_body);
    def_2arg_combo(2, 2, 1, dist_squared_2_2_body);
    def_2arg_combo(3, 3, 1, dist_squared_3_3_body);

    def_node_fun("dist", 2, 2, 4, 1.0f);
    def_2arg_names("arg1", "arg2");
    def_2arg_combo(1, 1, 1, dist_1_1_body);
    def_2arg_combo(2, 2, 1, dist_2_2_body);
    def_2arg_combo(3, 3, 1, dist_3_3_body);

    def_node_fun("max_element", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("vector");
    f->pass_arg_fun = element_of_pass_arg_hook;
    def_1arg_combo(1, 1, copy_body);
    def_1arg_combo(2, 1, max_element_2_body);
    def_1arg_combo(3, 1, max_element_3_body);
    def_1arg_combo(4, 1, max_element_4_body);

    def_node_fun("min_element", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("vector");
    f->pass_arg_fun = element_of_pass_arg_hook;
    def_1arg_combo(1, 1, copy_body);
    def_1arg_combo(2, 1, min_element_2_body);
    def_1arg_combo(3, 1, min_element_3_body);
    def_1arg_combo(4, 1, min_element_4_body);

    def_node_fun("ave_element", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("vector");
    f->pass_arg_fun = element_of_pass_arg_hook;
    def_1arg_combo(1, 1, copy_body);
    def_1arg_combo(2, 1, ave_element_2_body);
    def_1arg_combo(3, 1, ave_element_3_body);
    def_1arg_combo(4, 1, ave_element_4_body);

    def_node_fun("direction", 2, 2, 4, 1.0f);
    def_2arg_names("vector", "offset");
    def_2arg_kinds(0, 16);
    def_2arg_combo(2, 1, 1, direction_body);
}
