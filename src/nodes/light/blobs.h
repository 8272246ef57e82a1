#pragma once

// Connected bright regions of a plane: gathered (and cleared) one at a time, with their weight,
// weighted centroid sums and peak. Shared by the automatic lens flares and the drops node.

#include <cstdint>
#include <utility>
#include <vector>

#include "nodes/common/node_env.h"

struct blob_record {
    float x, y;        // normalised frame position (drops: its own centre units)
    float strength;
    float peak;
};

struct blob_sums {
    double weight = 0, x_sum = 0, y_sum = 0;
    float peak = 0;
};

// Visits the four-connected region of a w x h grid that holds (x, y): take(cx, cy) returns true
// when it takes the cell (and marks it so that it is not taken again); the region grows from the
// cells taken. An explicit stack keeps deep regions off the call stack.
template <class Take>
void visit_region(int32_t x, int32_t y, int32_t w, int32_t h, Take take)
{
    std::vector<std::pair<int32_t, int32_t>> stack;
    auto visit = [&](int32_t cx, int32_t cy) {
        if (take(cx, cy))
            stack.emplace_back(cx, cy);
    };
    visit(x, y);
    while (!stack.empty()) {
        const auto [cx, cy] = stack.back();
        stack.pop_back();
        if (cx > 0)
            visit(cx - 1, cy);
        if (cx + 1 < w)
            visit(cx + 1, cy);
        if (cy > 0)
            visit(cx, cy - 1);
        if (cy + 1 < h)
            visit(cx, cy + 1);
    }
}

// Gathers the four-connected region of samples above 0 that holds (x, y), adds each sample's
// value / 4096 to the weight and the weighted column and row to the sums, raises the peak and
// clears the samples. A start sample
// not above 0 is reported and adds nothing.
void add_to_bw_centroid(int32_t x, int32_t y, const plane &p, blob_sums &sums);

// Strongest first.
int compare_blob_strength(const void *a, const void *b);
