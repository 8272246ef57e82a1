#pragma once

// Engine-wide state of the noise generators: the segment table of the time-axis noise (built
// once, under a once-guard, the first time it is needed) and the pass variables of the noise-image
// renderer, which its forked passes read. Pass variables are written on the host's thread before
// each fork and only read while the workers run.

#include <cstdint>
#include <mutex>

#include "nodes/pixel/noise_ops.h"

enum { SAWTOOTH_SEGMENTS = 1024 };

struct noise_image_pass {
    int16_t *grid;          // lattice rows of `stride` samples
    int16_t *plane;         // destination plane of the column resampling
    int32_t stride;         // W
    int32_t capacity_rows;  // Hl
    int32_t out_width, out_height;
    int32_t nx, ny, n_new;
    int64_t i0, j0, offset; // window origin and the offset of the kept part of a doubled line
    int64_t start, end;     // resampling range (12 fraction bits)
    uint32_t seed;
    int32_t channel;
    int32_t level;          // detail level, 0 for the base lattice
    int32_t scale_word, offset_word;
    int32_t buffer_entries; // 16-bit entries of each worker's line buffer
};

struct noise_state_rec {
    std::once_flag sawtooth_once;
    noise_ops::sawtooth_segment sawtooth[SAWTOOTH_SEGMENTS];
    noise_image_pass pass;
};

extern noise_state_rec noise_state;
