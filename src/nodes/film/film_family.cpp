// The film family: its runs of declarations and their places in the registry.

#include "nodes/film/film_family.h"

namespace {

const node_run runs[] = {
    {SECTION_COMPOSITING, 20, &damage_nodes_decls},
    {SECTION_COMPOSITING, 30, &scratches_decls},
    {SECTION_COMPOSITING, 40, &damage_nodes_decls_2},
    {SECTION_MISC, 80, &jpeg_damage_node_decls},
    {SECTION_MISC, 130, &film_effect_decls},
    {SECTION_MISC, 140, &grain_decls},
};

}  // namespace

const node_family film_family{"film", runs};
