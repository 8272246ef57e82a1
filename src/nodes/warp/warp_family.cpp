// The warp family: its runs of declarations and their places in the registry.

#include "nodes/warp/warp_family.h"
#include "nodes/warp/warp_core.h"

namespace {

const node_run runs[] = {
    {SECTION_GRADIENT, 20, &warp_levels_decls},
    {SECTION_WARP, 10, &warp_node_decls},
    {SECTION_WARP, 20, &blur_warp_decls},
    {SECTION_WARP, 30, &warp_variants_decls},
    {SECTION_WARP, 40, &flys_eye_decls},
    {SECTION_WARP, 70, &kaleidoscope_decls},
    {SECTION_MISC, 70, &utility_nodes_decls},
    {SECTION_MISC, 120, &draw_grid_decls},
    {SECTION_MISC, 150, &utility_nodes_decls_2},
    {SECTION_MISC, 160, &edge_light_nodes_decls},
    {SECTION_MISC, 170, &utility_nodes_decls_3},
};

// The mipmap builder reaches the samplers' transform through the step installed here; this
// family is linked whenever the registry is built, so the step is in place before any render.
const bool hooks_installed = (warp_core::install_hooks(), true);

}  // namespace

const node_family warp_family{"warp", runs};
