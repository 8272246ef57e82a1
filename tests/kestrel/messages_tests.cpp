// kestrel's own copy of the leveled messages: every message is one console line on standard
// error, as the engine's console handler writes it.
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <string>

TEST(KestrelMessages, OneConsoleLinePerMessage)
{
    struct row {
        int level;
        std::string text;
        std::string line;
    } rows[] = {
        {8, "get_registry_string: no buffer!", "Error: get_registry_string: no buffer!\n"},
        {7, "careful", "Warning: careful\n"},
        {12, "out of range", "Warning: out of range\n"},
        {-1, "below range", "Warning: below range\n"},
        {1, "info", "Info: info\n"},
        {6, "alert", "Alert: alert\n"},
        {0, "bare text", "bare text\n"},
        {5, "bare too", "bare too\n"},
        {2, "trailing line ends\n\n", "Note: trailing line ends\n"},
        {4, std::string(2000, 'x'), "Note: " + std::string(1003, 'x') + "\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.level);
        testing::internal::CaptureStderr();
        report_message(r.level, "%s", r.text.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.line);
    }
    // The handler itself names a level out of range as the engine's does.
    testing::internal::CaptureStderr();
    console_message_handler(12, "direct");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: direct\n");
}

TEST(KestrelMessagesDeathTest, AFatalMessageEndsTheProgram)
{
    EXPECT_EXIT(report_message(MSG_FATAL, "internal: %d", 3), testing::ExitedWithCode(1),
                "^Fatal Error: internal: 3\n$");
}
