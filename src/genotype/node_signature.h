#pragma once

// The signature of a registered node as its users read it: the call form with each argument's
// element counts, and the table of the count combinations it accepts. The node reference and
// `qhost nodes` both show these texts, so the reference cannot drift from the registry.

#include <string>

struct fun_info;

// One line: "(name arg:counts ...) -> counts", where counts are the element counts seen in any
// accepted combination ("1-4", "1,3"). A node without arguments reads "(name) -> counts".
std::string node_signature(const fun_info &fun);

// The combinations exactly, one row per group, the argument names as a header and a column each:
// rows that differ in one argument only are merged into a set of counts there, and arguments
// whose count is always the result's share the letter n; rows go by the result's count. Empty
// when the signature says it all (every mix of its counts is accepted, with one result count);
// otherwise lines ending in '\n'.
std::string node_count_table(const fun_info &fun);
