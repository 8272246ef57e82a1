#pragma once

// Engine-wide state of the line passes: their per-worker scratch lines (the box
// blur, the glint rays, the defocus rows), grown on the host's thread before a fork, never during
// one. A fork's jobs are handed the areas they use as a blur_scratch.

#include <cstddef>
#include <cstdint>

// Per-worker scratch: `workers` areas of `per_worker` values each, and a bound slot per area
// (a bound the worker's results keep to). Valid until the scratch grows again.
struct blur_scratch {
    int32_t *areas;
    size_t per_worker;
    int workers;
    int64_t *bounds;

    // The calling worker's area and bound slot.
    int32_t *mine() const;
    int64_t &my_bound() const;
    void clear_bounds() const;
    int64_t max_bound() const;
};

struct blur_state_rec {
    blur_scratch scratch;
};

extern blur_state_rec blur_state;

// Makes every worker's scratch area at least `values` 32-bit values long; returns the areas.
blur_scratch ensure_blur_scratch(size_t values);
// The calling worker's scratch area.
int32_t *worker_blur_scratch();
// Releases the scratch (engine teardown) and resets the record.
void free_blur_state();
