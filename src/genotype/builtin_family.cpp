// The genotype engine's own nodes (copy, the render-environment getters, frames at other
// times), bound to the registry's keys like any node family.
#include "genotype/defuns.h"
#include "genotype/eval_builtin.h"
#include "genotype/eval_frames.h"

#include <iterator>

namespace {

const body_binding bodies[] = {
    {"copy", copy_node_line},
    {"slow_in_out", slow_in_out},
    {"get_curve_value_at_rel_frame", get_curve_val},
    {"get_frame_number", get_frame_number},
    {"get_total_frames", get_total_frames},
    {"get_time", get_time},
    {"get_percent_time", get_percent_time},
    {"get_frames_per_second", get_frames_per_second},
    {"get_aspect_ratio", get_aspect_ratio},
    {"get_frame_width", get_frame_width},
    {"get_frame_height", get_frame_height},
    {"get_frame_half_dims", get_frame_half_dims},
    {"get_pixel_coords_scale", get_pixel_coords_scale},
    {"get_max_fnoise_freq", get_max_fnoise_freq},
    {"get_transform_scale", get_transform_scale},
    {"time_warp", time_warp},
    {"get_frame", get_frame},
    {"interlace_get_frames", interlace_get_frames},
    {"extract_field", extract_field},
    {"interlace", interlace_line},
};

// (no needed_rect bindings)

const pass_arg_binding pass_args[] = {
    {"copy", copy_pass_arg},
    {"no_pass_vars", no_pass_vars_pass_arg},
};

}  // namespace

extern const family_bindings builtin_bindings = {"builtin", bodies, std::size(bodies), nullptr, 0, pass_args, std::size(pass_args)};
