#pragma once

// The film family: the runs of declarations its source files define beside their bodies, and the
// family object that hands them to the registry.

#include "genotype/defuns.h"

extern const node_decls damage_nodes_decls;
extern const node_decls scratches_decls;
extern const node_decls damage_nodes_decls_2;
extern const node_decls jpeg_damage_node_decls;
extern const node_decls film_effect_decls;
extern const node_decls grain_decls;

extern const node_family film_family;
