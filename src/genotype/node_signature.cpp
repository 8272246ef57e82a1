// Signatures of registered nodes, made from their combination codes.

#include "genotype/node_signature.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "genotype/defuns.h"

namespace {

// A set of element counts 1-4 as bits 0-3.
using count_set = uint8_t;

count_set count_bit(int elnum) { return count_set(1u << (elnum - 1)); }

// "1-4", "2", "1,3", "1-2,4": runs of two or more as a range.
std::string format_counts(count_set s)
{
    std::string out;
    for (int c = 1; c <= 4;) {
        if (!(s & count_bit(c))) {
            c++;
            continue;
        }
        int last = c;
        while (last < 4 && (s & count_bit(last + 1)))
            last++;
        if (!out.empty())
            out += ',';
        out += std::to_string(c);
        if (last > c)
            out += '-' + std::to_string(last);
        c = last + 1;
    }
    return out;
}

int combo_count(const fun_info &fun) { return std::clamp(int(fun.combo_count), 0, int(MAX_ARG_TYPE_COMBOS)); }
int arg_count(const fun_info &fun) { return std::clamp(int(fun.arg_number), 0, int(MAX_ARG_NUMBER)); }

std::string arg_name(const fun_info &fun, int i)
{
    const char *name = fun.arg_names[i];
    return name && *name ? name : "arg" + std::to_string(i + 1);
}

}  // namespace

std::string node_signature(const fun_info &fun)
{
    const int args = arg_count(fun), combos = combo_count(fun);
    std::vector<count_set> arg_sets(size_t(args), 0);
    count_set result = 0;
    for (int k = 0; k < combos; k++) {
        const uint32_t code = fun.combo_codes[k];
        for (int i = 0; i < args; i++)
            arg_sets[size_t(i)] |= count_bit(combo_arg_elnum(code, i));
        result |= count_bit(combo_result_elnum(code));
    }
    std::string out = "(";
    out += fun.name;
    for (int i = 0; i < args; i++)
        out += ' ' + arg_name(fun, i) + ':' + format_counts(arg_sets[size_t(i)]);
    out += ") -> " + format_counts(result);
    return out;
}

std::string node_count_table(const fun_info &fun)
{
    const int args = arg_count(fun), combos = combo_count(fun);
    if (combos < 2)
        return {};
    // The arguments whose count always equals the result's, when the result's count varies.
    std::vector<bool> follows(size_t(args), true);
    count_set results = 0;
    for (int k = 0; k < combos; k++) {
        const uint32_t code = fun.combo_codes[k];
        results |= count_bit(combo_result_elnum(code));
        for (int i = 0; i < args; i++)
            if (combo_arg_elnum(code, i) != combo_result_elnum(code))
                follows[size_t(i)] = false;
    }
    const bool shared = (results & (results - 1)) != 0 &&
                        std::find(follows.begin(), follows.end(), true) != follows.end();
    if (!shared)
        std::fill(follows.begin(), follows.end(), false);

    // A row: one set per argument, then the result's set (which is n's when shared).
    using row = std::vector<count_set>;
    std::vector<row> rows;
    for (int k = 0; k < combos; k++) {
        const uint32_t code = fun.combo_codes[k];
        row r(size_t(args) + 1);
        for (int i = 0; i < args; i++)
            r[size_t(i)] = follows[size_t(i)] ? 0 : count_bit(combo_arg_elnum(code, i));
        r[size_t(args)] = count_bit(combo_result_elnum(code));
        rows.push_back(r);
    }
    // By result, then by the arguments' counts: the table reads from small to large whatever
    // order the declaration lists them in.
    std::sort(rows.begin(), rows.end(), [args](const row &a, const row &b) {
        if (a[size_t(args)] != b[size_t(args)])
            return a[size_t(args)] < b[size_t(args)];
        return std::lexicographical_compare(a.begin(), a.end() - 1, b.begin(), b.end() - 1);
    });
    // Merge two rows that differ in one column only, until none do; the first of the pair stays.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t a = 0; a < rows.size() && !merged; a++)
            for (size_t b = a + 1; b < rows.size() && !merged; b++) {
                size_t differing = 0, column = 0;
                for (size_t c = 0; c < rows[a].size(); c++)
                    if (rows[a][c] != rows[b][c]) {
                        differing++;
                        column = c;
                    }
                // The result's column merges only as n, which the argument columns follow.
                if (differing != 1 || (column == size_t(args) && !shared))
                    continue;
                rows[a][column] |= rows[b][column];
                rows.erase(rows.begin() + std::ptrdiff_t(b));
                merged = true;
            }
    }

    // One row without the letter is the signature itself: no table.
    if (rows.size() == 1 && !shared)
        return {};

    std::vector<std::string> header;
    for (int i = 0; i < args; i++)
        header.push_back(arg_name(fun, i));
    std::vector<std::vector<std::string>> cells;
    for (const row &r : rows) {
        const count_set n = r[size_t(args)];
        const bool letter = shared && (n & (n - 1)) != 0;
        std::vector<std::string> line;
        for (int i = 0; i < args; i++)
            line.push_back(follows[size_t(i)] ? (letter ? "n" : format_counts(n)) : format_counts(r[size_t(i)]));
        line.push_back(letter ? "n   (n = " + format_counts(n) + ")" : format_counts(n));
        cells.push_back(line);
    }
    std::vector<size_t> width(size_t(args), 0);
    for (int i = 0; i < args; i++) {
        width[size_t(i)] = header[size_t(i)].size();
        for (const auto &line : cells)
            width[size_t(i)] = std::max(width[size_t(i)], line[size_t(i)].size());
    }
    auto format_row = [&](const std::vector<std::string> &columns, const std::string &result) {
        std::string out = "  ";
        for (int i = 0; i < args; i++) {
            out += columns[size_t(i)];
            out.append(width[size_t(i)] - columns[size_t(i)].size() + 1, ' ');
        }
        return out + "-> " + result + "\n";
    };
    std::string out = format_row(header, "result");
    for (const auto &line : cells)
        out += format_row(line, line.back());
    return out;
}
