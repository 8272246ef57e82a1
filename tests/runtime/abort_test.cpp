/*
 * Checks the throttled host abort poll. check_abort asks the host through the abort callback of
 * the current Globals only after enough fake-clock time has passed: 0.1 s is too soon, 0.25 s is
 * enough. A yes from the host stays set until reset_abort_poll. The fixture wires a counting
 * callback into a Globals and polls once, so each test starts with a poll just done and no calls
 * counted. The free tests cover a missing Globals, report_fatal and the checked allocators, each
 * watched through a message_recorder.
 */
#include "runtime_test_support.h"

#include "host/globals.h"
#include "runtime/abort.h"
#include "runtime/fork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

namespace {

// Atomic because Q_fork can run check_abort on engine threads, so the callback may be entered from
// several threads.
std::atomic<int> host_polls{0};
std::atomic<int> host_answer{0};

// Stands in the host's abort callback: counts each call and returns whatever the test last stored
// in host_answer.
int32_t counting_abort(host_effect_ref)
{
    host_polls.fetch_add(1);
    return host_answer.load();
}

class AbortPolling : public ::testing::Test {
protected:
    fake_clock clock;
    interact_callbacks callbacks{};
    in_data in{};
    Globals g{};
    void SetUp() override
    {
        callbacks.abort = counting_abort;
        in.inter = &callbacks;
        g.in_data = &in;
        host_context.current_globals = &g;
        host_polls = 0;
        host_answer = 0;
        reset_abort_poll();
        clock.advance(10);  // well past the last poll of any earlier test
        // This poll starts the interval that each test measures its advances from; the next line
        // discards the call it counted.
        check_abort();
        host_polls = 0;
    }
    void TearDown() override
    {
        host_context.current_globals = nullptr;
        // Clears the latched answer and the poll time so neither leaks into the next test.
        reset_abort_poll();
    }
};

TEST_F(AbortPolling, AsksTheHostAtMostEveryFifthOfASecond)
{
    clock.advance(0.1);
    check_abort();
    EXPECT_EQ(host_polls.load(), 0);
    clock.advance(0.15);
    check_abort();
    EXPECT_EQ(host_polls.load(), 1);
    clock.advance(0.25);
    // The interval runs from the last poll that reached the host, not from the last check, so 0.25
    // s later is due again.
    check_abort();
    EXPECT_EQ(host_polls.load(), 2);
}

TEST_F(AbortPolling, ClockGoingBackPollsAgain)
{
    // A clock that runs backwards counts as due, so the host is asked at once rather than after
    // five more seconds.
    clock.advance(-5);
    check_abort();
    EXPECT_EQ(host_polls.load(), 1);
}

TEST_F(AbortPolling, YesStaysUntilTheNextRender)
{
    host_answer = 517;
    clock.advance(1);
    // A non-zero answer returns 1, and the host's code, 517 here, stays readable through
    // get_host_abort_code.
    EXPECT_EQ(check_abort(), 1);
    EXPECT_EQ(get_host_abort_code(), 517);
    host_answer = 0;
    clock.advance(1);
    // The latched yes answers without asking the host, even though host_answer is back to 0 and a
    // poll is due.
    EXPECT_EQ(check_abort(), 1);
    EXPECT_EQ(ae_check_abort(), 1);
    EXPECT_EQ(host_polls.load(), 1);
    reset_abort_poll();
    EXPECT_EQ(abort_requested(), 0);
    clock.advance(1);
    EXPECT_EQ(check_abort(), 0);
    EXPECT_EQ(host_polls.load(), 2);
}

TEST_F(AbortPolling, CombustionSuiteHeldMeansNoHostCall)
{
    int saved = host_context.host_id;
    const void *saved_suite = host_context.combustion_suite;
    // Only its address is used, as a non-null suite pointer.
    static const int suite_marker = 0;
    host_context.host_id = HOST_COMBUSTION;
    host_context.combustion_suite = &suite_marker;
    host_answer = 1;
    // Holding the suite under the Combustion host id answers no without calling the host, though
    // the host would have said yes.
    EXPECT_EQ(ae_check_abort(), 0);
    EXPECT_EQ(host_polls.load(), 0);
    host_context.host_id = saved;
    host_context.combustion_suite = saved_suite;
}

void poll_on_every_slot()
{
    check_abort();
}

TEST_F(AbortPolling, WorkersNeverReachTheHost)
{
    ensure_engine_threads();
    clock.advance(1);
    // After the one-second advance a poll is due on every thread, so a count above one would mean
    // a worker asked the host.
    Q_fork(poll_on_every_slot);
    EXPECT_EQ(host_polls.load(), 1);  // the main thread's poll only
}

TEST(AbortPollingWithoutGlobals, ReportsAndAnswersNo)
{
    message_recorder rec;
    host_context.current_globals = nullptr;
    reset_abort_poll();
    EXPECT_EQ(ae_check_abort(), 0);
    // With no Globals the poll records this message and still answers no rather than failing.
    EXPECT_TRUE(rec.saw(8, "Missing Globals in ae_check_abort!"));
}

TEST(ReportFatal, EmptyTextRaisesWithoutAMessage)
{
    message_recorder rec;
    try {
        // An empty text raises ABORT_USAGE like any other, but records no message.
        report_fatal("");
        FAIL();
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, ABORT_USAGE);
    }
    EXPECT_TRUE(rec.messages().empty());
    try {
        report_fatal("bad definition");
        FAIL();
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, ABORT_USAGE);
    }
    EXPECT_TRUE(rec.saw(8, "bad definition"));
}

TEST(CheckedAllocation, ZeroBytesIsNullAndOverflowIsOutOfMemory)
{
    message_recorder rec;
    // Zero bytes gives null rather than raising.
    EXPECT_EQ(alloc_or_abort(0), nullptr);
    void *p = alloc_or_abort(16);
    ASSERT_NE(p, nullptr);
    std::free(p);
    try {
        // SIZE_MAX / 2 elements of 4 bytes overflow size_t; that is reported as out of memory
        // instead of turning into a small allocation.
        zalloc_or_abort(SIZE_MAX / 2, 4);
        FAIL();
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, ABORT_OUT_OF_MEMORY);
    }
    EXPECT_TRUE(rec.saw(8, "Quorvane ran out of memory trying to allocate"));
}

} // namespace
