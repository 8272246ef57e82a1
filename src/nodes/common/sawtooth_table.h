#pragma once

// The segment table of the time-axis noise's random saw: SAWTOOTH_SEGMENTS segments of random
// width (mean 1) laid end to end, each with its hash. Built once on first use under a once-guard
// (possibly inside a fork), then only read for the life of the process. The point noise and the
// damage node's flicker read it.

#include <cstdint>

enum { SAWTOOTH_SEGMENTS = 1024 };

namespace noise_ops {

struct sawtooth_segment {
    float width, start;
    uint32_t hash;
};
// Builds the segment table if it is not built yet (safe from any thread).
void ensure_sawtooth_segments();
const sawtooth_segment *sawtooth_segments();   // SAWTOOTH_SEGMENTS entries

}  // namespace noise_ops
