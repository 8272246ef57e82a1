// Registrar: Arithmetic operators: the unary and binary operator entries.
// Each combination names its body, and each entry its hooks, by a key that a node family's
// binding table binds; a key no family binds keeps the shared placeholder.

#include "genotype/defuns.h"

// Registers ten entries: nine take one value and log_for_mipmap_rotate takes two. The names and
// combinations after each def_node_fun belong to that entry, so every block must start with its
// def_node_fun.
void def_unary_math_node_funs()
{

    // abs, negate and one_minus each register one combination per count from 1 to 4, with matching
    // numbers, all through a single body key named after the entry.
    def_node_fun("abs", 1, 1, 1, 1.0f);
    def_1arg_names("value");
    def_1arg_combo(1, 1, "abs");
    def_1arg_combo(2, 2, "abs");
    def_1arg_combo(3, 3, "abs");
    def_1arg_combo(4, 4, "abs");

    def_node_fun("negate", 1, 1, 1, 1.0f);
    def_1arg_names("value");
    def_1arg_combo(1, 1, "negate");
    def_1arg_combo(2, 2, "negate");
    def_1arg_combo(3, 3, "negate");
    def_1arg_combo(4, 4, "negate");

    def_node_fun("one_minus", 1, 1, 1, 1.0f);
    def_1arg_names("value");
    def_1arg_combo(1, 1, "one_minus");
    def_1arg_combo(2, 2, "one_minus");
    def_1arg_combo(3, 3, "one_minus");
    def_1arg_combo(4, 4, "one_minus");

    // sin, cos, nsin, ncos and sqrt use the same four-combination layout. Their def_node_fun
    // passes 4 before the float where abs passes 1.
    def_node_fun("sin", 1, 1, 4, 1.0f);
    def_1arg_names("value");
    def_1arg_combo(1, 1, "sin");
    def_1arg_combo(2, 2, "sin");
    def_1arg_combo(3, 3, "sin");
    def_1arg_combo(4, 4, "sin");

    def_node_fun("cos", 1, 1, 4, 1.0f);
    def_1arg_names("value");
    def_1arg_combo(1, 1, "cos");
    def_1arg_combo(2, 2, "cos");
    def_1arg_combo(3, 3, "cos");
    def_1arg_combo(4, 4, "cos");

    def_node_fun("nsin", 1, 1, 4, 1.0f);
    def_1arg_names("value");
    def_1arg_combo(1, 1, "nsin");
    def_1arg_combo(2, 2, "nsin");
    def_1arg_combo(3, 3, "nsin");
    def_1arg_combo(4, 4, "nsin");

    def_node_fun("ncos", 1, 1, 4, 1.0f);
    def_1arg_names("value");
    def_1arg_combo(1, 1, "ncos");
    def_1arg_combo(2, 2, "ncos");
    def_1arg_combo(3, 3, "ncos");
    def_1arg_combo(4, 4, "ncos");

    def_node_fun("sqrt", 1, 1, 4, 1.0f);
    def_1arg_names("value");
    def_1arg_combo(1, 1, "sqrt");
    def_1arg_combo(2, 2, "sqrt");
    def_1arg_combo(3, 3, "sqrt");
    def_1arg_combo(4, 4, "sqrt");

    // log_for_mipmap passes 0.0 as its float where the entries above pass 1.0, and it registers no
    // combination for 3 values.
    def_node_fun("log_for_mipmap", 1, 1, 4, 0.0f);
    def_1arg_names("value");
    // Counts 1 and 2 share the _n body, each registered with its own count as the second number.
    def_1arg_combo(1, 1, "log_for_mipmap_n");
    def_1arg_combo(2, 2, "log_for_mipmap_n");
    // A 4-value input takes its own body and is registered with 2 as the second number, unlike
    // every other one-value combination here.
    def_1arg_combo(4, 2, "log_for_mipmap_4");

    // Both arguments get kind 16. The only combination takes single values for both and is
    // registered with 2 as its third number.
    def_node_fun("log_for_mipmap_rotate", 2, 1, 4, 0.0f);
    def_2arg_names("rotate", "scale");
    def_2arg_kinds(16, 16);
    def_2arg_combo(1, 1, 2, "log_for_mipmap_rotate");
}

// Registers the two-value entries. Where an entry sets pass_arg_key, f is taken from current_fun()
// right after its def_node_fun, so the key is stored on that entry and not on the previous one.
void def_binary_math_node_funs()
{
    fun_info *f;

    // These twelve combinations are the layout most entries below repeat. Equal counts, and a
    // count of 2, 3 or 4 against a single value on either side, go through one generic body; the
    // mixes of 3 and 4 get a body per order. No 2 is paired with 3 or 4.
    def_node_fun("+", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "offset");
    // "+" and add_rgb share the key "plus", as "-" and subtract_rgb share "minus", and "*" and
    // big_mult share "times".
    f->pass_arg_key = "plus";
    def_2arg_combo(1, 1, 1, "plus_n_n");
    def_2arg_combo(2, 2, 2, "plus_n_n");
    def_2arg_combo(2, 1, 2, "plus_n_n");
    def_2arg_combo(1, 2, 2, "plus_n_n");
    def_2arg_combo(3, 3, 3, "plus_n_n");
    def_2arg_combo(3, 1, 3, "plus_n_n");
    def_2arg_combo(1, 3, 3, "plus_n_n");
    def_2arg_combo(4, 4, 4, "plus_n_n");
    def_2arg_combo(4, 1, 4, "plus_n_n");
    def_2arg_combo(1, 4, 4, "plus_n_n");
    def_2arg_combo(3, 4, 4, "plus_3_4");
    def_2arg_combo(4, 3, 4, "plus_4_3");

    // add_rgb keeps plus_n_n only for equal counts and for 3 against 1. A 2 or 4 against 1, and
    // both mixes of 3 and 4, go to add_rgb_n_n, a single body for both orders.
    def_node_fun("add_rgb", 2, 2, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "scale");
    f->pass_arg_key = "plus";
    def_2arg_combo(1, 1, 1, "plus_n_n");
    def_2arg_combo(2, 2, 2, "plus_n_n");
    def_2arg_combo(3, 3, 3, "plus_n_n");
    def_2arg_combo(3, 1, 3, "plus_n_n");
    def_2arg_combo(1, 3, 3, "plus_n_n");
    def_2arg_combo(4, 4, 4, "plus_n_n");
    def_2arg_combo(3, 4, 4, "add_rgb_n_n");
    def_2arg_combo(4, 3, 4, "add_rgb_n_n");
    def_2arg_combo(2, 1, 2, "add_rgb_n_n");
    def_2arg_combo(1, 2, 2, "add_rgb_n_n");
    def_2arg_combo(4, 1, 4, "add_rgb_n_n");
    def_2arg_combo(1, 4, 4, "add_rgb_n_n");

    // Subtraction repeats the "+" layout with minus bodies, again with one body per order for the
    // mixes of 3 and 4.
    def_node_fun("-", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "offset");
    f->pass_arg_key = "minus";
    def_2arg_combo(1, 1, 1, "minus_n_n");
    def_2arg_combo(2, 2, 2, "minus_n_n");
    def_2arg_combo(2, 1, 2, "minus_n_n");
    def_2arg_combo(1, 2, 2, "minus_n_n");
    def_2arg_combo(3, 3, 3, "minus_n_n");
    def_2arg_combo(3, 1, 3, "minus_n_n");
    def_2arg_combo(1, 3, 3, "minus_n_n");
    def_2arg_combo(4, 4, 4, "minus_n_n");
    def_2arg_combo(4, 1, 4, "minus_n_n");
    def_2arg_combo(1, 4, 4, "minus_n_n");
    def_2arg_combo(3, 4, 4, "minus_3_4");
    def_2arg_combo(4, 3, 4, "minus_4_3");

    // subtract_rgb splits its combinations between minus_n_n and subtract_rgb_n_n exactly as
    // add_rgb splits between its two bodies.
    def_node_fun("subtract_rgb", 2, 2, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "scale");
    f->pass_arg_key = "minus";
    def_2arg_combo(1, 1, 1, "minus_n_n");
    def_2arg_combo(2, 2, 2, "minus_n_n");
    def_2arg_combo(3, 3, 3, "minus_n_n");
    def_2arg_combo(3, 1, 3, "minus_n_n");
    def_2arg_combo(1, 3, 3, "minus_n_n");
    def_2arg_combo(4, 4, 4, "minus_n_n");
    def_2arg_combo(3, 4, 4, "subtract_rgb_n_n");
    def_2arg_combo(4, 3, 4, "subtract_rgb_n_n");
    def_2arg_combo(2, 1, 2, "subtract_rgb_n_n");
    def_2arg_combo(1, 2, 2, "subtract_rgb_n_n");
    def_2arg_combo(4, 1, 4, "subtract_rgb_n_n");
    def_2arg_combo(1, 4, 4, "subtract_rgb_n_n");

    // diff sets no pass_arg_key. Its layout matches "+", with diff_3_4 and diff_4_3 for the mixes.
    def_node_fun("diff", 2, 1, 1, 1.0f);
    def_2arg_names("value", "value2");
    def_2arg_combo(1, 1, 1, "diff_n_n");
    def_2arg_combo(2, 2, 2, "diff_n_n");
    def_2arg_combo(2, 1, 2, "diff_n_n");
    def_2arg_combo(1, 2, 2, "diff_n_n");
    def_2arg_combo(3, 3, 3, "diff_n_n");
    def_2arg_combo(3, 1, 3, "diff_n_n");
    def_2arg_combo(1, 3, 3, "diff_n_n");
    def_2arg_combo(4, 4, 4, "diff_n_n");
    def_2arg_combo(4, 1, 4, "diff_n_n");
    def_2arg_combo(1, 4, 4, "diff_n_n");
    def_2arg_combo(3, 4, 4, "diff_3_4");
    def_2arg_combo(4, 3, 4, "diff_4_3");

    // diff_rgb sends all twelve combinations of the "+" layout, the 3 and 4 mixes included, to one
    // body.
    def_node_fun("diff_rgb", 2, 1, 1, 1.0f);
    def_2arg_names("value", "value2");
    def_2arg_combo(1, 1, 1, "diff_rgb");
    def_2arg_combo(2, 2, 2, "diff_rgb");
    def_2arg_combo(2, 1, 2, "diff_rgb");
    def_2arg_combo(1, 2, 2, "diff_rgb");
    def_2arg_combo(3, 3, 3, "diff_rgb");
    def_2arg_combo(3, 1, 3, "diff_rgb");
    def_2arg_combo(1, 3, 3, "diff_rgb");
    def_2arg_combo(4, 4, 4, "diff_rgb");
    def_2arg_combo(4, 1, 4, "diff_rgb");
    def_2arg_combo(1, 4, 4, "diff_rgb");
    def_2arg_combo(3, 4, 4, "diff_rgb");
    def_2arg_combo(4, 3, 4, "diff_rgb");

    // "*" is the "+" layout with times bodies and per-order times_3_4 and times_4_3.
    def_node_fun("*", 2, 2, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "scale");
    f->pass_arg_key = "times";
    def_2arg_combo(1, 1, 1, "times_n_n");
    def_2arg_combo(2, 2, 2, "times_n_n");
    def_2arg_combo(2, 1, 2, "times_n_n");
    def_2arg_combo(1, 2, 2, "times_n_n");
    def_2arg_combo(3, 3, 3, "times_n_n");
    def_2arg_combo(3, 1, 3, "times_n_n");
    def_2arg_combo(1, 3, 3, "times_n_n");
    def_2arg_combo(4, 4, 4, "times_n_n");
    def_2arg_combo(4, 1, 4, "times_n_n");
    def_2arg_combo(1, 4, 4, "times_n_n");
    def_2arg_combo(3, 4, 4, "times_3_4");
    def_2arg_combo(4, 3, 4, "times_4_3");

    // big_mult takes only a single-value second argument, against a first argument of any count
    // from 1 to 4, all through one body.
    def_node_fun("big_mult", 2, 2, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "big_scale");
    f->pass_arg_key = "times";
    def_2arg_combo(1, 1, 1, "big_mult");
    def_2arg_combo(2, 1, 2, "big_mult");
    def_2arg_combo(3, 1, 3, "big_mult");
    def_2arg_combo(4, 1, 4, "big_mult");

    // scale_rgb has its own key. It borrows the times bodies for equal counts, 3 against 1 and the
    // 3 and 4 mixes, and leaves 2 or 4 against 1 to scale_rgb_n_n.
    def_node_fun("scale_rgb", 2, 2, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "scale");
    f->pass_arg_key = "scale_rgb";
    def_2arg_combo(1, 1, 1, "times_n_n");
    def_2arg_combo(2, 2, 2, "times_n_n");
    def_2arg_combo(3, 3, 3, "times_n_n");
    def_2arg_combo(3, 1, 3, "times_n_n");
    def_2arg_combo(1, 3, 3, "times_n_n");
    def_2arg_combo(4, 4, 4, "times_n_n");
    def_2arg_combo(3, 4, 4, "times_3_4");
    def_2arg_combo(4, 3, 4, "times_4_3");
    def_2arg_combo(2, 1, 2, "scale_rgb_n_n");
    def_2arg_combo(1, 2, 2, "scale_rgb_n_n");
    def_2arg_combo(4, 1, 4, "scale_rgb_n_n");
    def_2arg_combo(1, 4, 4, "scale_rgb_n_n");

    // Division keeps the full "+" layout with divide bodies. Its key "divide" is also set by expt
    // and gamma below.
    def_node_fun("/", 2, 2, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "inv_scale");
    f->pass_arg_key = "divide";
    def_2arg_combo(1, 1, 1, "divide_n_n");
    def_2arg_combo(2, 2, 2, "divide_n_n");
    def_2arg_combo(2, 1, 2, "divide_n_n");
    def_2arg_combo(1, 2, 2, "divide_n_n");
    def_2arg_combo(3, 3, 3, "divide_n_n");
    def_2arg_combo(3, 1, 3, "divide_n_n");
    def_2arg_combo(1, 3, 3, "divide_n_n");
    def_2arg_combo(4, 4, 4, "divide_n_n");
    def_2arg_combo(4, 1, 4, "divide_n_n");
    def_2arg_combo(1, 4, 4, "divide_n_n");
    def_2arg_combo(3, 4, 4, "divide_3_4");
    def_2arg_combo(4, 3, 4, "divide_4_3");

    // mod, bounce, round, min and max each repeat the twelve-combination layout with their own
    // _n_n, _3_4 and _4_3 bodies and set no pass_arg_key.
    def_node_fun("mod", 2, 2, 1, 1.0f);
    def_2arg_names("value", "limit");
    def_2arg_combo(1, 1, 1, "mod_n_n");
    def_2arg_combo(2, 2, 2, "mod_n_n");
    def_2arg_combo(2, 1, 2, "mod_n_n");
    def_2arg_combo(1, 2, 2, "mod_n_n");
    def_2arg_combo(3, 3, 3, "mod_n_n");
    def_2arg_combo(3, 1, 3, "mod_n_n");
    def_2arg_combo(1, 3, 3, "mod_n_n");
    def_2arg_combo(4, 4, 4, "mod_n_n");
    def_2arg_combo(4, 1, 4, "mod_n_n");
    def_2arg_combo(1, 4, 4, "mod_n_n");
    def_2arg_combo(3, 4, 4, "mod_3_4");
    def_2arg_combo(4, 3, 4, "mod_4_3");

    def_node_fun("bounce", 2, 2, 1, 1.0f);
    def_2arg_names("value", "limit");
    def_2arg_combo(1, 1, 1, "bounce_n_n");
    def_2arg_combo(2, 2, 2, "bounce_n_n");
    def_2arg_combo(2, 1, 2, "bounce_n_n");
    def_2arg_combo(1, 2, 2, "bounce_n_n");
    def_2arg_combo(3, 3, 3, "bounce_n_n");
    def_2arg_combo(3, 1, 3, "bounce_n_n");
    def_2arg_combo(1, 3, 3, "bounce_n_n");
    def_2arg_combo(4, 4, 4, "bounce_n_n");
    def_2arg_combo(4, 1, 4, "bounce_n_n");
    def_2arg_combo(1, 4, 4, "bounce_n_n");
    def_2arg_combo(3, 4, 4, "bounce_3_4");
    def_2arg_combo(4, 3, 4, "bounce_4_3");

    def_node_fun("round", 2, 2, 1, 1.0f);
    def_2arg_names("value", "step");
    def_2arg_combo(1, 1, 1, "round_n_n");
    def_2arg_combo(2, 2, 2, "round_n_n");
    def_2arg_combo(2, 1, 2, "round_n_n");
    def_2arg_combo(1, 2, 2, "round_n_n");
    def_2arg_combo(3, 3, 3, "round_n_n");
    def_2arg_combo(3, 1, 3, "round_n_n");
    def_2arg_combo(1, 3, 3, "round_n_n");
    def_2arg_combo(4, 4, 4, "round_n_n");
    def_2arg_combo(4, 1, 4, "round_n_n");
    def_2arg_combo(1, 4, 4, "round_n_n");
    def_2arg_combo(3, 4, 4, "round_3_4");
    def_2arg_combo(4, 3, 4, "round_4_3");

    def_node_fun("min", 2, 1, 1, 1.0f);
    def_2arg_names("value", "bound");
    def_2arg_combo(1, 1, 1, "min_n_n");
    def_2arg_combo(2, 2, 2, "min_n_n");
    def_2arg_combo(2, 1, 2, "min_n_n");
    def_2arg_combo(1, 2, 2, "min_n_n");
    def_2arg_combo(3, 3, 3, "min_n_n");
    def_2arg_combo(3, 1, 3, "min_n_n");
    def_2arg_combo(1, 3, 3, "min_n_n");
    def_2arg_combo(4, 4, 4, "min_n_n");
    def_2arg_combo(4, 1, 4, "min_n_n");
    def_2arg_combo(1, 4, 4, "min_n_n");
    def_2arg_combo(3, 4, 4, "min_3_4");
    def_2arg_combo(4, 3, 4, "min_4_3");

    def_node_fun("max", 2, 1, 1, 1.0f);
    def_2arg_names("value", "bound");
    def_2arg_combo(1, 1, 1, "max_n_n");
    def_2arg_combo(2, 2, 2, "max_n_n");
    def_2arg_combo(2, 1, 2, "max_n_n");
    def_2arg_combo(1, 2, 2, "max_n_n");
    def_2arg_combo(3, 3, 3, "max_n_n");
    def_2arg_combo(3, 1, 3, "max_n_n");
    def_2arg_combo(1, 3, 3, "max_n_n");
    def_2arg_combo(4, 4, 4, "max_n_n");
    def_2arg_combo(4, 1, 4, "max_n_n");
    def_2arg_combo(1, 4, 4, "max_n_n");
    def_2arg_combo(3, 4, 4, "max_3_4");
    def_2arg_combo(4, 3, 4, "max_4_3");

    // xor, and and or repeat the same layout. Their def_node_fun passes 2 before the float, where
    // the arithmetic entries pass 1.
    def_node_fun("xor", 2, 1, 2, 1.0f);
    def_2arg_names("value", "value2");
    def_2arg_combo(1, 1, 1, "xor_n_n");
    def_2arg_combo(2, 2, 2, "xor_n_n");
    def_2arg_combo(2, 1, 2, "xor_n_n");
    def_2arg_combo(1, 2, 2, "xor_n_n");
    def_2arg_combo(3, 3, 3, "xor_n_n");
    def_2arg_combo(3, 1, 3, "xor_n_n");
    def_2arg_combo(1, 3, 3, "xor_n_n");
    def_2arg_combo(4, 4, 4, "xor_n_n");
    def_2arg_combo(4, 1, 4, "xor_n_n");
    def_2arg_combo(1, 4, 4, "xor_n_n");
    def_2arg_combo(3, 4, 4, "xor_3_4");
    def_2arg_combo(4, 3, 4, "xor_4_3");

    def_node_fun("and", 2, 1, 2, 1.0f);
    def_2arg_names("value", "value2");
    def_2arg_combo(1, 1, 1, "and_n_n");
    def_2arg_combo(2, 2, 2, "and_n_n");
    def_2arg_combo(2, 1, 2, "and_n_n");
    def_2arg_combo(1, 2, 2, "and_n_n");
    def_2arg_combo(3, 3, 3, "and_n_n");
    def_2arg_combo(3, 1, 3, "and_n_n");
    def_2arg_combo(1, 3, 3, "and_n_n");
    def_2arg_combo(4, 4, 4, "and_n_n");
    def_2arg_combo(4, 1, 4, "and_n_n");
    def_2arg_combo(1, 4, 4, "and_n_n");
    def_2arg_combo(3, 4, 4, "and_3_4");
    def_2arg_combo(4, 3, 4, "and_4_3");

    def_node_fun("or", 2, 1, 2, 1.0f);
    def_2arg_names("value", "value2");
    def_2arg_combo(1, 1, 1, "or_n_n");
    def_2arg_combo(2, 2, 2, "or_n_n");
    def_2arg_combo(2, 1, 2, "or_n_n");
    def_2arg_combo(1, 2, 2, "or_n_n");
    def_2arg_combo(3, 3, 3, "or_n_n");
    def_2arg_combo(3, 1, 3, "or_n_n");
    def_2arg_combo(1, 3, 3, "or_n_n");
    def_2arg_combo(4, 4, 4, "or_n_n");
    def_2arg_combo(4, 1, 4, "or_n_n");
    def_2arg_combo(1, 4, 4, "or_n_n");
    def_2arg_combo(3, 4, 4, "or_3_4");
    def_2arg_combo(4, 3, 4, "or_4_3");

    // screen and screen_clamp share the key "screen". Unlike "+", each sends both mixes of 3 and 4
    // to one rgb_rgba body instead of one body per order.
    def_node_fun("screen", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "value2");
    f->pass_arg_key = "screen";
    def_2arg_combo(1, 1, 1, "screen_n_n");
    def_2arg_combo(2, 2, 2, "screen_n_n");
    def_2arg_combo(2, 1, 2, "screen_n_n");
    def_2arg_combo(1, 2, 2, "screen_n_n");
    def_2arg_combo(3, 3, 3, "screen_n_n");
    def_2arg_combo(3, 1, 3, "screen_n_n");
    def_2arg_combo(1, 3, 3, "screen_n_n");
    def_2arg_combo(4, 4, 4, "screen_n_n");
    def_2arg_combo(4, 1, 4, "screen_n_n");
    def_2arg_combo(1, 4, 4, "screen_n_n");
    def_2arg_combo(3, 4, 4, "screen_rgb_rgba");
    def_2arg_combo(4, 3, 4, "screen_rgb_rgba");

    def_node_fun("screen_clamp", 2, 1, 1, 1.0f);
    f = current_fun();
    def_2arg_names("value", "value2");
    f->pass_arg_key = "screen";
    def_2arg_combo(1, 1, 1, "screen_clamp_n_n");
    def_2arg_combo(2, 2, 2, "screen_clamp_n_n");
    def_2arg_combo(2, 1, 2, "screen_clamp_n_n");
    def_2arg_combo(1, 2, 2, "screen_clamp_n_n");
    def_2arg_combo(3, 3, 3, "screen_clamp_n_n");
    def_2arg_combo(3, 1, 3, "screen_clamp_n_n");
    def_2arg_combo(1, 3, 3, "screen_clamp_n_n");
    def_2arg_combo(4, 4, 4, "screen_clamp_n_n");
    def_2arg_combo(4, 1, 4, "screen_clamp_n_n");
    def_2arg_combo(1, 4, 4, "screen_clamp_n_n");
    def_2arg_combo(3, 4, 4, "screen_clamp_rgb_rgba");
    def_2arg_combo(4, 3, 4, "screen_clamp_rgb_rgba");

    // overlay sets no key and keeps separate overlay_3_4 and overlay_4_3 bodies for the two orders
    // of its front and back arguments.
    def_node_fun("overlay", 2, 1, 1, 1.0f);
    def_2arg_names("front", "back");
    def_2arg_combo(1, 1, 1, "overlay_n_n");
    def_2arg_combo(2, 2, 2, "overlay_n_n");
    def_2arg_combo(2, 1, 2, "overlay_n_n");
    def_2arg_combo(1, 2, 2, "overlay_n_n");
    def_2arg_combo(3, 3, 3, "overlay_n_n");
    def_2arg_combo(3, 1, 3, "overlay_n_n");
    def_2arg_combo(1, 3, 3, "overlay_n_n");
    def_2arg_combo(4, 4, 4, "overlay_n_n");
    def_2arg_combo(4, 1, 4, "overlay_n_n");
    def_2arg_combo(1, 4, 4, "overlay_n_n");
    def_2arg_combo(3, 4, 4, "overlay_3_4");
    def_2arg_combo(4, 3, 4, "overlay_4_3");

    // expt uses the standard layout but stores the key "divide", the same key as "/". Its
    // def_node_fun passes 4 and 4 where "/" passes 2 and 1.
    def_node_fun("expt", 2, 4, 4, 1.0f);
    f = current_fun();
    def_2arg_names("base", "power");
    f->pass_arg_key = "divide";
    def_2arg_combo(1, 1, 1, "expt_n_n");
    def_2arg_combo(2, 2, 2, "expt_n_n");
    def_2arg_combo(2, 1, 2, "expt_n_n");
    def_2arg_combo(1, 2, 2, "expt_n_n");
    def_2arg_combo(3, 3, 3, "expt_n_n");
    def_2arg_combo(3, 1, 3, "expt_n_n");
    def_2arg_combo(1, 3, 3, "expt_n_n");
    def_2arg_combo(4, 4, 4, "expt_n_n");
    def_2arg_combo(4, 1, 4, "expt_n_n");
    def_2arg_combo(1, 4, 4, "expt_n_n");
    def_2arg_combo(3, 4, 4, "expt_3_4");
    def_2arg_combo(4, 3, 4, "expt_4_3");

    // log passes 0.0 as its float, as log_for_mipmap does. atan below passes the same numbers but
    // 1.0.
    def_node_fun("log", 2, 4, 4, 0.0f);
    def_2arg_names("value", "base");
    def_2arg_combo(1, 1, 1, "log_n_n");
    def_2arg_combo(2, 2, 2, "log_n_n");
    def_2arg_combo(2, 1, 2, "log_n_n");
    def_2arg_combo(1, 2, 2, "log_n_n");
    def_2arg_combo(3, 3, 3, "log_n_n");
    def_2arg_combo(3, 1, 3, "log_n_n");
    def_2arg_combo(1, 3, 3, "log_n_n");
    def_2arg_combo(4, 4, 4, "log_n_n");
    def_2arg_combo(4, 1, 4, "log_n_n");
    def_2arg_combo(1, 4, 4, "log_n_n");
    def_2arg_combo(3, 4, 4, "log_3_4");
    def_2arg_combo(4, 3, 4, "log_4_3");

    // atan's arguments are named y then x, and it registers the standard twelve combinations.
    def_node_fun("atan", 2, 4, 4, 1.0f);
    def_2arg_names("y", "x");
    def_2arg_combo(1, 1, 1, "atan_n_n");
    def_2arg_combo(2, 2, 2, "atan_n_n");
    def_2arg_combo(2, 1, 2, "atan_n_n");
    def_2arg_combo(1, 2, 2, "atan_n_n");
    def_2arg_combo(3, 3, 3, "atan_n_n");
    def_2arg_combo(3, 1, 3, "atan_n_n");
    def_2arg_combo(1, 3, 3, "atan_n_n");
    def_2arg_combo(4, 4, 4, "atan_n_n");
    def_2arg_combo(4, 1, 4, "atan_n_n");
    def_2arg_combo(1, 4, 4, "atan_n_n");
    def_2arg_combo(3, 4, 4, "atan_3_4");
    def_2arg_combo(4, 3, 4, "atan_4_3");

    // In this function gamma is the only entry that sets argument kinds (64 and 16) and calls
    // def_image_fun. It takes the key "divide", as expt does.
    def_node_fun("gamma", 2, 2, 4, 0.0f);
    f = current_fun();
    def_2arg_names("base", "power");
    def_2arg_kinds(64, 16);
    def_image_fun(1, 0, 0, 0);
    f->pass_arg_key = "divide";
    // gamma registers six combinations: counts 1 and 3 in every pairing, and 4 only with 1 or 4 as
    // its second argument. There is none with 2 and none mixing 3 and 4.
    def_2arg_combo(1, 1, 1, "gamma");
    def_2arg_combo(1, 3, 3, "gamma");
    def_2arg_combo(3, 1, 3, "gamma");
    def_2arg_combo(3, 3, 3, "gamma");
    def_2arg_combo(4, 1, 4, "gamma");
    def_2arg_combo(4, 4, 4, "gamma");
}
