/*
 * Tests the reader's tokenizer and quoted-string reader over string and file sources:
 * get_next_char splits text at blanks, delimiter characters and // comments, unread_token and
 * put_back_char give input back, and read_string_1 reads a quoted text after its opening quote
 * token. Each test opens its source inside a reader_source_guard, which restores the source open
 * before it when it leaves scope, even when an abort unwinds through it. Failures are checked
 * through the messages a message_recorder gathers and the QuorvaneAbortException thrown.
 */
#include "runtime_test_support.h"

#include "runtime/reader.h"
#include "runtime/abort.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// All tokens of a text; reading ends at the first -1.
std::vector<std::string> tokens_of(const char *text, int size = READER_TOKEN_SIZE)
{
    // The guard comes first, so the source opened next is dropped when the function returns and
    // the caller's source is left as it was.
    reader_source_guard guard;
    open_reading_from_string(text);
    std::vector<std::string> tokens;
    std::vector<char> token(size);
    // Any return other than 0 stops the loop, so a token that fails, and every token after it, is
    // missing from the list.
    while (get_next_char(token.data(), size) == 0)
        tokens.push_back(token.data());
    return tokens;
}

using token_list = std::vector<std::string>;

TEST(Tokenizer, DelimitersRunsBlanksAndComments)
{
    struct token_case {
        const char *text;
        token_list expected;
    };
    // Only =, (, ), [, ] and the double quote stand alone as one-character tokens; a slash is an
    // ordinary character unless doubled, and bytes above 0x7f stay inside their word.
    const token_case cases[] = {
        {"a=b", {"a", "=", "b"}},
        {"(x)", {"(", "x", ")"}},
        {"[1 2]", {"[", "1", "2", "]"}},
        {"\"q\"", {"\"", "q", "\""}},
        {" \t\r\n\v\f word \n", {"word"}},
        {"foo//bar\nbaz", {"foo", "baz"}},
        {"// whole line\nnext", {"next"}},
        {"last // comment without a line end", {"last"}},
        {"x)//c\ny", {"x", ")", "y"}},
        {"a/b / c", {"a/b", "/", "c"}},
        {"//\n//\n", {}},
        {"", {}},
        {"\xc3\xa9t\xc3\xa9 ok", {"\xc3\xa9t\xc3\xa9", "ok"}},
    };
    for (const token_case &c : cases)
        EXPECT_EQ(tokens_of(c.text), c.expected) << "text: " << c.text;
}

TEST(Tokenizer, TokenAtEndOfInputThenEndMark)
{
    reader_source_guard guard;
    open_reading_from_string("end");
    char token[READER_TOKEN_SIZE];
    EXPECT_EQ(get_next_char(token), 0);
    EXPECT_STREQ(token, "end");
    EXPECT_EQ(get_next_char(token), -1);
    EXPECT_STREQ(token, "");
}

TEST(Tokenizer, OverlongTokenFailsTheReading)
{
    message_recorder rec;
    // A token of 99 characters is accepted, whether a blank or a comment follows it.
    std::string longest(99, 'k');
    EXPECT_EQ(tokens_of((longest + " next").c_str()), (token_list{longest, "next"}));
    EXPECT_EQ(tokens_of((longest + "//comment\nnext").c_str()), (token_list{longest, "next"}));
    EXPECT_TRUE(rec.messages().empty());

    std::string too_long(100, 'k');
    // One character more fails the reading, so "never" after the overlong token is not returned
    // either.
    EXPECT_EQ(tokens_of(("first " + too_long + " never").c_str()), (token_list{"first"}));
    EXPECT_TRUE(rec.saw(8, "get_next_char: token longer than 99 characters"));
}

TEST(Tokenizer, PushedBackTokenComesFirstEvenAtTheEnd)
{
    reader_source_guard guard;
    open_reading_from_string("a");
    char token[READER_TOKEN_SIZE];
    ASSERT_EQ(get_next_char(token), 0);
    // The end has already been reached, yet the pushed-back token is still handed out before -1
    // comes again.
    ASSERT_EQ(get_next_char(token), -1);
    unread_token("again");
    EXPECT_EQ(get_next_char(token), 0);
    EXPECT_STREQ(token, "again");
    EXPECT_EQ(get_next_char(token), -1);
}

TEST(Tokenizer, SecondPushBackAborts)
{
    message_recorder rec;
    reader_source_guard guard;
    open_reading_from_string("a");
    // Only one token can wait; a second unread_token before the first is taken aborts with
    // ABORT_USAGE.
    unread_token("one");
    try {
        unread_token("two");
        FAIL();
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, ABORT_USAGE);
    }
    EXPECT_TRUE(rec.saw(8, "unread_token: there is already an unread token!"));
}

TEST(Tokenizer, ReadsFromAFile)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("key: value(x)// note\n\"str\\\"ing\"", f);
    std::rewind(f);
    reader_source_guard guard;
    open_reading_from_file(f);
    char token[READER_TOKEN_SIZE];
    token_list seen;
    char text[READER_STRING_SIZE];
    while (get_next_char(token) == 0) {
        seen.push_back(token);
        // A quote token hands the rest of the string to read_string_1, which reads up to the
        // closing quote and turns the escaped quote into a plain one instead of ending there.
        if (std::string(token) == "\"") {
            ASSERT_EQ(read_string_1(text), 0);
            seen.push_back(text);
        }
    }
    std::fclose(f);
    EXPECT_EQ(seen, (token_list{"key:", "value", "(", "x", ")", "\"", "str\"ing"}));
}

TEST(Tokenizer, ReadingWithoutASourceAborts)
{
    message_recorder rec;
    reader_source_guard guard;
    // With no source open, reading and both position calls throw instead of reading anything.
    close_reading_source();
    char token[READER_TOKEN_SIZE];
    EXPECT_THROW(get_next_char(token), QuorvaneAbortException);
    EXPECT_TRUE(rec.saw(8, "get_next_char: need reading_from_file_ptr or reading_from_string."));
    EXPECT_THROW(get_reading_from_position(), QuorvaneAbortException);
    EXPECT_THROW(set_reading_from_position(0), QuorvaneAbortException);
}

TEST(QuotedString, EscapesLimitsAndEnd)
{
    struct string_case {
        std::string body;
        int result;
        std::string expected;
    };
    const string_case cases[] = {
        {"plain\"", 0, "plain"},
        {"\"", 0, ""},
        {"say \\\"hi\\\"\" after", 0, "say \"hi\""},
        {"back\\slash\"", 0, "back\\slash"},
        {std::string(100, 's') + "\"", 0, std::string(100, 's')},
        {std::string(101, 's') + "\"", -1, std::string(100, 's')},
        {"no end", -1, "no end"},
    };
    message_recorder rec;
    for (const string_case &c : cases) {
        reader_source_guard guard;
        open_reading_from_string(c.body.c_str());
        char buffer[READER_STRING_SIZE];
        EXPECT_EQ(read_string_1(buffer), c.result) << c.body;
        EXPECT_EQ(std::string(buffer), c.expected) << c.body;
    }
    EXPECT_TRUE(rec.saw(8, "read_string_1: string length > max_len."));
    EXPECT_TRUE(rec.saw(8, "read_string_1: got eof before end of string."));
}

TEST(PutBack, NeverWritesIntoTheText)
{
    message_recorder rec;
    const char text[] = "abc";
    reader_source_guard guard;
    open_reading_from_string(text);
    // At position 0 there is nothing to step back over, so the call only reports; the position
    // stays 0 and the constant text is never written.
    put_back_char('a');
    EXPECT_TRUE(rec.saw(8, "put_back_char: no room in string to put back."));
    EXPECT_EQ(reading_from_info.reading_from_position, 0);
    char token[READER_TOKEN_SIZE];
    set_reading_from_position(1);
    // Putting back EOF is reported and leaves the position at 1, so the next token starts at "b".
    put_back_char(-1);
    EXPECT_TRUE(rec.saw(8, "put_back_char: attempting to put back EOF!"));
    EXPECT_EQ(get_reading_from_position(), 1);
    ASSERT_EQ(get_next_char(token), 0);
    EXPECT_STREQ(token, "bc");
    EXPECT_STREQ(text, "abc");
}

TEST(SourceGuard, AbortedReadingLeavesNoStaleSource)
{
    {
        reader_source_guard guard;
        std::string temporary = "x y";
        open_reading_from_string(temporary.c_str());
        unread_token("left");
        try {
            // The abort unwinds through the guard; afterwards no source pointer refers to the
            // destroyed string and the pushed token is gone.
            raise_abort(ABORT_USAGE);
        } catch (const QuorvaneAbortException &) {
        }
    }
    EXPECT_EQ(reading_from_info.reading_from_string, nullptr);
    EXPECT_EQ(reading_from_info.reading_from_file_ptr, nullptr);
    EXPECT_FALSE(reading_from_info.have_unread_token);
}

TEST(SourceGuard, NestedReadingRestoresTheOuterSource)
{
    reader_source_guard outer;
    open_reading_from_string("outer1 outer2");
    char token[READER_TOKEN_SIZE];
    ASSERT_EQ(get_next_char(token), 0);
    {
        // The inner guard ends with its scope and restores the outer string at the position left
        // after "outer1".
        reader_source_guard inner;
        open_reading_from_string("inner");
        ASSERT_EQ(get_next_char(token), 0);
        EXPECT_STREQ(token, "inner");
    }
    ASSERT_EQ(get_next_char(token), 0);
    EXPECT_STREQ(token, "outer2");
}

TEST(OpenString, NullTextIsReported)
{
    message_recorder rec;
    reader_source_guard guard;
    open_reading_from_string(nullptr);
    EXPECT_TRUE(rec.saw(8, "open_reading_from_string: received a NULL string!"));
}

} // namespace
