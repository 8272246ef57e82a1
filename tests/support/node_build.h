#pragma once

// Hand-built nodes the rigs share: a call of a registered node function over given arguments.

#include <deque>
#include <vector>

#include "genotype/genotype.h"

// A call node of the registered function `name` appended to `nodes`, its arguments wired and its
// combination chosen from their element counts (elnum and combo_fun set; the body pointers are
// the caller's to set). Throws when the name is unknown or no combination matches; with
// `exact_arity` a call whose argument count is not the function's matches nothing.
node *add_call_node(std::deque<node> &nodes, const char *name, const std::vector<node *> &args, bool exact_arity);
