#pragma once

// What the benchmark programs share beyond the tests' support library: the cores the process may
// run on and the frame copy that every node's time is compared with.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/settings.h"

// One memcpy of a frame of three 16-bit planes of w x h per iteration: the memory floor.
inline void copy_three_planes(benchmark::State &state, int w, int h)
{
    std::vector<int16_t> a((size_t)w * h * 3, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
}

// The processors this process may run on (its affinity), counted once with the pool stopped.
inline int affinity_cores()
{
    static const int n = [] {
        stop_worker_pool();
        override_processor_count(0);
        return count_processors();
    }();
    return n;
}

// The engine's pool restarted with n worker slots, with forked work on.
inline void use_workers(int n)
{
    stop_worker_pool();
    override_processor_count(n);
    ensure_engine_threads();
    config_settings.multi_process_enable = 1;
}
