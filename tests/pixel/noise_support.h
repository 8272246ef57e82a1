#pragma once

// Shared pieces of the noise tests: a frame rendered through the real pixel loop into 32-bit
// values of every result channel, and a noise cache as the engine primes it.

#include <cstdint>
#include <memory>
#include <vector>

#include "support/eval_rig.h"

// Channel c of pixel (x, y) is at [c][y * width + x].
using frame_values = std::vector<std::vector<int32_t>>;

// Evaluates root over the rig's frame (set up with rig.frame) by rows into 32-bit values.
frame_values render_values(eval_rig &rig, node *root);

struct cache_deleter {
    void operator()(int32_t *p) const;
};
using noise_cache_ptr = std::unique_ptr<int32_t, cache_deleter>;
noise_cache_ptr fresh_cache();

// Mean, minimum and maximum of a sample.
struct sample_stats {
    double mean;
    int32_t lo, hi;
};
sample_stats stats_of(const std::vector<int32_t> &v);
