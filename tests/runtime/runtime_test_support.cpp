/*
 * Shared fixtures for the runtime tests. A global test environment makes a private configuration
 * folder before any test runs and removes it after the last one. A UI sink records debug lines,
 * beeps and boxes into globals guarded by one mutex, and a fake clock is read through an atomic
 * double. ui_recorder clears the records and installs the sink, and its destructor uninstalls it.
 * fake_clock does the same with the platform clock. Each accessor copies under the lock, so a test
 * can read while engine threads are still writing.
 */
#include "runtime_test_support.h"

#include "platform/clock.h"
#include "platform/ui_sink.h"
#include "runtime/config_dir.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

std::string root_dir;
std::string config_dir;

std::mutex record_mutex;
std::vector<std::string> debug_lines_seen;
std::vector<recorded_box> boxes_seen;
int beep_count = 0;
// Atomic so that engine threads reading the clock never race a test that sets or advances it.
std::atomic<double> clock_now{0};

void record_debug(const char *line)
{
    std::lock_guard<std::mutex> lock(record_mutex);
    debug_lines_seen.push_back(line);
}

void record_beep(int, int)
{
    std::lock_guard<std::mutex> lock(record_mutex);
    ++beep_count;
}

int record_box(const char *caption, const char *text, int ms)
{
    std::lock_guard<std::mutex> lock(record_mutex);
    boxes_seen.push_back({caption, text, ms});
    // Every recorded box answers 0 to its caller.
    return 0;
}

const ui_sink recording_sink = {record_debug, record_beep, record_box};

double read_fake_clock()
{
    return clock_now.load();
}

// One temporary folder per test program: both registry hives and the configuration directory
// live there, and the worker pool has four slots whatever the machine has.
private_config made;

class runtime_environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The settings file gives both multi_process_enable and force_pixel_aspect_ratio, with 0
        // leaving the pixel aspect ratio unforced.
        made = make_private_config("corvid-runtime", "multi_process_enable: 1\nforce_pixel_aspect_ratio: 0\n");
        root_dir = made.root;
        config_dir = made.config;
        forget_config_dir();
        override_processor_count(4);
    }

    void TearDown() override { remove_private_config(made); }
};

::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new runtime_environment);

} // namespace

const std::string &test_root_dir()
{
    return root_dir;
}

const std::string &test_config_dir()
{
    return config_dir;
}

ui_recorder::ui_recorder()
{
    {
        std::lock_guard<std::mutex> lock(record_mutex);
        // Cleared before the sink goes in, so a recorder sees only what happened in its own
        // lifetime.
        debug_lines_seen.clear();
        boxes_seen.clear();
        beep_count = 0;
    }
    set_ui_sink(&recording_sink);
}

ui_recorder::~ui_recorder()
{
    set_ui_sink(nullptr);
}

std::vector<std::string> ui_recorder::debug_lines() const
{
    std::lock_guard<std::mutex> lock(record_mutex);
    // A copy taken under the lock, so the caller never holds a view that another thread is
    // growing.
    return debug_lines_seen;
}

std::vector<recorded_box> ui_recorder::boxes() const
{
    std::lock_guard<std::mutex> lock(record_mutex);
    return boxes_seen;
}

int ui_recorder::beeps() const
{
    std::lock_guard<std::mutex> lock(record_mutex);
    return beep_count;
}

fake_clock::fake_clock(double start_seconds)
{
    // Each clock starts a day after where the previous one could have got to, so that no test
    // sees time run backwards from an earlier test's messages.
    static double next_start = 0;
    // Example: the first clock with the default start runs from 1.9e9 and moves next_start to
    // 1.9000864e9, so a second clock asking for 1.9e9 starts at 1.9000864e9 instead.
    if (start_seconds < next_start)
        start_seconds = next_start;
    next_start = start_seconds + 86400;
    clock_now.store(start_seconds);
    set_platform_clock(read_fake_clock);
}

fake_clock::~fake_clock()
{
    set_platform_clock(nullptr);
}

void fake_clock::advance(double seconds)
{
    // Adds to the current value; a negative argument moves time back, with no check.
    clock_now.store(clock_now.load() + seconds);
}

void fake_clock::set(double seconds)
{
    clock_now.store(seconds);
}
