// The option scanner over the cases a console user can produce: grouping, arguments in and
// after the entry, the end marker, the three non-option modes and the two messages.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "installer/installer_globals.h"
#include "installer/option_parser.h"

namespace {

// One get_option call's expected return and the option_argument it should leave behind.
struct step {
    int result;
    const char *argument;  // expected option_argument after the step; nullptr = null
};

// The whole scan is run from a fresh start: the environment mode, arguments, every call's result,
// and then the index, the argument order and stderr after the last call.
struct parser_case {
    const char *label;
    const char *optstring;
    bool posixly_correct;
    std::vector<std::string> args;  // after entry 0 "corvid"
    std::vector<step> steps;        // the last one is -1 unless the case stops earlier
    // This is the index after the final call; for example, a case whose last step returns -1 over
    // "-v" "-v" ends at 3, one past the last option.
    int final_index;                // option_index after the last step; -2 = not checked
    std::vector<std::string> final_args;  // empty = unchanged
    std::string error_text;
};
// GoogleTest prints each parameter beside its test's name; without this it prints the struct's
// bytes, padding included.
void PrintTo(const parser_case &c, std::ostream *os) { *os << c.label; }

const char *const NO_ARG = nullptr;
const int UNCHECKED = -2;

// Results are letters for options, '?' for an unknown letter, ':' for a missing argument, 1 for a
// non-option in in-order mode and -1 at the end. In "non-option moved behind", {"a","-v","b"} is
// permuted to corvid -v a b, and option_index stops at 2, the first non-option.
std::vector<parser_case> parser_cases()
{
    return {
        {"no arguments", "vo:", false, {}, {{-1, NO_ARG}}, 1, {}, ""},
        {"two -v entries", "vo:", false, {"-v", "-v"}, {{'v', NO_ARG}, {'v', NO_ARG}, {-1, NO_ARG}}, 3, {}, ""},
        {"grouped -vv", "vo:", false, {"-vv"}, {{'v', NO_ARG}, {'v', NO_ARG}, {-1, NO_ARG}}, 2, {}, ""},
        {"argument inside a group", "vo:", false, {"-vofile"}, {{'v', NO_ARG}, {'o', "file"}, {-1, "file"}}, 2, {}, ""},
        {"= skipped in the entry", "vo:", false, {"-o=list.txt"}, {{'o', "list.txt"}, {-1, "list.txt"}}, 2, {}, ""},
        {"= kept in the next entry", "vo:", false, {"-o", "=x"}, {{'o', "=x"}, {-1, "=x"}}, 3, {}, ""},
        {"lone = then next entry", "vo:", false, {"-o=", "x"}, {{'o', "x"}, {-1, "x"}}, 3, {}, ""},
        {"option-like argument", "vo:", false, {"-o", "-v"}, {{'o', "-v"}, {-1, "-v"}}, 3, {}, ""},
        {"missing argument", "vo:", false, {"-o"}, {{':', NO_ARG}}, 2, {},
         "corvid: argument required for option `-o'\n"},
        {"missing argument after a group letter", "vo:", false, {"-vo"}, {{'v', NO_ARG}, {':', NO_ARG}}, 2, {},
         "corvid: argument required for option `-o'\n"},
        {"unknown letter", "vo:", false, {"-x"}, {{'?', NO_ARG}, {-1, NO_ARG}}, 2, {},
         "corvid: invalid option -- `-x'\n"},
        {"unknown letter then a known one", "vo:", false, {"-xv"}, {{'?', NO_ARG}, {'v', NO_ARG}, {-1, NO_ARG}}, 2, {},
         "corvid: invalid option -- `-x'\n"},
        {"colon found like a letter", "vo:", false, {"-:"}, {{':', NO_ARG}, {-1, NO_ARG}}, 2, {}, ""},
        {"long option read as letters", "vo:", false, {"--verbose"}, {{'?', NO_ARG}}, 1, {},
         "corvid: invalid option -- `--'\n"},
        {"non-option moved behind", "vo:", false, {"a", "-v", "b"}, {{'v', NO_ARG}, {-1, NO_ARG}}, 2,
         {"corvid", "-v", "a", "b"}, ""},
        {"option with argument moved", "vo:", false, {"a", "-o", "f", "b"}, {{'o', "f"}, {-1, "f"}}, 3,
         {"corvid", "-o", "f", "a", "b"}, ""},
        {"end marker moved in front", "vo:", false, {"a", "--", "-v"}, {{-1, NO_ARG}}, 2,
         {"corvid", "--", "a", "-v"}, ""},
        {"two non-options, two options", "vo:", false, {"a", "b", "-v", "-ofile", "c"},
         {{'v', NO_ARG}, {'o', "file"}, {-1, "file"}}, 3, {"corvid", "-v", "-ofile", "a", "b", "c"}, ""},
        {"POSIXLY_CORRECT stops at a non-option", "vo:", true, {"a", "-v"}, {{-1, NO_ARG}}, 1, {}, ""},
        {"POSIXLY_CORRECT end marker", "vo:", true, {"--"}, {{-1, NO_ARG}}, 2, {}, ""},
        {"POSIXLY_CORRECT no arguments", "vo:", true, {}, {{-1, NO_ARG}}, 1, {}, ""},
        {"POSIXLY_CORRECT options before a non-option", "vo:", true, {"-v", "a", "-v"},
         {{'v', NO_ARG}, {-1, NO_ARG}}, 2, {}, ""},
        {"plus sign stops without the variable", "+vo:", false, {"a", "-v"}, {{-1, NO_ARG}}, 1, {}, ""},
        {"in-order mode", "-vo:", false, {"a", "-v"}, {{1, "a"}, {'v', NO_ARG}, {-1, NO_ARG}}, 3, {}, ""},
        {"optional argument in the entry", "vo::", false, {"-o=x", "-o", "y"},
         {{'o', "x"}, {'o', NO_ARG}, {-1, NO_ARG}}, 3, {}, ""},
        {"lone dash is refused quietly", "vo:", false, {"-", "-v"}, {{'?', NO_ARG}, {'v', NO_ARG}, {-1, NO_ARG}}, 3, {}, ""},
        {"lone dash in a short option string", "", false, {"-"}, {{'?', NO_ARG}, {-1, NO_ARG}}, 2, {}, ""},
    };
}

// The parser keeps its state in installer globals, so each case starts from
// init_installer_globals. TearDown clears POSIXLY_CORRECT so that no later test inherits it.
class OptionParser : public ::testing::TestWithParam<parser_case> {
protected:
    void SetUp() override { init_installer_globals(); }
    void TearDown() override { unsetenv("POSIXLY_CORRECT"); }
};

TEST_P(OptionParser, ScansAsExpected)
{
    const parser_case &c = GetParam();
    // The variable is set or cleared explicitly each time, so a value left in the test's
    // environment never decides a case.
    if (c.posixly_correct)
        setenv("POSIXLY_CORRECT", "", 1);
    else
        unsetenv("POSIXLY_CORRECT");

    // storage owns the strings, and argv holds non-const pointers into them, which the parser may
    // reorder. storage must not grow once those pointers are taken.
    std::vector<std::string> storage = {"corvid"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(s.data());
    // The parser is handed a null-terminated argv. The last check confirms that no permutation
    // moved that null into the counted entries.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    ::testing::internal::CaptureStderr();
    // All steps run under one stderr capture, so error_text must hold every message from the whole
    // scan in order.
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const int result = get_option(argc, argv.data(), c.optstring);
        EXPECT_EQ(result, c.steps[i].result) << "step " << i;
        // Splitting the null cases gives a message naming the expected text when the parser left
        // option_argument null, instead of a bare string mismatch.
        if (c.steps[i].argument == nullptr) {
            EXPECT_EQ(installer.option_argument, nullptr) << "step " << i;
        } else if (installer.option_argument == nullptr) {
            ADD_FAILURE() << "step " << i << ": no argument, expected " << c.steps[i].argument;
        } else {
            EXPECT_STREQ(installer.option_argument, c.steps[i].argument) << "step " << i;
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.error_text);

    if (c.final_index != UNCHECKED) {
        EXPECT_EQ(installer.option_index, c.final_index);
    }
    // Only the argc entries are compared, and an empty final_args means the order is not checked
    // at all.
    if (!c.final_args.empty()) {
        std::vector<std::string> now;
        for (int i = 0; i < argc; ++i)
            now.emplace_back(argv[i]);
        EXPECT_EQ(now, c.final_args);
    }
    EXPECT_EQ(argv[argc], nullptr);
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_';
// for example, "grouped -vv" becomes grouped__vv.
INSTANTIATE_TEST_SUITE_P(Cases, OptionParser, ::testing::ValuesIn(parser_cases()),
                         [](const ::testing::TestParamInfo<parser_case> &info) {
                             std::string name;
                             for (const char *p = info.param.label; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(OptionParserErrors, BadCallsGiveQuestionMarkWithoutMessage)
{
    init_installer_globals();
    char program[] = "corvid";
    char *argv[] = {program, nullptr};
    ::testing::internal::CaptureStderr();
    // Each bad call, with argc of 0, a null argv or a null option string, returns '?' without a
    // message and leaves option_letter at '?'.
    EXPECT_EQ(get_option(0, argv, "vo:"), '?');
    EXPECT_EQ(get_option(1, nullptr, "vo:"), '?');
    EXPECT_EQ(get_option(1, argv, nullptr), '?');
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(installer.option_letter, '?');
}

TEST(OptionParserErrors, ReportingCanBeSwitchedOff)
{
    init_installer_globals();
    // With reporting off, the same results come back: '?' for the unknown -x, then ':' for -o with
    // nothing after it, but stderr stays empty.
    installer.option_report_errors = 0;
    char program[] = "corvid", bad[] = "-x", missing[] = "-o";
    char *argv[] = {program, bad, missing, nullptr};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(get_option(3, argv, "vo:"), '?');
    EXPECT_EQ(get_option(3, argv, "vo:"), ':');
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(OptionParserErrors, RestartsWhenTheIndexIsReset)
{
    init_installer_globals();
    char program[] = "corvid", v[] = "-v";
    char *argv[] = {program, v, nullptr};
    EXPECT_EQ(get_option(2, argv, "vo:"), 'v');
    EXPECT_EQ(get_option(2, argv, "vo:"), -1);
    // Setting the index to 0 makes the next call start a new scan over the same argv, even after
    // one has already returned -1.
    installer.option_index = 0;
    EXPECT_EQ(get_option(2, argv, "vo:"), 'v');
}

TEST(PermuteArgs, BringsOptionsInFrontKeepingOrder)
{
    char a[] = "a", b[] = "b", c[] = "c", o1[] = "-o", f[] = "f";
    char *block[] = {a, b, c, o1, f};
    // The call takes 3 non-options followed by 2 option entries and moves the options in front;
    // e.g. a b c -o f becomes -o f a b c, with the order inside each group kept.
    permute_args(block, 3, 2);
    std::vector<std::string> got(block, block + 5);
    EXPECT_EQ(got, (std::vector<std::string>{"-o", "f", "a", "b", "c"}));

    char *single[] = {a, o1};
    permute_args(single, 1, 1);
    EXPECT_STREQ(single[0], "-o");
    EXPECT_STREQ(single[1], "a");
}

TEST(PermuteArgs, OptionOrEnd)
{
    // The end of argv (null) and a lone "-" both count as option or end, while an empty entry and
    // a plain word do not.
    EXPECT_TRUE(is_option_or_end(nullptr));
    EXPECT_TRUE(is_option_or_end("-"));
    EXPECT_TRUE(is_option_or_end("-v"));
    EXPECT_FALSE(is_option_or_end("a"));
    EXPECT_FALSE(is_option_or_end(""));
}

} // namespace
