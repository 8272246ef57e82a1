// `qhost nodes`: the engine's node list through the command-line host, each node's signature and
// count table with its entry of the node reference, and names that are not nodes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

struct run_result {
    int code = -1;
    std::string out, err;
};

std::string file_text(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// qhost nodes with the arguments (quoted as the shell needs them).
run_result qhost_nodes(const std::string &args)
{
    const std::string err_path = ::testing::TempDir() + "qhost_nodes_stderr";
    const std::string command = std::string("'") + QHOST_PROGRAM + "' nodes " + args + " 2>'" + err_path + "'";
    run_result r;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = file_text(err_path);
    return r;
}

TEST(QhostNodes, TheListHasEveryNodeOnceWithASignatureTheReferenceHolds)
{
    const run_result r = qhost_nodes("");
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string reference = file_text(NODES_REFERENCE);
    std::istringstream lines(r.out);
    std::string line;
    std::set<std::string> names, families;
    while (std::getline(lines, line)) {
        // "family   (name arg:counts ...) -> counts"
        const size_t open = line.find('(');
        ASSERT_NE(open, std::string::npos) << line;
        families.insert(line.substr(0, line.find(' ')));
        const std::string signature = line.substr(open);
        const std::string name = signature.substr(1, signature.find_first_of(" )") - 1);
        EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
        EXPECT_NE(reference.find("\n" + signature + "\n"), std::string::npos) << signature;
    }
    EXPECT_GT(names.size(), 200u);
    EXPECT_EQ(families, (std::set<std::string>{"builtin", "pixel", "blur", "glow", "warp", "light", "film"}));
    EXPECT_NE(r.out.find("blur     (blur image:1-4 amount:1-2 filter_shape:1 scale:1-4 subpixel:1) -> 1-4\n"),
              std::string::npos);
}

TEST(QhostNodes, ANamedNodeShowsItsCountsAndItsReferenceEntry)
{
    const run_result r = qhost_nodes("blur - get_time");
    ASSERT_EQ(r.code, 0) << r.err;
    // The count table under the signature, the family, then the reference's prose.
    EXPECT_NE(r.out.find("(blur image:1-4 amount:1-2 filter_shape:1 scale:1-4 subpixel:1) -> 1-4\n"
                         "  image amount filter_shape scale subpixel -> result\n"
                         "  n     1-2    1            1     1        -> n   (n = 1-4)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("family: blur\n\nThe ordinary blur"), std::string::npos) << r.out;
    // Operator names are names like any other; a node of one combination has no table.
    EXPECT_NE(r.out.find("(- value:1-4 offset:1-4) -> 1-4\n"), std::string::npos);
    EXPECT_NE(r.out.find("(get_time) -> 1\nfamily: builtin\n"), std::string::npos);
}

TEST(QhostNodes, NamesThatAreNotNodesAreNamedWithTheNearestOnes)
{
    struct row {
        const char *args;
        const char *error;   // part of the message
    };
    const row rows[] = {
        {"blurr", "qhost nodes: no node is named \"blurr\"; did you mean blur?"},
        {"zzqqzzqq", "qhost nodes: no node is named \"zzqqzzqq\" (qhost nodes lists them all)"},
        {"--family", "qhost nodes: unknown option \"--family\""},
        // Control, escape and high bytes reach the terminal as text, never as sequences.
        {"\"$(printf 'a\\033[2Jb\\001\\177\\200\\377\\\\c')\"",
         "qhost nodes: no node is named \"a\\x1b[2Jb\\x01\\x7f\\x80\\xff\\\\c\" (qhost nodes lists them all)"},
        // A long name is cut short and not searched for a near one.
        {"\"$(printf '%0100000d' 0)\"",
         "qhost nodes: no node is named \"0000000000000000000000000000000000000000000000000000000000000000...\" "
         "(a name of 100000 bytes; qhost nodes lists them all)\n"},
    };
    for (const row &c : rows) {
        const run_result r = qhost_nodes(c.args);
        EXPECT_NE(r.code, 0) << c.args;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.args;
    }
    // The nodes that exist are still shown; the exit code tells of the one that does not.
    const run_result r = qhost_nodes("glow no_such_node");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("(glow image:"), std::string::npos);
    EXPECT_NE(r.err.find("\"no_such_node\""), std::string::npos);
}

}  // namespace
