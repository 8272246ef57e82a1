#pragma once

// The one record of the lens-flare, glare and film-type libraries' engine-wide variables.

#include "nodes/light/light_libraries.h"

struct light_state_rec {
    lens_flare_def *lens_flare_defs[LENS_FLARE_MAX_DEFS];
    int32_t lens_flare_count;
    int32_t lens_flares_loaded;
    lens_flare_def *glare_defs[LENS_FLARE_MAX_DEFS];
    int32_t glare_count;
    int32_t glares_loaded;

    film_type *negative_film_types[FILM_LIST_SLOTS];
    int32_t negative_count;
    film_type *print_film_types[FILM_LIST_SLOTS];
    int32_t print_count;

    // Per library index, the null-terminated list of entry names (pointers into the records).
    const char **library_entry_names[4];
    int32_t library_entry_counts[4];

    char last_non_number_token[128];

    // What a render uses that a nested host call must not overwrite: the drops job that the
    // pixel loop's line calls read.
    struct render_group {
        const void *drops_job;
    } render;
};

extern light_state_rec light_state;

// Everything back to process start (frees the libraries).
void reset_light_state();
