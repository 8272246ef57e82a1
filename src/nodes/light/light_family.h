#pragma once

// The light family: the runs of declarations its source files define beside their bodies, and the
// family object that hands them to the registry.

#include "genotype/defuns.h"

extern const node_decls drops_decls;
extern const node_decls lens_flare_decls;
extern const node_decls lens_flare_auto_decls;
extern const node_decls glare_decls;
extern const node_decls zap_decls;
extern const node_decls zap_to_decls;
extern const node_decls zap_decls_2;

extern const node_family light_family;
