// The one record of the warp, glow, gradient and image-utility nodes' engine-wide variables.

#include "nodes/common/warp_state.h"

#include <cstdlib>

#include "runtime/engine_steps.h"

warp_state_rec warp_state;

void reset_warp_state()
{
    std::free(warp_state.nodes.chroma_scales);
    warp_state = warp_state_rec{};
}

namespace {

const engine_step_registration reset_step(PHASE_RESET, RESET_NODES, reset_warp_state, "warp nodes");
const render_scoped_registration render_group(&warp_state.render, sizeof warp_state.render, "warp nodes");

}  // namespace
