// What kestrel hands to the desktop's opener, and what it tells the user when that fails.
#include "frontend/shell_open.h"

#include <gtest/gtest.h>

#include <string>

TEST(WebAddressCheck, OnlyHttpAndHttpsWithoutBlanksOrControls)
{
    struct row {
        const char *url;
        bool accepted;
    } rows[] = {
        {"https://www.brelmok.com/get?v=2.10&os=x", true},
        {"HTTP://www.brelmok.com/", true},
        {"http://", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://host/file", false},
        {"-https://x", false},
        {"https://x/a b", false},
        {"https://x/\ttab", false},
        {"https://x/\nline", false},
        {"https://x/\x7f", false},
        {"", false},
        {nullptr, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.url ? r.url : "(null)");
        EXPECT_EQ(is_web_address(r.url), r.accepted);
    }
}

// Codes above 32 count as success and leave the buffer untouched; 32 and below fail, with a fixed
// text or, for unlisted codes such as 7 or -5, an empty string.
TEST(ShellErrorText, TextsByStartResult)
{
    const char *file = "https://www.brelmok.com/get";
    struct row {
        int code;
        bool failed;
        std::string text;
    } rows[] = {
        {42, false, ""},
        {33, false, ""},
        {32, true, "The specified dynamic-link library was not found."},
        {2, true, "The file https://www.brelmok.com/get was not found."},
        {5, true, "The operating system denied access to https://www.brelmok.com/get."},
        {0, true, "The operating system is out of memory or resources."},
        {31, true,
         "There is no application associated with the file name extension for "
         "https://www.brelmok.com/get:\nperhaps you need to install Adobe Acrobat?."},
        {7, true, ""},
        {-5, true, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.code);
        // Pre-filled so a success that writes nothing still shows "untouched".
        char text[1024] = "untouched";
        EXPECT_EQ(shell_error_text(r.code, file, text, sizeof text), r.failed);
        EXPECT_EQ(std::string(text), r.failed ? r.text : "untouched");
    }
}

TEST(ShellErrorText, ALongAddressStaysInTheBuffer)
{
    std::string file(3000, 'f');
    char text[64];
    ASSERT_TRUE(shell_error_text(2, file.c_str(), text, sizeof text));
    // A 64-byte buffer holds 63 characters plus the terminator: "The file " takes 9, leaving 54
    // for the address.
    EXPECT_EQ(std::string(text), "The file " + std::string(54, 'f'));
}
