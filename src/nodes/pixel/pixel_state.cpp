// The one record of the pixel operators' and noise generators' engine-wide variables.

#include "nodes/pixel/pixel_state.h"
#include "runtime/engine_steps.h"

#include <cstdlib>

pixel_state_rec pixel_state;

void free_pixel_state()
{
    std::free(pixel_state.gamma_table);
    pixel_state.gamma_table = nullptr;
    pixel_state.gamma_table_valid = 0;
}

namespace {

// Buffers the pixel operators keep between renders (the gamma table).
const engine_step_registration teardown_step(PHASE_TEARDOWN, TEARDOWN_NODE_BUFFERS, free_pixel_state, "node buffers");
const render_scoped_registration render_group(&pixel_state.render, sizeof pixel_state.render, "pixel passes");

}  // namespace
