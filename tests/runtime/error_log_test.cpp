#include "runtime_test_support.h"

#include "runtime/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <sys/stat.h>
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

} // namespace
