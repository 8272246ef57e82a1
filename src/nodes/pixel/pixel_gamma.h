#pragma once

// The power table behind the gamma node, and its application to 16-bit planes.

#include <cstddef>
#include <cstdint>

// Makes the table hold 4096 * scale * (i/4096)^gamma (kept between 1/16 and 16 times i), unless it
// already holds that pair. Allocation failure is the engine's out-of-memory abort.
void prepare_gamma_table(double gamma, double scale);
// Replaces every sample, clamped to 0..4095, by its table entry (at most 32767).
void apply_gamma_table(int16_t *plane, size_t samples);
// Per plane: a power of exactly 4096 leaves it as it is; else the table for power/4096.
void apply_gamma_to_planes(int16_t *const *planes, int count, const int32_t *powers, size_t samples);
