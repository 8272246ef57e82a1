#pragma once

// The light family's engine-wide record: what a render uses that a nested host call must not
// overwrite (the libraries it reads are in nodes/common/library_state.h).

struct light_state_rec {
    // The drops job that the pixel loop's line calls read.
    struct render_group {
        const void *drops_job;
    } render;
};

extern light_state_rec light_state;

// Back to process start.
void reset_light_state();
