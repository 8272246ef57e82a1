// The film family's engine-wide state and its teardown steps.

#include "nodes/film/film_state.h"

#include "runtime/engine_steps.h"

// The one shared record of the film family's state, which the teardown and reset steps below
// empty.
film_state_rec film_state;

namespace {

// Assigning a default cache clears valid and zeroes the stored request, curves and tables.
void free_film_response() { film_state.response = film_response_cache{}; }

void reset_film_state()
{
    free_stamp_collections();
    free_film_response();
}

const engine_step_registration teardown_stamps(PHASE_TEARDOWN, TEARDOWN_STAMP_COLLECTIONS, free_stamp_collections,
                                               "stamp collections");
const engine_step_registration teardown_response(PHASE_TEARDOWN, TEARDOWN_FILM_TYPES, free_film_response,
                                                  "film response cache");
// A reset frees the stamp collections and the response cache together, while teardown runs each of
// them as its own step.
const engine_step_registration reset_film(PHASE_RESET, RESET_NODES, reset_film_state, "film state");

}  // namespace
