// Registrar: Image noises, coordinate noises and random sources.
// Each combination names its body, and each entry its hooks, by a key that a node family's
// binding table binds; a key no family binds keeps the shared placeholder.

#include "genotype/defuns.h"

// Registers noise and random sources. The warp, spot, voronoi, hex, simplex and perlin entries
// take a coords argument first, while noise, noise2 and noise3 are image functions driven by
// frequency alone.
void def_noise_node_funs()
{
    fun_info *f;

    // warp_noise, warp_noise2 and warp_noise3 end in widths 1, 2 and 3, and warp_noise2 adds a
    // scale argument. Each takes 2-wide coords with a scalar or 2-wide frequency.
    def_node_fun("warp_noise", 4, 20, 4096, 1.0f);
    def_4arg_names("coords", "frequency", "octaves", "rand_seed");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 1, "warp_noise");
    def_4arg_combo(2, 2, 1, 1, 1, "warp_noise");

    def_node_fun("warp_noise2", 5, 20, 4096, 1.0f);
    def_5arg_names("coords", "frequency", "octaves", "rand_seed", "scale");
    def_5arg_kinds(32, 16, 16, 16, 16);
    def_5arg_combo(2, 1, 1, 1, 1, 2, "warp_noise2");
    def_5arg_combo(2, 2, 1, 1, 1, 2, "warp_noise2");

    def_node_fun("warp_noise3", 4, 20, 4096, 1.0f);
    def_4arg_names("coords", "frequency", "octaves", "rand_seed");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 3, "warp_noise3");
    def_4arg_combo(2, 2, 1, 1, 3, "warp_noise3");

    def_node_fun("noise", 4, 10, 8, 1.0f);
    f = current_fun();
    def_4arg_names("frequency", "octaves", "shift", "rand_seed");
    def_4arg_kinds(16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    // noise, noise2 and noise3 share this setup: extra_bytes[1] set to 1, FUN_NEVER_CONSTANT
    // assigned, and FUN2_FLOAT_BUFFER OR-ed in.
    f->extra_bytes[1] = 1;
    f->fun_flags = FUN_NEVER_CONSTANT;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    def_4arg_combo(1, 1, 2, 1, 1, "noise");
    def_4arg_combo(2, 1, 2, 1, 1, "noise");

    def_node_fun("noise2", 5, 10, 8, 1.0f);
    f = current_fun();
    def_5arg_names("frequency", "octaves", "shift", "rand_seed", "scale");
    def_5arg_kinds(16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    f->extra_bytes[1] = 1;
    f->fun_flags = FUN_NEVER_CONSTANT;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    // Of the three, only noise2 sets a pass-argument key, and it is its own.
    f->pass_arg_key = "noise2";
    def_5arg_combo(1, 1, 2, 1, 1, 2, "noise2");
    def_5arg_combo(2, 1, 2, 1, 1, 2, "noise2");

    def_node_fun("noise3", 4, 10, 8, 1.0f);
    f = current_fun();
    def_4arg_names("frequency", "octaves", "shift", "rand_seed");
    def_4arg_kinds(16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    f->extra_bytes[1] = 1;
    f->fun_flags = FUN_NEVER_CONSTANT;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    // These combinations reuse the body key "noise" and differ from noise's only in the trailing
    // width, 3 instead of 1.
    def_4arg_combo(1, 1, 2, 1, 3, "noise");
    def_4arg_combo(2, 1, 2, 1, 3, "noise");

    // static, static2 and static3 take no arguments and differ only in trailing width (1, 2, 3).
    // Each is marked never constant, time varying and uncached.
    def_node_fun("static", 0, 1, 8, 0.0f);
    f = current_fun();
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(1, "static");

    def_node_fun("static2", 0, 1, 8, 0.0f);
    f = current_fun();
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(2, "static2");

    def_node_fun("static3", 0, 1, 8, 0.0f);
    f = current_fun();
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(3, "static3");

    def_node_fun("random", 1, 1, 8, 0.0f);
    def_1arg_names("seed");
    // The seed width picks the body and matches the trailing width.
    def_1arg_combo(1, 1, "random_1");
    def_1arg_combo(2, 2, "random_2");

    def_node_fun("spots", 4, 20, 4096, 1.0f);
    def_4arg_names("coords", "frequency", "radius", "rand_seed");
    def_4arg_kinds(32, 16, 16, 16);
    // The body key is "fix_spots", not the entry's name.
    def_4arg_combo(2, 1, 1, 1, 1, "fix_spots");
    def_4arg_combo(2, 2, 1, 1, 1, "fix_spots");

    def_node_fun("voronoi", 4, 20, 4096, 1.0f);
    def_4arg_names("coords", "frequency", "rotate_centers", "rand_seed");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 1, "voronoi");
    def_4arg_combo(2, 2, 1, 1, 1, "voronoi");

    def_node_fun("hex_tiles", 3, 2, 2048, 1.0f);
    def_3arg_names("coords", "frequency", "revs");
    def_3arg_kinds(32, 16, 0);
    // 2-wide coords with a scalar or 2-wide frequency and a kind-0 revs end in width 1.
    def_3arg_combo(2, 1, 1, 1, "hex_tiles");
    def_3arg_combo(2, 2, 1, 1, "hex_tiles");

    def_node_fun("sawtooth_plus_noise", 8, 1, 8, 0.0f);
    def_8arg_names("seed", "time", "octaves", "weight_noise", "weight_saw", "threshold", "frequency", "noise_freq");
    def_8arg_kinds(16, 16, 16, 16, 16, 16, 16, 16);
    // Eight scalar arguments end in width 2.
    def_8arg_combo(1, 1, 1, 1, 1, 1, 1, 1, 2, "sawtooth_plus_noise");

    def_node_fun("simplex_noise", 5, 10, 8, 1.0f);
    def_5arg_names("coords", "frequency", "octaves", "rand_seed", "abs_mode");
    def_5arg_kinds(32, 16, 16, 16, 16);
    // simplex_noise and perlin_noise accept 2- or 3-wide coords with either a scalar frequency or
    // one matching the coords width, and each ends in 1.
    def_5arg_combo(2, 1, 1, 1, 1, 1, "simplex_noise");
    def_5arg_combo(2, 2, 1, 1, 1, 1, "simplex_noise");
    def_5arg_combo(3, 1, 1, 1, 1, 1, "simplex_noise");
    def_5arg_combo(3, 3, 1, 1, 1, 1, "simplex_noise");

    def_node_fun("perlin_noise", 5, 10, 8, 1.0f);
    def_5arg_names("coords", "frequency", "octaves", "rand_seed", "abs_mode");
    def_5arg_kinds(32, 16, 16, 16, 16);
    def_5arg_combo(2, 1, 1, 1, 1, 1, "perlin_noise");
    def_5arg_combo(2, 2, 1, 1, 1, 1, "perlin_noise");
    def_5arg_combo(3, 1, 1, 1, 1, 1, "perlin_noise");
    def_5arg_combo(3, 3, 1, 1, 1, 1, "perlin_noise");
}
