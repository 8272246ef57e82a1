#pragma once

// The genotype engine's own nodes: the runs of declarations that eval_builtin.cpp and
// eval_frames.cpp define beside their bodies (builtin_family, in defuns.h, lists them).

#include "genotype/defuns.h"

extern const node_decls eval_builtin_decls;
extern const node_decls eval_frames_decls;
extern const node_decls eval_builtin_decls_2;
