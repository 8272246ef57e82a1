// The lens-flare and glare nodes' bodies, bound to the registry's keys.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/light/drops.h"
#include "nodes/light/glare.h"
#include "nodes/light/lens_flare.h"

namespace {

// drops is declared in its own file but is bound here with the flare bodies.
const body_binding bodies[] = {
    {"lens_flare", light_nodes::lens_flare},
    {"lens_flare_mask", light_nodes::lens_flare_mask},
    {"lens_flare_auto", light_nodes::lens_flare_auto},
    {"lens_flare_auto_mask", light_nodes::lens_flare_auto_mask},
    {"glare", light_nodes::glare},
    {"drops", light_nodes::drops},
};

// glare is the only node in this family with its own needed-rect function.
const needed_rect_binding needed_rects[] = {
    {"glare", light_nodes::glare_needed_rect},
};

}  // namespace

// The flare family has no pass-arg hooks, so the last pair is null and 0.
extern const family_bindings flare_bindings = {
    "flare", bodies, std::size(bodies), needed_rects, std::size(needed_rects), nullptr, 0,
};
