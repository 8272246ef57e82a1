// The one way every benchmark program measures: an operation and its reference run after a
// warm-up, are timed the same number of times in turn (so a busy machine slows both alike), and
// are compared by the same statistic (the median). Counters that compare are ratios named
// `vs_<reference>` (operation time over reference time) or `x_vs_<reference>` (reference time
// over operation time, a speed-up). Beside the wall time, the process CPU time of the operation
// (all its threads) is reported, so that scaling reads on a busy machine: counters wall_ms,
// process_cpu_ms and cpu_vs_wall (see set_time_counters).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>
#include <vector>

namespace bench_method {

constexpr int WARM_UP_RUNS = 2;

inline double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Wall and process CPU seconds of each timed run.
struct timings {
    std::vector<double> wall, cpu;
    double median_wall() const { return median(wall); }
    double median_cpu() const { return median(cpu); }
    void add(double w, double c)
    {
        wall.push_back(w);
        cpu.push_back(c);
    }
};

template <typename F>
std::pair<double, double> timed(F &fn)
{
    const double c0 = process_cpu_seconds(), w0 = wall_seconds();
    fn();
    benchmark::ClobberMemory();
    const double w1 = wall_seconds(), c1 = process_cpu_seconds();
    return {w1 - w0, c1 - c0};
}

// Times `fn` `runs` times after the warm-up (for a reference measured outside a benchmark loop).
template <typename F>
timings time_runs(F &&fn, int runs, int warm_up = WARM_UP_RUNS)
{
    for (int i = 0; i < warm_up; i++)
        fn();
    timings t;
    for (int i = 0; i < runs; i++) {
        auto [w, c] = timed(fn);
        t.add(w, c);
    }
    return t;
}

// Times each function once, in the order given, into its timings.
template <typename... Fns>
void time_each(std::vector<timings> &into, Fns &...fns)
{
    size_t k = 0;
    (
        [&] {
            auto [w, c] = timed(fns);
            into[k++].add(w, c);
        }(),
        ...);
}

// Times `fns` in turn (one run of each, `runs` rounds) after the warm-up of each: functions
// measured together see the same machine.
template <typename... Fns>
std::vector<timings> time_in_turn(int runs, Fns &&...fns)
{
    for (int i = 0; i < WARM_UP_RUNS; i++)
        (fns(), ...);
    std::vector<timings> t(sizeof...(Fns));
    for (int i = 0; i < runs; i++)
        time_each(t, fns...);
    return t;
}

// The results of a paired measurement: the operation and its references.
struct paired_result {
    timings op;
    std::vector<timings> refs;
    // Operation over reference k, by the median of each.
    double ratio(size_t k = 0) const
    {
        const double r = k < refs.size() ? refs[k].median_wall() : 0;
        return r > 0 ? op.median_wall() / r : 0;
    }
};

// The benchmark loop of a paired measurement: all warmed up, then every iteration times the
// operation and, with the benchmark's timers paused, each reference. For operations of
// milliseconds, not of microseconds (pausing costs a little).
template <typename Op, typename... Refs>
paired_result run_paired(benchmark::State &state, Op &&op, Refs &&...refs)
{
    for (int i = 0; i < WARM_UP_RUNS; i++) {
        op();
        (refs(), ...);
    }
    paired_result r;
    r.refs.resize(sizeof...(Refs));
    for (auto _ : state) {
        auto [w, c] = timed(op);
        r.op.add(w, c);
        state.PauseTiming();
        time_each(r.refs, refs...);
        state.ResumeTiming();
    }
    return r;
}

// The benchmark loop of an operation alone, warmed up, each iteration's wall time its manual
// time. Register with UseManualTime().
template <typename Op>
timings run_timed(benchmark::State &state, Op &&op)
{
    for (int i = 0; i < WARM_UP_RUNS; i++)
        op();
    timings t;
    for (auto _ : state) {
        auto [w, c] = timed(op);
        t.add(w, c);
        state.SetIterationTime(w);
    }
    return t;
}

// The operation's median wall and process CPU milliseconds, and CPU per wall second.
inline void set_time_counters(benchmark::State &state, const timings &op)
{
    const double w = op.median_wall(), c = op.median_cpu();
    state.counters["wall_ms"] = w * 1e3;
    state.counters["process_cpu_ms"] = c * 1e3;
    state.counters["cpu_vs_wall"] = w > 0 ? c / w : 0;
}

// Operation over reference, both by the median wall time.
inline double ratio(const timings &op, const timings &ref)
{
    const double r = ref.median_wall();
    return r > 0 ? op.median_wall() / r : 0;
}

}  // namespace bench_method
