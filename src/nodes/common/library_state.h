#pragma once

// The one record of the definition libraries' engine-wide variables: the lens-flare and glare
// types the light family draws, the film types the film family reads, their entry-name lists and
// the reader's last token.

#include "nodes/common/definition_libraries.h"

struct library_state_rec {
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
};

extern library_state_rec library_state;

// Everything back to process start (frees the libraries).
void reset_library_state();
