#include "runtime_test_support.h"

#include "host/globals.h"
#include "runtime/config_dir.h"
#include "runtime/error_log.h"
#include "runtime/fork.h"
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

TEST(MessageLine, PrefixesAndTrimming)
{
    struct line_case {
        int level;
        const char *text;
        const char *expected;
    };
    const line_case cases[] = {
        {0, "bare", "bare"},
        {5, "also bare\n", "also bare"},
        {1, "i", "Info: i"},
        {2, "n", "Note: n"},
        {3, "i", "Info: i"},
        {4, "n", "Note: n"},
        {6, "a", "Alert: a"},
        {7, "two newlines\n\n", "Warning: two newlines"},
        {8, "e", "Error: e"},
        {9, "f", "Fatal Error: f"},
        {12, "out of range", "Warning: out of range"},
        {-3, "negative", "Warning: negative"},
        {7, "\n\n", "Warning: "},
    };
    for (const line_case &c : cases) {
        char line[256];
        format_message_line(c.level, c.text, line, sizeof line);
        EXPECT_STREQ(line, c.expected) << "level " << c.level;
    }
}

TEST(MessageLine, CutToSizeLessTwenty)
{
    std::string text(100, 'x');
    char line[64];
    format_message_line(0, text.c_str(), line, 40);
    EXPECT_EQ(std::strlen(line), 20u);
}

TEST(ReportMessage, LevelOutOfRangeBecomesWarning)
{
    message_recorder rec;
    report_message(12, "odd level %d", 12);
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.messages()[0].level, 7);
    EXPECT_EQ(rec.messages()[0].text, "odd level 12");
}

TEST(ReportMessage, LongTextIsCutNotOverrun)
{
    message_recorder rec;
    std::string long_text(5000, 'q');
    report_message(MSG_WARNING, "%s", long_text.c_str());
    ASSERT_EQ(rec.messages().size(), 1u);
    EXPECT_EQ(rec.messages()[0].text, std::string(1023, 'q'));
}

TEST(ConsoleHandler, FatalMessageEndsTheProgram)
{
    EXPECT_EXIT(
        {
            set_message_handler(nullptr);
            report_message(MSG_FATAL, "internal trouble");
        },
        ::testing::ExitedWithCode(1), "Fatal Error: internal trouble");
}

// The first installation takes the place of any handler; a later one only that of the console
// handler (which ends the process on a fatal message, as a host set up anew must never see), and
// leaves a handler of a test's own.
TEST(PluginHandler, InstallsInPlaceOfTheConsoleHandler)
{
    const message_handler own = [](int, const char *) { return 0; };
    set_message_handler(own);
    install_plugin_message_handler();
    EXPECT_EQ(set_message_handler(own), plugin_message_handler);
    install_plugin_message_handler();
    EXPECT_EQ(set_message_handler(nullptr), own);
    install_plugin_message_handler();
    EXPECT_EQ(set_message_handler(nullptr), plugin_message_handler);
}

class PluginHandlerBurst : public ::testing::Test {
protected:
    fake_clock clock;
    ui_recorder ui;
    message_handler previous = nullptr;
    const std::string log = std::string(lookup_config_dir()) + "/q_error_log.txt", backup = log + ".bak";
    void SetUp() override
    {
        // Whatever tests before left in the program: their logs, with the held-back lines the
        // kept count would find there, and a burst not yet paused.
        std::filesystem::remove_all(log);
        std::filesystem::remove_all(backup);
        clock.advance(1000);  // far from any earlier message: a new burst
        previous = set_message_handler(plugin_message_handler);
    }
    void TearDown() override { set_message_handler(previous); }
    // How many lines of the log and its backup hold `mark`.
    size_t held_in_files(const std::string &mark) const
    {
        size_t count = 0;
        for (const std::string &file : {log, backup}) {
            const std::string text = read_file(file);
            for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
                count++;
        }
        return count;
    }
};

TEST_F(PluginHandlerBurst, FiveShownThenSilentUntilAPauseOfMoreThanSixtySeconds)
{
    for (int i = 0; i < 6; ++i) {
        report_message(MSG_WARNING, "message %d", i);
        clock.advance(1);
    }
    EXPECT_EQ(ui.boxes().size(), 5u);
    EXPECT_EQ(ui.beeps(), 5);
    EXPECT_EQ(ui.debug_lines().size(), 6u);  // the debug line is always sent

    clock.advance(59);  // exactly 60 s after the sixth: still the same burst
    report_message(MSG_WARNING, "still silent");
    EXPECT_EQ(ui.boxes().size(), 5u);

    clock.advance(61);
    report_message(MSG_WARNING, "shown again");
    ASSERT_EQ(ui.boxes().size(), 6u);
    EXPECT_EQ(ui.boxes().back().text, "Warning: shown again");
}

TEST_F(PluginHandlerBurst, CaptionAndTimeoutFollowTheLevel)
{
    report_message(MSG_ALERT, "alert");
    report_message(MSG_WARNING, "warning");
    report_message(MSG_PLAIN, "%s", "");
    auto boxes = ui.boxes();
    ASSERT_EQ(boxes.size(), 2u);  // the empty line beeps but shows no box
    EXPECT_EQ(boxes[0].caption, "Quorvane Plug-ins Alert");
    EXPECT_EQ(boxes[0].milliseconds, 30000);
    EXPECT_EQ(boxes[1].caption, "Quorvane Plug-ins Warning");
    EXPECT_EQ(boxes[1].milliseconds, 60000);
    EXPECT_EQ(ui.beeps(), 3);
}

std::atomic<int> worker_messages{0};

void report_from_every_slot()
{
    int index = 0, count = 0;
    get_processor_info(&index, &count);
    if (index != 0) {
        report_message(MSG_ERROR, "from worker %d", index);
        worker_messages.fetch_add(1);
    }
}

TEST_F(PluginHandlerBurst, WorkerMessagesDuringAForkShowNothing)
{
    ensure_engine_threads();
    worker_messages = 0;
    Q_fork(report_from_every_slot);
    EXPECT_EQ(worker_messages.load(), 3);
    EXPECT_EQ(ui.debug_lines().size(), 3u);
    EXPECT_TRUE(ui.boxes().empty());
}

// The count a host reads takes in every message of level 8 and 9, also those held back as too
// many and those a worker reports during a fork, and no message of another level.
TEST_F(PluginHandlerBurst, ErrorCountTakesInEveryErrorShownOrNot)
{
    const uint64_t start = get_error_message_count();
    for (int i = 0; i < 8; ++i) {
        report_message(i % 2 ? MSG_FATAL : MSG_ERROR, "error %d", i);
        clock.advance(1);
    }
    EXPECT_EQ(ui.boxes().size(), 5u);
    EXPECT_EQ(get_error_message_count(), start + 8);
    for (int level : {(int)MSG_PLAIN, (int)MSG_INFO, (int)MSG_WARNING, 12, -1})
        report_message(level, "no error");
    EXPECT_EQ(get_error_message_count(), start + 8);

    ensure_engine_threads();
    worker_messages = 0;
    Q_fork(report_from_every_slot);
    EXPECT_EQ(ui.boxes().size(), 5u);
    EXPECT_EQ(get_error_message_count(), start + 8 + (uint64_t)worker_messages.load());
    EXPECT_EQ(reported_error_count(), get_error_message_count());
}

// A host learns how many messages were held back (of any level, as too many or from a worker
// during a fork) and where the error log that holds them lies.
TEST_F(PluginHandlerBurst, UnshownCountTakesInEveryMessageHeldBack)
{
    const uint64_t start = get_unshown_message_count();
    for (int level : {(int)MSG_INFO, (int)MSG_WARNING, (int)MSG_ERROR, (int)MSG_NOTE, (int)MSG_FATAL, (int)MSG_ALERT,
                      (int)MSG_PLAIN})
        report_message(level, "message");
    EXPECT_EQ(ui.boxes().size(), 5u);
    EXPECT_EQ(get_unshown_message_count(), start + 2);

    clock.advance(61);
    ensure_engine_threads();
    worker_messages = 0;
    Q_fork(report_from_every_slot);
    EXPECT_EQ(get_unshown_message_count(), start + 2 + (uint64_t)worker_messages.load());

    char path[4096];
    EXPECT_EQ(get_error_log_path(path, sizeof path), log.size());
    EXPECT_EQ(path, log);
    char cut[8];
    EXPECT_EQ(get_error_log_path(cut, sizeof cut), log.size());
    EXPECT_EQ(std::string(cut), log.substr(0, 7));
}

// A host also learns how many messages were reported in all (so whether a call showed any), and
// how many of those held back the error log did not take (a folder at its name): those counted
// when their line fails, also when a hold writes it later, and no others.
TEST_F(PluginHandlerBurst, LostCountTakesInHeldBackMessagesTheLogDidNotTake)
{
    std::filesystem::remove_all(log);
    const uint64_t messages = get_message_count(), unshown = get_unshown_message_count(),
                   lost = get_lost_message_count();
    for (int i = 0; i < 7; ++i)
        report_message(MSG_INFO, "logged %d", i);
    EXPECT_EQ(get_unshown_message_count(), unshown + 2);
    EXPECT_EQ(get_lost_message_count(), lost);

    std::filesystem::remove(log);
    std::filesystem::create_directory(log);
    report_message(MSG_ERROR, "held back, in no log");
    report_message(MSG_FATAL, "held back, written at once, in no log");
    EXPECT_EQ(get_lost_message_count(), lost + 2);
    {
        error_log_hold hold;
        report_message(MSG_WARNING, "held back while the log is held");
        report_message(MSG_WARNING, "and another");
        EXPECT_EQ(get_lost_message_count(), lost + 2);
    }
    EXPECT_EQ(get_lost_message_count(), lost + 4);

    // Shown ones are not counted, lost or not.
    clock.advance(61);
    report_message(MSG_WARNING, "shown, in no log");
    std::filesystem::remove(log);
    for (int i = 0; i < 5; ++i)
        report_message(MSG_WARNING, "shown %d, then held back, in the log", i);
    EXPECT_EQ(get_lost_message_count(), lost + 4);
    EXPECT_EQ(get_unshown_message_count(), unshown + 7);
    EXPECT_EQ(get_message_count(), messages + 17);
    EXPECT_EQ(ui.boxes().size(), 10u);
}

// A host learns how many held-back messages the log and its backup hold now: a move aside deletes
// the older backup, so of the N held back during a call, L of them not taken, the files hold the
// newest min(N - L, kept). So after any number of moves, line by line and under a hold alike
// (whose bursts skip writing the generations that would be deleted), whether a move finds a log
// there or not, and whatever earlier messages the files held before.
TEST_F(PluginHandlerBurst, KeptCountSaysHowManyHeldBackMessagesTheLogAndItsBackupHold)
{
    const struct {
        int messages;
        bool held;
        size_t start_bytes;  // the log's size before (0: no log)
    } cases[] = {{3, false, ERROR_LOG_MAX_BYTES - 500}, {60, false, 0}, {200, false, 1000},
                 {3, true, ERROR_LOG_MAX_BYTES - 500},  {60, true, 0},  {200, true, 1000},
                 {1000, true, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.messages) + (c.held ? " held" : " line by line"));
        std::filesystem::remove(log);
        std::filesystem::remove(backup);
        write_file(backup, "an old backup\n");
        if (c.start_bytes)
            write_file(log, std::string(c.start_bytes, 'a') + "\n");
        clock.advance(61);
        const uint64_t unshown = get_unshown_message_count(), lost = get_lost_message_count();
        const std::string mark = "held back " + std::to_string(c.messages) + (c.held ? "h" : "p");
        const std::string padding(700, 'x');
        {
            std::unique_ptr<error_log_hold> hold(c.held ? new error_log_hold : nullptr);
            for (int i = 0; i < c.messages; ++i)
                report_message(MSG_WARNING, "%s %d %s", i < 5 ? "shown" : mark.c_str(), i, padding.c_str());
        }
        const uint64_t held_back = get_unshown_message_count() - unshown;
        EXPECT_EQ(held_back, (uint64_t)std::max(c.messages - 5, 0));
        EXPECT_EQ(std::min(held_back - (get_lost_message_count() - lost), get_kept_message_count()),
                  held_in_files(mark + " "));
        EXPECT_EQ(get_lost_message_count(), lost);
    }
    std::filesystem::remove(log);
    std::filesystem::remove(backup);
}

// The kept count says what the files hold when it is read, whatever another program (another
// engine sharing the folder, a user) did to them meanwhile: lines of the log moved to the backup's
// name are counted there; those of a file moved elsewhere, removed, or replaced by another file
// at its name (whose inode may be the one freed) are not.
TEST_F(PluginHandlerBurst, KeptCountFollowsTheFilesWhereverAnotherProgramPutThem)
{
    const std::string elsewhere = test_root_dir() + "/log-moved-elsewhere";
    const auto append_lines_of_its_own = [&](const std::string &file) {
        std::FILE *f = std::fopen(file.c_str(), "a");
        ASSERT_NE(f, nullptr);
        std::fputs(std::string(300, 'o').append("\n").c_str(), f);
        std::fclose(f);
    };
    const struct {
        const char *what;
        std::function<void()> act;
        uint64_t kept;  // of the 5 messages held back before it acted and the 3 after
    } cases[] = {
        {"nothing", [] {}, 8},
        {"appends to the log", [&] { append_lines_of_its_own(log); }, 8},
        {"moves the log aside", [&] { std::filesystem::rename(log, backup); }, 8},
        {"moves the log aside twice",
         [&] {
             std::filesystem::rename(log, backup);
             append_lines_of_its_own(log);
             std::filesystem::rename(log, backup);
         },
         3},
        {"moves the log elsewhere", [&] { std::filesystem::rename(log, elsewhere); }, 3},
        {"removes the log", [&] { std::filesystem::remove(log); }, 3},
        {"puts a larger log of its own in its place",
         [&] {
             std::filesystem::remove(log);
             write_file(log, std::string(4000, 'o') + "\n");
         },
         3},
    };
    for (bool held : {false, true})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (held ? ", held" : ""));
            std::filesystem::remove(log);
            std::filesystem::remove(backup);
            clock.advance(61);
            const std::string mark = std::string("held back to find ") + (held ? "h" : "p");
            {
                std::unique_ptr<error_log_hold> hold(held ? new error_log_hold : nullptr);
                for (int i = 0; i < 10; ++i)
                    report_message(MSG_WARNING, "%s %d", i < 5 ? "shown" : mark.c_str(), i);
            }
            EXPECT_EQ(get_kept_message_count(), 5u);
            c.act();
            for (int i = 0; i < 3; ++i)
                report_message(MSG_WARNING, "%s %d", mark.c_str(), i);
            EXPECT_EQ(held_in_files(mark + " "), c.kept);
            EXPECT_EQ(get_kept_message_count(), c.kept);
            std::filesystem::remove(elsewhere);
        }
}

// Only a file is the log's: a folder or a link at the log's name takes no line and is not moved
// over the backup (nor is what a link points at written), and a folder or a link at the backup's
// name is neither deleted nor makes the engine delete the log (which then takes lines up to its
// limit). The counts say what the files hold, whatever stands in the way.
TEST_F(PluginHandlerBurst, WhatIsNotAFileAtTheLogsNamesIsLeftAsItIs)
{
    const std::string target = test_root_dir() + "/log-link-target";
    enum class in_the_way { folder_at_log, dangling_link_at_log, link_to_a_file_at_log, folder_at_backup,
                            link_at_backup };
    const struct {
        in_the_way what;
        bool held;
    } cases[] = {{in_the_way::folder_at_log, false},         {in_the_way::folder_at_log, true},
                 {in_the_way::dangling_link_at_log, false},  {in_the_way::dangling_link_at_log, true},
                 {in_the_way::link_to_a_file_at_log, false}, {in_the_way::link_to_a_file_at_log, true},
                 {in_the_way::folder_at_backup, false},      {in_the_way::folder_at_backup, true},
                 {in_the_way::link_at_backup, false},        {in_the_way::link_at_backup, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string((int)c.what) + (c.held ? " held" : " line by line"));
        std::filesystem::remove_all(log);
        std::filesystem::remove_all(backup);
        std::filesystem::remove(target);
        const std::string old_log = std::string(ERROR_LOG_MAX_BYTES - 500, 'a') + "\n";
        switch (c.what) {
        case in_the_way::folder_at_log:
            std::filesystem::create_directory(log);
            write_file(backup, "an old backup\n");
            break;
        case in_the_way::folder_at_backup:
            std::filesystem::create_directory(backup);
            write_file(log, old_log);
            break;
        case in_the_way::dangling_link_at_log:
            std::filesystem::create_symlink(target, log);
            break;
        case in_the_way::link_to_a_file_at_log:
            write_file(target, "not the log\n");
            std::filesystem::create_symlink(target, log);
            break;
        case in_the_way::link_at_backup:
            write_file(target, "not the backup\n");
            std::filesystem::create_symlink(target, backup);
            write_file(log, old_log);
            break;
        }
        clock.advance(61);
        const uint64_t unshown = get_unshown_message_count(), lost = get_lost_message_count();
        const std::string padding(700, 'x');
        {
            std::unique_ptr<error_log_hold> hold(c.held ? new error_log_hold : nullptr);
            for (int i = 0; i < 60; ++i)
                report_message(MSG_WARNING, "%s %d %s", i < 5 ? "shown" : "held back", i, padding.c_str());
        }
        const uint64_t held_back = get_unshown_message_count() - unshown;
        ASSERT_EQ(held_back, 55u);
        switch (c.what) {
        case in_the_way::folder_at_log:
            EXPECT_TRUE(std::filesystem::is_directory(log));
            EXPECT_EQ(read_file(backup), "an old backup\n");
            EXPECT_EQ(get_kept_message_count(), 0u);
            EXPECT_EQ(get_lost_message_count() - lost, held_back);
            break;
        case in_the_way::folder_at_backup:
        case in_the_way::link_at_backup: {
            if (c.what == in_the_way::folder_at_backup) {
                EXPECT_TRUE(std::filesystem::is_directory(backup));
            } else {
                EXPECT_TRUE(std::filesystem::is_symlink(backup));
                EXPECT_EQ(read_file(target), "not the backup\n");
            }
            // The old lines stay; the log took what fits below its limit, and kept no more.
            const std::string now = read_file(log);
            EXPECT_EQ(now.substr(0, old_log.size()), old_log);
            EXPECT_LE(now.size(), (size_t)ERROR_LOG_MAX_BYTES + 1000);
            const uint64_t kept = get_kept_message_count();
            EXPECT_EQ(kept + (get_lost_message_count() - lost), held_back);
            size_t in_log = 0;
            for (size_t at = now.find("held back "); at != std::string::npos; at = now.find("held back ", at + 1))
                in_log++;
            EXPECT_EQ(kept, in_log);
            break;
        }
        case in_the_way::dangling_link_at_log:
        case in_the_way::link_to_a_file_at_log:
            EXPECT_TRUE(std::filesystem::is_symlink(log));
            EXPECT_FALSE(std::filesystem::exists(backup));
            if (c.what == in_the_way::dangling_link_at_log) {
                EXPECT_FALSE(std::filesystem::exists(target));
            } else {
                EXPECT_EQ(read_file(target), "not the log\n");
            }
            EXPECT_EQ(get_kept_message_count(), 0u);
            EXPECT_EQ(get_lost_message_count() - lost, held_back);
            break;
        }
    }
    std::filesystem::remove_all(log);
    std::filesystem::remove_all(backup);
}

// A host offering the message suite shows the message instead of the box.
struct vds_host {
    static int shown;
    static std::string caption, text;
    static int32_t show(host_effect_ref, const char *c, const char *t)
    {
        ++shown;
        caption = c;
        text = t;
        return 0;
    }
    static int32_t acquire(const char *name, int32_t version, const void **suite)
    {
        static const vds_app_suite1 vds = {show, nullptr};
        if (std::strcmp(name, SUITE_VDS_APP) == 0 && version == 1) {
            *suite = &vds;
            return 0;
        }
        return 1;
    }
    static int32_t release(const char *, int32_t) { return 0; }
};
int vds_host::shown = 0;
std::string vds_host::caption, vds_host::text;

TEST_F(PluginHandlerBurst, HostMessageSuiteShowsTheMessage)
{
    static const basic_suite suites = {vds_host::acquire, vds_host::release};
    in_data in{};
    in.suites = &suites;
    Globals g{};
    g.in_data = &in;
    int saved_host = host_context.host_id;
    host_context.host_id = HOST_QUANTEL;
    host_context.current_globals = &g;
    vds_host::shown = 0;
    report_message(MSG_ERROR, "through the host");
    host_context.current_globals = nullptr;
    host_context.host_id = saved_host;
    EXPECT_EQ(vds_host::shown, 1);
    EXPECT_EQ(vds_host::caption, "Quorvane Plug-ins Error");
    EXPECT_EQ(vds_host::text, "Error: through the host");
    EXPECT_TRUE(ui.boxes().empty());
    EXPECT_EQ(ui.beeps(), 0);
}

TEST(SystemErrorLine, GoesToStandardOutputWithTheErrorText)
{
    testing::internal::CaptureStdout();
    errno = ENOENT;
    log_system_error("worker thread %d: err releasing 'done' sema:", 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("worker thread 3: err releasing 'done' sema:, error 2: ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
}

} // namespace
