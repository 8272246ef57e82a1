#pragma once

// The genotype engine's own nodes: the runs of declarations its source files define beside their bodies, and the
// family object that hands them to the registry.

#include "genotype/defuns.h"

extern const node_decls eval_builtin_decls;
extern const node_decls eval_frames_decls;
extern const node_decls eval_builtin_decls_2;
