// The warp, glow, gradient and image-utility family's bodies and hooks, bound to the registry's
// keys.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/warp/warp_nodes.h"

namespace {

const body_binding bodies[] = {
    {"edgedetect_simple_3_1", warp_nodes::edgedetect_simple_3_1},
    {"edgedetect_simple_4_1", warp_nodes::edgedetect_simple_4_1},
    {"light_3d", warp_nodes::light_3d},
};

}  // namespace

extern const family_bindings warp_bindings = {
    "warp", bodies, std::size(bodies), nullptr, 0, nullptr, 0,
};
