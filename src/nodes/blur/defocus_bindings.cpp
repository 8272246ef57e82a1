// The defocus and shape-drawing nodes' bodies and hooks, bound to the registry's keys.
#include "genotype/defuns.h"
#include "nodes/blur/draw_shape.h"

#include <iterator>

namespace {

const body_binding bodies[] = {
    {"draw_shape", defocus_nodes::draw_shape},
};

}  // namespace

extern const family_bindings defocus_bindings = {"defocus", bodies, std::size(bodies), nullptr, 0, nullptr, 0};
