#include "runtime_test_support.h"

#include "runtime/config_dir.h"
#include "runtime/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <cstdlib>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ErrorLog : public ::testing::Test {
protected:
    fake_clock clock;
    std::string log = test_config_dir() + "/q_error_log.txt";
    std::string backup = log + ".bak";
    void SetUp() override
    {
        std::filesystem::remove(log);
        std::filesystem::remove(backup);
    }
};

TEST_F(ErrorLog, LineIsDateColonTextWithoutTrailingLineEnds)
{
    append_error_log("abc\r\n");
    std::string text = read_file(log);
    // "Wed Jun 03 14:05:09 2009: abc" and one line feed.
    ASSERT_EQ(text.size(), 30u) << text;
    EXPECT_EQ(text.substr(24), ": abc\n");
    for (size_t blank : {3, 7, 10, 19})
        EXPECT_EQ(text[blank], ' ') << text;
    EXPECT_EQ(text[13], ':');
    EXPECT_EQ(text[16], ':');
    EXPECT_TRUE(std::isdigit((unsigned char)text[8]) && std::isdigit((unsigned char)text[9])) << text;
}

TEST_F(ErrorLog, LongTextIsCutTo4056Characters)
{
    append_error_log(std::string(5000, 'z').c_str());
    std::string text = read_file(log);
    size_t colon = text.find(": ");
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(text.size() - (colon + 2), 4056u + 1u);
}

TEST_F(ErrorLog, RotatesOnlyPastTheLimit)
{
    write_file(backup, "old backup\n");
    write_file(log, std::string(ERROR_LOG_MAX_BYTES, 'a'));
    append_error_log("kept");
    EXPECT_EQ(read_file(backup), "old backup\n");
    EXPECT_GT(std::filesystem::file_size(log), (uintmax_t)ERROR_LOG_MAX_BYTES);

    write_file(log, std::string(ERROR_LOG_MAX_BYTES + 1, 'b'));
    append_error_log("moved");
    EXPECT_EQ(read_file(backup), std::string(ERROR_LOG_MAX_BYTES + 1, 'b'));
    std::string fresh = read_file(log);
    EXPECT_NE(fresh.find(": moved\n"), std::string::npos);
    EXPECT_LT(fresh.size(), 100u);
}

TEST_F(ErrorLog, BurstCounterResetsAfterMoreThanSixtySeconds)
{
    clock.advance(1000);
    append_error_log("one");
    EXPECT_EQ(error_log_burst_count(), 1);
    clock.advance(60);
    append_error_log("two");
    EXPECT_EQ(error_log_burst_count(), 2);
    clock.advance(61);
    append_error_log("three");
    EXPECT_EQ(error_log_burst_count(), 1);
    clock.advance(61);
    append_error_log("four");
    EXPECT_EQ(error_log_burst_count(), 1);
    // The pause is counted in whole seconds of the calendar clock: from x.9 to 60.05 seconds
    // later is 60 of them.
    clock.advance(61.9);
    append_error_log("five");
    clock.advance(60.05);
    append_error_log("six");
    EXPECT_EQ(error_log_burst_count(), 2);
}

TEST_F(ErrorLog, UnwritableLogStillCounts)
{
    clock.advance(1000);
    std::filesystem::create_directory(log);  // a folder where the file should be
    append_error_log("lost");
    EXPECT_EQ(error_log_burst_count(), 1);
    std::filesystem::remove(log);
}

// Lines held back and written in bursts leave the log and its backup exactly as appending them
// one by one does, across any number of moves to the backup, whether the burst ends with the
// hold or by its size. A FIFO in the log's place is skipped without blocking.
TEST_F(ErrorLog, HeldLinesEndAsLineByLineAppendsWould)
{
    clock.advance(1000);
    auto lines = [](int count, int width) {
        for (int i = 0; i < count; i++)
            append_error_log((std::to_string(i) + std::string((size_t)(i * 7 % width), 'x')).c_str());
    };
    const struct {
        int count, width;
    } cases[] = {{3, 50}, {150, 300}, {2000, 300}, {5, 3000}};
    for (const auto &c : cases) {
        write_file(backup, "old backup\n");
        write_file(log, std::string(ERROR_LOG_MAX_BYTES - 100, 'a') + "\n");
        lines(c.count, c.width);
        const std::string plain_log = read_file(log), plain_backup = read_file(backup);

        write_file(backup, "old backup\n");
        write_file(log, std::string(ERROR_LOG_MAX_BYTES - 100, 'a') + "\n");
        {
            error_log_hold outer;
            error_log_hold inner;
            lines(c.count, c.width);
        }
        EXPECT_EQ(read_file(log), plain_log) << c.count;
        EXPECT_EQ(read_file(backup), plain_backup) << c.count;
    }

    std::filesystem::remove(log);
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    alarm(60);   // a blocked open fails the run instead of hanging it
    append_error_log("to nowhere");
    alarm(0);
    EXPECT_FALSE(std::filesystem::is_regular_file(log));
    std::filesystem::remove(log);
}

// A log that cannot be moved aside is never deleted in its place: in a folder that keeps each
// user's files (the sticky bit) with a backup another user owns, the rename fails, and the log keeps
// its lines and takes new ones only up to its limit. The held-back lines it did not take are lost,
// those it took are kept, line by line and under a hold alike.
TEST_F(ErrorLog, ALogThatCannotBeMovedAsideKeepsItsLinesAndStopsAtItsLimit)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make files of two other users";
    const std::string dir = "/tmp/corvid-sticky-log-" + std::to_string(getpid());
    const std::string sticky_log = dir + "/q_error_log.txt", sticky_backup = sticky_log + ".bak";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    write_file(dir + "/registry.ini", "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + dir + "\n");
    const std::string old_log = std::string(ERROR_LOG_MAX_BYTES - 300, 'a') + "\n";
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "line by line");
        write_file(sticky_backup, "another user's backup\n");
        ASSERT_EQ(chown(sticky_backup.c_str(), 65533, 65533), 0);
        write_file(sticky_log, old_log);
        ASSERT_EQ(chown(sticky_log.c_str(), 65534, 65534), 0);

        // The writer: a user who may not replace the backup. Its exit status says what it saw:
        // 0 as meant, 1 the counts wrong, 2 it could not become that user.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("QUORVANE_MACHINE_REGISTRY", (dir + "/registry.ini").c_str(), 1);
            forget_config_dir();
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            const uint64_t lost = get_lost_message_count(), kept = get_kept_message_count();
            {
                std::unique_ptr<error_log_hold> hold(held ? new error_log_hold : nullptr);
                // Twenty lines of about 100 bytes, each of a held-back message: three fit below
                // the limit, the log then passes it and can take no more.
                for (int i = 0; i < 20; i++) {
                    append_error_log(("held back " + std::to_string(i) + " " + std::string(64, 'x')).c_str());
                    note_unshown_message();
                }
            }
            _exit(get_lost_message_count() - lost == 17 && get_kept_message_count() - kept == 3 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 2) {
            std::filesystem::remove_all(dir);
            GTEST_SKIP() << "cannot become another user";
        }
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_file(sticky_backup), "another user's backup\n");
        const std::string now = read_file(sticky_log);
        EXPECT_EQ(now.substr(0, old_log.size()), old_log);
        EXPECT_GT(now.size(), (size_t)ERROR_LOG_MAX_BYTES);
        EXPECT_LT(now.size(), (size_t)ERROR_LOG_MAX_BYTES + 200);
        EXPECT_NE(now.find(": held back 2 "), std::string::npos);
        EXPECT_EQ(now.find(": held back 3 "), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
