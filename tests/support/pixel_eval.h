#pragma once

// Evaluation of registered operators by name, the way a definition reaches them: the
// combination is chosen by the arguments' element counts.

#include <string>
#include <vector>

#include "support/pixel_rig.h"

struct argv {
    std::vector<int32_t> v;
    bool cst = false;
};
inline argv C(std::vector<int32_t> v) { return argv{std::move(v), true}; }
inline argv L(std::vector<int32_t> v) { return argv{std::move(v), false}; }

// The registered combination of `name` for these element counts; fails the test when none.
node_line_fun find_body(const char *name, const std::vector<int> &elnums, int *result_elnum);

// One pixel value per result channel: every argument is a constant or a row of `len` equal
// values; checks that every pixel of the row got the same result.
std::vector<int32_t> eval_pixel(const char *name, const std::vector<argv> &args, int len = 5);

// The folded value (four slots, completed) of `name` over constant arguments.
std::vector<int32_t> fold_value(const char *name, const std::vector<std::vector<int32_t>> &args);

// The pass-through predicate's answer for a node over these arguments.
int pass_answer(const char *name, const std::vector<argv> &args, int result_elnum = 0);
