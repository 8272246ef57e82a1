// Every example of the language page and the node reference, rendered by the command-line host as
// a user would run it: each must end with exit status 0, write its picture, and write nothing on
// standard error (no message of the engine, no five-star line of the reader, no note of qhost's).
// The pages are read at test time, so an example that stops working, or starts warning, fails
// here.
//
// Which code blocks are examples (fenced, or indented by four spaces after a blank line), once
// their leading comment lines are set aside:
//   - a block that holds a `(define` or `(def_effect` form is a whole definition, rendered as it
//     stands;
//   - a block of assignments (`name = ...` lines, continued by indented lines) is the body of a
//     definition, as the language page presents its controls: it is rendered as the body of
//     `(define Q_Example (Source) (rgba_ok) ...)`, and when it assigns no `dest`, one is added
//     that reads every name it assigns (so that none is "not referenced");
//   - a block that is one expression, starting with `(`, is what the reference gives `dest`: it
//     is rendered as the `dest` of that standard definition.
// Every other block is not an example and is passed over: the command lines, messages and
// listings the pages quote, the signature blocks of the reference (they hold `->`, and the
// reference test checks them), and schematic forms, which hold `...`.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/parallel_runs.h"

namespace {

namespace fs = std::filesystem;

engine_environment *const env_record = add_data_folder_environment("corvid-docs-examples");

struct code_block {
    std::string where;   // page:line of the block's first line
    std::string text;    // its lines, the indentation of an indented block taken off
};

std::vector<code_block> code_blocks(const std::string &path, const std::string &page)
{
    std::vector<code_block> blocks;
    std::istringstream lines(read_file(path));
    std::string line;
    bool fenced = false, indented = false, after_blank = true;
    code_block current;
    auto close = [&] {
        if (!current.text.empty())
            blocks.push_back(current);
        current = {};
    };
    for (int number = 1; std::getline(lines, line); number++) {
        const bool blank = line.find_first_not_of(' ') == std::string::npos;
        if (line.compare(0, 3, "```") == 0) {
            close();
            indented = false;
            fenced = !fenced;
            if (fenced)
                current.where = page + ":" + std::to_string(number + 1);
        } else if (fenced) {
            current.text += line + "\n";
        } else if (line.compare(0, 4, "    ") == 0 && (indented || after_blank)) {
            if (!indented)
                current.where = page + ":" + std::to_string(number);
            indented = true;
            current.text += line.substr(4) + "\n";
        } else if (!(indented && blank)) {
            if (indented)
                close();
            indented = false;
        }
        after_blank = blank;
    }
    close();
    return blocks;
}

enum class kind { definition, body, expression, other };

std::string without_comment_lines(const std::string &text)
{
    std::istringstream lines(text);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line.compare(first, 2, "//") == 0)
            continue;
        out += line + "\n";
    }
    return out;
}

const std::regex assignment_line("^[A-Za-z_][A-Za-z0-9_]* = .*");

kind classify(const std::string &code)
{
    if (code.empty() || code.find("...") != std::string::npos || code.find("->") != std::string::npos)
        return kind::other;
    if (code.compare(0, 8, "(define ") == 0 || code.compare(0, 12, "(def_effect ") == 0)
        return kind::definition;
    if (code[0] == '(')
        return kind::expression;
    std::istringstream lines(code);
    for (std::string line; std::getline(lines, line);)
        if (line[0] != ' ' && !std::regex_match(line, assignment_line))
            return kind::other;
    return kind::body;
}

// The definition a block stands for; empty when the block is not an example.
std::string definition_of(const code_block &b)
{
    const std::string code = without_comment_lines(b.text);
    switch (classify(code)) {
    case kind::definition:
        return b.text;
    case kind::expression:
        return "(define Q_Example (Source) (rgba_ok)\n  dest = " + code + ")\n";
    case kind::body: {
        std::string body, reads;
        bool has_dest = false;
        std::istringstream lines(code);
        for (std::string line; std::getline(lines, line);) {
            body += "  " + line + "\n";
            if (line[0] == ' ')
                continue;
            const std::string name = line.substr(0, line.find(' '));
            has_dest = has_dest || name == "dest";
            const std::string read = "(ave_element " + name + ")";
            reads = reads.empty() ? read : "(+ " + read + " " + reads + ")";
        }
        if (!has_dest)
            body += "  dest = (+ (coerce_to_v3 Source) (* 0 " + reads + "))\n";
        return "(define Q_Example (Source) (rgba_ok)\n" + body + ")\n";
    }
    case kind::other:
        break;
    }
    return std::string();
}

struct run_result {
    int code = -1;
    std::string errors;   // standard error, less dir_blur's trace lines
    bool picture = false;
};

run_result render(const std::string &definition, const std::string &out)
{
    const std::string log = out + ".err";
    const std::string command = "'" + std::string(QHOST_PROGRAM) + "' render '" + definition + "' --out '" + out +
                                "' >/dev/null 2>'" + log + "'";
    const int status = std::system(command.c_str());
    run_result r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);)
        // dir_blur traces the shift limit of every kernel it builds: not a message to the user.
        if (line.rfind("limit shift to ", 0) != 0)
            r.errors += line + "\n";
    r.picture = !read_file(out).empty();
    return r;
}

TEST(PageExamples, TheWrappingRuleTellsExamplesFromQuotations)
{
    struct row {
        const char *block;
        const char *definition;   // "" when the block is passed over
    };
    const row rows[] = {
        {"// A comment.\n(define Q_A (Source) (rgba_ok) dest = Source)\n",
         "// A comment.\n(define Q_A (Source) (rgba_ok) dest = Source)\n"},
        {"(+ (coerce_to_v3 Source)\n   0.5)\n", "(define Q_Example (Source) (rgba_ok)\n  dest = (+ (coerce_to_v3 Source)\n   0.5)\n)\n"},
        {"amount = 0.3\ntint = [1 0.5 0.2] (color)\n",
         "(define Q_Example (Source) (rgba_ok)\n  amount = 0.3\n  tint = [1 0.5 0.2] (color)\n"
         "  dest = (+ (coerce_to_v3 Source) (* 0 (+ (ave_element tint) (ave_element amount))))\n)\n"},
        {"light = [533 373] (screen)\ndest = (lens_flare 6 light)\n",
         "(define Q_Example (Source) (rgba_ok)\n  light = [533 373] (screen)\n  dest = (lens_flare 6 light)\n)\n"},
        {"(define NAME (INPUT ...) (MODIFIER ...) NAME = EXPRESSION ...)\n", ""},
        {"(blur image:1-4 amount:1-2) -> 1-4\n", ""},
        {"build/hostsim/qhost params effect.def\n", ""},
        {"***** big  Warning: default_value[0] 60 is outside slider range 0 - 5.\n", ""},
        {"[Quorvane Plug-ins Error] Error: In Q T node 0: unknown function 'blurr'\n", ""},
        {"1 slider id=50 \"Amount\" => Amount=0.3 (0 to 50, slider 0 to 5)\n", ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(definition_of({"row", r.block}), r.definition) << r.block;
}

TEST(PageExamples, EveryExampleOfTheLanguagePageAndTheReferenceRendersWithoutAMessage)
{
    std::vector<code_block> examples;
    std::vector<std::string> definitions;
    for (const auto &[path, page] : {std::pair<std::string, std::string>{CORVID_LANGUAGE_PAGE, "language.md"},
                                     {CORVID_NODES_REFERENCE, "nodes.md"}}) {
        size_t found = 0;
        for (const code_block &b : code_blocks(path, page)) {
            const std::string d = definition_of(b);
            if (d.empty())
                continue;
            examples.push_back(b);
            definitions.push_back(d);
            found++;
        }
        // Each page shows several examples: finding none means the blocks were not recognised.
        EXPECT_GE(found, 5u) << page;
    }
    const std::string dir = env_record->made.root + "/examples";
    fs::create_directories(dir);
    for (size_t i = 0; i < definitions.size(); i++)
        write_file(dir + "/" + std::to_string(i) + ".def", definitions[i]);

    // Each render is a process of its own; a few at once keep the test short.
    std::vector<run_result> results(definitions.size());
    run_on_threads(definitions.size(), [&](size_t i) {
        results[i] = render(dir + "/" + std::to_string(i) + ".def", dir + "/" + std::to_string(i) + ".png");
    });

    for (size_t i = 0; i < examples.size(); i++) {
        SCOPED_TRACE("the example at " + examples[i].where + ", rendered as\n" + definitions[i]);
        EXPECT_EQ(results[i].code, 0);
        EXPECT_EQ(results[i].errors, "");
        EXPECT_TRUE(results[i].picture) << "no picture written";
    }
}

}  // namespace
