#pragma once

// Forked kernels on whole 16-bit planes (W x H samples, rows W apart) that several nodes share.

#include <cstddef>
#include <cstdint>

// Rebuilds the rows whose parity differs from `keep_parity` from the rows of the other field:
// the average of the rows above and below, the first and last rows a copy of their neighbour.
// A plane of one row is left unchanged (there is no other field to take from).
void interpolate_field(int16_t *plane, int32_t W, int32_t H, int keep_parity);

// Brightness of three colour planes, about 0.3125 r + 0.5 g + 0.1875 b, into `dest`.
void luma_plane(const int16_t *const src[3], int16_t *dest, size_t samples);

// Sets every sample to `value`.
void fill_plane(int16_t *plane, size_t samples, int16_t value);

// One band [first, first + count) of `total` items for the calling worker.
struct band {
    int first, count;
};
band worker_band(int total);
