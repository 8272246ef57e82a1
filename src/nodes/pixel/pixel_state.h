#pragma once

// Engine-wide state of the pixel operators and noise generators, in one record. Written on the
// host's thread; forked jobs and passes only read what was set before their fork.

#include <cstddef>
#include <cstdint>

// Parameters of one forked pass of the noise-image renderer.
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

struct pixel_state_rec {
    // ---- render-scoped: saved whole around a host call in the middle of a render ----
    struct render_group {
        // The noise-image renderer's current pass (noise_images.cpp).
        noise_image_pass noise_pass;
    } render;
};

extern pixel_state_rec pixel_state;
