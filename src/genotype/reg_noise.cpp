// Registrar: Image noises, coordinate noises and random sources.
// Each combination names the body that serves it through a local below; a body or hook whose
// subsystem is not linked yet is the shared placeholder.

#include "genotype/defuns.h"
#include "nodes/pixel/noise_ops.h"

void def_noise_node_funs()
{
    const node_line_fun warp_noise_body = noise_ops::warp_noise;
    const node_line_fun warp_noise2_body = noise_ops::warp_noise2;
    const node_line_fun warp_noise3_body = noise_ops::warp_noise3;
    const node_line_fun noise_body = noise_ops::noise;
    const node_line_fun noise2_body = noise_ops::noise2;
    const node_line_fun static_body = noise_ops::static1;
    const node_line_fun static2_body = noise_ops::static2;
    const node_line_fun static3_body = noise_ops::static3;
    const node_line_fun random_1_body = noise_ops::random_1;
    const node_line_fun random_2_body = noise_ops::random_2;
    const node_line_fun fix_spots_body = noise_ops::fix_spots;
    const node_line_fun voronoi_body = noise_ops::voronoi;
    const node_line_fun hex_tiles_body = noise_ops::hex_tiles;
    const node_line_fun sawtooth_plus_noise_body = noise_ops::sawtooth_plus_noise;
    const node_line_fun simplex_noise_body = noise_ops::simplex_noise;
    const node_line_fun perlin_noise_body = noise_ops::perlin_noise;
    const pass_arg_hook noise2_pass_arg_hook = noise_ops::noise2_pass_arg;
    fun_info *f;

    def_node_fun("warp_noise", 4, 20, 4096, 1.0f);
    def_4arg_names("coords", "frequency", "octaves", "rand_seed");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 1, warp_noise_body);
    def_4arg_combo(2, 2, 1, 1, 1, warp_noise_body);

    def_node_fun("warp_noise2", 5, 20, 4096, 1.0f);
    def_5arg_names("coords", "frequency", "octaves", "rand_seed", "scale");
    def_5arg_kinds(32, 16, 16, 16, 16);
    def_5arg_combo(2, 1, 1, 1, 1, 2, warp_noise2_body);
    def_5arg_combo(2, 2, 1, 1, 1, 2, warp_noise2_body);

    def_node_fun("warp_noise3", 4, 20, 4096, 1.0f);
    def_4arg_names("coords", "frequency", "octaves", "rand_seed");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 3, warp_noise3_body);
    def_4arg_combo(2, 2, 1, 1, 3, warp_noise3_body);

    def_node_fun("noise", 4, 10, 8, 1.0f);
    f = current_fun();
    def_4arg_names("frequency", "octaves", "shift", "rand_seed");
    def_4arg_kinds(16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    f->extra_bytes[1] = 1;
    f->fun_flags = FUN_NEVER_CONSTANT;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    def_4arg_combo(1, 1, 2, 1, 1, noise_body);
    def_4arg_combo(2, 1, 2, 1, 1, noise_body);

    def_node_fun("noise2", 5, 10, 8, 1.0f);
    f = current_fun();
    def_5arg_names("frequency", "octaves", "shift", "rand_seed", "scale");
    def_5arg_kinds(16, 16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    f->extra_bytes[1] = 1;
    f->fun_flags = FUN_NEVER_CONSTANT;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    f->pass_arg_fun = noise2_pass_arg_hook;
    def_5arg_combo(1, 1, 2, 1, 1, 2, noise2_body);
    def_5arg_combo(2, 1, 2, 1, 1, 2, noise2_body);

    def_node_fun("noise3", 4, 10, 8, 1.0f);
    f = current_fun();
    def_4arg_names("frequency", "octaves", "shift", "rand_seed");
    def_4arg_kinds(16, 16, 16, 16);
    def_image_fun(1, 0, 0, -1);
    f->extra_bytes[1] = 1;
    f->fun_flags = FUN_NEVER_CONSTANT;
    f->fun_flags2 |= FUN2_FLOAT_BUFFER;
    def_4arg_combo(1, 1, 2, 1, 3, noise_body);
    def_4arg_combo(2, 1, 2, 1, 3, noise_body);

    def_node_fun("static", 0, 1, 8, 0.0f);
    f = current_fun();
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(1, static_body);

    def_node_fun("static2", 0, 1, 8, 0.0f);
    f = current_fun();
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(2, static2_body);

    def_node_fun("static3", 0, 1, 8, 0.0f);
    f = current_fun();
    f->fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE;
    def_0arg_combo(3, static3_body);

    def_node_fun("random", 1, 1, 8, 0.0f);
    def_1arg_names("seed");
    def_1arg_combo(1, 1, random_1_body);
    def_1arg_combo(2, 2, random_2_body);

    def_node_fun("spots", 4, 20, 4096, 1.0f);
    def_4arg_names("coords", "frequency", "radius", "rand_seed");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 1, fix_spots_body);
    def_4arg_combo(2, 2, 1, 1, 1, fix_spots_body);

    def_node_fun("voronoi", 4, 20, 4096, 1.0f);
    def_4arg_names("coords", "frequency", "rotate_centers", "rand_seed");
    def_4arg_kinds(32, 16, 16, 16);
    def_4arg_combo(2, 1, 1, 1, 1, voronoi_body);
    def_4arg_combo(2, 2, 1, 1, 1, voronoi_body);

    def_node_fun("hex_tiles", 3, 2, 2048, 1.0f);
    def_3arg_names("coords", "frequency", "revs");
    def_3arg_kinds(32, 16, 0);
    def_3arg_combo(2, 1, 1, 1, hex_tiles_body);
    def_3arg_combo(2, 2, 1, 1, hex_tiles_body);

    def_node_fun("sawtooth_plus_noise", 8, 1, 8, 0.0f);
    def_8arg_names("seed", "time", "octaves", "weight_noise", "weight_saw", "threshold", "frequency", "noise_freq");
    def_8arg_kinds(16, 16, 16, 16, 16, 16, 16, 16);
    def_8arg_combo(1, 1, 1, 1, 1, 1, 1, 1, 2, sawtooth_plus_noise_body);

    def_node_fun("simplex_noise", 5, 10, 8, 1.0f);
    def_5arg_names("coords", "frequency", "octaves", "rand_seed", "abs_mode");
    def_5arg_kinds(32, 16, 16, 16, 16);
    def_5arg_combo(2, 1, 1, 1, 1, 1, simplex_noise_body);
    def_5arg_combo(2, 2, 1, 1, 1, 1, simplex_noise_body);
    def_5arg_combo(3, 1, 1, 1, 1, 1, simplex_noise_body);
    def_5arg_combo(3, 3, 1, 1, 1, 1, simplex_noise_body);

    def_node_fun("perlin_noise", 5, 10, 8, 1.0f);
    def_5arg_names("coords", "frequency", "octaves", "rand_seed", "abs_mode");
    def_5arg_kinds(32, 16, 16, 16, 16);
    def_5arg_combo(2, 1, 1, 1, 1, 1, perlin_noise_body);
    def_5arg_combo(2, 2, 1, 1, 1, 1, perlin_noise_body);
    def_5arg_combo(3, 1, 1, 1, 1, 1, perlin_noise_body);
    def_5arg_combo(3, 3, 1, 1, 1, 1, perlin_noise_body);
}
