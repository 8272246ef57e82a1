// The blur family's bodies and hooks, bound to the registry's keys.
#include "genotype/defuns.h"
#include "nodes/blur/blur_nodes.h"

#include <iterator>

namespace {

// Each row binds a registry key to its body function; there are five keys.
const body_binding bodies[] = {
    {"blur", blur_nodes::blur},
    {"blur_channels", blur_nodes::blur_channels},
    {"masked_blur", blur_nodes::masked_blur},
    {"sharpen", blur_nodes::sharpen},
    {"band_pass", blur_nodes::band_pass},
};

// The same five keys are bound to their needed-rectangle hooks.
const needed_rect_binding needed_rects[] = {
    {"blur", blur_nodes::blur_needed_rect},
    {"blur_channels", blur_nodes::blur_channels_needed_rect},
    {"masked_blur", blur_nodes::masked_blur_needed_rect},
    {"sharpen", blur_nodes::sharpen_needed_rect},
    {"band_pass", blur_nodes::band_pass_needed_rect},
};

// Only blur has a pass-argument hook.
const pass_arg_binding pass_args[] = {
    {"blur", blur_nodes::blur_pass_arg},
};

}  // namespace

// Table lengths come from std::size, so adding a row to any table updates the count handed to the
// registry.
extern const family_bindings blur_bindings = {"blur",       bodies,    std::size(bodies), needed_rects,
                                              std::size(needed_rects), pass_args, std::size(pass_args)};
