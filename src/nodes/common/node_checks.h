#pragma once

// The checks every image node of this family runs on entry, and small readers of a node's
// arguments.

#include <cstdint>

#include "genotype/genotype.h"

// The node's name for messages: its own name, else its function's.
const char *node_label(const node *n);

// Reports every mismatch between the node and the counts its body expects (argument count 3, the
// result element count, the element counts of arguments 0..2) and goes on; never aborts.
void check_node_elnums(const node *n, int e0, int e1, int e2, int result);

// The image-node pattern: the node must have `expected` planes, each present; else level 8 and
// abort code 1. Runs before any argument is evaluated.
void require_node_planes(const node *n, int expected);

// Value k (0..3) of argument i's constant values.
inline int32_t arg_value(const node *n, int i, int k) { return n->arg_values[i][k]; }
