// The entry point: serialisation, nesting, command_serial and the mapping of failures to host
// error codes.
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/engine_state.h"
#include "support/host_fixture.h"
#include "hostapi/entry.h"
#include "runtime/abort.h"

namespace {

// Shared by throwing_handler and the tests; SetUp value-initialises it before each test, so counts
// and codes never carry over.
struct call_probe {
    int calls = 0;
    int abort_code = 0;
    bool throw_other = false;
};
call_probe probe;

// Counts the call, then throws either a plain runtime_error or an abort carrying probe.abort_code,
// so both failure paths pass through quorvane_main.
int32_t throwing_handler(const plugin_descriptor *, int32_t, in_data *, out_data *, param_def **,
                         layer_world *, void *)
{
    probe.calls++;
    if (probe.throw_other)
        throw std::runtime_error("not an abort");
    throw QuorvaneAbortException{probe.abort_code};
}

class Dispatch : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        probe = call_probe{};
    }
    // Each call gets a zeroed in_data and, unless the caller passes one, a local out_data it
    // cannot inspect; descriptor, parameters and layer are null.
    int32_t run(int32_t command, out_data *out = nullptr)
    {
        in_data in{};
        out_data local{};
        return quorvane_main(nullptr, command, &in, out ? out : &local, nullptr, nullptr, nullptr);
    }
};

TEST_F(Dispatch, UnusedCommandsAnswerZeroAndAdvanceTheSerial)
{
    // Negative, large and unhandled numbers alike must answer 0 and advance command_serial by
    // exactly one, e.g. 7 becomes 8.
    const int32_t commands[] = {2, 9, 12, 14, 16, 17, 19, 20, 21, 22, -1, -1000, 25, 1000};
    for (int32_t c : commands) {
        uint32_t before = host_state.command_serial;
        EXPECT_EQ(run(c), 0) << c;
        EXPECT_EQ(host_state.command_serial, before + 1) << c;
    }
    // Even calls with no handler unwind their nesting depth and trace indent back to zero.
    EXPECT_EQ(host_state.host_call_depth, 0);
    EXPECT_EQ(host_state.trace_indent, 0);
}

TEST_F(Dispatch, AbortCodesBecomeHostErrors)
{
    dispatch_table.handlers[CMD_RENDER] = throwing_handler;
    // A local Globals, so the test can see that quorvane_main puts current_globals back after the
    // handler throws.
    Globals before{};
    host_context.current_globals = &before;

    struct row {
        int code;
        bool other;
        int32_t result;
        bool message;
    };
    // Only abort code 100 maps to HOST_ERR_INTERRUPT_CANCEL and leaves the message and flags
    // alone; codes 1, -100 and 10001, and a non-abort exception, give HOST_ERR_INTERNAL with the
    // message shown.
    const row rows[] = {
        {100, false, HOST_ERR_INTERRUPT_CANCEL, false},
        {1, false, HOST_ERR_INTERNAL, true},
        {-100, false, HOST_ERR_INTERNAL, true},
        {10001, false, HOST_ERR_INTERNAL, true},
        {0, true, HOST_ERR_INTERNAL, true},   // any other exception is a failure too
    };
    for (const row &r : rows) {
        probe.abort_code = r.code;
        probe.throw_other = r.other;
        out_data out{};
        // Pre-filled so the test can tell whether the entry point wrote a message.
        std::strcpy(out.return_msg, "untouched");
        EXPECT_EQ(run(CMD_RENDER, &out), r.result) << r.code;
        if (r.message) {
            EXPECT_STREQ(out.return_msg, "Quorvane plug-in error (abort)");
            EXPECT_EQ(out.out_flags & OUT_FLAG_DISPLAY_ERROR_MESSAGE, OUT_FLAG_DISPLAY_ERROR_MESSAGE);
        } else {
            EXPECT_STREQ(out.return_msg, "untouched");
            EXPECT_EQ(out.out_flags, 0u);
        }
        EXPECT_EQ(host_state.in_render, 0);
        EXPECT_EQ(host_context.current_globals, &before);
    }
    // The runtime_error's text is logged at level 8.
    EXPECT_TRUE(log_->saw(8, "not an abort"));
}

// A render handler that calls back into the engine as a host does from a callback.
struct nested_probe {
    // Installed by nesting_render as current_globals; its params points at `array` for a plain
    // render and is null for a smart one.
    Globals record{};
    param_def *array[1] = {nullptr};
    bool hold_params = true;
    int32_t nested_result = -1;
    // command_serial read around the nested call: equal values mean the nested call was not
    // counted.
    uint32_t serial_before = 0, serial_after = 0;
    int inner_calls = 0;
    float env_seen_inside = 0;
};
nested_probe nest;

// Records the frame number it sees and overwrites it with 999, so the outer render can check that
// render_env is restored.
int32_t inner_handler(const plugin_descriptor *, int32_t, in_data *, out_data *, param_def **, layer_world *,
                      void *)
{
    nest.inner_calls++;
    nest.env_seen_inside = render_env.frame_number;
    render_env.frame_number = 999;   // the nested call changes the render state
    return 0;
}

int32_t nesting_render(const plugin_descriptor *, int32_t, in_data *, out_data *, param_def **, layer_world *,
                       void *)
{
    nest.record.params = nest.hold_params ? nest.array : nullptr;
    host_context.current_globals = &nest.record;
    render_env.frame_number = 42;
    nest.serial_before = host_state.command_serial;
    in_data in{};
    out_data out{};
    nest.nested_result = quorvane_main(nullptr, CMD_EVENT, &in, &out, nullptr, nullptr, nullptr);
    nest.serial_after = host_state.command_serial;
    // The inner handler wrote 999, so reading 42 here shows the render state was saved and put
    // back around the nested call.
    EXPECT_EQ(render_env.frame_number, 42.0f);   // put back after the nested call
    return 0;
}

TEST_F(Dispatch, NestedCallDuringARenderFollowsTheParameterArrayRule)
{
    dispatch_table.handlers[CMD_RENDER] = nesting_render;
    dispatch_table.handlers[CMD_EVENT] = inner_handler;

    // A plain render holds its parameter array: the nested call is not dispatched.
    nest = nested_probe{};
    EXPECT_EQ(run(CMD_RENDER), 0);
    EXPECT_EQ(nest.nested_result, 0);
    EXPECT_EQ(nest.inner_calls, 0);
    // The refused nested call still answers 0 but does not advance the serial.
    EXPECT_EQ(nest.serial_after, nest.serial_before);

    // A smart render holds none: the nested call is served with the render state saved around it.
    nest = nested_probe{};
    nest.hold_params = false;
    EXPECT_EQ(run(CMD_RENDER), 0);
    EXPECT_EQ(nest.inner_calls, 1);
    EXPECT_EQ(nest.serial_after, nest.serial_before + 1);
    EXPECT_EQ(host_state.in_render, 0);
    EXPECT_EQ(host_state.host_call_depth, 0);
}

// Calls from a second thread wait for the command in progress; they never overlap.
std::vector<std::string> order;
// Counts handlers running at once; any handler that finds it non-zero on entry sets `overlapped`.
std::atomic<int> active{0};
std::atomic<bool> overlapped{false};
std::thread second_thread;

int32_t slow_command(const plugin_descriptor *, int32_t, in_data *, out_data *, param_def **, layer_world *,
                     void *)
{
    if (active.fetch_add(1) != 0)
        overlapped = true;
    order.push_back("first begins");
    // Started while this command is still running; its call to quorvane_main has to wait until
    // this one returns.
    second_thread = std::thread([] {
        in_data in{};
        out_data out{};
        quorvane_main(nullptr, CMD_UPDATE_PARAMS_UI, &in, &out, nullptr, nullptr, nullptr);
    });
    // A busy loop of 2,000,000 atomic increments gives the second thread time to reach the entry
    // point while this command is still running.
    std::atomic<int> spin{0};
    while (spin.fetch_add(1) < 2000000) {
    }
    order.push_back("first ends");
    active.fetch_sub(1);
    return 0;
}

int32_t second_command(const plugin_descriptor *, int32_t, in_data *, out_data *, param_def **,
                       layer_world *, void *)
{
    if (active.fetch_add(1) != 0)
        overlapped = true;
    order.push_back("second");
    active.fetch_sub(1);
    return 0;
}

TEST_F(Dispatch, CallsFromAnotherThreadAreSerialised)
{
    order.clear();
    dispatch_table.handlers[CMD_DO_DIALOG] = slow_command;
    dispatch_table.handlers[CMD_UPDATE_PARAMS_UI] = second_command;
    EXPECT_EQ(run(CMD_DO_DIALOG), 0);
    // Joined before checking, so `order` holds all three entries.
    second_thread.join();   // it gets the mutex only after the first call returned
    EXPECT_FALSE(overlapped.load());
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], "first begins");
    EXPECT_EQ(order[1], "first ends");
    EXPECT_EQ(order[2], "second");
}

TEST_F(Dispatch, VersionIsTheSinglePrecisionEngineVersion)
{
    // 2.09f widened to double is 2.0899999141693115, so the version is the single-precision value,
    // not a double 2.09.
    EXPECT_EQ(quorvane_version(), 2.09f);
    EXPECT_DOUBLE_EQ((double)quorvane_version(), 2.0899999141693115);
}

}  // namespace
