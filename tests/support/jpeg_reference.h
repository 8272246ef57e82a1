#pragma once

// libjpeg's own round trip, the reference the JPEG damage node is compared and timed against.

#include <cstdint>

// Compresses interleaved RGB of w x h (fast integer DCT, libjpeg's linear quality scale as
// given) and decompresses it (slow integer DCT, no block smoothing) into `out` (w x h x 3).
void libjpeg_round_trip(const uint8_t *rgb, int w, int h, int linear_quality, uint8_t *out);
