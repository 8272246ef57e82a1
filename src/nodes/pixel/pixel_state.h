#pragma once

// Engine-wide state of the pixel operators: the power table of the gamma node and the variables
// its forked jobs read. Host thread only, except that forked jobs read what was set before their
// fork.

#include <cstddef>
#include <cstdint>

enum { GAMMA_TABLE_SIZE = 4097 };

struct pixel_state_rec {
    // Power table: entry i maps the sample i (0..4096) through the gamma it was built for.
    int32_t *gamma_table;          // allocated on first use, never freed before teardown
    double gamma_table_gamma;
    double gamma_table_scale;
    int gamma_table_valid;

    // Job variables of the forked table build and table application.
    double job_gamma, job_scale;
    int16_t *job_plane;
    size_t job_samples;
};

extern pixel_state_rec pixel_state;

// Releases the gamma table (engine teardown).
void free_pixel_state();
