#include "runtime/fork.h"

#include "runtime/settings.h"
#include "runtime/abort.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/runtime_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>

namespace {

unsigned long current_thread_id()
{
    return (unsigned long)pthread_self();
}

int multiprocessing_allowed()
{
    return config_settings.multi_process_enable && runtime_state.multiprocessing_ok.load();
}

int active_slots()
{
    int n = runtime_state.slot_count.load();
    return n > 0 ? n : count_processors();
}

void run_fork_function(int slot)
{
    (void)slot;
    fork_job job = runtime_state.current_job.load();
    if (job)
        job();
}

// Waits spin a little before they sleep. A forked job is usually followed by another within
// microseconds, and waking a sleeping thread costs far more than that: on an idle 8-processor
// virtual machine an empty fork took about 140 us when every wait slept at once, most of it
// the processors coming out of their idle state. The spin gives the processor away between
// short bursts (sched_yield), so on a machine busier than its cores the other threads still
// run; after the budget the thread sleeps on the value as before.
constexpr std::chrono::microseconds spin_budget{100};

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Spins while `unchanged()` holds, for at most the spin budget; true when it stopped holding.
// The time spent spinning is added to the slot's own counter, so that measurements of the work
// can leave it out.
template <typename Unchanged>
bool spin_while(int slot, Unchanged unchanged)
{
    if (!unchanged())
        return true;
    const auto start = std::chrono::steady_clock::now(), until = start + spin_budget;
    bool changed = false;
    for (;;) {
        int i = 0;
        for (; i < 32 && unchanged(); ++i)
            cpu_relax();
        if (i < 32) {
            changed = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= until)
            break;
        sched_yield();
    }
    const auto spun = std::chrono::steady_clock::now() - start;
    runtime_state.spin_ns[slot].value.fetch_add(
        (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(spun).count(), std::memory_order_relaxed);
    return changed;
}

// A worker's wait for the next generation after `seen`; returns the new one.
uint32_t wait_for_next_fork(int slot, uint32_t seen)
{
    std::atomic<uint32_t> &generation = runtime_state.fork_generation;
    spin_while(slot, [&] { return generation.load(std::memory_order_acquire) == seen; });
    uint32_t now;
    while ((now = generation.load(std::memory_order_acquire)) == seen)
        generation.wait(seen, std::memory_order_acquire);
    return now;
}

// A worker's end of its part: the last one wakes the forking thread.
void count_slot_off()
{
    std::atomic<int> &running = runtime_state.slots_running;
    if (running.fetch_sub(1, std::memory_order_acq_rel) == 1)
        running.notify_all();
}

// The forking thread's wait until every worker has counted itself off.
void wait_for_workers()
{
    std::atomic<int> &running = runtime_state.slots_running;
    spin_while(0, [&] { return running.load(std::memory_order_acquire) != 0; });
    for (int left; (left = running.load(std::memory_order_acquire)) != 0;)
        running.wait(left, std::memory_order_acquire);
}

// Starts the current job (or, with none, the end) on every started worker.
void release_workers(int workers)
{
    runtime_globals &rt = runtime_state;
    rt.slots_running.store(workers, std::memory_order_relaxed);
    rt.fork_generation.fetch_add(1, std::memory_order_acq_rel);
    rt.fork_generation.notify_all();
}

// `generation` is the pool's generation when the thread was made: a fork that begins before
// the thread first runs is still its to run.
void worker_thread_main(int slot, uint32_t generation)
{
    runtime_globals &rt = runtime_state;
    rt.slot_thread_id[slot].store(current_thread_id());
    for (;;) {
        generation = wait_for_next_fork(slot, generation);
        if (!rt.current_job.load())
            break;
        try {
            run_fork_function(slot);
        } catch (const QuorvaneAbortException &e) {
            rt.stored_abort_code.store(e.code);
        } catch (const std::bad_alloc &) {
            rt.stored_abort_code.store(ABORT_OUT_OF_MEMORY);
        } catch (...) {
            // Any other failure must still release the forking thread.
            rt.stored_abort_code.store(ABORT_USAGE);
        }
        count_slot_off();
    }
    rt.slot_thread_id[slot].store(0);
    count_slot_off();
}

void start_worker_pool()
{
    runtime_globals &rt = runtime_state;
    int n = count_processors();
    rt.slot_thread_id[0].store(current_thread_id());
    const uint32_t generation = rt.fork_generation.load();
    int started = 1;
    for (int i = 1; i < n; ++i) {
        try {
            if (rt.fail_thread_start_at == i)
                throw std::system_error(EAGAIN, std::generic_category());
            std::thread(worker_thread_main, i, generation).detach();
            ++started;
        } catch (const std::system_error &e) {
            errno = e.code().value();
            log_system_error("quorvane fork err: can't create thread");
            // Forks use the slots that did start rather than wait for one that never will.
            break;
        }
    }
    rt.slot_count.store(started);
}

} // namespace

void ensure_engine_threads()
{
    runtime_globals &rt = runtime_state;
    if (rt.engine_threads_started.load())
        return;
    // The starting thread, re-entering through a message of the settings reading, goes on
    // without the pool; other threads wait until it is up.
    unsigned long self = current_thread_id();
    if (rt.engine_threads_starter.load() == self)
        return;
    std::lock_guard<std::mutex> lock(rt.pool_mutex);
    if (rt.engine_threads_started.load())
        return;
    struct starter_mark {
        std::atomic<unsigned long> &starter;
        starter_mark(std::atomic<unsigned long> &s, unsigned long id) : starter(s) { starter.store(id); }
        ~starter_mark() { starter.store(0); }
    } mark(rt.engine_threads_starter, self);
    read_config_file();
    start_worker_pool();
    rt.engine_threads_started.store(1);
}

void Q_fork(fork_job job)
{
    runtime_globals &rt = runtime_state;
    if (!rt.engine_threads_started.load()) {
        report_message(MSG_ERROR, "Trying to fork, but not initialized yet!");
        job();
        return;
    }
    if (rt.forked.load()) {
        report_message(MSG_ERROR, "Calling fork_processes() while forked");
        job();
        return;
    }
    rt.forked.store(1);
    int n = active_slots();
    if (!multiprocessing_allowed() || n <= 1) {
        try {
            job();
        } catch (...) {
            rt.forked.store(0);
            throw;
        }
        rt.forked.store(0);
        return;
    }

    rt.parallel_run.store(1);
    rt.current_job.store(job);
    rt.stored_abort_code.store(0);
    rt.slot_thread_id[0].store(current_thread_id());
    release_workers(n - 1);

    std::exception_ptr other_failure;
    try {
        run_fork_function(0);
    } catch (const QuorvaneAbortException &e) {
        rt.stored_abort_code.store(e.code);
    } catch (...) {
        // Kept until every worker has finished, then passed on.
        other_failure = std::current_exception();
    }
    wait_for_workers();

    int code = rt.stored_abort_code.load();
    rt.forked.store(0);
    rt.parallel_run.store(0);
    if (other_failure)
        std::rethrow_exception(other_failure);
    if (code != 0)
        raise_abort(code + ABORT_WORKER_OFFSET);
}

void get_processor_info(int *index, int *count)
{
    ensure_engine_threads();
    int n = multiprocessing_allowed() ? active_slots() : 1;
    if (!index || !count)
        report_message(MSG_ERROR, "Error: NULL n_procs ptr in get_processor_info");
    if (count)
        *count = n;
    if (index)
        *index = get_worker_index();
}

int get_worker_index()
{
    runtime_globals &rt = runtime_state;
    if (!rt.engine_threads_started.load())
        ensure_engine_threads();
    if (!multiprocessing_allowed() || !rt.forked.load() || active_slots() <= 1)
        return 0;
    unsigned long self = current_thread_id();
    int n = active_slots();
    for (int i = 0; i < n; ++i)
        if (rt.slot_thread_id[i].load() == self)
            return i;
    return 0;
}

namespace {

// The banding rule: fewer items than slots give one item to each low slot; otherwise equal
// shares, the last slot taking the rest.
template <typename T>
void share_of(T total, int index, int n, T *start, T *count)
{
    T slots = (T)(n < 1 ? 1 : n);
    T i = (T)index;
    if (total < slots) {
        *start = i < total ? i : 0;
        *count = i < total ? 1 : 0;
        return;
    }
    T each = total / slots;
    *start = each * i;
    *count = i == slots - 1 ? total - *start : each;
}

// The calling slot's share: everything outside a fork.
template <typename T>
void share_of_calling_slot(T total, T *start, T *count)
{
    if (!runtime_state.forked.load()) {
        *start = 0;
        *count = total;
        return;
    }
    int index = 0, n = 1;
    get_processor_info(&index, &n);
    share_of(total, index, n, start, count);
}

} // namespace

void work_share_rule(int total, int index, int n, int *start, int *count)
{
    share_of(total, index, n, start, count);
}

void work_share(int total, int *start, int *count)
{
    share_of_calling_slot(total, start, count);
}

band_runs::band_runs(int total, int run) : run_(std::max(run, 1))
{
    int index = 0;
    get_processor_info(&index, &bands_);
    // A fork that will run inline (nested, or one slot) gives its one thread every band.
    if (runtime_state.forked.load())
        bands_ = 1;
    bands_ = std::clamp(bands_, 1, (int)MAX_WORKER_SLOTS);
    for (int i = 0; i < bands_; i++) {
        int first = 0, count = 0;
        share_of(std::max(total, 0), i, bands_, &first, &count);
        band_[i].front.store(first, std::memory_order_relaxed);
        band_[i].end = (int64_t)first + count;
    }
}

band_runs::cursor band_runs::start() const
{
    return cursor{bands_ > 1 ? get_worker_index() % bands_ : 0, bands_};
}

bool band_runs::next(cursor &c, int *first, int *count)
{
    for (; c.left > 0; c.band = (c.band + 1) % bands_, c.left--) {
        band &b = band_[c.band];
        // A read first: a done band's line is not written again by every slot passing by.
        if (b.front.load(std::memory_order_relaxed) >= b.end)
            continue;
        const int64_t f = b.front.fetch_add(run_, std::memory_order_relaxed);
        if (f < b.end) {
            *first = (int)f;
            *count = (int)std::min<int64_t>(run_, b.end - f);
            return true;
        }
    }
    return false;
}

void work_share_size(size_t total, size_t *start, size_t *count)
{
    share_of_calling_slot(total, start, count);
}

int count_processors()
{
    runtime_globals &rt = runtime_state;
    int n = rt.processor_count.load();
    if (n > 0)
        return n;
    if (rt.processor_count_override > 0) {
        n = rt.processor_count_override;
    } else {
        // Only read the affinity mask: the host process's placement is not ours to change.
        cpu_set_t set;
        CPU_ZERO(&set);
        n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    }
    if (n < 1)
        n = 1;
    if (n > MAX_WORKER_SLOTS)
        n = MAX_WORKER_SLOTS;
    rt.processor_count.store(n);
    return n;
}

int fork_in_progress()
{
    return runtime_state.forked.load();
}

void clear_fork_in_progress()
{
    runtime_state.forked.store(0);
}

int parallel_run_in_progress()
{
    return runtime_state.parallel_run.load();
}

int multiprocessing_enabled()
{
    return multiprocessing_allowed();
}

int override_processor_count(int n)
{
    runtime_globals &rt = runtime_state;
    if (rt.engine_threads_started.load())
        return 0;
    rt.processor_count_override = n;
    rt.processor_count.store(0);
    return 1;
}

uint64_t pool_spin_nanoseconds()
{
    uint64_t total = 0;
    for (const auto &c : runtime_state.spin_ns)
        total += c.value.load(std::memory_order_relaxed);
    return total;
}

void fail_worker_start_at(int slot)
{
    runtime_state.fail_thread_start_at = slot;
}

void stop_worker_pool()
{
    runtime_globals &rt = runtime_state;
    std::lock_guard<std::mutex> lock(rt.pool_mutex);
    if (!rt.engine_threads_started.load() || rt.forked.load())
        return;
    int n = rt.slot_count.load();
    rt.current_job.store(nullptr);
    release_workers(n - 1);
    wait_for_workers();
    // Let the exiting workers leave their loop before the slots are reused.
    for (int i = 1; i < n; ++i)
        while (rt.slot_thread_id[i].load() != 0)
            std::this_thread::yield();
    rt.slot_count.store(0);
    rt.engine_threads_started.store(0);
}

// ---- typed fork jobs ----

namespace {

// The call of the running fork: written by the thread that forks, before the workers are
// released and after they are done, and only read by the job on every slot. A fork asked for
// inside a job runs inline on that thread, so its call is the thread's own.
fork_detail::call shared_call;
thread_local fork_detail::call nested_call;

void run_shared_call() { shared_call.invoke(shared_call.ctx); }
void run_nested_call() { nested_call.invoke(nested_call.ctx); }

}  // namespace

void fork_detail::fork_call(const call &c)
{
    const bool nested = fork_in_progress();
    call &slot = nested ? nested_call : shared_call;
    const call saved = slot;
    slot = c;
    struct restore {
        call &slot;
        call saved;
        ~restore() { slot = saved; }
    } restore_on_exit{slot, saved};
    Q_fork(nested ? run_nested_call : run_shared_call);
}
