#pragma once

// A small rig that builds operator nodes by hand (constant or row arguments, any element
// counts), runs a line body over a row, and folds constant nodes the way the engine does.

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "support/engine_setup.h"
#include "support/rig_context.h"

using channels = std::vector<std::vector<int32_t>>;

// Value written into result lines before a body runs, to find pixels a body leaves unwritten.
constexpr int32_t UNWRITTEN = 0x5A5A5A5A;
// Slots beyond a row, checked after a body runs to find writes past the row.
constexpr int GUARD = 8;

struct pixel_rig {
    std::deque<node> nodes;
    std::deque<std::vector<int32_t>> buffers;
    std::vector<std::unique_ptr<int32_t, void (*)(void *)>> caches;
    rig_context context;   // what the rig's nodes compute for

    pixel_rig();

    // A varying argument: one line per channel (all the same length).
    node *line_arg(const channels &chans);
    // A constant argument of 1 to 4 elements; the four slots completed as for every constant.
    node *const_arg(const std::vector<int32_t> &values);
    // An argument holding `values` either as a constant or as a row of `len` equal values.
    node *arg_of(const std::vector<int32_t> &values, bool constant, int len);

    // An operator node of `elnum` result elements over the arguments, with result lines of `len`
    // values (plus guard slots) prefilled with UNWRITTEN.
    node *op(int elnum, const std::vector<node *> &args, int len);

    // Gives the node a noise cache of its own, as the engine gives every noise node (category
    // 4096) before it renders or folds it; the rig frees it.
    void give_noise_cache(node *n);

    // Runs the body for one row; returns the result channels. Fails the test when a slot past the
    // row was written.
    channels run(node_line_fun body, node *out, int len);

    // Folds the node as the engine does for all-constant arguments: the body called with a row
    // length of 1 and the lines at constant_val, then the four slots completed.
    void fold(node_line_fun body, node *out);
};

// Completes the four constant_val slots of a constant of `elnum` elements.
void complete_constant_slots(int32_t *slots, int elnum);

// Element counts, result and body of registry combination k.
struct combo_view {
    std::vector<int> arg_elnums;
    int result;
    node_line_fun body;
};
combo_view combo_of(const fun_info *f, int k);

// Random fixed-point values: mostly ordinary magnitudes, with edges mixed in.
int32_t random_fix(std::mt19937 &rng);
std::vector<int32_t> random_row(std::mt19937 &rng, int len);
channels random_channels(std::mt19937 &rng, int elnum, int len);
