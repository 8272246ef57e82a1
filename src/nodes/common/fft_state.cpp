// The one record of the FFT machinery's engine-wide variables, and its engine steps.

#include "nodes/common/fft_state.h"

#include <cstdlib>

#include "nodes/common/fft_facade.h"
#include "runtime/engine_steps.h"

fft_state_rec fft_state;

namespace {

// The count is set to 0 along with the null pointer, so the next user of the direct sums allocates
// afresh.
void free_fft_work_buffers()
{
    free_gamma_tables();
    std::free(fft_state.direct_sums);
    fft_state.direct_sums = nullptr;
    fft_state.direct_sums_count = 0;
}

// Zeroing the cache key makes the next get_fft_config miss and plan anew. The length memo and the
// kernel transform count start over too.
void reset_fft_state()
{
    free_fft_descriptors();
    free_fft_work_buffers();
    fft_state.config.key_width = fft_state.config.key_height = 0;
    fft_state.config.key_real_stride = fft_state.config.key_complex_stride = 0;
    fft_state.memo_count = 0;
    fft_state.kernel_transforms = 0;
}

// At teardown the work buffers and the descriptors are freed as two separate steps, while the
// reset step does both.
const engine_step_registration buffers_step(PHASE_TEARDOWN, TEARDOWN_NODE_BUFFERS, free_fft_work_buffers,
                                            "FFT work buffers");
const engine_step_registration teardown_step(PHASE_TEARDOWN, TEARDOWN_FFT_DESCRIPTORS, free_fft_descriptors,
                                             "FFT descriptors");
const engine_step_registration reset_step(PHASE_RESET, RESET_NODES, reset_fft_state, "FFT state");

}  // namespace
