#pragma once

// The gamma operator's planes go through the engine's shared gamma table (nodes/common/gamma_tables.h).

#include <cstddef>
#include <cstdint>

// Per plane: a power of exactly 4096 leaves it as it is; else the table for power/4096, scale 1.
void apply_gamma_to_planes(int16_t *const *planes, int count, const int32_t *powers, size_t samples);
