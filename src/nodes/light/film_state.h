#pragma once

// The one record of the film family's engine-wide state: the loaded stamp collections, which live
// from their first use to the engine's last global set-down.

#include <memory>
#include <vector>

#include "nodes/light/stamps.h"

struct film_state_rec {
    // Newest first.
    std::vector<std::unique_ptr<stamp_collection>> collections;
};

extern film_state_rec film_state;
