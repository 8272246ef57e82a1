// The glow family: its runs of declarations and their places in the registry.

#include "nodes/glow/glow_family.h"

namespace {

const node_run runs[] = {
    {SECTION_GLOW, 10, &glow_nodes_decls},
    {SECTION_GLOW, 20, &glint_nodes_decls},
    {SECTION_GRADIENT, 10, &gradient_nodes_decls},
    {SECTION_GRADIENT, 30, &gradient_nodes_decls_2},
    {SECTION_WARP, 60, &distance_nodes_decls},
};

}  // namespace

const node_family glow_family{"glow", runs};
