// Registrar: Blurs, defocus, depth layers, glows and gradients: image nodes that evaluate their
// image arguments themselves.
// Each combination names its body, and each entry its hooks, by a key that a node family's
// binding table binds; a key no family binds keeps the shared placeholder.

#include "genotype/defuns.h"

// Registers the blur, defocus, depth-layer and sharpening entries one after another. Every block
// follows the same order: def_node_fun, fetch the new entry, names, kinds, def_image_fun, flags,
// runtime markers, hook keys, then its combination rows.
void def_blur_node_funs()
{
    fun_info *f;

    // The second value equals the entry's argument count in every call here: 5 here, 6 for
    // blur_channels, 15 for defocus_adv. It always matches the N of the def_Narg_ helpers that
    // follow, so adding an argument means changing this value and switching every helper call to
    // the next family.
    def_node_fun("blur", 5, 5, 16, 1.0f);
    // f is fetched again after each def_node_fun. Without this, the flag and key assignments below
    // would land on the previously registered entry.
    f = current_fun();
    def_5arg_names("image", "amount", "filter_shape", "scale", "subpixel");
    // One kind per name, in the same order as def_5arg_names. The two lists must stay aligned when
    // an argument is added, removed or moved.
    def_5arg_kinds(64, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    // Plain assignment replaces whatever bits fun_flags held after def_node_fun and def_image_fun.
    // The next line ORs into fun_flags2, so that field's earlier bits survive. Every entry in this
    // document sets both fields this way.
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    // Marks argument 1 for runtime enabling. Counting the names above from zero, index 1 is
    // amount. masked_blur passes 2 and glow passes 3, which by the same count also fall on amount
    // and width.
    set_arg_enable_runtime(1);
    // Hook keys are looked up in a family's binding table. A key that no family binds keeps the
    // shared placeholder, so renaming a key silently detaches its hook.
    f->needed_rect_key = "blur";
    f->pass_arg_key = "blur";
    // Each row gives one value per argument in name order, then a trailing value: six values for
    // five arguments. On every blur row the trailing value repeats the first. For example,
    // (3,2,1,4,1,3) starts and ends with 3.
    def_5arg_combo(1, 1, 1, 1, 1, 1, "blur");
    def_5arg_combo(1, 2, 1, 1, 1, 1, "blur");
    def_5arg_combo(1, 2, 1, 2, 1, 1, "blur");
    def_5arg_combo(2, 1, 1, 1, 1, 2, "blur");
    def_5arg_combo(2, 2, 1, 1, 1, 2, "blur");
    def_5arg_combo(2, 2, 1, 2, 1, 2, "blur");
    def_5arg_combo(3, 1, 1, 1, 1, 3, "blur");
    def_5arg_combo(3, 2, 1, 1, 1, 3, "blur");
    def_5arg_combo(3, 2, 1, 3, 1, 3, "blur");
    def_5arg_combo(3, 2, 1, 4, 1, 3, "blur");
    def_5arg_combo(4, 1, 1, 1, 1, 4, "blur");
    def_5arg_combo(4, 2, 1, 1, 1, 4, "blur");
    def_5arg_combo(4, 2, 1, 4, 1, 4, "blur");

    def_node_fun("blur_channels", 6, 5, 16, 1.0f);
    f = current_fun();
    def_6arg_names("image", "amount", "channel_amount", "filter_shape", "scale", "subpixel");
    def_6arg_kinds(64, 16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_enable_runtime(1);
    // Unlike blur, no pass_arg_key is set here, so this entry keeps whatever value registration
    // left in that field.
    f->needed_rect_key = "blur_channels";
    // Here the trailing value does not follow the first position. (1,2,3,1,1,1,3) ends in 3, and
    // (1,2,4,1,4,1,1) ends in 1, so a new row's trailing value cannot be copied from its image
    // value.
    def_6arg_combo(3, 2, 3, 1, 1, 1, 3, "blur_channels");
    def_6arg_combo(3, 1, 3, 1, 1, 1, 3, "blur_channels");
    def_6arg_combo(1, 2, 3, 1, 1, 1, 3, "blur_channels");
    def_6arg_combo(1, 1, 3, 1, 1, 1, 3, "blur_channels");
    def_6arg_combo(2, 2, 2, 1, 1, 1, 2, "blur_channels");
    def_6arg_combo(2, 1, 2, 1, 1, 1, 2, "blur_channels");
    def_6arg_combo(1, 2, 2, 1, 1, 1, 2, "blur_channels");
    def_6arg_combo(1, 1, 2, 1, 1, 1, 2, "blur_channels");
    def_6arg_combo(3, 2, 3, 1, 3, 1, 3, "blur_channels");
    def_6arg_combo(3, 1, 3, 1, 3, 1, 3, "blur_channels");
    def_6arg_combo(1, 2, 3, 1, 3, 1, 3, "blur_channels");
    def_6arg_combo(1, 1, 3, 1, 3, 1, 3, "blur_channels");
    def_6arg_combo(2, 2, 2, 1, 2, 1, 2, "blur_channels");
    def_6arg_combo(2, 1, 2, 1, 2, 1, 2, "blur_channels");
    def_6arg_combo(1, 2, 2, 1, 2, 1, 2, "blur_channels");
    def_6arg_combo(1, 1, 2, 1, 2, 1, 2, "blur_channels");
    def_6arg_combo(1, 2, 4, 1, 4, 1, 1, "blur_channels");
    def_6arg_combo(3, 2, 4, 1, 4, 1, 3, "blur_channels");
    def_6arg_combo(4, 2, 4, 1, 4, 1, 4, "blur_channels");

    // mask sits at index 1, so amount moves to index 2. That is why the enable marker below takes
    // 2 where blur takes 1.
    def_node_fun("masked_blur", 5, 10, 16, 0.0f);
    f = current_fun();
    def_5arg_names("image", "mask", "amount", "filter_shape", "subpixel");
    def_5arg_kinds(64, 32, 16, 16, 16);
    def_image_fun(1, 3, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_enable_runtime(2);
    f->needed_rect_key = "masked_blur";
    def_5arg_combo(1, 1, 1, 1, 1, 1, "masked_blur");
    def_5arg_combo(2, 1, 1, 1, 1, 2, "masked_blur");
    def_5arg_combo(3, 1, 1, 1, 1, 3, "masked_blur");
    def_5arg_combo(4, 1, 1, 1, 1, 4, "masked_blur");
    def_5arg_combo(1, 1, 2, 1, 1, 1, "masked_blur");
    def_5arg_combo(2, 1, 2, 1, 1, 2, "masked_blur");
    def_5arg_combo(3, 1, 2, 1, 1, 3, "masked_blur");
    def_5arg_combo(4, 1, 2, 1, 1, 4, "masked_blur");

    // Binds both hook keys like blur, but sets no runtime enable or scale marker.
    def_node_fun("dir_blur", 8, 5, 16, 1.0f);
    f = current_fun();
    def_8arg_names("image", "amount", "angle", "shift", "edge_mode", "scale", "bias", "filter");
    def_8arg_kinds(64, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "dir_blur";
    f->pass_arg_key = "dir_blur";
    def_8arg_combo(1, 1, 1, 1, 1, 1, 1, 1, 1, "dir_blur");
    def_8arg_combo(2, 1, 1, 1, 1, 1, 1, 1, 2, "dir_blur");
    def_8arg_combo(3, 3, 1, 3, 1, 1, 1, 1, 3, "dir_blur");
    def_8arg_combo(4, 3, 1, 3, 1, 1, 1, 1, 4, "dir_blur");

    // Same as dir_blur with mask inserted at index 1. Each row is therefore one value longer:
    // dir_blur's (3,3,1,3,1,1,1,1,3) becomes (3,1,3,1,3,1,1,1,1,3), with the inserted 1 being the
    // mask's value.
    def_node_fun("masked_dir_blur", 9, 5, 16, 1.0f);
    f = current_fun();
    def_9arg_names("image", "mask", "amount", "angle", "shift", "edge_mode", "scale", "bias", "filter");
    def_9arg_kinds(64, 32, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 4, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "masked_dir_blur";
    f->pass_arg_key = "masked_dir_blur";
    def_9arg_combo(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, "masked_dir_blur");
    def_9arg_combo(2, 1, 1, 1, 1, 1, 1, 1, 1, 2, "masked_dir_blur");
    def_9arg_combo(3, 1, 3, 1, 3, 1, 1, 1, 1, 3, "masked_dir_blur");
    def_9arg_combo(4, 1, 3, 1, 3, 1, 1, 1, 1, 4, "masked_dir_blur");

    // Uses a runtime scale marker rather than an enable marker. The rows pair image values 1 to 4
    // with radius values 1 or 2, and the trailing value repeats the first.
    def_node_fun("defocus", 6, 300, 16, 1.0f);
    f = current_fun();
    def_6arg_names("image", "radius", "gamma", "scale", "subpixel", "shape");
    def_6arg_kinds(64, 16, 16, 16, 16, 16);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    // Counting from zero, index 1 is radius. defocus_adv and defocus_prism_adv reuse 1, landing on
    // radii and radii_x.
    set_arg_scale_runtime(1);
    f->needed_rect_key = "defocus";
    def_6arg_combo(1, 1, 1, 1, 1, 1, 1, "defocus");
    def_6arg_combo(2, 1, 1, 1, 1, 1, 2, "defocus");
    def_6arg_combo(3, 1, 1, 1, 1, 1, 3, "defocus");
    def_6arg_combo(4, 1, 1, 1, 1, 1, 4, "defocus");
    def_6arg_combo(1, 2, 1, 1, 1, 1, 1, "defocus");
    def_6arg_combo(2, 2, 1, 1, 1, 1, 2, "defocus");
    def_6arg_combo(3, 2, 1, 1, 1, 1, 3, "defocus");
    def_6arg_combo(4, 2, 1, 1, 1, 1, 4, "defocus");

    // Only radii varies from the all-ones pattern, fixed at 2 in every row. So the four rows
    // differ only in the image value, which the trailing value repeats.
    def_node_fun("defocus_adv", 15, 5, 16, 1.0f);
    f = current_fun();
    def_15arg_names("image", "radii", "nsides", "pointiness", "rotate", "gamma", "scale", "bokeh", "noise_freq", "noise_amp", "noise_seed", "edge_mode", "show_shape", "boost_highlights", "highlight_threshold");
    def_15arg_kinds(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(1);
    f->needed_rect_key = "defocus_adv";
    def_15arg_combo(1, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, "defocus_adv");
    def_15arg_combo(2, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 2, "defocus_adv");
    def_15arg_combo(3, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 3, "defocus_adv");
    def_15arg_combo(4, 2, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 4, "defocus_adv");

    // Packs several settings into single arguments, such as noise_freq_amp_seed and
    // highlight_boost_thresh, to stay at 15 names. This lets it share the 15-argument helpers with
    // defocus_adv.
    def_node_fun("defocus_prism_adv", 15, 5, 16, 1.0f);
    f = current_fun();
    def_15arg_names("image", "radii_x", "radii_y", "ring_radii_x", "ring_radii_y", "nsides", "pointiness", "rotate", "gamma", "scale", "bokeh", "noise_freq_amp_seed", "edge_mode", "show_shape", "highlight_boost_thresh");
    def_15arg_kinds(64, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(1);
    f->needed_rect_key = "defocus_prism_adv";
    // The four radii arguments always move together, all 3 or all 4. With all at 4 the trailing
    // value is 4 even when the image value is 1.
    def_15arg_combo(1, 3, 3, 3, 3, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2, 3, "defocus_prism_adv");
    def_15arg_combo(3, 3, 3, 3, 3, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2, 3, "defocus_prism_adv");
    def_15arg_combo(4, 3, 3, 3, 3, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2, 4, "defocus_prism_adv");
    def_15arg_combo(1, 4, 4, 4, 4, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2, 4, "defocus_prism_adv");
    def_15arg_combo(2, 4, 4, 4, 4, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2, 4, "defocus_prism_adv");
    def_15arg_combo(3, 4, 4, 4, 4, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2, 4, "defocus_prism_adv");
    def_15arg_combo(4, 4, 4, 4, 4, 1, 1, 1, 1, 3, 1, 4, 1, 1, 2, 4, "defocus_prism_adv");

    // z_blur_interp and z_blur_comp register identical names, kinds, markers and the z_blur rect
    // hook. They differ only in def_image_fun values and body key, so changing the z_blur hook
    // affects both entries.
    def_node_fun("z_blur_interp", 8, 5, 16, 0.0f);
    f = current_fun();
    def_8arg_names("image", "zbuffer", "n_layers", "focal_point", "depth_of_field", "blur_amount", "blur_near", "blur_far");
    def_8arg_kinds(64, 32, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 4, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(2);
    // Every depth-layer entry pairs the scale-passes marker with the scale-runtime marker at the
    // same index. Counting from zero, that index falls on n_layers here.
    set_arg_scale_passes(2);
    f->needed_rect_key = "z_blur";
    def_8arg_combo(1, 1, 1, 1, 1, 2, 1, 1, 1, "z_blur_interp");
    def_8arg_combo(3, 1, 1, 1, 1, 2, 1, 1, 3, "z_blur_interp");
    def_8arg_combo(4, 1, 1, 1, 1, 2, 1, 1, 4, "z_blur_interp");

    def_node_fun("z_blur_comp", 8, 5, 16, 0.0f);
    f = current_fun();
    def_8arg_names("image", "zbuffer", "n_layers", "focal_point", "depth_of_field", "blur_amount", "blur_near", "blur_far");
    def_8arg_kinds(64, 32, 16, 16, 16, 16, 16, 16);
    def_image_fun(4, 8, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(2);
    set_arg_scale_passes(2);
    f->needed_rect_key = "z_blur";
    def_8arg_combo(1, 1, 1, 1, 1, 2, 1, 1, 1, "z_blur_comp");
    def_8arg_combo(3, 1, 1, 1, 1, 2, 1, 1, 3, "z_blur_comp");
    def_8arg_combo(4, 1, 1, 1, 1, 2, 1, 1, 4, "z_blur_comp");

    // Has only two rows, both with image value 3 or 4 and trailing value equal to it. Every other
    // position is the same in both rows.
    def_node_fun("z_glow", 9, 5, 16, 0.0f);
    f = current_fun();
    def_9arg_names("image", "zbuffer", "n_layers", "width_near", "width_far", "width_xy_near", "width_xy_far", "brightness_near", "brightness_far");
    def_9arg_kinds(64, 32, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 4, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(2);
    set_arg_scale_passes(2);
    f->needed_rect_key = "z_glow";
    def_9arg_combo(3, 1, 1, 3, 3, 2, 2, 3, 3, 3, "z_glow");
    def_9arg_combo(4, 1, 1, 3, 3, 2, 2, 3, 3, 4, "z_glow");

    // Mirrors z_blur's split: z_defocus_interp and z_defocus_comp share the z_defocus rect hook,
    // the scale markers at index 2 and identical rows. They differ only in def_image_fun values
    // and body key.
    def_node_fun("z_defocus_interp", 14, 5, 16, 0.0f);
    f = current_fun();
    def_14arg_names("image", "zbuffer", "n_layers", "focal_point", "depth_of_field", "width", "lens_shape", "noise_freq", "noise_amp", "noise_seed", "use_gamma", "brightness", "edge_mode", "rel_nearfar");
    def_14arg_kinds(64, 32, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 5, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(2);
    set_arg_scale_passes(2);
    f->needed_rect_key = "z_defocus";
    def_14arg_combo(3, 1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1, 1, 2, 3, "z_defocus_interp");
    def_14arg_combo(4, 1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1, 1, 2, 4, "z_defocus_interp");

    def_node_fun("z_defocus_comp", 14, 5, 16, 0.0f);
    f = current_fun();
    def_14arg_names("image", "zbuffer", "n_layers", "focal_point", "depth_of_field", "width", "lens_shape", "noise_freq", "noise_amp", "noise_seed", "use_gamma", "brightness", "edge_mode", "rel_nearfar");
    def_14arg_kinds(64, 32, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(4, 9, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(2);
    set_arg_scale_passes(2);
    f->needed_rect_key = "z_defocus";
    def_14arg_combo(3, 1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1, 1, 2, 3, "z_defocus_comp");
    def_14arg_combo(4, 1, 1, 1, 1, 2, 4, 2, 1, 1, 1, 1, 1, 2, 4, "z_defocus_comp");

    // z_convolve_interp and z_convolve_comp share the z_convolve rect hook and the same rows.
    // Their scale markers take index 3, which counted from zero is z_args, because kernel and
    // z_buffer precede it.
    def_node_fun("z_convolve_interp", 15, 1, 1, 1.0f);
    f = current_fun();
    def_15arg_names("image", "kernel", "z_buffer", "z_args", "kernel_scale", "scale_rel_nearfar", "kernel_minmax", "kernel_center", "gamma", "dest_scale", "autocenter_p", "edge_type", "autoscale_type", "convolve_alpha_p", "threshold");
    // image, kernel and z_buffer all take kind 0. Other entries give image 64 and their zbuffer
    // 32.
    def_15arg_kinds(0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 7, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(3);
    set_arg_scale_passes(3);
    f->needed_rect_key = "z_convolve";
    def_15arg_combo(1, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3, 1, "z_convolve_interp");
    def_15arg_combo(3, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3, 3, "z_convolve_interp");
    def_15arg_combo(4, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3, 4, "z_convolve_interp");

    def_node_fun("z_convolve_comp", 15, 1, 1, 1.0f);
    f = current_fun();
    def_15arg_names("image", "kernel", "z_buffer", "z_args", "kernel_scale", "scale_rel_nearfar", "kernel_minmax", "kernel_center", "gamma", "dest_scale", "autocenter_p", "edge_type", "autoscale_type", "convolve_alpha_p", "threshold");
    def_15arg_kinds(0, 0, 0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(4, 11, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_scale_runtime(3);
    set_arg_scale_passes(3);
    f->needed_rect_key = "z_convolve";
    def_15arg_combo(1, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3, 1, "z_convolve_comp");
    def_15arg_combo(3, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3, 3, "z_convolve_comp");
    def_15arg_combo(4, 1, 1, 3, 2, 2, 4, 2, 1, 1, 1, 2, 1, 1, 3, 4, "z_convolve_comp");

    // In every row blur_amount1 and blur_amount2 carry the same value, both 1 or both 2.
    def_node_fun("band_pass", 4, 10, 16, 1.0f);
    f = current_fun();
    def_4arg_names("image", "blur_amount1", "blur_amount2", "scale");
    def_4arg_kinds(64, 16, 16, 16);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "band_pass";
    def_4arg_combo(1, 1, 1, 1, 1, "band_pass");
    def_4arg_combo(2, 1, 1, 1, 2, "band_pass");
    def_4arg_combo(3, 1, 1, 1, 3, "band_pass");
    def_4arg_combo(1, 2, 2, 1, 1, "band_pass");
    def_4arg_combo(2, 2, 2, 1, 2, "band_pass");
    def_4arg_combo(3, 2, 2, 1, 3, "band_pass");

    // (3,3,1,3) is the only row where scale differs from 1. The others vary only the image value,
    // which the trailing value repeats.
    def_node_fun("sharpen", 3, 5, 16, 1.0f);
    f = current_fun();
    def_3arg_names("image", "scale", "granularity");
    def_3arg_kinds(64, 16, 16);
    def_image_fun(1, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "sharpen";
    def_3arg_combo(1, 1, 1, 1, "sharpen");
    def_3arg_combo(2, 1, 1, 2, "sharpen");
    def_3arg_combo(3, 1, 1, 3, "sharpen");
    def_3arg_combo(4, 1, 1, 4, "sharpen");
    def_3arg_combo(3, 3, 1, 3, "sharpen");
}

// Registers the glow and glint entries. Unlike the blur family, their combinations pick between
// two body keys per entry.
void def_glow_node_funs()
{
    fun_info *f;

    def_node_fun("glow", 7, 5, 16, 0.0f);
    f = current_fun();
    def_7arg_names("image", "threshold", "width_xy", "width", "brightness", "scale_source", "subpixel");
    def_7arg_kinds(64, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    set_arg_enable_runtime(3);
    f->needed_rect_key = "glow";
    // The one row with image, threshold, width and brightness all at 1 binds glow_1, and every
    // other row binds glow_3. The trailing value is 3 on every glow_3 row, including the row at
    // the end of this list whose image value is 4, unlike blur, where it follows the image value.
    def_7arg_combo(1, 1, 2, 1, 1, 1, 1, 1, "glow_1");
    def_7arg_combo(1, 1, 2, 1, 3, 1, 1, 3, "glow_3");
    def_7arg_combo(1, 1, 2, 3, 1, 1, 1, 3, "glow_3");
    def_7arg_combo(1, 1, 2, 3, 3, 1, 1, 3, "glow_3");
    def_7arg_combo(1, 3, 2, 3, 3, 1, 1, 3, "glow_3");
    def_7arg_combo(3, 1, 2, 1, 1, 1, 1, 3, "glow_3");
    def_7arg_combo(3, 1, 2, 1, 3, 1, 1, 3, "glow_3");
    def_7arg_combo(3, 1, 2, 3, 1, 1, 1, 3, "glow_3");
    def_7arg_combo(3, 1, 2, 3, 3, 1, 1, 3, "glow_3");
    def_7arg_combo(3, 3, 2, 1, 1, 1, 1, 3, "glow_3");
    def_7arg_combo(3, 3, 2, 1, 3, 1, 1, 3, "glow_3");
    def_7arg_combo(3, 3, 2, 3, 1, 1, 1, 3, "glow_3");
    def_7arg_combo(3, 3, 2, 3, 3, 1, 1, 3, "glow_3");
    def_7arg_combo(4, 3, 2, 3, 3, 1, 1, 3, "glow_3");

    // Sets no runtime marker. ray_sizes and ray_brightnesses are fixed at 4 in every row, and the
    // rows split between glint_1 and glint_3 exactly as glow's do.
    def_node_fun("glint", 8, 10, 16, 1.0f);
    f = current_fun();
    def_8arg_names("image", "threshold", "pre_blur", "size", "brightness", "ray_sizes", "ray_brightnesses", "scale_source");
    def_8arg_kinds(64, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "glint";
    def_8arg_combo(1, 1, 1, 1, 1, 4, 4, 1, 1, "glint_1");
    def_8arg_combo(1, 1, 1, 1, 3, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(1, 1, 1, 3, 1, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(1, 1, 1, 3, 3, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(1, 3, 1, 3, 3, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(3, 1, 1, 1, 1, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(3, 1, 1, 1, 3, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(3, 1, 1, 3, 1, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(3, 1, 1, 3, 3, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(3, 3, 1, 1, 1, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(3, 3, 1, 1, 3, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(3, 3, 1, 3, 1, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(3, 3, 1, 3, 3, 4, 4, 1, 3, "glint_3");
    def_8arg_combo(4, 3, 1, 3, 3, 4, 4, 1, 3, "glint_3");

    // Every row binds the single rainbow_glint body and ends in 3, even the row whose image value
    // and other leading values are all 1.
    def_node_fun("rainbow_glint", 9, 10, 16, 1.0f);
    f = current_fun();
    def_9arg_names("image", "threshold", "pre_blur", "size", "brightness", "ray_sizes", "ray_brightnesses", "color_spread", "scale_source");
    def_9arg_kinds(64, 16, 16, 16, 16, 16, 16, 16, 16);
    def_image_fun(2, 1, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "rainbow_glint";
    def_9arg_combo(1, 1, 1, 1, 1, 4, 4, 2, 1, 3, "rainbow_glint");
    def_9arg_combo(3, 1, 1, 1, 1, 4, 4, 2, 1, 3, "rainbow_glint");
    def_9arg_combo(3, 3, 1, 1, 1, 4, 4, 2, 1, 3, "rainbow_glint");
    def_9arg_combo(1, 1, 1, 1, 3, 4, 4, 2, 1, 3, "rainbow_glint");
    def_9arg_combo(1, 3, 1, 1, 3, 4, 4, 2, 1, 3, "rainbow_glint");
    def_9arg_combo(3, 1, 1, 1, 3, 4, 4, 2, 1, 3, "rainbow_glint");
    def_9arg_combo(3, 3, 1, 1, 3, 4, 4, 2, 1, 3, "rainbow_glint");
    def_9arg_combo(4, 3, 1, 1, 3, 4, 4, 2, 1, 3, "rainbow_glint");
}

// Registers gradient, edge and emboss entries. Several of them share the grad rect hook rather
// than binding their own.
void def_grad_node_funs()
{
    fun_info *f;

    def_node_fun("grad", 4, 5, 32, 1.0f);
    f = current_fun();
    def_4arg_names("image", "pre_blur", "scale", "subpixel_blur");
    def_4arg_kinds(64, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "grad";
    // grad has a single row whose trailing value, 2, differs from its image value, 1.
    def_4arg_combo(1, 1, 1, 1, 2, "grad");

    def_node_fun("grad_for_mipmap", 3, 5, 32, 1.0f);
    f = current_fun();
    def_3arg_names("image", "scale", "rel_p");
    def_3arg_kinds(64, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "grad_for_mipmap";
    // Its only row has image value 2 and repeats it as the trailing value.
    def_3arg_combo(2, 1, 1, 2, "grad_for_mipmap");

    def_node_fun("edge_detect", 4, 5, 32, 1.0f);
    f = current_fun();
    def_4arg_names("image", "pre_blur", "scale", "subpixel_blur");
    def_4arg_kinds(64, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    // Binds the grad rect hook instead of its own key, as grad_direction does. A change to that
    // hook reaches grad, edge_detect and grad_direction.
    f->needed_rect_key = "grad";
    def_4arg_combo(1, 1, 1, 1, 1, "edge_detect");
    def_4arg_combo(2, 1, 1, 1, 2, "edge_detect");
    def_4arg_combo(3, 1, 1, 1, 3, "edge_detect");

    def_node_fun("grad_direction", 4, 5, 32, 0.0f);
    f = current_fun();
    def_4arg_names("image", "pre_blur", "offset", "subpixel_blur");
    def_4arg_kinds(64, 16, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "grad";
    def_4arg_combo(1, 1, 1, 1, 1, "grad_direction");
    def_4arg_combo(2, 1, 1, 1, 2, "grad_direction");
    def_4arg_combo(3, 1, 1, 1, 3, "grad_direction");

    def_node_fun("grad_in_direction", 4, 5, 32, 1.0f);
    f = current_fun();
    def_4arg_names("image", "direction", "pre_blur", "subpixel_blur");
    // direction takes kind 0, while the image and the other scalar arguments keep 64 and 16.
    def_4arg_kinds(64, 0, 16, 16);
    def_image_fun(1, 0, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "grad_in_direction";
    def_4arg_combo(1, 2, 1, 1, 1, "grad_in_direction");
    def_4arg_combo(2, 2, 1, 1, 2, "grad_in_direction");
    def_4arg_combo(3, 2, 1, 1, 3, "grad_in_direction");

    // The image argument here is height_map, and def_image_fun's first value is 0, where every
    // other entry passes 1, 2 or 4.
    def_node_fun("emboss", 9, 10, 32, 1.0f);
    f = current_fun();
    def_9arg_names("height_map", "pre_blur", "scale_height", "surface_color", "light_color", "light_direction", "specular", "shininess", "subpixel_blur");
    def_9arg_kinds(64, 16, 16, 0, 16, 16, 16, 16, 16);
    def_image_fun(0, 2, 0, 0);
    f->fun_flags = FUN_OWN_ARGUMENTS;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->needed_rect_key = "emboss";
    // surface_color (kind 0) and light_color vary independently across rows. Only the row with
    // surface_color 4 ends in 4, and the other three rows end in 3.
    def_9arg_combo(1, 1, 1, 3, 3, 2, 1, 1, 1, 3, "emboss");
    def_9arg_combo(1, 1, 1, 1, 3, 2, 1, 1, 1, 3, "emboss");
    def_9arg_combo(1, 1, 1, 3, 1, 2, 1, 1, 1, 3, "emboss");
    def_9arg_combo(1, 1, 1, 4, 3, 2, 1, 1, 1, 4, "emboss");
}
