#pragma once

// The pixel operator and noise family: the runs of declarations its source files define beside their bodies, and the
// family object that hands them to the registry.

#include "genotype/defuns.h"

extern const node_decls unary_ops_decls;
extern const node_decls arith_ops_decls;
extern const node_decls gamma_node_decls;
extern const node_decls comp_ops_decls;
extern const node_decls vector_ops_decls;
extern const node_decls geom_ops_decls;
extern const node_decls color_ops_decls;
extern const node_decls geom_ops_decls_2;
extern const node_decls projection_ops_decls;
extern const node_decls geom_ops_decls_3;
extern const node_decls noise_images_decls;
extern const node_decls noise_point_decls;
extern const node_decls noise_cellular_decls;
extern const node_decls noise_point_decls_2;
extern const node_decls noise_gradient_decls;

extern const node_family pixel_family;
