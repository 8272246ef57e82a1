// The light family's engine-wide record and its teardown and reset steps.

#include "nodes/light/light_state.h"

#include "runtime/engine_steps.h"

light_state_rec light_state;

void reset_light_state()
{
    free_light_libraries();
    light_state.last_non_number_token[0] = 0;
    light_state.render = {};
}

namespace {

// The libraries are freed at teardown and read again on their next use.
const engine_step_registration teardown_flares(PHASE_TEARDOWN, TEARDOWN_FLARE_LIBRARIES, free_flare_libraries,
                                               "flare libraries");
const engine_step_registration teardown_films(PHASE_TEARDOWN, TEARDOWN_FILM_TYPES, free_film_types, "film types");
const engine_step_registration reset_step(PHASE_RESET, RESET_NODES, reset_light_state, "light state");
const render_scoped_registration render_group(&light_state.render, sizeof light_state.render, "light passes");

}  // namespace
