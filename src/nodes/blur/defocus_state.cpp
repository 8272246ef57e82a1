// The one record of the defocus nodes' engine-wide variables.

#include "nodes/blur/defocus_state.h"

#include <cstdlib>
#include <cstring>

#include "runtime/engine_steps.h"

defocus_state_rec defocus_state;

void free_defocus_state()
{
    defocus_shape_table &t = defocus_state.shape_table;
    std::free(t.coverage);
    std::free(t.spans);
    std::free(t.normalisers);
    std::free(defocus_state.layers);
    std::free(defocus_state.padded_sums);
    std::free(defocus_state.padded_samples);
    // Zeroing after the frees leaves null pointers, zero sizes and counts and keyed at 0, so the
    // shape table is refilled on next use and a second call frees only null pointers.
    std::memset(&defocus_state, 0, sizeof defocus_state);
}

namespace {

// The same function is registered for both engine teardown and engine reset.
const engine_step_registration teardown(PHASE_TEARDOWN, TEARDOWN_NODE_BUFFERS, free_defocus_state, "defocus tables");
const engine_step_registration reset(PHASE_RESET, RESET_NODES, free_defocus_state, "defocus tables");

}  // namespace
