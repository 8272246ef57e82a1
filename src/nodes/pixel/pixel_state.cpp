// The one record of the pixel operators' and noise generators' engine-wide variables.

#include "nodes/pixel/pixel_state.h"
#include "runtime/engine_steps.h"

pixel_state_rec pixel_state;

namespace {

const render_scoped_registration render_group(&pixel_state.render, sizeof pixel_state.render, "pixel passes");

}  // namespace
