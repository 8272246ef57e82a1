/*
 * Raises the engine's abort exception, polls the host for an abort into a sticky flag at most
 * every 0.2 seconds, and allocates memory that raises an out-of-memory abort on failure. A test
 * hook can make the nth checked allocation fail. The sticky flag, poll times and host abort code
 * live in runtime_state. reset_abort_poll fixes the time base once and clears the flag,
 * check_abort refreshes the flag through ae_check_abort, and abort_requested reads it without
 * polling.
 */
#include "runtime/abort.h"

#include "platform/clock.h"
#include "runtime/fork.h"
#include "runtime/host_link.h"
#include "runtime/messages.h"
#include "runtime/runtime_state.h"

#include <atomic>
#include <cstdlib>

namespace {

// Allocations left until the armed failure; 0 or less is off.
std::atomic<long> allocations_until_failure{0};

// True for the one allocation the test hook makes fail.
bool injected_failure()
{
    if (allocations_until_failure.load(std::memory_order_relaxed) <= 0)
        return false;
    // fetch_sub returns the prior value: armed with 3, the third call sees 1 and fails, leaving
    // the counter at 0 and the hook off.
    return allocations_until_failure.fetch_sub(1, std::memory_order_relaxed) == 1;
}

// Seconds with the fixed offset that keeps the poll clock's doubles small.
double poll_clock_now()
{
    return platform_now_seconds() - 920000000.0;
}

} // namespace

void raise_abort(int code)
{
    throw QuorvaneAbortException{code};
}

void report_fatal(const char *text)
{
    if (text && *text)
        report_message(MSG_ERROR, "%s", text);
    raise_abort(ABORT_USAGE);
}

int check_abort()
{
    runtime_globals &rt = runtime_state;
    // While a fork is under way, only the main thread asks the host; other threads just read the
    // flag.
    if (fork_in_progress() && !is_main_thread())
        return rt.sticky_abort.load();
    double t = poll_clock_now() - rt.poll_time_base;
    // A poll happens when over 0.2 s has passed or the clock went backwards: last 5.0, t 5.1
    // skips, t 5.3 polls.
    if (t - rt.last_poll_time > 0.2 || t < rt.last_poll_time) {
        // A zero answer never clears the flag; only reset_abort_poll does.
        if (ae_check_abort())
            rt.sticky_abort.store(1);
        rt.last_poll_time = t;
    }
    return rt.sticky_abort.load();
}

int ae_check_abort()
{
    if (runtime_state.sticky_abort.load())
        return 1;
    return ask_host_abort();
}

void reset_abort_poll()
{
    runtime_globals &rt = runtime_state;
    // The base is set only on the first reset, so later resets keep t on the same scale as
    // last_poll_time.
    if (rt.poll_time_base == 0)
        rt.poll_time_base = poll_clock_now();
    rt.sticky_abort.store(0);
}

void raise_out_of_memory(size_t bytes)
{
    report_message(MSG_ERROR, "Quorvane ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n", (long)bytes);
    raise_abort(ABORT_OUT_OF_MEMORY);
}

void *alloc_or_abort(size_t size)
{
    if (size == 0)
        return nullptr;
    void *p = injected_failure() ? nullptr : std::malloc(size);
    if (!p) {
        raise_out_of_memory(size);
    }
    return p;
}

void *zalloc_or_abort(size_t count, size_t size)
{
    if (count == 0 || size == 0)
        return nullptr;
    // Here count*size would wrap past SIZE_MAX, so the failure is reported as a request of
    // (size_t)-1 bytes.
    if (count > (size_t)-1 / size) {
        raise_out_of_memory((size_t)-1);
    }
    void *p = injected_failure() ? nullptr : std::calloc(count, size);
    if (!p) {
        raise_out_of_memory(count * size);
    }
    return p;
}

void fail_nth_checked_allocation(long n)
{
    // A negative n is stored as 0, which disarms the hook.
    allocations_until_failure.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

bool checked_allocation_failure_pending()
{
    return allocations_until_failure.load(std::memory_order_relaxed) > 0;
}

int get_host_abort_code()
{
    return runtime_state.host_abort_code.load();
}

void set_host_abort_code(int code)
{
    runtime_state.host_abort_code.store(code);
}

int abort_requested()
{
    return runtime_state.sticky_abort.load();
}
