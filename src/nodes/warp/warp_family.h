#pragma once

// The warp family: the runs of declarations its source files define beside their bodies, and the
// family object that hands them to the registry.

#include "genotype/defuns.h"

extern const node_decls warp_levels_decls;
extern const node_decls warp_node_decls;
extern const node_decls blur_warp_decls;
extern const node_decls warp_variants_decls;
extern const node_decls flys_eye_decls;
extern const node_decls kaleidoscope_decls;
extern const node_decls utility_nodes_decls;
extern const node_decls draw_grid_decls;
extern const node_decls utility_nodes_decls_2;
extern const node_decls edge_light_nodes_decls;
extern const node_decls utility_nodes_decls_3;

extern const node_family warp_family;
