#pragma once

// Fix lines into 16-bit planes: what the pixel loop's row callbacks and the span writers store.

#include <cstdint>

// One line of `count` fix values into a plane, clamped to -32767..32767.
void store_fix_line_to_plane(const int32_t *line, int16_t *plane, int count);
