// The "Custom effects" way of installing from the build tree, followed with the build's own
// programs: the form added to the build's q_config.text, a folder listed in its install_dirs.txt,
// the build's corvid run. The module, hosted as a host hosts it (module_hosting.h), is set up
// from the build's engine and settings, and the build's programs keep to that directory when its
// settings are missing. These files of the build are put back as they were; the test runs alone,
// as other tests read them.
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

    // Without the build's settings its programs say so; they never take the directory fixed at
    // configure time, another install's.
    fs::remove(settings.path);
    const program_result installed = run_without_hive(folders, CORVID_PROGRAM, {});
    EXPECT_EQ(installed.exit_code, 1);
    EXPECT_NE(installed.err.find("ERROR: can't read the custom effects of " + settings.path), std::string::npos)
        << installed.err;
    write_file(folders.root / "copy.def", "(define Q_Copy (Source) (rgba_ok) dest = Source)\n");
    const program_result rendered = run_without_hive(
        folders, QHOST_PROGRAM, {"render", folders.root / "copy.def", "--out", folders.root / "copy.png"});
    EXPECT_EQ(rendered.exit_code, 0) << rendered.err;
    EXPECT_NE(rendered.err.find("Failed opening config file: " + settings.path + ": No such file or directory"),
              std::string::npos)
        << rendered.err;
}

}  // namespace
