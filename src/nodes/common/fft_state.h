#pragma once

// Engine-wide state of the FFT machinery, in one record: the descriptor cache with its key and
// mutex, the kernel cache, the FFT length memo, the two gamma tables
// and the direct convolution's running-sum image. Written on the host's thread; the descriptor
// cache is looked up under the mutex.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "nodes/common/fft_info.h"

struct fft_descriptor;

enum { FFT_LENGTH_MEMO = 10, GAMMA_ENTRIES = 4097 };

struct fft_config_rec {
    fft_descriptor *slots[2];   // [direction], for the key's geometry
    int32_t key_width, key_height, key_real_stride, key_complex_stride;
};

struct gamma_table_rec {
    int32_t *entries;   // GAMMA_ENTRIES, allocated on first use
    float gamma, scale; // what the entries were built for
    int32_t cap;        // inverse table: min(round(4096 * scale), 32767)
    long builds;        // tests: how often the entries were filled
};

struct fft_state_rec {
    fft_config_rec config;
    std::recursive_timed_mutex mutex;   // guards config (and every plan made or freed)
    std::atomic<long> plans_made{0};

    fft_info *kernel_cache = nullptr;
    long kernel_transforms = 0;   // tests: transforms into the cache

    int32_t length_memo[FFT_LENGTH_MEMO][2] = {};   // (even length, FFT length), newest first
    int memo_count = 0;

    gamma_table_rec gamma{nullptr, -1e30f, 1e30f, 0, 0};
    gamma_table_rec inverse{nullptr, -1e30f, 1e30f, 0, 0};

    float *direct_sums = nullptr;   // the running sums of direct convolution
    size_t direct_sums_count = 0;

    // FFT buffers of the previous kernel transform, offered to the next one by size: a kernel
    // that changes every frame would otherwise fault in fresh pages every frame.
    struct spare_buffer {
        void *p;
        size_t bytes;
    };
    spare_buffer spares[2 * MAX_WORKER_SLOTS + FFT_MAX_KERNEL_PLANES] = {};
};

extern fft_state_rec fft_state;

// Frees the kernel cache and its buffers (part of free_fft_descriptors).
void free_kernel_cache();
// Frees both gamma tables; their remembered gamma goes back to -1e30 so the next use rebuilds.
void free_gamma_tables();
