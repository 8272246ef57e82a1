// The worker pool against starting threads for every job, and the parallel copy against one
// memcpy, at frame-sized buffers.

#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "support/message_recorder.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// A 1920 x 1080 plane that each job brightens band by band.
std::vector<int16_t> plane(1920 * 1080, 100);

void brighten_band(int index, int count)
{
    int start = 0, rows = 0;
    work_share_rule(1080, index, count, &start, &rows);
    int16_t *p = plane.data() + (size_t)start * 1920;
    for (size_t i = 0; i < (size_t)rows * 1920; ++i)
        p[i] = (int16_t)(p[i] + 1);
}

void forked_brighten()
{
    int index = 0, count = 1;
    get_processor_info(&index, &count);
    brighten_band(index, count);
}

void start_pool()
{
    silence_messages();
    ensure_engine_threads();
}

void BM_QForkAllCores(benchmark::State &state)
{
    start_pool();
    for (auto _ : state)
        Q_fork(forked_brighten);
    benchmark::DoNotOptimize(plane.data());
    int index = 0, count = 1;
    get_processor_info(&index, &count);
    state.counters["slots"] = count;
}
BENCHMARK(BM_QForkAllCores)->UseRealTime();

void BM_ThreadsPerJob(benchmark::State &state)
{
    start_pool();
    int index = 0, count = 1;
    get_processor_info(&index, &count);
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int i = 1; i < count; ++i)
            threads.emplace_back(brighten_band, i, count);
        brighten_band(0, count);
        for (std::thread &t : threads)
            t.join();
    }
    benchmark::DoNotOptimize(plane.data());
    state.counters["slots"] = count;
}
BENCHMARK(BM_ThreadsPerJob)->UseRealTime();

// An empty job: the fork's own cost.
void empty_job() {}

void BM_QForkEmptyJob(benchmark::State &state)
{
    start_pool();
    for (auto _ : state)
        Q_fork(empty_job);
}
BENCHMARK(BM_QForkEmptyJob)->UseRealTime();

void BM_MpMemcpy(benchmark::State &state)
{
    start_pool();
    size_t bytes = (size_t)state.range(0) << 20;
    std::vector<unsigned char> src(bytes, 7), dst(bytes);
    for (auto _ : state) {
        mp_memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
}
BENCHMARK(BM_MpMemcpy)->Arg(8)->Arg(64)->UseRealTime();

void BM_Memcpy(benchmark::State &state)
{
    size_t bytes = (size_t)state.range(0) << 20;
    std::vector<unsigned char> src(bytes, 7), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
}
BENCHMARK(BM_Memcpy)->Arg(8)->Arg(64)->UseRealTime();

void BM_MpMemset(benchmark::State &state)
{
    start_pool();
    size_t bytes = (size_t)state.range(0) << 20;
    std::vector<unsigned char> dst(bytes);
    for (auto _ : state) {
        mp_memset(dst.data(), 0, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(bytes * state.iterations()));
}
BENCHMARK(BM_MpMemset)->Arg(8)->Arg(64)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
