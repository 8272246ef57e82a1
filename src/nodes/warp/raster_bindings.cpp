// The drawn nodes of the warp family (the perspective grid), bound to the registry's keys.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/warp/draw_grid.h"

namespace {

const body_binding bodies[] = {
    {"draw_grid", raster_nodes::draw_grid},
};

}  // namespace

extern const family_bindings raster_bindings = {
    "raster", bodies, std::size(bodies), nullptr, 0, nullptr, 0,
};
