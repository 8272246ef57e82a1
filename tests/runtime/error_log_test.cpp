#include "runtime_test_support.h"

#include "runtime/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>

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

} // namespace
