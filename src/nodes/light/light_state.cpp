// The light family's engine-wide record and its reset step.

#include "nodes/light/light_state.h"

#include "runtime/engine_steps.h"

light_state_rec light_state;

void reset_light_state() { light_state.render = {}; }

namespace {

const engine_step_registration reset_step(PHASE_RESET, RESET_NODES, reset_light_state, "light state");
const render_scoped_registration render_group(&light_state.render, sizeof light_state.render, "light passes");

}  // namespace
