// The one record of the blur family's engine-wide variables.

#include "nodes/blur/blur_state.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/abort.h"
#include "runtime/checked_buffer.h"
#include "runtime/engine_steps.h"
#include "runtime/fork.h"

// Holds the per-worker scratch lines and bounds used by the box blur workers, plus the
// render-scoped results the box blur records.
blur_state_rec blur_state;

// The scratch only grows. The per-worker size and worker count become the larger of the old and
// requested values, and on growth both blocks are replaced, so earlier scratch contents are lost
// and every bound resets to 0. Example: 1001 values round up to 1004, which is 4016 bytes per
// line.
void ensure_blur_scratch(size_t values)
{
    ensure_engine_threads();
    int index = 0, workers = 1;
    get_processor_info(&index, &workers);
    if (workers < 1) workers = 1;
    // Lines are kept at a multiple of 16 bytes.
    values = (values + 3) & ~(size_t)3;
    if (blur_state.scratch && values <= blur_state.scratch_per_worker && workers <= blur_state.scratch_workers)
        return;
    const size_t per = values > blur_state.scratch_per_worker ? values : blur_state.scratch_per_worker;
    const int count = workers > blur_state.scratch_workers ? workers : blur_state.scratch_workers;
    // Guards the per * count * 4-byte multiplication before anything is allocated.
    if (per > SIZE_MAX / sizeof(int32_t) / (size_t)count)
        raise_out_of_memory(SIZE_MAX);
    auto block = checked_buffer<int32_t>::uninitialized(per * (size_t)count);
    auto bounds = checked_buffer<int64_t>::zeroed((size_t)count);
    std::free(blur_state.scratch);
    std::free(blur_state.worker_bounds);
    blur_state.scratch = block.release();
    blur_state.worker_bounds = bounds.release();
    blur_state.scratch_per_worker = per;
    blur_state.scratch_workers = count;
}

int32_t *worker_blur_scratch()
{
    // A worker index outside the allocated range falls back to slot 0's lines.
    int slot = get_worker_index();
    if (slot < 0 || slot >= blur_state.scratch_workers) slot = 0;
    return blur_state.scratch + (size_t)slot * blur_state.scratch_per_worker;
}

int64_t &worker_blur_bound()
{
    int slot = get_worker_index();
    if (slot < 0 || slot >= blur_state.scratch_workers) slot = 0;
    return blur_state.worker_bounds[slot];
}

void reset_blur_bounds()
{
    for (int k = 0; k < blur_state.scratch_workers; k++) blur_state.worker_bounds[k] = 0;
}

int64_t blur_bounds_max()
{
    // The maximum starts at 0, so all-negative bounds report 0.
    int64_t m = 0;
    for (int k = 0; k < blur_state.scratch_workers; k++) m = std::max(m, blur_state.worker_bounds[k]);
    return m;
}

// Runs at teardown and at node reset. Clearing the record makes the next ensure_blur_scratch
// allocate anew.
void free_blur_state()
{
    std::free(blur_state.scratch);
    std::free(blur_state.worker_bounds);
    blur_state = blur_state_rec{};
}

namespace {

const engine_step_registration teardown_step(PHASE_TEARDOWN, TEARDOWN_PER_THREAD_BUFFERS, free_blur_state,
                                             "blur scratch");
const engine_step_registration reset_step(PHASE_RESET, RESET_NODES, free_blur_state, "blur state");
const render_scoped_registration render_group(&blur_state.render, sizeof blur_state.render, "blur results");

}  // namespace
