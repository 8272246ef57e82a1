#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

// The worker pool: one slot per processor (at most 64); a job runs on every slot at once and
// takes its band of the work through work_share.

enum { MAX_WORKER_SLOTS = 64 };

typedef void (*fork_job)();

void ensure_engine_threads();
// Runs the job on all slots; re-raises a worker's abort code + 10000 after every slot finished.
void Q_fork(fork_job job);
void get_processor_info(int *index, int *count);
int get_worker_index();
void work_share(int total, int *start, int *count);
// work_share for byte counts beyond the int range.
void work_share_size(size_t total, size_t *start, size_t *count);
int count_processors();
// True while a fork is running.
int fork_in_progress();
// Marks that no fork is running; the render drivers call it after node preparation and after
// a render so a flag left by an interrupted job never makes the next one band its items.
void clear_fork_in_progress();

// ---- typed fork jobs ------------------------------------------------------------------------
// A job that takes its parameters with it: Q_fork_call(fn) runs fn() on every slot exactly as
// Q_fork runs a job (same banding through work_share, inline cases and abort re-raise), and
// Q_fork_with(job, args) runs job(args). Nothing travels through engine-wide variables, so a
// job's parameters cannot be overwritten by a nested render.

namespace fork_detail {
struct call {
    void (*invoke)(void *ctx);
    void *ctx;
};
void fork_call(const call &c);
}  // namespace fork_detail

template <class F>
void Q_fork_call(F &&fn)
{
    using Fn = std::remove_reference_t<F>;
    fork_detail::fork_call({[](void *ctx) { (*static_cast<Fn *>(ctx))(); }, (void *)std::addressof(fn)});
}

template <class Args>
void Q_fork_with(void (*job)(const Args &), const Args &args)
{
    Q_fork_call([&] { job(args); });
}

// Runs fn(first, count) over `total` items: banded over the slots (work_share) when `fork_wanted`
// and no fork runs, else on the calling thread over all of them (a fork inside a fork would run
// inline anyway, with a message).
template <class F>
void Q_fork_bands(size_t total, bool fork_wanted, F &&fn)
{
    if (total == 0)
        return;
    if (!fork_wanted || fork_in_progress()) {
        fn(size_t{0}, total);
        return;
    }
    ensure_engine_threads();
    Q_fork_call([&] {
        size_t start = 0, count = 0;
        work_share_size(total, &start, &count);
        if (count)
            fn(start, count);
    });
}

// Runs fn(first, count) over the items [0, total) in runs of `chunk` that the slots of one fork
// take as they come free, instead of one fixed band each. Only for items that are independent
// of each other and of the slot that does them: the result is then the same, and uneven items
// or processors of uneven speed no longer leave the other slots waiting for the slowest band.
template <class F>
void Q_fork_chunks(int total, int chunk, F &&fn)
{
    if (total <= 0)
        return;
    chunk = std::max(chunk, 1);
    std::atomic<int64_t> next{0};
    Q_fork_call([&] {
        for (int64_t first; (first = next.fetch_add(chunk, std::memory_order_relaxed)) < total;)
            fn((int)first, (int)std::min<int64_t>(chunk, total - first));
    });
}

// Items [0, total) in the bands work_share gives the slots of the next fork, each band taken from
// its front in runs of `run` items. A slot takes the runs of its own band first, then those of
// the bands after it: the slots that finish early help the slowest, and each slot still starts
// on the items it had the last time (its cached rows). Only for items that are independent of
// each other and of the slot that does them. Made by the forking thread before the fork.
class band_runs {
public:
    band_runs(int total, int run);
    // Where a slot starts; then next() gives its runs until it returns false.
    struct cursor {
        int band, left;
    };
    cursor start() const;
    bool next(cursor &c, int *first, int *count);

private:
    struct alignas(64) band {
        std::atomic<int64_t> front{0};
        int64_t end = 0;
    };
    int run_ = 1, bands_ = 1;
    band band_[MAX_WORKER_SLOTS];
};

