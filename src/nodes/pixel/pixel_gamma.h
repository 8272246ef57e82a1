#pragma once

// The gamma table: 4097 entries that map 16-bit samples through a power, rebuilt only when the
// gamma or scale changes, built and applied on the worker pool.
//
// The engine has one such table, owned by the blur nodes. Until they provide it, gamma_table.cpp
// holds it, and these two entry points are the only way the gamma node reaches it: switching to
// the blur nodes' table means pointing these declarations at theirs and deleting that file (and
// the table's fields of pixel_state).

#include <cstddef>
#include <cstdint>

// Makes the table hold rha(4096 * scale * (i/4096)^gamma) (the power kept between 1/16 and 16
// times i/4096), unless it already holds that pair. Allocation failure is the engine's
// out-of-memory abort.
void prepare_gamma_table(double gamma, double scale);
// Replaces every sample, clamped to 0..4095, by its table entry (at most 32767).
void apply_gamma_table(int16_t *plane, size_t samples);

// Per plane: a power of exactly 4096 leaves it as it is; else the table for power/4096, scale 1.
void apply_gamma_to_planes(int16_t *const *planes, int count, const int32_t *powers, size_t samples);
