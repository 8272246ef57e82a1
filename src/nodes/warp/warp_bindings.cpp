// The warp, glow, gradient and image-utility family's bodies and hooks, bound to the registry's
// keys.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/warp/warp_nodes.h"

namespace {

// Maps each body key of the registry to its function; the registry looks a body up by these
// strings.
const body_binding bodies[] = {
    {"edgedetect_simple_3_1", warp_nodes::edgedetect_simple_3_1},
    {"edgedetect_simple_4_1", warp_nodes::edgedetect_simple_4_1},
    {"light_3d", warp_nodes::light_3d},
    {"ave_in_rect", warp_nodes::ave_in_rect},
    {"ave_in_matte", warp_nodes::ave_in_matte},
    {"get_prev_dest", warp_nodes::get_prev_dest},
    {"deband", warp_nodes::deband},
    {"gradient_n", warp_nodes::gradient_n},
    {"jpeg_damage", warp_nodes::jpeg_damage},
};

// Only deband has a pass-argument hook in this family.
const pass_arg_binding pass_args[] = {
    {"deband", warp_nodes::deband_pass_arg},
};

}  // namespace

// The null pointer and zero count sit in the slot between the bodies and the pass-argument hooks,
// so that table has no entries here.
extern const family_bindings warp_bindings = {
    "warp", bodies, std::size(bodies), nullptr, 0, pass_args, std::size(pass_args),
};
