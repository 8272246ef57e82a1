// The one record of the box blur's engine-wide variables.

#include "nodes/common/blur_state.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/abort.h"
#include "runtime/checked_buffer.h"
#include "runtime/engine_steps.h"
#include "runtime/fork.h"

blur_state_rec blur_state;

// Grows the scratch and never shrinks it: the length and the worker count each keep the larger of
// old and new, and the length is rounded up to four values (10 becomes 12). Growing frees the old
// areas, so blur_scratch copies handed out earlier stop being valid.
blur_scratch ensure_blur_scratch(size_t values)
{
    ensure_engine_threads();
    int index = 0, workers = 1;
    get_processor_info(&index, &workers);
    if (workers < 1) workers = 1;
    // Lines are kept at a multiple of 16 bytes.
    values = (values + 3) & ~(size_t)3;
    blur_scratch &s = blur_state.scratch;
    if (s.areas && values <= s.per_worker && workers <= s.workers)
        return s;
    const size_t per = values > s.per_worker ? values : s.per_worker;
    const int count = workers > s.workers ? workers : s.workers;
    // Checks that per * count values of four bytes fit in size_t before allocating.
    if (per > SIZE_MAX / sizeof(int32_t) / (size_t)count)
        raise_out_of_memory(SIZE_MAX);
    auto block = checked_buffer<int32_t>::uninitialized(per * (size_t)count);
    auto bounds = checked_buffer<int64_t>::zeroed((size_t)count);
    // The old areas are freed only after both new buffers exist, so a failed allocation leaves the
    // previous scratch in place.
    std::free(s.areas);
    std::free(s.bounds);
    s = blur_scratch{block.release(), per, count, bounds.release()};
    return s;
}

namespace {

int worker_slot(const blur_scratch &s)
{
    const int slot = get_worker_index();
    // A worker index out of range, such as -1, falls back to area 0.
    return slot < 0 || slot >= s.workers ? 0 : slot;
}

}  // namespace

int32_t *blur_scratch::mine() const { return areas + (size_t)worker_slot(*this) * per_worker; }

int64_t &blur_scratch::my_bound() const { return bounds[worker_slot(*this)]; }

void blur_scratch::clear_bounds() const
{
    for (int k = 0; k < workers; k++) bounds[k] = 0;
}

int64_t blur_scratch::max_bound() const
{
    int64_t m = 0;
    // Starts from 0, so with no positive bound the result is 0.
    for (int k = 0; k < workers; k++) m = std::max(m, bounds[k]);
    return m;
}

int32_t *worker_blur_scratch() { return blur_state.scratch.mine(); }

void free_blur_state()
{
    std::free(blur_state.scratch.areas);
    std::free(blur_state.scratch.bounds);
    // A zeroed record has null areas, so the next ensure_blur_scratch allocates afresh.
    blur_state = blur_state_rec{};
}

namespace {

const engine_step_registration teardown_step(PHASE_TEARDOWN, TEARDOWN_PER_THREAD_BUFFERS, free_blur_state,
                                             "blur scratch");
const engine_step_registration reset_step(PHASE_RESET, RESET_NODES, free_blur_state, "blur state");

}  // namespace
