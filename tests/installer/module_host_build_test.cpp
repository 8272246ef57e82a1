// The "Custom effects" way of installing from the build tree, followed with the build's own
// programs: the form added to the build's q_config.text, a folder listed in its install_dirs.txt,
// the build's corvid run. The module, hosted as a host hosts it (module_hosting.h), is set up
// from the build's engine and settings. These files of the build are put back as they were; the
// test runs alone, as other tests read them.
#include <gtest/gtest.h>

#include <filesystem>

#include "module_hosting.h"

using namespace installer_test;
namespace fs = std::filesystem;

namespace {

// Puts a file of the build back as it was (or removes it, when it was not there) at the end.
struct kept_file {
    std::string path, bytes;
    bool existed;
    explicit kept_file(std::string p) : path(std::move(p)), bytes(read_file(path)), existed(fs::exists(path)) {}
    ~kept_file()
    {
        if (existed)
            write_file(path, bytes);
        else
            fs::remove(path);
    }
    kept_file(const kept_file &) = delete;
    kept_file &operator=(const kept_file &) = delete;
};

TEST(ModuleHostBuildTree, TheBuildsModuleIsSetUpFromTheBuild)
{
    const std::string data = std::string(CORVID_BINARY_DIR) + "/data";
    if (fs::exists(data + "/install_dirs.txt"))
        GTEST_SKIP() << data << "/install_dirs.txt is there: it is the user's, and the test would install by it";
    hosting_folders folders;
    const std::string plugins = folders.root / "plugins";
    const kept_file settings(data + "/q_config.text"), list(data + "/install_dirs.txt");
    ASSERT_TRUE(settings.existed);
    write_file(settings.path, settings.bytes + grade_form("0.3"));
    fs::create_directories(plugins);
    write_file(list.path, plugins + "\n");
    const program_result r = run_without_hive(folders, CORVID_PROGRAM, {"-v"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Engine " + std::string(CORVID_SHARED_LIBRARY) + " and configuration directory " + data +
                         " written at "),
              std::string::npos)
        << r.out;

    const std::string module = plugins + "/Q_Grade.so", out = folders.root / "frames";
    expect_hosted_as(host_modules(folders, out, {module}),
                     {as_qhost_hosts(folders, QHOST_PROGRAM, grade_form("0.3"), module, 1, out)});
}

}  // namespace
