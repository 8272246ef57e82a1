#pragma once

// The blur family: the runs of declarations its source files define beside their bodies, and the
// family object that hands them to the registry.

#include "genotype/defuns.h"

extern const node_decls blur_nodes_decls;
extern const node_decls dir_blur_decls;
extern const node_decls defocus_node_decls;
extern const node_decls defocus_adv_decls;
extern const node_decls z_nodes_decls;
extern const node_decls sharpen_decls;
extern const node_decls draw_shape_decls;
extern const node_decls convolve_node_decls;

extern const node_family blur_family;
