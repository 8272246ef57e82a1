// The definition libraries' engine-wide record and its teardown and reset steps.

#include "nodes/common/library_state.h"

#include "runtime/engine_steps.h"

library_state_rec library_state;

void reset_library_state()
{
    free_definition_libraries();
    library_state.last_non_number_token[0] = 0;
}

namespace {

// The libraries are freed at teardown and read again on their next use.
const engine_step_registration teardown_flares(PHASE_TEARDOWN, TEARDOWN_FLARE_LIBRARIES, free_flare_libraries,
                                               "flare libraries");
const engine_step_registration teardown_films(PHASE_TEARDOWN, TEARDOWN_FILM_TYPES, free_film_types, "film types");
const engine_step_registration reset_step(PHASE_RESET, RESET_NODES, reset_library_state, "definition libraries");

}  // namespace
