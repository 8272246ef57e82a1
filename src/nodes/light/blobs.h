#pragma once

// Connected bright regions of a plane: gathered (and cleared) one at a time, with their weight,
// weighted centroid sums and peak. Shared by the automatic lens flares and the drops node.

#include <cstdint>
#include <vector>

#include "nodes/node_env.h"

struct blob_record {
    float x, y;        // normalised frame position (drops: its own centre units)
    float strength;
    float peak;
};

struct blob_sums {
    double weight = 0, x_sum = 0, y_sum = 0;
    float peak = 0;
};

// Gathers the four-connected region of samples above 0 that holds (x, y), adds each sample's
// value / 4096 to the weight and the weighted column and row to the sums, raises the peak and
// clears the samples. An explicit stack keeps deep regions off the call stack. A start sample
// not above 0 is reported and adds nothing.
void add_to_bw_centroid(int32_t x, int32_t y, const plane &p, blob_sums &sums);

// Strongest first.
int compare_blob_strength(const void *a, const void *b);
