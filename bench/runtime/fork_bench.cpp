// The worker pool against starting threads for every job and against the per-slot semaphore
// hand-off, and the parallel copy and fill against one memcpy and memset, from the sizes where
// the pool takes them over to frame sizes.

#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "support/engine_setup.h"
#include "support/message_recorder.h"

#include <benchmark/benchmark.h>

#include "bench_method.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <semaphore>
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

// The reference hand-off: one work and one done semaphore per worker, released and waited on
// one by one (how the pool handed off before).
struct semaphore_pool {
    int workers = 0;
    std::atomic<bool> quit{false};
    std::vector<std::unique_ptr<std::binary_semaphore>> work, done;
    std::vector<std::thread> threads;
    void (*job)() = nullptr;

    explicit semaphore_pool(int n) : workers(n)
    {
        for (int i = 0; i < n; i++) {
            work.push_back(std::make_unique<std::binary_semaphore>(0));
            done.push_back(std::make_unique<std::binary_semaphore>(0));
        }
        for (int i = 0; i < n; i++)
            threads.emplace_back([this, i] {
                for (;;) {
                    work[i]->acquire();
                    if (quit.load())
                        return;
                    job();
                    done[i]->release();
                }
            });
    }
    ~semaphore_pool()
    {
        quit.store(true);
        for (auto &w : work)
            w->release();
        for (auto &t : threads)
            t.join();
    }
    void fork(void (*j)())
    {
        job = j;
        for (int i = workers - 1; i >= 0; i--)
            work[i]->release();
        j();
        for (int i = workers - 1; i >= 0; i--)
            done[i]->acquire();
    }
};

// The hand-off of an empty job on n slots (batches of 64 forks), against the semaphore
// hand-off with as many slots in the same run. Counters: us_per_fork (median), and vs_semaphores
// (this hand-off's time over the semaphore one's).
void BM_ForkHandOff(benchmark::State &state)
{
    const int slots = (int)state.range(0);
    silence_messages();
    use_workers(slots);
    constexpr int batch = 64;
    semaphore_pool reference(slots - 1);
    const bench_method::paired_result r = bench_method::run_paired(
        state,
        [] {
            for (int i = 0; i < batch; i++)
                Q_fork(empty_job);
        },
        [&] {
            for (int i = 0; i < batch; i++)
                reference.fork(empty_job);
        });
    state.counters["us_per_fork"] = r.op.median_wall() / batch * 1e6;
    state.counters["semaphore_us_per_fork"] = r.refs[0].median_wall() / batch * 1e6;
    state.counters["vs_semaphores"] = r.ratio();
    restart_pool(0);
}
BENCHMARK(BM_ForkHandOff)->ArgName("threads")->Arg(2)->Arg(4)->Arg(all_cores());

// The pool's copy and fill against one memcpy and memset of the same bytes, measured in turn:
// counters vs_memcpy and vs_memset (pool time over one-thread time).
void BM_MpMemcpy(benchmark::State &state)
{
    start_pool();
    size_t bytes = (size_t)state.range(0) << 10;
    std::vector<unsigned char> src(bytes, 7), dst(bytes);
    const bench_method::paired_result r = bench_method::run_paired(
        state, [&] { mp_memcpy(dst.data(), src.data(), bytes); },
        [&] { std::memcpy(dst.data(), src.data(), bytes); });
    state.counters["vs_memcpy"] = r.ratio();
    state.counters["us"] = r.op.median_wall() * 1e6;
}
BENCHMARK(BM_MpMemcpy)->ArgName("KiB")->Arg(40)->Arg(128)->Arg(512)->Arg(2048)->Arg(8192)->Arg(65536);

void BM_MpMemset(benchmark::State &state)
{
    start_pool();
    size_t bytes = (size_t)state.range(0) << 10;
    std::vector<unsigned char> dst(bytes);
    const bench_method::paired_result r = bench_method::run_paired(
        state, [&] { mp_memset(dst.data(), 0, bytes); }, [&] { std::memset(dst.data(), 0, bytes); });
    state.counters["vs_memset"] = r.ratio();
    state.counters["us"] = r.op.median_wall() * 1e6;
}
BENCHMARK(BM_MpMemset)->ArgName("KiB")->Arg(60)->Arg(128)->Arg(512)->Arg(2048)->Arg(8192)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
