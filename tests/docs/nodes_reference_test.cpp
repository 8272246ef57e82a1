// docs/nodes.md holds, for every registered node, the signature block the engine makes from the
// node's declaration row, under a heading of the node's name; and no block for any other name.
// A node added, removed or given other arguments or counts fails here until its entry follows.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "genotype/defuns.h"
#include "genotype/node_signature.h"
#include "host/node_listing.h"

namespace {

struct reference_block {
    std::string name;
    std::string heading;   // the last heading line before the block
    std::string text;      // the block's lines, each ending in '\n'
};

// The fenced blocks of the reference whose first line is a signature, "(name ...".
std::vector<reference_block> signature_blocks(const std::string &path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<reference_block> blocks;
    std::string line, heading;
    bool in_fence = false;
    reference_block current;
    while (std::getline(in, line)) {
        if (line.compare(0, 3, "```") == 0) {
            if (in_fence && !current.name.empty())
                blocks.push_back(current);
            in_fence = !in_fence;
            current = {};
            continue;
        }
        if (!in_fence) {
            if (!line.empty() && line[0] == '#')
                heading = line;
            continue;
        }
        if (current.text.empty() && !line.empty() && line[0] == '(') {
            const size_t end = line.find_first_of(" )");
            current.name = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            current.heading = heading;
        }
        if (!current.name.empty())
            current.text += line + '\n';
    }
    return blocks;
}

std::string expected_block(const node_listing_entry &e) { return std::string(e.signature) + "\n" + e.counts; }

TEST(NodesReference, EveryNodeHasItsSignatureBlockUnderItsHeading)
{
    std::map<std::string, std::vector<reference_block>> by_name;
    for (const reference_block &b : signature_blocks(CORVID_NODES_REFERENCE))
        by_name[b.name].push_back(b);
    int listed = 0;
    for (int i = 0; const node_listing_entry *e = get_node_listing_n(i); i++, listed++) {
        const std::string expected = expected_block(*e);
        auto it = by_name.find(e->name);
        if (it == by_name.end()) {
            ADD_FAILURE() << e->name << " (" << e->family << ") has no entry in docs/nodes.md; its block:\n"
                          << expected;
            continue;
        }
        ASSERT_EQ(it->second.size(), 1u) << e->name << " has more than one signature block";
        const reference_block &b = it->second[0];
        EXPECT_EQ(b.text, expected) << "docs/nodes.md's block of " << e->name
                                    << " differs from its declaration; the block now reads:\n"
                                    << expected;
        EXPECT_EQ(b.heading, std::string("#### ") + e->name) << "the block of " << e->name << " stands under another heading";
        by_name.erase(it);
    }
    EXPECT_EQ(listed, registered_fun_count());
    for (const auto &[name, blocks] : by_name)
        ADD_FAILURE() << "docs/nodes.md has a signature block for " << name << ", which is not a registered node";
}

// The generator on rows made for the purpose: each shape of count table.
fun_info make_fun(const char *name, std::vector<const char *> args, std::vector<std::vector<int>> combos)
{
    fun_info f{};
    std::snprintf(f.name, sizeof f.name, "%s", name);
    f.arg_number = int32_t(args.size());
    for (size_t i = 0; i < args.size(); i++)
        f.arg_names[i] = args[i];
    for (const std::vector<int> &c : combos) {
        // The last number is the result's count.
        uint32_t code = uint32_t(c.back() - 1);
        for (size_t i = 0; i + 1 < c.size(); i++)
            code |= uint32_t(c[i] - 1) << (2 + 2 * i);
        f.combo_codes[f.combo_count++] = code;
    }
    return f;
}

TEST(NodeSignature, FormsOfTheSignatureAndTheCountTable)
{
    struct row {
        fun_info fun;
        const char *signature;
        const char *table;
    };
    const row rows[] = {
        // No arguments, one combination: no table.
        {make_fun("get_time", {}, {{1}}), "(get_time) -> 1", ""},
        // An argument that follows the result's count shares the letter n.
        {make_fun("copy", {"value"}, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}), "(copy value:1-4) -> 1-4",
         "  value -> result\n"
         "  n     -> n   (n = 1-4)\n"},
        // Rows differing in one argument merge into a set there; a count of n that stays single
        // is written as the number.
        {make_fun("blend", {"image", "amount", "scale"},
                  {{1, 1, 1, 1}, {1, 2, 1, 1}, {2, 1, 1, 2}, {2, 2, 1, 2}, {3, 2, 3, 3}}),
         "(blend image:1-3 amount:1-2 scale:1,3) -> 1-3",
         "  image amount scale -> result\n"
         "  n     1-2    1     -> n   (n = 1-2)\n"
         "  3     2      3     -> 3\n"},
        // A result that no argument follows is a column of its own and never merges; rows go by
        // the result's count whatever the declaration's order.
        {make_fun("luma", {"v"}, {{4, 4}, {3, 1}, {1, 1}}), "(luma v:1,3-4) -> 1,4",
         "  v   -> result\n"
         "  1,3 -> 1\n"
         "  4   -> 4\n"},
        // Every mix of the signature's counts accepted, one result count: the signature says it all.
        {make_fun("flare", {"size", "rays"}, {{1, 3, 3}, {2, 3, 3}, {1, 1, 3}, {2, 1, 3}}),
         "(flare size:1-2 rays:1,3) -> 3", ""},
    };
    for (const row &r : rows) {
        EXPECT_EQ(node_signature(r.fun), r.signature);
        EXPECT_EQ(node_count_table(r.fun), r.table) << r.signature;
    }
}

}  // namespace
