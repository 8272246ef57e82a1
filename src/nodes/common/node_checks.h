#pragma once

// The checks every image node runs on entry, its name for messages, and small readers of a
// node's arguments.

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

// For the pass-through predicates: argument k is present and constant, and all four slots of its
// value equal c.
inline bool arg_constant_all(const node *n, int k, int32_t c)
{
    const node *a = k < n->arg_number ? n->arg_nodes[k] : nullptr;
    if (!a || !(a->node_flags & NODE_CONSTANT_P)) return false;
    const int32_t *v = n->arg_values[k];
    return v[0] == c && v[1] == c && v[2] == c && v[3] == c;
}

// Pass-through predicate shared by the nodes that offset their base argument by the second one
// (minus, the relative warp...): a constant zero second argument passes argument 0 through.
inline int32_t minus_pass_arg(node *n) { return arg_constant_all(n, 1, 0) ? 0 : -1; }

// Value k (0..3) of argument i's constant values.
inline int32_t arg_value(const node *n, int i, int k) { return n->arg_values[i][k]; }
