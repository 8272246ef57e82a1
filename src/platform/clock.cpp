#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace {

double system_clock_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// The one engine-wide slot of this unit; swapped by tests from any thread.
std::atomic<platform_clock_fn> current_clock{nullptr};

} // namespace

double platform_now_seconds()
{
    platform_clock_fn clock = current_clock.load(std::memory_order_acquire);
    return clock ? clock() : system_clock_seconds();
}

platform_clock_fn set_platform_clock(platform_clock_fn clock)
{
    platform_clock_fn previous = current_clock.exchange(clock, std::memory_order_acq_rel);
    return previous;
}
