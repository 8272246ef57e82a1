// Registrar: Building vectors, channel access and conversion, vector arithmetic.
// Each combination names its body, and each entry its hooks, by a key that a node family's
// binding table binds; a key no family binds keeps the shared placeholder.

#include "genotype/defuns.h"

// Registers vector building, channel access, coercion and vector arithmetic. Most coercion entries
// point the pass-argument hook at the shared "monochrome" key, while the element reducers use
// "element_of".
void def_vector_node_funs()
{
    fun_info *f;

    def_node_fun("monochrome", 1, 1, 4, 0.0f);
    f = current_fun();
    def_1arg_names("color");
    f->pass_arg_key = "monochrome";
    // A 2-wide input reaches width 1 through the copy body, and 3- and 4-wide inputs share
    // monochrome_n.
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 1, "copy");
    def_1arg_combo(3, 1, "monochrome_n");
    def_1arg_combo(4, 1, "monochrome_n");

    def_node_fun("monochrome_a", 1, 1, 4, 0.0f);
    f = current_fun();
    def_1arg_names("color");
    f->pass_arg_key = "monochrome";
    // Unlike monochrome, a 2-wide input stays at width 2 and a 4-wide input goes to
    // monochrome_a_4. Inputs of width 2 or 4 therefore end in width 2.
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 2, "copy");
    def_1arg_combo(3, 1, "monochrome_n");
    def_1arg_combo(4, 2, "monochrome_a_4");

    def_node_fun("v2", 2, 1, 1, 1.0f);
    def_2arg_names("x", "y");
    def_2arg_combo(1, 1, 2, "v2");

    def_node_fun("v3", 3, 1, 1, 1.0f);
    def_3arg_names("red", "green", "blue");
    def_3arg_combo(1, 1, 1, 3, "v3");

    def_node_fun("v4", 4, 1, 1, 1.0f);
    def_4arg_names("red", "green", "blue", "alpha");
    def_4arg_combo(1, 1, 1, 1, 4, "v4");

    def_node_fun("element_of", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "element_n");
    f->pass_arg_key = "element_of";
    // For 2-, 3- and 4-wide vectors, the element_n width sets the trailing width, and each vector
    // width shares one body. A scalar vector is paired only with a scalar index and sent to copy.
    def_2arg_combo(1, 1, 1, "copy");
    def_2arg_combo(2, 1, 1, "element_of_2_n");
    def_2arg_combo(2, 2, 2, "element_of_2_n");
    def_2arg_combo(2, 3, 3, "element_of_2_n");
    def_2arg_combo(2, 4, 4, "element_of_2_n");
    def_2arg_combo(3, 1, 1, "element_of_3_n");
    def_2arg_combo(3, 2, 2, "element_of_3_n");
    def_2arg_combo(3, 3, 3, "element_of_3_n");
    def_2arg_combo(3, 4, 4, "element_of_3_n");
    def_2arg_combo(4, 1, 1, "element_of_4_n");
    def_2arg_combo(4, 2, 2, "element_of_4_n");
    def_2arg_combo(4, 3, 3, "element_of_4_n");
    def_2arg_combo(4, 4, 4, "element_of_4_n");

    def_node_fun("v3_to_v4", 2, 1, 1, 1.0f);
    def_2arg_names("v3", "alpha");
    def_2arg_combo(3, 1, 4, "v3_to_v4");
    def_2arg_combo(3, 3, 4, "v3_to_v4");
    def_2arg_combo(4, 1, 4, "v3_to_v4");
    def_2arg_combo(4, 3, 4, "v3_to_v4");
    def_2arg_combo(1, 1, 4, "v3_to_v4");
    def_2arg_combo(1, 3, 4, "v3_to_v4");

    def_node_fun("v3_to_v4_if4", 3, 1, 1, 1.0f);
    f = current_fun();
    def_3arg_names("v3", "alpha", "to_vect_type");
    // FUN2_LAST_ARG_TYPE_ONLY is set on each entry whose last argument is named to_vect_type or
    // coerce_to.
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_key = "v3_to_v4_if4";
    // The third argument's width steers the choice. A target of 4 sends inputs of width 1, 3 or 4
    // to v3_to_v4. A 3-wide v3 with a 1-wide target ends in 3 through copy rather than narrowing.
    def_3arg_combo(3, 1, 4, 4, "v3_to_v4");
    def_3arg_combo(4, 1, 4, 4, "v3_to_v4");
    def_3arg_combo(1, 1, 4, 4, "v3_to_v4");
    def_3arg_combo(3, 1, 3, 3, "copy");
    def_3arg_combo(1, 1, 3, 3, "coerce_to_v3_1");
    def_3arg_combo(3, 1, 1, 3, "copy");
    def_3arg_combo(1, 1, 1, 1, "copy");
    // A scalar with a 2-wide target goes to the v2 body.
    def_3arg_combo(1, 1, 2, 2, "v2");

    def_node_fun("v3_to_v4_if4_a", 3, 1, 1, 1.0f);
    f = current_fun();
    def_3arg_names("v3", "alpha", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_key = "v3_to_v4_if4_a";
    def_3arg_combo(3, 1, 4, 4, "v3_to_v4");
    def_3arg_combo(4, 1, 4, 4, "v3_to_v4");
    def_3arg_combo(1, 1, 4, 4, "v3_to_v4");
    def_3arg_combo(3, 1, 3, 3, "copy");
    def_3arg_combo(1, 1, 3, 3, "coerce_to_v3_1");
    def_3arg_combo(3, 1, 1, 3, "copy");
    // Apart from its pass-argument key, this entry differs from v3_to_v4_if4 only here: the
    // all-scalar case uses copy_second_arg instead of copy.
    def_3arg_combo(1, 1, 1, 1, "copy_second_arg");
    def_3arg_combo(1, 1, 2, 2, "v2");

    def_node_fun("alpha_from_rgb_max_v4", 2, 1, 1, 1.0f);
    def_2arg_names("rgb", "scale");
    def_2arg_kinds(0, 16);
    // A scalar rgb has its own body, 3- and 4-wide inputs share the _n_1 body, and each ends in
    // width 4.
    def_2arg_combo(1, 1, 4, "alpha_from_rgb_max_v4_1_1");
    def_2arg_combo(3, 1, 4, "alpha_from_rgb_max_v4_n_1");
    def_2arg_combo(4, 1, 4, "alpha_from_rgb_max_v4_n_1");

    def_node_fun("alpha_from_rgb_max", 3, 1, 1, 1.0f);
    f = current_fun();
    def_3arg_names("rgb", "scale", "coerce_to");
    def_3arg_kinds(0, 16, 0);
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_key = "v3_to_v4_if4";
    // A target of 4 gives width 4, and targets of 3 and 1 both end in width 3. Scalars go to
    // coerce_to_v3_1 and 4-wide inputs to coerce_to_v3_4, so no combination here ends in width 1.
    def_3arg_combo(1, 1, 4, 4, "alpha_from_rgb_max_v4_1_1");
    def_3arg_combo(3, 1, 4, 4, "alpha_from_rgb_max_v4_n_1");
    def_3arg_combo(4, 1, 4, 4, "alpha_from_rgb_max_v4_n_1");
    def_3arg_combo(1, 1, 3, 3, "coerce_to_v3_1");
    def_3arg_combo(3, 1, 3, 3, "copy");
    def_3arg_combo(4, 1, 3, 3, "coerce_to_v3_4");
    def_3arg_combo(1, 1, 1, 3, "coerce_to_v3_1");
    def_3arg_combo(3, 1, 1, 3, "copy");
    def_3arg_combo(4, 1, 1, 3, "coerce_to_v3_4");

    def_node_fun("coerce_to_v3", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_key = "monochrome";
    // Widths 1, 2 and 4 each have their own body and width 3 goes to copy; every combination ends
    // in 3.
    def_1arg_combo(1, 3, "coerce_to_v3_1");
    def_1arg_combo(2, 3, "coerce_to_v3_2");
    def_1arg_combo(3, 3, "copy");
    def_1arg_combo(4, 3, "coerce_to_v3_4");

    def_node_fun("coerce_up_to_v3", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_key = "monochrome";
    def_1arg_combo(1, 3, "coerce_to_v3_1");
    def_1arg_combo(2, 3, "coerce_to_v3_2");
    def_1arg_combo(3, 3, "copy");
    // This differs from coerce_to_v3 by leaving a 4-wide input at width 4 through copy.
    def_1arg_combo(4, 4, "copy");

    def_node_fun("coerce_to_v4", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_key = "monochrome";
    // No combination takes a 2-wide input.
    def_1arg_combo(1, 4, "coerce_to_v4_1");
    def_1arg_combo(3, 4, "coerce_to_v4_3");
    def_1arg_combo(4, 4, "copy");

    def_node_fun("coerce_up", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_key = "monochrome";
    // In every combination the trailing width is the larger of the vector and target widths; for
    // example, a 4-wide vector with target 3 stays 4 through copy. No combination pairs a 3- or
    // 4-wide vector with a 2-wide target.
    def_2arg_combo(1, 2, 2, "coerce_up_1_2");
    def_2arg_combo(1, 3, 3, "coerce_to_v3_1");
    def_2arg_combo(1, 4, 4, "coerce_to_v4_1");
    def_2arg_combo(3, 4, 4, "coerce_to_v4_3");
    def_2arg_combo(1, 1, 1, "copy");
    def_2arg_combo(2, 1, 2, "copy");
    def_2arg_combo(2, 2, 2, "copy");
    def_2arg_combo(3, 1, 3, "copy");
    def_2arg_combo(3, 3, 3, "copy");
    def_2arg_combo(4, 1, 4, "copy");
    def_2arg_combo(4, 3, 4, "copy");
    def_2arg_combo(4, 4, 4, "copy");
    def_2arg_combo(2, 3, 3, "coerce_to_v3_2");
    def_2arg_combo(2, 4, 4, "coerce_up_2_4");

    def_node_fun("coerce_up_a1", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_key = "monochrome";
    // This is the same table as coerce_up, except that scalars widened to 2 or 4 use
    // coerce_up_a1_1_2 and coerce_up_a1_1_4.
    def_2arg_combo(1, 2, 2, "coerce_up_a1_1_2");
    def_2arg_combo(1, 4, 4, "coerce_up_a1_1_4");
    def_2arg_combo(1, 3, 3, "coerce_to_v3_1");
    def_2arg_combo(3, 4, 4, "coerce_to_v4_3");
    def_2arg_combo(1, 1, 1, "copy");
    def_2arg_combo(2, 1, 2, "copy");
    def_2arg_combo(2, 2, 2, "copy");
    def_2arg_combo(3, 1, 3, "copy");
    def_2arg_combo(3, 3, 3, "copy");
    def_2arg_combo(4, 1, 4, "copy");
    def_2arg_combo(4, 3, 4, "copy");
    def_2arg_combo(4, 4, 4, "copy");
    def_2arg_combo(2, 3, 3, "coerce_to_v3_2");
    def_2arg_combo(2, 4, 4, "coerce_up_2_4");

    def_node_fun("coerce_to", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("vector", "to_vect_type");
    f->fun_flags2 |= FUN2_LAST_ARG_TYPE_ONLY;
    f->pass_arg_key = "monochrome";
    // Here each trailing width equals the target width, so a 4-wide vector with target 3 reaches
    // width 3 through copy. The only 2-wide vector listed is the one narrowed to 1.
    def_2arg_combo(4, 4, 4, "copy");
    def_2arg_combo(3, 4, 4, "coerce_to_v4_3");
    def_2arg_combo(1, 4, 4, "coerce_to_v4_1");
    def_2arg_combo(4, 3, 3, "copy");
    def_2arg_combo(3, 3, 3, "copy");
    def_2arg_combo(1, 3, 3, "coerce_to_v3_1");
    def_2arg_combo(1, 2, 2, "coerce_up_1_2");
    def_2arg_combo(1, 1, 1, "copy");
    def_2arg_combo(2, 1, 1, "copy");

    def_node_fun("coerce_to_alpha", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_key = "monochrome";
    // Widths 1 and 3 go to copy and end in 1, while 2 and 4 take their alpha bodies.
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 1, "get_alpha_2");
    def_1arg_combo(3, 1, "copy");
    def_1arg_combo(4, 1, "get_alpha_4");

    def_node_fun("get_alpha", 1, 1, 1, 1.0f);
    def_1arg_names("v");
    // get_alpha sends widths 1 and 3 to get_alpha_n. get_alpha_or_luma differs only by sending
    // width 3 to monochrome_n.
    def_1arg_combo(1, 1, "get_alpha_n");
    def_1arg_combo(2, 1, "get_alpha_2");
    def_1arg_combo(3, 1, "get_alpha_n");
    def_1arg_combo(4, 1, "get_alpha_4");

    def_node_fun("get_alpha_or_luma", 1, 1, 1, 1.0f);
    def_1arg_names("v");
    def_1arg_combo(1, 1, "get_alpha_n");
    def_1arg_combo(2, 1, "get_alpha_2");
    def_1arg_combo(3, 1, "monochrome_n");
    def_1arg_combo(4, 1, "get_alpha_4");

    def_node_fun("remove_alpha", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("v");
    f->pass_arg_key = "monochrome";
    // A 2-wide input ends in width 1 and a 4-wide one in width 3, both through copy.
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 1, "copy");
    def_1arg_combo(3, 3, "copy");
    def_1arg_combo(4, 3, "copy");

    def_node_fun("mag_squared", 1, 2, 4, 1.0f);
    def_1arg_names("vector");
    // mag_squared, mag and normalize list only 2- and 3-wide vectors.
    def_1arg_combo(2, 1, "mag_squared_2");
    def_1arg_combo(3, 1, "mag_squared_3");

    def_node_fun("mag", 1, 2, 4, 1.0f);
    def_1arg_names("vector");
    def_1arg_combo(2, 1, "mag_2");
    def_1arg_combo(3, 1, "mag_3");

    def_node_fun("normalize", 1, 2, 4, 1.0f);
    def_1arg_names("vector");
    def_1arg_combo(2, 2, "normalize_2");
    def_1arg_combo(3, 3, "normalize_3");

    def_node_fun("screen_to_norm", 1, 2, 4, 0.0f);
    def_1arg_names("vector");
    def_1arg_kinds(16);
    def_1arg_combo(2, 2, "screen_to_norm");

    def_node_fun("screen_to_norm_scale", 1, 2, 4, 0.0f);
    def_1arg_names("vector");
    def_1arg_kinds(16);
    // screen_to_norm takes only 2-wide vectors, while this scale variant also takes scalars.
    def_1arg_combo(1, 1, "screen_to_norm_scale_1");
    def_1arg_combo(2, 2, "screen_to_norm_scale_2");

    def_node_fun("dot", 2, 2, 4, 1.0f);
    f = current_fun();
    def_2arg_names("vector1", "vector2");
    f->pass_arg_key = "dot";
    // Each dot combination ends in width 1. Besides equal widths of 2 to 4, a scalar may pair with
    // a 3-wide vector in either order.
    def_2arg_combo(2, 2, 1, "dot_2_2");
    def_2arg_combo(3, 3, 1, "dot_3_3");
    def_2arg_combo(4, 4, 1, "dot_4_4");
    def_2arg_combo(1, 3, 1, "dot_1_3");
    def_2arg_combo(3, 1, 1, "dot_3_1");

    def_node_fun("cross", 2, 2, 4, 1.0f);
    f = current_fun();
    def_2arg_names("vector1", "vector2");
    // cross shares the "dot" pass key. Two 2-wide vectors end in width 1, and two 3-wide vectors
    // end in width 3.
    f->pass_arg_key = "dot";
    def_2arg_combo(2, 2, 1, "cross_2_2");
    def_2arg_combo(3, 3, 3, "cross_3_3");

    def_node_fun("dist_squared", 2, 2, 4, 1.0f);
    def_2arg_names("arg1", "arg2");
    // dist_squared and dist cover equal widths of 1 to 3, each ending in width 1.
    def_2arg_combo(1, 1, 1, "dist_squared_1_1");
    def_2arg_combo(2, 2, 1, "dist_squared_2_2");
    def_2arg_combo(3, 3, 1, "dist_squared_3_3");

    def_node_fun("dist", 2, 2, 4, 1.0f);
    def_2arg_names("arg1", "arg2");
    def_2arg_combo(1, 1, 1, "dist_1_1");
    def_2arg_combo(2, 2, 1, "dist_2_2");
    def_2arg_combo(3, 3, 1, "dist_3_3");

    def_node_fun("max_element", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("vector");
    f->pass_arg_key = "element_of";
    // max_element, min_element and ave_element send scalars to copy and use a body for each width
    // from 2 to 4, each ending in width 1.
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 1, "max_element_2");
    def_1arg_combo(3, 1, "max_element_3");
    def_1arg_combo(4, 1, "max_element_4");

    def_node_fun("min_element", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("vector");
    f->pass_arg_key = "element_of";
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 1, "min_element_2");
    def_1arg_combo(3, 1, "min_element_3");
    def_1arg_combo(4, 1, "min_element_4");

    def_node_fun("ave_element", 1, 1, 1, 1.0f);
    f = current_fun();
    def_1arg_names("vector");
    f->pass_arg_key = "element_of";
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 1, "ave_element_2");
    def_1arg_combo(3, 1, "ave_element_3");
    def_1arg_combo(4, 1, "ave_element_4");

    def_node_fun("direction", 2, 2, 4, 1.0f);
    def_2arg_names("vector", "offset");
    def_2arg_kinds(0, 16);
    // A 2-wide vector with a scalar offset gives width 1.
    def_2arg_combo(2, 1, 1, "direction");
}
