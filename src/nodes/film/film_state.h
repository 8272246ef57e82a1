#pragma once

// The one record of the film family's engine-wide state: the loaded stamp collections and the
// film response cache, which live from their first use to the engine's last global
// set-down.

#include <memory>
#include <vector>

#include "nodes/film/film_lut.h"
#include "nodes/film/stamps.h"

struct film_response_cache {
    bool valid = false;
    film_response_params request{};
    float curve[3][FILM_CURVE_SIZE]{};
    int16_t lut[3][FILM_LUT_SIZE]{};
};

struct film_state_rec {
    film_response_cache response;
    // Newest first.
    std::vector<std::unique_ptr<stamp_collection>> collections;
};

extern film_state_rec film_state;
