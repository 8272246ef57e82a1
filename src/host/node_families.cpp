// The node families the engine is built with, in the order their bodies are looked up; where each
// family's rows go in the table is fixed by the rows' runs, not by this list.

#include "host/node_families.h"
#include "genotype/defuns.h"
#include "nodes/blur/blur_family.h"
#include "nodes/film/film_family.h"
#include "nodes/glow/glow_family.h"
#include "nodes/light/light_family.h"
#include "nodes/pixel/pixel_family.h"
#include "nodes/warp/warp_family.h"

namespace {

const node_family *const families[] = {
    &pixel_family,
    &blur_family,
    &glow_family,
    &warp_family,
    &light_family,
    &film_family,
};

}  // namespace

void register_engine_nodes() { register_node_functions(families); }
