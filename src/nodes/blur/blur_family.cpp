// The blur family: its runs of declarations and their places in the registry.

#include "nodes/blur/blur_family.h"

namespace {

const node_run runs[] = {
    {SECTION_BLUR, 10, &blur_nodes_decls},
    {SECTION_BLUR, 20, &dir_blur_decls},
    {SECTION_BLUR, 30, &defocus_node_decls},
    {SECTION_BLUR, 40, &defocus_adv_decls},
    {SECTION_BLUR, 50, &z_nodes_decls},
    {SECTION_BLUR, 60, &sharpen_decls},
    {SECTION_MISC, 180, &draw_shape_decls},
    {SECTION_MISC, 190, &convolve_node_decls},
};

}  // namespace

const node_family blur_family{"blur", runs};
