// qhost nodes [NAME...]: the nodes a definition can call, as the engine lists them, one line
// each with its signature; with names, each node's signature, the element-count combinations it
// accepts and its entry of the node reference (docs/nodes.md) when that file is at hand.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qhost_common.h"

namespace {

int fail(const std::string &text) { return qhost::fail("nodes", text); }

std::vector<const node_listing_entry *> all_nodes(get_node_listing_n_fn listing)
{
    std::vector<const node_listing_entry *> nodes;
    for (int i = 0; const node_listing_entry *e = listing(i); i++)
        nodes.push_back(e);
    return nodes;
}

size_t edit_distance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Names longer than this are not looked up for a near name: the search takes time in
// proportion to the name's length, and no node's name comes close to it.
constexpr size_t MAX_SUGGESTED_NAME_BYTES = 64;

// A name as the terminal may show it (qhost::terminal_text), quoted; a long one cut short.
std::string shown_name(const std::string &name)
{
    const bool cut = name.size() > MAX_SUGGESTED_NAME_BYTES;
    const std::string quoted = qhost::quoted_text(name.substr(0, MAX_SUGGESTED_NAME_BYTES));
    return cut ? quoted.substr(0, quoted.size() - 1) + "...\"" : quoted;
}

// Names close to a mistyped one: a few letters apart, or holding it.
std::string suggestions(const std::vector<const node_listing_entry *> &nodes, const std::string &name)
{
    std::vector<std::pair<size_t, std::string>> close;
    for (const node_listing_entry *e : nodes) {
        const std::string n = e->name;
        const size_t d = edit_distance(name, n);
        if (d <= std::max<size_t>(1, name.size() / 4) || (name.size() >= 3 && n.find(name) != std::string::npos))
            close.push_back({d, n});
    }
    std::sort(close.begin(), close.end());
    std::string out;
    for (size_t i = 0; i < close.size() && i < 6; i++)
        out += (i ? ", " : "") + close[i].second;
    return out;
}

// The node reference: installed with qhost, else the source tree's.
std::string reference_path()
{
    std::error_code ec;
    for (const std::string &prefix : qhost::own_prefixes()) {
        const std::string installed = prefix + "/share/doc/corvid/nodes.md";
        if (std::filesystem::exists(installed, ec))
            return installed;
    }
#ifdef QHOST_NODES_REFERENCE
    if (std::filesystem::exists(QHOST_NODES_REFERENCE, ec))
        return QHOST_NODES_REFERENCE;
#endif
    return {};
}

// The prose of a node's entry in the reference's text: the lines after its signature block up
// to the next heading.
std::string reference_entry(const std::string &text, const node_listing_entry &node)
{
    std::istringstream in(text);
    const std::string opening = std::string("(") + node.name + " ";
    const std::string bare = std::string("(") + node.name + ")";
    std::string line, out;
    enum { seeking, in_block, after_block } state = seeking;
    while (std::getline(in, line)) {
        if (state == seeking) {
            if (line.compare(0, opening.size(), opening) == 0 || line.compare(0, bare.size(), bare) == 0)
                state = in_block;
        } else if (state == in_block) {
            if (line.compare(0, 3, "```") == 0)
                state = after_block;
        } else {
            if (!line.empty() && line[0] == '#')
                break;
            out += line + '\n';
        }
    }
    // Blank lines at either end go.
    const size_t first = out.find_first_not_of('\n');
    if (first == std::string::npos)
        return {};
    const size_t last = out.find_last_not_of('\n');
    return out.substr(first, last - first + 1) + '\n';
}

}  // namespace

int qhost_nodes(int argc, char **argv)
{
    std::vector<std::string> names;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        // "-" and "*" are node names; options start with two dashes.
        if (a.compare(0, 2, "--") == 0)
            return qhost::refuse(
                "nodes",
                {"unknown option " + qhost::quoted_text(a) + " (qhost nodes --help tells the form)",
                 qhost::EXIT_WRONG_USE});
        names.push_back(a);
    }
    const hostsim::engine_library &lib = hostsim::load_engine();
    if (!lib.loaded())
        return fail(qhost::terminal_text(lib.error));
    if (!lib.node_listing)
        return fail("this engine does not list its nodes");
    const std::vector<const node_listing_entry *> nodes = all_nodes(lib.node_listing);
    if (names.empty()) {
        for (const node_listing_entry *e : nodes)
            std::printf("%-8s %s\n", e->family, e->signature);
        return 0;
    }
    const std::string reference_file = reference_path();
    std::string reference, why;
    if (!reference_file.empty() &&
        !qhost::read_input_file(reference_file, qhost::MAX_REFERENCE_FILE_BYTES, "the node reference", reference, why))
        std::fprintf(stderr, "qhost nodes: note: cannot read the node reference %s: %s\n",
                     qhost::terminal_text(reference_file).c_str(), why.c_str());
    int status = 0;
    for (size_t k = 0; k < names.size(); k++) {
        const std::string &name = names[k];
        auto it = std::find_if(nodes.begin(), nodes.end(), [&](const node_listing_entry *e) { return name == e->name; });
        if (it == nodes.end()) {
            const bool long_name = name.size() > MAX_SUGGESTED_NAME_BYTES;
            const std::string near = long_name ? std::string() : suggestions(nodes, name);
            status =
                fail("no node is named " + shown_name(name) +
                     (long_name ? " (a name of " + std::to_string(name.size()) + " bytes; qhost nodes lists them all)"
                          : near.empty() ? std::string(" (qhost nodes lists them all)")
                                         : "; did you mean " + near + "?"));
            continue;
        }
        const node_listing_entry &e = **it;
        std::printf("%s%s\n%s", k ? "\n" : "", e.signature, e.counts);
        std::printf("family: %s\n", e.family);
        const std::string prose = reference.empty() ? std::string() : reference_entry(reference, e);
        if (!prose.empty())
            std::printf("\n%s", prose.c_str());
    }
    return status;
}
