#pragma once

// Copies and fills of image memory split over the worker pool.

#include <cstddef>
#include <cstdint>

// Smaller copies and fills stay on the calling thread. With the pool's spinning hand-off these
// sit where splitting starts to pay (8 slots, bench_runtime: a forked 40 KiB copy ~1.1x one
// memcpy, 128 KiB ~0.6x; a forked 60 KiB fill ~0.95x one memset, 128 KiB ~0.5x).
enum : size_t {
    MP_MEMCPY_THRESHOLD = 40960,
    MP_MEMSET_THRESHOLD = 61440,
};

void mp_memcpy(void *dest, const void *src, size_t bytes);
void mp_memset(void *dest, int value, size_t bytes);

