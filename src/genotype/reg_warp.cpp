// Registrar: Warps, kaleidoscopes, fly's-eye, drops, paint and edge distance.
// Each combination names its body, and each entry its hooks, by a key that a node family's
// binding table binds; a key no family binds keeps the shared placeholder.

#include "genotype/defuns.h"

// Declares the image-warping node functions and three coordinate patterns, one block per entry, in
// the order the registry table receives them. Each block opens an entry with def_node_fun and then
// fills that same entry through the pointer from current_fun: argument names and kinds, image
// setup, flag bits, hook keys and type combinations. A combination's string and the needed-rect
// and pass-arg keys are not functions. bind_node_functions later looks each one up in the
// families' binding tables. A key that no table binds gets the missing placeholder, so a misspelt
// key shows up only when that node runs.
void def_warp_node_funs()
{
    fun_info *f;

    // Every call below up to the next def_node_fun acts on the entry this call opens, so a block's
    // lines must stay between its own def_node_fun and the next one.
    def_node_fun("warp", 4, 6, 64, 1.0f);
    f = current_fun();
    def_4arg_names("image", "coords", "wrap", "filter");
    def_4arg_kinds(32, 64, 16, 16);
    def_image_fun(0, 4, 0, 0);
    // fun_flags is assigned, so any bits set earlier in that field are replaced; fun_flags2 on the
    // next line is or-ed in and keeps its earlier bits.
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING;
    // These are lookup keys, not functions; bind_node_functions swaps each for the hook a family's
    // table binds to the same string.
    f->needed_rect_key = "warp";
    f->pass_arg_key = "warp";
    // The four combinations differ only in their first and last counts, which rise together from 1
    // to 4; register_node_decl rejects a combination whose leading nonzero counts do not number
    // arg_number, so no count here may be 0.
    def_4arg_combo(1, 2, 2, 1, 1, "warp");
    def_4arg_combo(2, 2, 2, 1, 2, "warp");
    def_4arg_combo(3, 2, 2, 1, 3, "warp");
    def_4arg_combo(4, 2, 2, 1, 4, "warp");

    def_node_fun("warp_rel", 4, 6, 64, 1.0f);
    f = current_fun();
    def_4arg_names("image", "coords", "wrap", "filter");
    def_4arg_kinds(32, 0, 16, 16);
    def_image_fun(0, 4, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_WARPS_IMAGE;
    f->needed_rect_key = "warp_rel";
    // warp_rel names "minus" as its pass-arg key rather than a key of its own, so it gets whatever
    // hook the table binding "minus" supplies.
    f->pass_arg_key = "minus";
    def_4arg_combo(1, 2, 2, 1, 1, "warp_rel");
    def_4arg_combo(2, 2, 2, 1, 2, "warp_rel");
    def_4arg_combo(3, 2, 2, 1, 3, "warp_rel");
    def_4arg_combo(4, 2, 2, 1, 4, "warp_rel");

    def_node_fun("warp_filter", 4, 6, 64, 0.0f);
    f = current_fun();
    def_4arg_names("image", "coords", "mipmap_levels", "wrap");
    def_4arg_kinds(32, 64, 0, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING;
    // warp_filter borrows chroma_warp's needed-rect key and has no combination beginning with 2,
    // unlike the other warps.
    f->needed_rect_key = "chroma_warp";
    f->pass_arg_key = "warp";
    def_4arg_combo(1, 2, 2, 2, 1, "warp_filter");
    def_4arg_combo(3, 2, 2, 2, 3, "warp_filter");
    def_4arg_combo(4, 2, 2, 2, 4, "warp_filter");

    // blur_warp adds no fun_flags2 bits and sets no pass-arg key.
    def_node_fun("blur_warp", 8, 100, 64, 1.0f);
    f = current_fun();
    def_8arg_names("image", "from_coords", "to_coords", "ends_brightness", "scale", "wrap", "subpixel", "log_res_factor");
    def_8arg_kinds(32, 32, 32, 16, 16, 16, 16, 16);
    def_image_fun(2, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->needed_rect_key = "blur_warp";
    def_8arg_combo(1, 2, 2, 2, 1, 2, 1, 1, 1, "blur_warp");
    def_8arg_combo(2, 2, 2, 2, 1, 2, 1, 1, 2, "blur_warp");
    def_8arg_combo(3, 2, 2, 2, 1, 2, 1, 1, 3, "blur_warp");
    def_8arg_combo(4, 2, 2, 2, 1, 2, 1, 1, 4, "blur_warp");

    def_node_fun("repeat_warp", 6, 4, 64, 1.0f);
    f = current_fun();
    def_6arg_names("image", "from_coords", "to_coords", "ends_brightness", "wrap", "steps");
    def_6arg_kinds(32, 32, 32, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_WARPS_IMAGE;
    // Counting arguments from 0, index 5 is "steps".
    set_arg_scale_runtime(5);
    f->needed_rect_key = "repeat_warp";
    def_6arg_combo(1, 2, 2, 2, 2, 1, 1, "repeat_warp");
    def_6arg_combo(2, 2, 2, 2, 2, 1, 2, "repeat_warp");
    def_6arg_combo(3, 2, 2, 2, 2, 1, 3, "repeat_warp");
    def_6arg_combo(4, 2, 2, 2, 2, 1, 4, "repeat_warp");

    def_node_fun("repeat_warp_filter", 8, 4, 64, 1.0f);
    f = current_fun();
    def_8arg_names("image", "from_coords", "to_coords", "from_levels", "to_levels", "ends_brightness", "wrap", "steps");
    def_8arg_kinds(32, 32, 32, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING;
    // Index 7, counted from 0, is "steps" here.
    set_arg_scale_runtime(7);
    f->needed_rect_key = "repeat_warp_filter";
    def_8arg_combo(1, 2, 2, 2, 2, 2, 2, 1, 1, "repeat_warp_filter");
    def_8arg_combo(2, 2, 2, 2, 2, 2, 2, 1, 2, "repeat_warp_filter");
    def_8arg_combo(3, 2, 2, 2, 2, 2, 2, 1, 3, "repeat_warp_filter");
    def_8arg_combo(4, 2, 2, 2, 2, 2, 2, 1, 4, "repeat_warp_filter");

    def_node_fun("chroma_warp", 10, 5, 64, 1.0f);
    f = current_fun();
    def_10arg_names("image", "from_coords", "to_coords", "wrap", "steps", "color1", "color2", "color3", "white_balance", "brightness");
    def_10arg_kinds(32, 32, 32, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_WARPS_IMAGE;
    // Index 4, counted from 0, is "steps" in chroma_warp's order.
    set_arg_scale_runtime(4);
    f->needed_rect_key = "chroma_warp";
    def_10arg_combo(1, 2, 2, 2, 1, 3, 3, 3, 1, 1, 3, "chroma_warp");
    def_10arg_combo(3, 2, 2, 2, 1, 3, 3, 3, 1, 1, 3, "chroma_warp");
    def_10arg_combo(4, 2, 2, 2, 1, 3, 3, 3, 1, 1, 4, "chroma_warp");

    def_node_fun("chroma_warp_filter", 12, 5, 64, 1.0f);
    f = current_fun();
    def_12arg_names("image", "from_coords", "to_coords", "from_levels", "to_levels", "wrap", "steps", "color1", "color2", "color3", "white_balance", "brightness");
    def_12arg_kinds(32, 32, 32, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    // Here the flags come from set_current_fun_info_flags rather than from bits or-ed into
    // fun_flags2 as in the blocks above.
    set_current_fun_info_flags();
    // Index 6, counted from 0, is "steps".
    set_arg_scale_runtime(6);
    // The needed-rect key is blur_warp's, not one named after this entry.
    f->needed_rect_key = "blur_warp";
    def_12arg_combo(1, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1, 3, "chroma_warp_filter");
    def_12arg_combo(3, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1, 3, "chroma_warp_filter");
    def_12arg_combo(4, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1, 4, "chroma_warp_filter");

    def_node_fun("flys_eye", 10, 20, 2048, 1.0f);
    f = current_fun();
    def_10arg_names("image", "coords", "frequency", "shift", "rotate", "inside_zdist", "inside_rotate", "overall_zdist", "edge_softness", "wrap");
    def_10arg_kinds(32, 32, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_WARPS_IMAGE;
    f->needed_rect_key = "flys_eye";
    def_10arg_combo(1, 2, 2, 2, 1, 1, 1, 1, 1, 2, 1, "flys_eye");
    def_10arg_combo(2, 2, 2, 2, 1, 1, 1, 1, 1, 2, 2, "flys_eye");
    def_10arg_combo(3, 2, 2, 2, 1, 1, 1, 1, 1, 2, 3, "flys_eye");
    def_10arg_combo(4, 2, 2, 2, 1, 1, 1, 1, 1, 2, 4, "flys_eye");

    def_node_fun("drops", 9, 20, 2048, 1.0f);
    f = current_fun();
    def_9arg_names("image", "coords", "amplitude", "frequency", "phase", "rotate", "in_out_rads", "in_out_soft", "max_centers");
    def_9arg_kinds(32, 32, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    // drops uses the "whole_image" needed-rect key and has a single combination.
    f->needed_rect_key = "whole_image";
    def_9arg_combo(1, 2, 1, 2, 1, 1, 2, 2, 1, 2, "drops");

    def_node_fun("paint", 6, 10, 256, 1.0f);
    f = current_fun();
    def_6arg_names("image", "frequency", "pre_blur", "follow_grad", "grad_blur", "rand_seed");
    def_6arg_kinds(32, 16, 16, 16, 16, 16);
    def_image_fun(1, 2, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    // paint shares edge_dist's needed-rect key.
    f->needed_rect_key = "edge_dist";
    def_6arg_combo(1, 1, 1, 1, 1, 1, 1, "paint");
    def_6arg_combo(2, 1, 1, 1, 1, 1, 2, "paint");
    def_6arg_combo(3, 1, 1, 1, 1, 1, 3, "paint");
    def_6arg_combo(4, 1, 1, 1, 1, 1, 4, "paint");

    def_node_fun("edge_dist", 2, 8, 256, 0.0f);
    f = current_fun();
    def_2arg_names("image", "scale");
    def_2arg_kinds(64, 16);
    def_image_fun(1, 1, 0, 0);
    // Both flags are assigned together, so this entry carries exactly these fun_flags bits.
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS;
    f->needed_rect_key = "edge_dist";
    def_2arg_combo(1, 1, 1, "edge_dist");

    // The three vadazaz entries skip current_fun, the image setup, flags and hook keys. If their
    // keys stay null, lookup in bind_node_functions returns null for those hooks instead of the
    // placeholders.
    def_node_fun("vadazaz", 2, 4, 512, 1.0f);
    def_2arg_names("coords", "scale");
    def_2arg_kinds(32, 0);
    def_2arg_combo(2, 1, 2, "vadazaz");

    def_node_fun("vadazaz_diamonds", 2, 4, 512, 1.0f);
    def_2arg_names("coords", "scale");
    def_2arg_kinds(32, 0);
    def_2arg_combo(2, 1, 2, "vadazaz_diamonds");

    def_node_fun("vadazaz_oct", 2, 4, 512, 1.0f);
    def_2arg_names("coords", "scale");
    def_2arg_kinds(32, 0);
    def_2arg_combo(2, 1, 2, "vadazaz_oct");
}
