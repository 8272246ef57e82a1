// Registrar: Lights, environment getters and curves, cache controls, frames at other times, lightning,
// film and image utilities.
// Each combination names its body, and each entry its hooks, by a key that a node family's
// binding table binds; a key no family binds keeps the shared placeholder.

#include "genotype/defuns.h"

// Registers lights, time and frame getters, cache and pass-through controls, other-frame fetches,
// lightning, film and image utilities. As elsewhere, each f = current_fun() follows the
// def_node_fun it configures.
void def_misc_node_funs()
{
    fun_info *f;

    def_node_fun("lens_flare", 14, 5, 2048, 0.0f);
    f = current_fun();
    def_14arg_names("type", "hotspot", "pivot", "gamma", "saturation", "scale_size", "rotate", "hotspot_color", "rays_color", "other_color", "scale_rays_number", "scale_rays_width", "scale_rays_length", "scale_other_width");
    def_14arg_kinds(16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(0, 3, 0, -1);
    // fun_flags is assigned with =, so it replaces any flags the entry held before. fun_flags2 is
    // OR-ed in with |= and keeps earlier bits, so keep that difference when adding a flag.
    f->fun_flags = FUN_NEVER_CONSTANT;
    set_arg_scale_runtime(5);
    // The four combinations are the 2×2 choices of a 1- or 2-wide scale_size and a 3- or 1-wide
    // rays_color. Every other width is fixed, and the trailing width is 3.
    def_14arg_combo(1, 2, 2, 1, 1, 1, 1, 3, 3, 3, 1, 1, 1, 1, 3, "lens_flare");
    def_14arg_combo(1, 2, 2, 1, 1, 2, 1, 3, 3, 3, 1, 1, 1, 1, 3, "lens_flare");
    def_14arg_combo(1, 2, 2, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 3, "lens_flare");
    def_14arg_combo(1, 2, 2, 1, 1, 2, 1, 3, 1, 3, 1, 1, 1, 1, 3, "lens_flare");

    def_node_fun("lens_flare_mask", 15, 5, 2048, 0.0f);
    f = current_fun();
    def_15arg_names("mask", "type", "hotspot", "pivot", "gamma", "saturation", "scale_size", "rotate", "hotspot_color", "rays_color", "other_color", "scale_rays_number", "scale_rays_width", "scale_rays_length", "scale_other_widths");
    def_15arg_kinds(0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(0, 3, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT;
    set_arg_scale_runtime(5);
    // This is the same four-way split as lens_flare, with a 3-wide mask width put before each.
    def_15arg_combo(3, 1, 2, 2, 1, 1, 1, 1, 3, 3, 3, 1, 1, 1, 1, 3, "lens_flare_mask");
    def_15arg_combo(3, 1, 2, 2, 1, 1, 2, 1, 3, 3, 3, 1, 1, 1, 1, 3, "lens_flare_mask");
    def_15arg_combo(3, 1, 2, 2, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 3, "lens_flare_mask");
    def_15arg_combo(3, 1, 2, 2, 1, 1, 2, 1, 3, 1, 3, 1, 1, 1, 1, 3, "lens_flare_mask");

    def_node_fun("lens_flare_auto", 14, 10, 2048, 0.0f);
    f = current_fun();
    def_14arg_names("image", "pre_blur", "type", "pivot", "gamma", "saturation", "scale_size", "rotate", "hotspot_color", "rays_color", "other_color", "shift", "max_flares", "scale_rays");
    def_14arg_kinds(0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(0, 3, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(6);
    // ave_in_rect, jpeg_damage, zap_to and zap_from reuse this "lens_flare_auto" needed-rect key,
    // so changing what that key binds affects all of them.
    f->needed_rect_key = "lens_flare_auto";
    // Only rays_color varies, at 3 or 1 wide, and scale_rays is the one 4-wide argument.
    def_14arg_combo(1, 1, 1, 2, 1, 1, 2, 1, 3, 3, 3, 2, 1, 4, 3, "lens_flare_auto");
    def_14arg_combo(1, 1, 1, 2, 1, 1, 2, 1, 3, 1, 3, 2, 1, 4, 3, "lens_flare_auto");

    def_node_fun("lens_flare_auto_mask", 15, 10, 2048, 0.0f);
    f = current_fun();
    def_15arg_names("image", "mask", "pre_blur", "type", "pivot", "gamma", "saturation", "scale_size", "rotate", "hotspot_color", "rays_color", "other_color", "shift", "max_flares", "scale_rays");
    def_15arg_kinds(0, 0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(0, 3, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(6);
    f->needed_rect_key = "lens_flare_auto";
    def_15arg_combo(1, 3, 1, 1, 2, 1, 1, 2, 1, 3, 3, 3, 2, 1, 4, 3, "lens_flare_auto_mask");
    def_15arg_combo(1, 3, 1, 1, 2, 1, 1, 2, 1, 3, 1, 3, 2, 1, 4, 3, "lens_flare_auto_mask");

    def_node_fun("glare", 13, 40, 2048, 0.0f);
    f = current_fun();
    def_13arg_names("image", "threshold", "pre_blur", "size", "brightness", "saturation", "type", "convolve?", "rotate", "rays_num_scale", "rays_length", "rays_thickness", "res_factor");
    def_13arg_kinds(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(3);
    f->needed_rect_key = "glare";
    // There are nine combinations. A 1- or 3-wide image with each 1/3 mix of threshold and
    // brightness gives eight. The ninth takes a 4-wide image, and only with a 3-wide threshold and
    // brightness. Each ends in width 3.
    def_13arg_combo(1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");
    def_13arg_combo(3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");
    def_13arg_combo(1, 1, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");
    def_13arg_combo(3, 1, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");
    def_13arg_combo(1, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");
    def_13arg_combo(3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");
    def_13arg_combo(1, 3, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");
    def_13arg_combo(3, 3, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");
    def_13arg_combo(4, 3, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1, 3, "glare");

    def_node_fun("slow_in_out", 4, 1, 1, 0.0f);
    def_4arg_names("value", "in_slowness", "out_slowness", "derivative_p");
    def_4arg_kinds(16, 16, 16, 16);
    def_4arg_combo(1, 1, 1, 1, 1, "slow_in_out");

    def_node_fun("get_curve_val", 2, 0, 0, 0.0f);
    f = current_fun();
    def_2arg_names("param", "rel_frame");
    def_2arg_kinds(16, 16);
    f->fun_flags = FUN_TIME_VARYING | FUN_NO_CACHE;
    // The param width, 1 to 4, carries through to the trailing width, and rel_frame is scalar each
    // time.
    def_2arg_combo(1, 1, 1, "get_curve_value_at_rel_frame");
    def_2arg_combo(2, 1, 2, "get_curve_value_at_rel_frame");
    def_2arg_combo(3, 1, 3, "get_curve_value_at_rel_frame");
    def_2arg_combo(4, 1, 4, "get_curve_value_at_rel_frame");

    def_node_fun("get_frame_number", 0, 0, 0, 0.0f);
    f = current_fun();
    // Among the zero-argument getters, only get_frame_number, get_time and get_percent_time set
    // FUN_TIME_VARYING and FUN_NO_CACHE. The total-frames, rate, aspect and size getters set no
    // flags here.
    f->fun_flags = FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(1, "get_frame_number");

    def_node_fun("get_total_frames", 0, 0, 0, 0.0f);
    def_0arg_combo(1, "get_total_frames");

    def_node_fun("get_time", 0, 0, 0, 0.0f);
    f = current_fun();
    f->fun_flags = FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(1, "get_time");

    def_node_fun("get_percent_time", 0, 0, 0, 0.0f);
    f = current_fun();
    f->fun_flags = FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(1, "get_percent_time");

    def_node_fun("get_frames_per_second", 0, 0, 0, 0.0f);
    def_0arg_combo(1, "get_frames_per_second");

    def_node_fun("get_aspect_ratio", 0, 0, 0, 0.0f);
    def_0arg_combo(1, "get_aspect_ratio");

    def_node_fun("get_frame_width", 0, 0, 0, 0.0f);
    def_0arg_combo(1, "get_frame_width");

    def_node_fun("get_frame_height", 0, 0, 0, 0.0f);
    def_0arg_combo(1, "get_frame_height");

    def_node_fun("get_frame_half_dims", 0, 0, 0, 0.0f);
    // Half dims, pixel coords scale and transform scale are the 2-wide getters; the other getters
    // end in width 1.
    def_0arg_combo(2, "get_frame_half_dims");

    def_node_fun("get_pixel_coords_scale", 0, 0, 0, 0.0f);
    def_0arg_combo(2, "get_pixel_coords_scale");

    def_node_fun("get_max_fnoise_freq", 0, 0, 0, 0.0f);
    def_0arg_combo(1, "get_max_fnoise_freq");

    def_node_fun("get_transform_scale", 0, 0, 0, 0.0f);
    def_0arg_combo(2, "get_transform_scale");

    def_node_fun("force_no_cache", 1, 0, 1, 0.0f);
    f = current_fun();
    def_1arg_names("value");
    // Apart from FUN_NO_CACHE this matches the copy entry below, sending any 1- to 4-wide value to
    // the copy body.
    f->fun_flags = FUN_NO_CACHE;
    f->pass_arg_key = "copy";
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 2, "copy");
    def_1arg_combo(3, 3, "copy");
    def_1arg_combo(4, 4, "copy");

    def_node_fun("no_pass_vars", 2, 0, 1, 0.0f);
    f = current_fun();
    def_2arg_names("value", "log_res_factor");
    // It uses copy bodies for widths 1 to 4 with a scalar log_res_factor, but gives the
    // pass-argument hook its own "no_pass_vars" key.
    f->pass_arg_key = "no_pass_vars";
    def_2arg_combo(1, 1, 1, "copy");
    def_2arg_combo(2, 1, 2, "copy");
    def_2arg_combo(3, 1, 3, "copy");
    def_2arg_combo(4, 1, 4, "copy");

    def_node_fun("copy", 1, 0, 1, 0.0f);
    f = current_fun();
    def_1arg_names("value");
    f->pass_arg_key = "copy";
    def_1arg_combo(1, 1, "copy");
    def_1arg_combo(2, 2, "copy");
    def_1arg_combo(3, 3, "copy");
    def_1arg_combo(4, 4, "copy");

    def_node_fun("time_warp", 3, 5, 8192, 0.0f);
    f = current_fun();
    def_3arg_names("clip", "frame", "interp");
    def_3arg_kinds(64, 0, 16);
    def_image_fun(1, 0, 0, 0);
    // get_frame sets only FUN_OTHER_FRAMES, while time_warp also sets FUN_REMAPS_TIME. Its frame
    // argument also takes kind 0 where get_frame uses 16.
    f->fun_flags = FUN_OTHER_FRAMES | FUN_REMAPS_TIME;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    // Clip widths 1, 3 and 4 are listed, each ending in the same width, and no 2-wide clip
    // appears; get_frame below has the same table.
    def_3arg_combo(1, 1, 1, 1, "time_warp");
    def_3arg_combo(3, 1, 1, 3, "time_warp");
    def_3arg_combo(4, 1, 1, 4, "time_warp");

    def_node_fun("get_frame", 3, 2, 8192, 0.0f);
    f = current_fun();
    def_3arg_names("clip", "frame", "interp");
    def_3arg_kinds(64, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OTHER_FRAMES;
    def_3arg_combo(1, 1, 1, 1, "get_frame");
    def_3arg_combo(3, 1, 1, 3, "get_frame");
    def_3arg_combo(4, 1, 1, 4, "get_frame");

    def_node_fun("interlace_get_frames", 8, 3, 8192, 0.0f);
    f = current_fun();
    def_8arg_names("clip0", "frame0", "field0", "clip1", "frame1", "field1", "rev_field_mode", "field_dominance");
    def_8arg_kinds(64, 16, 16, 64, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OTHER_FRAMES;
    // Both clips share one width per combination (1, 3 or 4), and the trailing width repeats it.
    def_8arg_combo(1, 1, 1, 1, 1, 1, 1, 1, 1, "interlace_get_frames");
    def_8arg_combo(3, 1, 1, 3, 1, 1, 1, 1, 3, "interlace_get_frames");
    def_8arg_combo(4, 1, 1, 4, 1, 1, 1, 1, 4, "interlace_get_frames");

    def_node_fun("extract_field", 2, 2, 16384, 0.0f);
    f = current_fun();
    def_2arg_names("image", "field");
    def_2arg_kinds(64, 16);
    def_image_fun(1, 0, 0, 0);
    def_2arg_combo(1, 1, 1, "extract_field");
    def_2arg_combo(3, 1, 3, "extract_field");
    def_2arg_combo(4, 1, 4, "extract_field");

    def_node_fun("interlace", 3, 2, 16384, 0.0f);
    def_3arg_names("frame1", "frame2", "dominance");
    def_3arg_kinds(64, 64, 16);
    def_3arg_combo(1, 1, 1, 1, "interlace");
    def_3arg_combo(2, 2, 1, 1, "interlace");
    def_3arg_combo(3, 3, 1, 1, "interlace");
    def_3arg_combo(4, 4, 1, 1, "interlace");

    def_node_fun("ave_in_rect", 3, 2, 16384, 0.0f);
    f = current_fun();
    def_3arg_names("image", "rect_center", "rect_size");
    def_3arg_kinds(64, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->needed_rect_key = "lens_flare_auto";
    // The image width carries through to the trailing width, while rect_center and rect_size stay
    // 2-wide.
    def_3arg_combo(1, 2, 2, 1, "ave_in_rect");
    def_3arg_combo(2, 2, 2, 2, "ave_in_rect");
    def_3arg_combo(3, 2, 2, 3, "ave_in_rect");
    def_3arg_combo(4, 2, 2, 4, "ave_in_rect");

    def_node_fun("ave_in_matte", 2, 2, 16384, 0.0f);
    f = current_fun();
    def_2arg_names("image", "matte");
    def_2arg_kinds(64, 0);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    // This uses "whole_image" rather than the "lens_flare_auto" key taken by ave_in_rect;
    // zap_from_mask uses it too.
    f->needed_rect_key = "whole_image";
    def_2arg_combo(1, 1, 1, "ave_in_matte");
    def_2arg_combo(2, 1, 2, "ave_in_matte");
    def_2arg_combo(3, 1, 3, "ave_in_matte");
    def_2arg_combo(4, 1, 4, "ave_in_matte");

    def_node_fun("get_prev_dest", 1, 2, 16384, 0.0f);
    f = current_fun();
    def_1arg_names("init_value");
    def_image_fun(0, 3, 0, 0);
    // Four flags are set, FUN_KEPT_IMAGES among them. A scalar init_value ends in width 3, while
    // 3- and 4-wide values keep their width.
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_KEPT_IMAGES | FUN_NO_CACHE;
    def_1arg_combo(1, 3, "get_prev_dest");
    def_1arg_combo(3, 3, "get_prev_dest");
    def_1arg_combo(4, 4, "get_prev_dest");

    def_node_fun("jpeg_damage", 11, 2, 16384, 0.0f);
    f = current_fun();
    def_11arg_names("image", "quality", "scale_freqs", "scale_xy_freqs", "chroma_luma", "error_rate", "error_density", "error_amp", "error_coherence", "seed", "res_factor");
    def_11arg_kinds(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "lens_flare_auto";
    // There is a single combination: a 3-wide image, 3-wide scale_freqs, 2-wide scale_xy_freqs,
    // chroma_luma and res_factor, and scalars elsewhere, ending in 3.
    def_11arg_combo(3, 1, 3, 2, 2, 1, 1, 1, 1, 1, 2, 3, "jpeg_damage");

    def_node_fun("zap", 11, 2, 16384, 0.0f);
    f = current_fun();
    def_11arg_names("start", "end", "vary_end", "bolts", "width_vary", "end_pointiness", "start_len", "wrinkle_curve", "branchiness", "branch_ang_len", "seed_phase");
    def_11arg_kinds(16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    f->fun_flags = FUN_NEVER_CONSTANT;
    // zap, zap_to, zap_from and zap_from_mask each register one combination ending in width 1.
    // Only zap sets no OWN_ARGUMENTS flag or needed-rect key.
    def_11arg_combo(2, 2, 1, 1, 2, 1, 2, 2, 1, 2, 2, 1, "zap");

    def_node_fun("zap_to", 12, 2, 16384, 0.0f);
    f = current_fun();
    def_12arg_names("to_obj", "center", "radius", "bolts_points", "width_vary", "end_pointiness", "start_len", "wrinkle_amp", "branchiness", "branch_ang_len", "seed_phase", "threshold_show");
    def_12arg_kinds(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS;
    f->needed_rect_key = "lens_flare_auto";
    def_12arg_combo(1, 2, 1, 2, 2, 1, 2, 1, 1, 2, 2, 2, 1, "zap_to");

    def_node_fun("zap_from", 12, 2, 16384, 0.0f);
    f = current_fun();
    def_12arg_names("from_obj", "max_len_vary", "vary_spacing", "bolts", "width_vary", "end_pointiness", "start_len", "wrinkle_curve", "branchiness", "branch_ang_len", "seed_phase", "threshold_show");
    def_12arg_kinds(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS;
    f->needed_rect_key = "lens_flare_auto";
    def_12arg_combo(1, 2, 1, 1, 2, 1, 2, 2, 1, 2, 2, 2, 1, "zap_from");

    def_node_fun("zap_from_mask", 12, 2, 16384, 0.0f);
    f = current_fun();
    def_12arg_names("from_obj", "mask", "max_len_vary_spacing", "bolts", "width_vary", "end_pointiness", "start_len", "wrinkle_curve", "branchiness", "branch_ang_len", "seed_phase", "threshold_show");
    def_12arg_kinds(64, 64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 0, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS;
    f->needed_rect_key = "whole_image";
    def_12arg_combo(1, 1, 3, 1, 2, 1, 2, 2, 1, 2, 2, 2, 1, "zap_from_mask");

    def_node_fun("draw_grid", 11, 2, 16384, 0.0f);
    f = current_fun();
    def_11arg_names("boxes", "line_width", "center", "size", "z_dist", "latitude", "swing", "roll", "tele_lens_width", "major_line_spacing", "major_line_width");
    def_11arg_kinds(16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    f->fun_flags = FUN_NEVER_CONSTANT;
    def_11arg_combo(2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, "draw_grid");

    def_node_fun("film_effect", 13, 2, 16384, 0.0f);
    f = current_fun();
    def_13arg_names("image", "films_fields_blur", "cc_gammas", "neg_exposure", "print_exposure", "offset_scale", "glow_brightness", "glow_soft_focus", "glow_width", "grain_amp", "midtones_mono", "grain_blur", "grain_misc");
    def_13arg_kinds(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    // film_effect and grain accept only 3- or 4-wide images, and the trailing width follows the
    // image.
    def_13arg_combo(3, 4, 4, 1, 3, 2, 3, 1, 3, 3, 4, 3, 4, 3, "film_effect");
    def_13arg_combo(4, 4, 4, 1, 3, 2, 3, 1, 3, 3, 4, 3, 4, 4, "film_effect");

    def_node_fun("grain", 8, 2, 16384, 0.0f);
    f = current_fun();
    def_8arg_names("image", "grain_amp", "midtones", "darks_brights", "grain_mono", "grain_blur", "grain_hold", "seed");
    def_8arg_kinds(64, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    def_8arg_combo(3, 3, 3, 2, 1, 3, 1, 1, 3, "grain");
    def_8arg_combo(4, 3, 3, 2, 1, 3, 1, 1, 4, "grain");

    def_node_fun("gradient_n", 15, 1, 16384, 0.0f);
    f = current_fun();
    def_15arg_names("point_enable_mask", "p12", "p34", "p56", "color1", "color2", "color3", "color4", "color5", "color6", "scale_soft", "softness123", "softness456", "size123", "size456");
    def_15arg_kinds(16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    f->fun_flags = FUN_NEVER_CONSTANT;
    // Three 4-wide point arguments and six 3-wide colours end in width 3.
    def_15arg_combo(1, 4, 4, 4, 3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3, "gradient_n");

    def_node_fun("light_3d", 15, 1, 16384, 0.0f);
    def_15arg_names("source", "normal", "hilite_brights", "hilite_sizes", "diffuse_brights", "ambient_bright", "light_enables", "light_color1", "light_color2", "light_color3", "light_color4", "light_dir1", "light_dir2", "light_dir3", "light_dir4");
    def_15arg_kinds(64, 64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    // Unlike its neighbours, this entry sets no image or flag hooks. Source and normal are 3-wide,
    // and so is the result.
    def_15arg_combo(3, 3, 4, 4, 4, 1, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, "light_3d");

    def_node_fun("edgedetect_simple", 2, 1, 16384, 0.0f);
    f = current_fun();
    def_2arg_names("source", "threshold");
    def_2arg_kinds(64, 16);
    def_image_fun(1, 4, 0, 0);
    // A 3- or 4-wide source gives a scalar result, each with its own body.
    def_2arg_combo(3, 1, 1, "edgedetect_simple_3_1");
    def_2arg_combo(4, 1, 1, "edgedetect_simple_4_1");

    def_node_fun("deband", 5, 1, 16384, 0.0f);
    f = current_fun();
    def_5arg_names("source", "mask", "threshold", "radius", "converge_rate");
    def_5arg_kinds(64, 64, 16, 16, 16);
    def_image_fun(2, 1, 0, 0);
    // deband binds its pass-argument hook to its own key.
    f->pass_arg_key = "deband";
    def_5arg_combo(3, 1, 1, 1, 1, 3, "deband");
    def_5arg_combo(4, 1, 1, 1, 1, 4, "deband");

    def_node_fun("draw_shape", 9, 1, 16384, 0.0f);
    f = current_fun();
    def_9arg_names("type", "center", "size", "points", "pointiness", "roundness", "swirl", "rotate", "color");
    def_9arg_kinds(16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_NEVER_CONSTANT;
    // The trailing width follows the colour width: 1, 3 or 4.
    def_9arg_combo(1, 2, 2, 1, 1, 1, 1, 2, 1, 1, "draw_shape");
    def_9arg_combo(1, 2, 2, 1, 1, 1, 1, 2, 3, 3, "draw_shape");
    def_9arg_combo(1, 2, 2, 1, 1, 1, 1, 2, 4, 4, "draw_shape");

    def_node_fun("convolve", 15, 1, 1, 1.0f);
    f = current_fun();
    def_15arg_names("image", "kernel", "kernel_min", "kernel_max", "kernel_center", "kernel_xyscale", "gamma", "dest_scale", "kernel_color_p", "autocenter_p", "edge_type", "autoscale_type", "threshold", "boost_highlights", "highlight_threshold");
    def_15arg_kinds(0, 0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "convolve";
    // There are five combinations. A scalar kernel works with 1-, 3- or 4-wide images, while a 3-
    // or 4-wide kernel appears only with an image of the same width. Threshold widens to 3 for
    // colour images, and the trailing width follows the image.
    def_15arg_combo(1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, "convolve");
    def_15arg_combo(3, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 3, 1, 1, 3, "convolve");
    def_15arg_combo(4, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 3, 1, 1, 4, "convolve");
    def_15arg_combo(3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 3, 1, 1, 3, "convolve");
    def_15arg_combo(4, 4, 2, 2, 2, 2, 1, 1, 1, 1, 2, 1, 3, 1, 1, 4, "convolve");
}
