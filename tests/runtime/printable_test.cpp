// Outside text as the terminal gets it: a name escaped as qhost shows one, and a whole message of
// the engine's with its own line breaks kept.
#include "platform/printable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Each text as a name and as a message line. The backslash is doubled in a name, so that one
// holding the text "\x1b" is told from one holding the byte; bytes from 0x80 up are escaped, the
// UTF-8 form of a one-byte control (CSI here) among them.
TEST(Printable, NamesAndMessageLinesAreEscapedForTheTerminal)
{
    const struct {
        std::string text, as_name, as_message;
    } cases[] = {
        {"plain name.so", "plain name.so", "plain name.so"},
        {"plain C:\\path", "plain C:\\\\path", "plain C:\\path"},
        {"a\x1b[2Jb\r\x7f", "a\\x1b[2Jb\\x0d\\x7f", "a\\x1b[2Jb\\x0d\\x7f"},
        {"text \\x1b", "text \\\\x1b", "text \\x1b"},
        {"csi\xc2\x9b" "31m caf\xc3\xa9 \xff", "csi\\xc2\\x9b31m caf\\xc3\\xa9 \\xff", "csi\\xc2\\x9b31m caf\\xc3\\xa9 \\xff"},
        {std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x"},
        // A report of several lines keeps them; a line break or tab inside a name does not.
        {"ERROR: shared \"g\x1b\":\n  old: 1\n\tnew: 2\n", "ERROR: shared \"g\\x1b\":\\x0a  old: 1\\x0a\\x09new: 2\\x0a",
         "ERROR: shared \"g\\x1b\":\n  old: 1\n\tnew: 2\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printable(c.text), c.as_name) << c.as_name;
        EXPECT_EQ(printable(c.text, printable_form::name), c.as_name) << c.as_name;
        EXPECT_EQ(printable(c.text, printable_form::message), c.as_message) << c.as_name;
        // A message that quotes a name already escaped (a hive's path in a registry notice, the
        // plug-in name qhost gives) reaches the terminal escaped once, not twice.
        EXPECT_EQ(printable(c.as_name, printable_form::message), c.as_name);
        EXPECT_EQ(printable(c.as_message, printable_form::message), c.as_message);
    }
}

// The engine's own lines written straight to a terminal: formatted in full, however long, then
// written as a message line.
TEST(Printable, PrintedLinesAreFormattedInFullThenEscaped)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string name = std::string(3000, 'n') + "\x1b]0;t\x07";
    print_printable(f, "***** %s  Warning: %d\n  next\n", name.c_str(), 60);
    print_printable(f, "%s", "");
    std::rewind(f);
    std::string written;
    char chunk[1024];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        written.append(chunk, got);
    std::fclose(f);
    EXPECT_EQ(written, "***** " + std::string(3000, 'n') + "\\x1b]0;t\\x07  Warning: 60\n  next\n");
}

}  // namespace
