#pragma once

// Engine-wide state of the box blur, in one record: the per-worker scratch lines of the box
// passes (grown on the host's thread before a fork, never during one) and the result of the
// latest iterated box blur (its work buffer and output scale).

#include <cstddef>
#include <cstdint>

struct blur_state_rec {
    // Per-worker scratch: `scratch_workers` areas of `scratch_per_worker` values each.
    int32_t *scratch;
    size_t scratch_per_worker;
    int scratch_workers;
    int64_t *worker_bounds;         // one per scratch area: a bound the worker's results keep to

    // ---- render-scoped: saved whole around a host call in the middle of a render ----
    struct render_group {
        int32_t *box_result;        // the 32-bit work buffer holding the latest blur
        int32_t box_output_scale;   // the buffer holds the image times scale / 4096
    } render;
};

extern blur_state_rec blur_state;

// Makes every worker's scratch area at least `values` 32-bit values long.
void ensure_blur_scratch(size_t values);
// The calling worker's scratch area.
int32_t *worker_blur_scratch();
// The calling worker's bound slot; clearing every slot; the largest slot.
int64_t &worker_blur_bound();
void reset_blur_bounds();
int64_t blur_bounds_max();
// Releases the scratch (engine teardown) and resets the record.
void free_blur_state();
