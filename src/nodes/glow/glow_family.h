#pragma once

// The glow family: the runs of declarations its source files define beside their bodies, and the
// family object that hands them to the registry.

#include "genotype/defuns.h"

extern const node_decls glow_nodes_decls;
extern const node_decls glint_nodes_decls;
extern const node_decls gradient_nodes_decls;
extern const node_decls gradient_nodes_decls_2;
extern const node_decls distance_nodes_decls;

extern const node_family glow_family;
