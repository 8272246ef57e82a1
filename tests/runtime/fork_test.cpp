/*
 * Tests for the fork runtime, which runs one job on every worker slot and returns when all have
 * finished, plus the helpers built on it: band splitting, chunked and run-by-run work, abort
 * codes, pool start-up, parallel copy and fill, raster margin clearing and 16-bit line storing.
 * Most tests call ensure_engine_threads first and expect four slots. Tests that stop or shrink the
 * pool start it again before they end, so later tests still find four slots. Jobs report through
 * file-level atomics or mutex-guarded containers, and each test resets these before its fork.
 */
#include "runtime_test_support.h"

#include "convert/raster.h"
#include "runtime/settings.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "genotype/eval_pixel_loop.h"
#include "convert/raster_clear.h"
#include "runtime/runtime_state.h"
#include "runtime/wide_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The expected bands give each slot total/n items and the last slot the rest. For 10 on 4: slots 0
// to 2 start at 0, 2 and 4 with 2 items each, and slot 3 takes 10 - 6 = 4 from 6. When total is
// below n, the first total slots get one item each and the others get an empty band at 0.
TEST(WorkShare, BandsFollowTheRule)
{
    struct share_case {
        int total, n;
        std::vector<int> starts, counts;
    };
    const share_case cases[] = {
        {10, 4, {0, 2, 4, 6}, {2, 2, 2, 4}},
        {3, 4, {0, 1, 2, 0}, {1, 1, 1, 0}},
        {4, 4, {0, 1, 2, 3}, {1, 1, 1, 1}},
        {0, 4, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {7, 1, {0}, {7}},
    };
    for (const share_case &c : cases) {
        for (int i = 0; i < c.n; ++i) {
            int start = -1, count = -1;
            work_share_rule(c.total, i, c.n, &start, &count);
            EXPECT_EQ(start, c.starts[i]) << c.total << " on " << c.n << " slot " << i;
            EXPECT_EQ(count, c.counts[i]) << c.total << " on " << c.n << " slot " << i;
        }
    }
}

// With no fork running, work_share hands the caller the whole range.
TEST(WorkShare, OutsideAForkEverythingIsOneBand)
{
    int start = -1, count = -1;
    work_share(10, &start, &count);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(count, 10);
}

// These are written from several slots at once, so record_share appends to them only under
// seen_mutex.
std::mutex seen_mutex;
std::vector<std::pair<int, int>> seen_shares;
std::set<int> seen_indexes;

void record_share()
{
    int start = 0, count = 0, index = 0, n = 0;
    work_share(10, &start, &count);
    get_processor_info(&index, &n);
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen_shares.push_back({start, count});
    seen_indexes.insert(index);
}

// The bands are compared as a set because slots finish in no fixed order. The expected set is the
// rule's split of 10 over four slots.
TEST(Fork, EverySlotTakesItsBand)
{
    ensure_engine_threads();
    seen_shares.clear();
    seen_indexes.clear();
    Q_fork(record_share);
    EXPECT_FALSE(fork_in_progress());
    std::set<std::pair<int, int>> shares(seen_shares.begin(), seen_shares.end());
    std::set<std::pair<int, int>> expected = {{0, 2}, {2, 2}, {4, 2}, {6, 4}};
    EXPECT_EQ(shares, expected);
    EXPECT_EQ(seen_indexes, (std::set<int>{0, 1, 2, 3}));
}

// Counts the slots that got past their failure point, which shows that the fork waited for them
// before raising.
std::atomic<int> finished_slots{0};

void raise_on_worker_two()
{
    // Only slot 2 throws. The others sleep first, so the abort comes back before they have
    // finished unless the fork waits for them.
    int index = get_worker_index();
    if (index == 2)
        raise_abort(ABORT_OUT_OF_MEMORY);
    // The others take longer than the failing slot, and still finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished_slots.fetch_add(1);
}

// One counter per slot, indexed by the slot's worker index. The array is sized MAX_WORKER_SLOTS so
// any index the runtime reports fits.
std::atomic<int> slot_visits[MAX_WORKER_SLOTS];

void visit_own_slot()
{
    slot_visits[get_worker_index()].fetch_add(1);
}

// Every fork runs the job once on every slot and returns only after all of them, whether the
// workers are still spinning from the previous fork or have gone to sleep in between.
TEST(Fork, EveryForkRunsEachSlotOnceBackToBackAndAfterSleeping)
{
    ensure_engine_threads();
    for (auto &v : slot_visits)
        v = 0;
    int forks = 0;
    // The 20 ms sleep every 500th round lets the workers go idle between forks. After each fork,
    // every one of the four counters must equal the fork count, so no slot was skipped or run
    // twice.
    for (int round = 0; round < 3000; ++round) {
        if (round % 500 == 499)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Q_fork(visit_own_slot);
        ++forks;
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(slot_visits[i].load(), forks) << "slot " << i << " after fork " << forks;
    }
}

TEST(Fork, WorkerAbortIsRaisedAfterEverySlotFinished)
{
    ensure_engine_threads();
    finished_slots = 0;
    try {
        Q_fork(raise_on_worker_two);
        FAIL();
    } catch (const QuorvaneAbortException &e) {
        // The code a worker raised reaches the caller as 9900.
        EXPECT_EQ(e.code, 9900);
    }
    // The three slots that did not throw all finished before the exception left Q_fork.
    EXPECT_EQ(finished_slots.load(), 3);
    EXPECT_FALSE(fork_in_progress());
    EXPECT_FALSE(parallel_run_in_progress());
}

void raise_usage_on_calling_slot()
{
    if (get_worker_index() == 0)
        raise_abort(ABORT_USAGE);
    finished_slots.fetch_add(1);
}

// Here the throwing slot is slot 0, the caller's own. Its code comes out as 10001, and the three
// workers still finish.
TEST(Fork, CallingSlotAbortIsRaisedPlusTenThousand)
{
    ensure_engine_threads();
    finished_slots = 0;
    try {
        Q_fork(raise_usage_on_calling_slot);
        FAIL();
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, 10001);
    }
    EXPECT_EQ(finished_slots.load(), 3);
}

std::atomic<int> inner_runs{0};

void count_inner()
{
    inner_runs.fetch_add(1);
}

// Only slot 0 forks again. That inner fork runs the job once inline instead of starting the pool,
// which the level-8 message confirms.
void fork_inside_fork()
{
    if (get_worker_index() == 0)
        Q_fork(count_inner);
}

TEST(Fork, NestedForkRunsInlineWithAMessage)
{
    ensure_engine_threads();
    message_recorder rec;
    inner_runs = 0;
    Q_fork(fork_inside_fork);
    EXPECT_EQ(inner_runs.load(), 1);
    EXPECT_TRUE(rec.saw(8, "Calling fork_processes() while forked"));
}

// A typed job gets its arguments on every slot; a job forked inside it runs inline on that slot
// with its own arguments (and, the fork flag being set, takes that slot's band), and the outer
// job's arguments stay intact.
struct band_job {
    // The number of items split into bands.
    int total;
    // Counters shared by all slots. Each slot touches only its own band, so the plain ints are not
    // raced on.
    std::vector<int> *marks;
};

// Adds one to every item of the band that work_share picks for the calling slot and the current
// fork.
void mark_band(const band_job &job)
{
    int start = 0, count = 0;
    work_share(job.total, &start, &count);
    for (int i = start; i < start + count; i++)
        (*job.marks)[i] += 1;
}

TEST(Fork, TypedJobsCarryTheirArguments)
{
    ensure_engine_threads();
    std::vector<int> outer(10), inner(3);
    message_recorder rec;
    Q_fork_call([&] {
        mark_band(band_job{10, &outer});
        if (get_worker_index() == 1)
            Q_fork_with(mark_band, band_job{3, &inner});   // inline on worker 1: item 1
    });
    // The four bands of the outer job cover all ten items exactly once.
    EXPECT_EQ(outer, std::vector<int>(10, 1));
    EXPECT_EQ(inner, (std::vector<int>{0, 1, 0}));
    EXPECT_TRUE(rec.saw(8, "Calling fork_processes() while forked"));

    // ABORT_USAGE raised on worker 2 of a typed job also comes out as 10001.
    try {
        Q_fork_call([] {
            if (get_worker_index() == 2)
                raise_abort(ABORT_USAGE);
        });
        FAIL();
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, 10001);
    }
    EXPECT_FALSE(fork_in_progress());
}

// Runs taken as slots come free still visit every item exactly once, also when the chunk does
// not divide the total, is larger than it, or the call is made inside a fork (all inline).
TEST(Fork, ChunksVisitEveryItemOnce)
{
    ensure_engine_threads();
    // The cases cover an empty total, a chunk larger than the total, a chunk that does not divide
    // it (1001 by 7), chunk 1, and chunk 0, which the check treats as runs of one. The
    // init-capture copies the structured binding, since a lambda cannot capture one directly
    // before C++20.
    for (auto [total, chunk] : {std::pair{0, 8}, {1, 8}, {5, 8}, {1000, 8}, {1001, 7}, {64, 1}, {10, 0}}) {
        // Atomics, because slots take runs concurrently and may touch neighbouring items.
        std::vector<std::atomic<int>> seen((size_t)total);
        Q_fork_chunks(total, chunk, [&, chunk = chunk](int first, int count) {
            EXPECT_LE(count, std::max(chunk, 1));
            for (int i = first; i < first + count; i++)
                seen[(size_t)i].fetch_add(1);
        });
        for (int i = 0; i < total; i++)
            ASSERT_EQ(seen[(size_t)i].load(), 1) << total << "/" << chunk << " item " << i;
    }
    message_recorder rec;
    std::vector<int> inner(50);
    // The chunked call runs only on slot 0, inline, so plain ints suffice. Every one of the 50
    // items must still be visited once.
    Q_fork_call([&] {
        if (get_worker_index() == 0)
            Q_fork_chunks(50, 4, [&](int first, int count) {
                for (int i = first; i < first + count; i++)
                    inner[(size_t)i]++;
            });
    });
    EXPECT_EQ(inner, std::vector<int>(50, 1));
}

// Bands with their runs taken by whichever slot comes: every item once, in runs no longer than
// asked, also when the fork runs inline inside another.
TEST(Fork, BandRunsVisitEveryItemOnce)
{
    ensure_engine_threads();
    // A negative total is included. The seen vector is sized max(total, 0), and no item may be
    // visited.
    for (auto [total, run] : {std::pair{0, 4}, {1, 4}, {5, 4}, {150, 4}, {1081, 4}, {64, 1}, {10, 0}, {-3, 4}}) {
        std::vector<std::atomic<int>> seen((size_t)std::max(total, 0));
        // One band_runs object is built before the fork and shared by all slots. Each slot takes a
        // cursor from start() and pulls runs with next() until it returns false.
        band_runs bands(total, run);
        Q_fork_call([&, run = run] {
            band_runs::cursor at = bands.start();
            for (int first = 0, count = 0; bands.next(at, &first, &count);) {
                EXPECT_LE(count, std::max(run, 1));
                for (int i = first; i < first + count; i++)
                    seen[(size_t)i].fetch_add(1);
            }
        });
        for (int i = 0; i < total; i++)
            ASSERT_EQ(seen[(size_t)i].load(), 1) << total << "/" << run << " item " << i;
    }
    message_recorder rec;
    std::vector<int> inner(50);
    Q_fork_call([&] {
        if (get_worker_index() != 0)
            return;
        // Built inside the outer job on slot 0, so the inner fork runs inline and that slot alone
        // works through all 50 items.
        band_runs bands(50, 4);
        Q_fork_call([&] {
            band_runs::cursor at = bands.start();
            for (int first = 0, count = 0; bands.next(at, &first, &count);)
                for (int i = first; i < first + count; i++)
                    inner[(size_t)i]++;
        });
    });
    EXPECT_EQ(inner, std::vector<int>(50, 1));
}

std::atomic<int> runs{0};
// With multiprocessing off, the job runs on the calling thread, which reports index 0 of a single
// slot.
void count_runs()
{
    int index = -1, n = -1;
    get_processor_info(&index, &n);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(n, 1);
    runs.fetch_add(1);
}

TEST(Fork, MultiprocessingOffRunsInline)
{
    ensure_engine_threads();
    // Turned back on right after the fork so later tests fork across the pool again.
    config_settings.multi_process_enable = 0;
    runs = 0;
    Q_fork(count_runs);
    config_settings.multi_process_enable = 1;
    EXPECT_EQ(runs.load(), 1);
}

std::atomic<int> slot_runs{0};
void count_slot_runs()
{
    slot_runs.fetch_add(1);
}

TEST(Fork, WorkerThatFailsToStartLeavesAShorterPool)
{
    stop_worker_pool();
    // With worker start-up made to fail at 2, the pool comes up with two slots, an error on
    // standard output, and forks that run the job twice.
    fail_worker_start_at(2);
    testing::internal::CaptureStdout();
    ensure_engine_threads();
    std::string out = testing::internal::GetCapturedStdout();
    // Set back to 0 so the restart at the end of this test brings up all four slots.
    fail_worker_start_at(0);
    EXPECT_NE(out.find("quorvane fork err: can't create thread"), std::string::npos);

    int index = 0, n = 0;
    get_processor_info(&index, &n);
    EXPECT_EQ(n, 2);
    slot_runs = 0;
    Q_fork(count_slot_runs);
    EXPECT_EQ(slot_runs.load(), 2);

    // Back to the four slots the other tests expect.
    stop_worker_pool();
    ensure_engine_threads();
    get_processor_info(&index, &n);
    EXPECT_EQ(n, 4);
}

TEST(Fork, ForkBeforeThePoolIsStartedRunsInline)
{
    stop_worker_pool();
    message_recorder rec;
    runs = 0;
    Q_fork(count_slot_runs);
    // A fork while the pool is stopped runs inline with a level-8 message. The pool is started
    // again so later tests find it.
    EXPECT_TRUE(rec.saw(8, "Trying to fork, but not initialized yet!"));
    ensure_engine_threads();
}

// A handler that, on a message of the settings reading, asks for the pool again (as a host
// callback could) and then fails.
int reentering_handler(int, const char *)
{
    ensure_engine_threads();
    raise_abort(ABORT_USAGE);
}

TEST(Fork, PoolStartsAfterAFailedOrReenteredFirstStart)
{
    stop_worker_pool();
    std::string path = test_config_dir() + "/q_config.text";
    std::string saved = read_file(path);
    // An unreadable value for multi_process_enable makes reading the settings report a message,
    // and that message reaches reentering_handler.
    write_file(path, "multi_process_enable: maybe\n");
    reset_config_settings();
    message_handler previous = set_message_handler(reentering_handler);
    EXPECT_THROW(ensure_engine_threads(), QuorvaneAbortException);
    set_message_handler(previous);
    write_file(path, saved);
    reset_config_settings();
    config_settings.config_file_done = 1;

    // The next request starts the pool rather than finding it "being started" for ever.
    ensure_engine_threads();
    int index = -1, n = 0;
    get_processor_info(&index, &n);
    EXPECT_EQ(n, 4);
    slot_runs = 0;
    Q_fork(count_slot_runs);
    EXPECT_EQ(slot_runs.load(), 4);
}

TEST(ProcessorCount, CountsTheAffinityMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // The expected count is the number of CPUs in this process's affinity mask, capped at
    // MAX_WORKER_SLOTS.
    int expected = CPU_COUNT(&set);
    if (expected > MAX_WORKER_SLOTS)
        expected = MAX_WORKER_SLOTS;
    // The test program runs with four slots; the count behind them is the mask's.
    stop_worker_pool();
    // Override 0 lets count_processors read the mask. Override 4 restores the count the other
    // tests rely on.
    override_processor_count(0);
    EXPECT_EQ(count_processors(), expected);
    override_processor_count(4);
    ensure_engine_threads();
}

TEST(ParallelCopy, SmallAndLargeCopiesAndFillsAreExact)
{
    ensure_engine_threads();
    // The sizes sit one byte below and at the 40960-byte copy threshold and the 61440-byte fill
    // threshold, plus zero and a large odd size.
    for (size_t bytes : {(size_t)0, (size_t)40959, (size_t)40960, (size_t)61439, (size_t)61440, (size_t)1000003}) {
        // dst has one 0xEE guard byte on each side, and copies start at offset 1, so an overrun at
        // either end or a misaligned chunk shows up.
        std::vector<unsigned char> src(bytes), dst(bytes + 2, 0xEE);
        // The i * 7 + 3 pattern differs between neighbouring bytes, so a chunk written at the
        // wrong offset fails the memcmp.
        for (size_t i = 0; i < bytes; ++i)
            src[i] = (unsigned char)(i * 7 + 3);
        if (bytes)
            mp_memcpy(dst.data() + 1, src.data(), bytes);
        if (bytes) {
            EXPECT_EQ(std::memcmp(dst.data() + 1, src.data(), bytes), 0) << bytes;
        }
        EXPECT_EQ(dst[0], 0xEE);
        EXPECT_EQ(dst[bytes + 1], 0xEE);
        mp_memset(dst.data() + 1, 0x11, bytes);
        for (size_t i = 1; i <= bytes; ++i)
            if (dst[i] != 0x11) {
                ADD_FAILURE() << "fill " << bytes << " at " << i;
                break;
            }
        EXPECT_EQ(dst[bytes + 1], 0xEE);
    }
}

TEST(ParallelCopy, ThresholdsDecideWhatGoesToThePool)
{
    ensure_engine_threads();
    // A copy or fill handed to the pool starts one fork (the runtime tests run 4 slots).
    struct threshold_case {
        bool copy;
        size_t bytes;
        bool forked;
    };
    // Copies go to the pool from 40960 bytes and fills from 61440. Each fork raises
    // fork_generation by one.
    const threshold_case cases[] = {
        {true, 40959, false}, {true, 40960, true}, {false, 61439, false}, {false, 61440, true}};
    for (const threshold_case &c : cases) {
        std::vector<unsigned char> src(c.bytes, 1), dst(c.bytes);
        const uint32_t before = runtime_state.fork_generation.load();
        if (c.copy)
            mp_memcpy(dst.data(), src.data(), c.bytes);
        else
            mp_memset(dst.data(), 0, c.bytes);
        // The unsigned difference stays correct even if the generation wraps between the two
        // reads.
        EXPECT_EQ(runtime_state.fork_generation.load() - before, c.forked ? 1u : 0u) << c.bytes;
    }
}

TEST(ParallelCopy, NullAddressesAreInternalErrors)
{
    message_recorder rec;
    // A zero-byte fill with a null destination is accepted and reports nothing.
    mp_memset(nullptr, 0, 0);  // nothing for zero bytes
    EXPECT_TRUE(rec.messages().empty());
    char buffer[4];
    // With a byte count, a null destination or source raises an abort and a level-9 message naming
    // the call.
    EXPECT_THROW(mp_memcpy(nullptr, buffer, 4), QuorvaneAbortException);
    EXPECT_THROW(mp_memcpy(buffer, nullptr, 4), QuorvaneAbortException);
    EXPECT_THROW(mp_memset(nullptr, 0, 4), QuorvaneAbortException);
    EXPECT_TRUE(rec.saw(9, "mp_memcpy: internal error, NULL dest!"));
    EXPECT_TRUE(rec.saw(9, "mp_memcpy: internal error, NULL source!"));
    EXPECT_TRUE(rec.saw(9, "mp_memset: internal error, NULL dest!"));
}

// A 4-byte-per-pixel raster of w x h at origin (ox, oy), with optional row padding.
raster_description make_raster(int w, int h, int ox, int oy, int pad)
{
    raster_description r{};
    // row_pixels and width are both w. With 8-bit samples the pad is in bytes, so a row is w * 4 +
    // pad bytes, which is the stride the tests compute.
    r.row_pixels = w;
    r.rows = h;
    r.x_origin = ox;
    r.y_origin = oy;
    r.width = w;
    r.height = h;
    r.bits_per_sample = 8;
    r.bytes_per_pixel = 4;
    r.row_pad_samples = pad;
    return r;
}

TEST(ClearMargins, ClearsExactlyOutsideTheRenderRectangle)
{
    ensure_engine_threads();
    struct margin_case {
        int x, y, w, h, pad;
    };
    const margin_case cases[] = {
        {10, 20, 64, 40, 0},   // the whole raster: untouched
        {11, 20, 63, 40, 0},   // one column on the left
        {12, 23, 40, 30, 0},   // all four sides
        {12, 23, 40, 30, 4},   // with row padding
        {10, 20, 64, 0, 0},    // empty rectangle: only rows go
    };
    for (const margin_case &c : cases) {
        raster_description r = make_raster(64, 40, 10, 20, c.pad);
        size_t stride = 64 * 4 + c.pad;
        // Every byte starts at 0xFF, and one spare word sits past the last row.
        std::vector<uint32_t> pixels(stride * 40 / 4 + 1, 0xFFFFFFFFu);
        clear_raster_margins(r, c.x, c.y, c.w, c.h, pixels.data());
        for (int row = 0; row < 40; ++row)
            for (int col = 0; col < 64; ++col) {
                uint32_t v;
                std::memcpy(&v, (unsigned char *)pixels.data() + stride * row + col * 4, 4);
                // A pixel's raster coordinate is its column plus origin 10 and its row plus origin
                // 20. For the case 11,20,63,40, column 0 lies at x 10, which is below 11, so that
                // column must be 0.
                bool inside = col + 10 >= c.x && col + 10 < c.x + c.w && row + 20 >= c.y && row + 20 < c.y + c.h;
                ASSERT_EQ(v, inside ? 0xFFFFFFFFu : 0u) << "case " << c.x << "," << c.y << " pixel " << col << "," << row;
            }
        // Padding bytes are not pixels and stay as they were.
        if (c.pad) {
            // Byte 256 is the first padding byte of row 0, just past its 64 pixels.
            EXPECT_EQ(*((unsigned char *)pixels.data() + 64 * 4), 0xFF);
        }
    }
}

TEST(ClearMargins, NullPixelsAreAnErrorOnlyWhenThereIsSomethingToClear)
{
    ensure_engine_threads();
    message_recorder rec;
    raster_description r = make_raster(64, 40, 10, 20, 0);
    // The rectangle covers the whole raster, so nothing is cleared and the null pointer is never
    // used.
    clear_raster_margins(r, 10, 20, 64, 40, nullptr);
    EXPECT_TRUE(rec.messages().empty());
    for (int pad : {0, 4}) {
        r = make_raster(64, 40, 10, 20, pad);
        // Dropping one row (y 21) or one column (x 11) leaves a margin to clear, so the null
        // pointer now raises an abort, with or without padding.
        EXPECT_THROW(clear_raster_margins(r, 10, 21, 64, 39, nullptr), QuorvaneAbortException) << pad;
        EXPECT_THROW(clear_raster_margins(r, 11, 20, 63, 40, nullptr), QuorvaneAbortException) << pad;
    }
    EXPECT_TRUE(rec.saw(9, "mp_memset: internal error, NULL dest!"));
}

TEST(StoreLine, ClampsToTheSixteenBitRange)
{
    const int32_t line[5] = {-40000, -32768, 0, 32767, 40000};
    int16_t plane[5] = {};
    store_fix_line_to_plane(line, plane, 5);
    // The range is symmetric, so -32768 is stored as -32767.
    EXPECT_EQ(plane[0], -32767);
    EXPECT_EQ(plane[1], -32767);
    EXPECT_EQ(plane[2], 0);
    EXPECT_EQ(plane[3], 32767);
    EXPECT_EQ(plane[4], 32767);

    // Lines long enough for the block path, with a tail.
    std::vector<int32_t> long_line;
    // These values lie on and around both bounds and include the int32 extremes. Together with the
    // nine values added next there are 23 values: whole blocks followed by a tail.
    for (int32_t v : {INT32_MIN, -65536, -32769, -32768, -32767, -1, 0, 1, 4096, 32766, 32767, 32768, 65535, INT32_MAX})
        long_line.push_back(v);
    for (int i = 0; i < 9; ++i)
        long_line.push_back(i * 7919 - 30000);
    // The same line is stored with wide vectors on and off. The extra element, still 123
    // afterwards, shows nothing was written past the count.
    for (bool wide : {true, false}) {
        set_wide_vectors(wide);
        std::vector<int16_t> out(long_line.size() + 1, 123);
        store_fix_line_to_plane(long_line.data(), out.data(), (int)long_line.size());
        for (size_t i = 0; i < long_line.size(); ++i)
            EXPECT_EQ(out[i], std::clamp(long_line[i], -32767, 32767)) << long_line[i] << " wide " << wide;
        EXPECT_EQ(out.back(), 123);
    }
    // Wide vectors are switched back on for the tests that follow.
    set_wide_vectors(true);
}

} // namespace
