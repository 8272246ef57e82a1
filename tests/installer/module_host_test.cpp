// Custom plug-ins of installs made by `cmake --install` under prefixes other than the one the
// build was configured with, hosted as a host hosts them (module_hosting.h): each is set up from
// the engine and the q_config.text of the install whose corvid made it, wherever the module lies,
// after that install was moved and its corvid run again, and beside another install's engine in
// the same host. Without its engine or its settings a module fails, naming the file it needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "hostapi/effect_api.h"
#include "module_hosting.h"

using namespace installer_test;
namespace fs = std::filesystem;

namespace {

// cmake --install of the build under test into `prefix`; staged in `destdir` first, when given,
// and copied from there to the prefix, as a package does.
void install_into(const hosting_folders &folders, const std::string &prefix, const std::string &destdir = "")
{
    const program_result r = run_program(CMAKE_PROGRAM, {"--install", CORVID_BINARY_DIR, "--prefix", prefix},
                                         folders.no_hive, folders.user,
                                         {{"DESTDIR", destdir}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (!destdir.empty())
        fs::copy(destdir + prefix, prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::string plugin_folder(const std::string &prefix) { return prefix + "/lib/QuorvaneAE/Plug-ins"; }
std::string settings_of(const std::string &prefix) { return prefix + "/share/QuorvaneAE/q_config.text"; }

// The install's corvid, with no machine hive; it must install.
void run_corvid_of(const hosting_folders &folders, const std::string &prefix)
{
    const program_result r = run_without_hive(folders, prefix + "/bin/corvid", {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Installed custom plugin Q_Grade\n") << r.err;
}

// Q_Grade with the given default added to the install's settings and installed by its corvid into
// a folder of its own, which its install_dirs.txt lists; the module's path.
std::string install_grade(const hosting_folders &folders, const std::string &prefix, const std::string &lift)
{
    const std::string listed = prefix + "-plugins";
    fs::create_directories(listed);
    write_file(prefix + "/share/QuorvaneAE/install_dirs.txt", listed + "\n");
    write_file(settings_of(prefix), read_file(settings_of(prefix)) + grade_form(lift));
    run_corvid_of(folders, prefix);
    return listed + "/Q_Grade.so";
}

// An install's modules in its own plug-in folder and in a listed folder are set up from it, and
// so is its template, through a link elsewhere to it. Moved, the modules fail naming the engine
// they were installed with (its path's middle left out where the host's message would not hold
// it, the reason kept), also where something else than an engine stands there now, until the
// moved install's corvid installs them again, from its own engine and settings (edited in
// between, as a user does, with no new install needed for an edit). With its settings folder
// gone the module fails naming the file.
TEST(ModuleHost, AnInstallsModulesAreSetUpFromThatInstallWhereverTheyLie)
{
    hosting_folders folders;
    // Long enough that the host's message cannot hold the engine's path whole.
    const std::string prefix = folders.root / ("given-at-install-" + std::string(230, 'p'));
    const std::string listed = folders.root / "listed";
    install_into(folders, prefix);
    write_file(settings_of(prefix), read_file(settings_of(prefix)) + grade_form("0.5"));
    fs::create_directories(plugin_folder(prefix));
    run_corvid_of(folders, prefix);
    fs::create_directories(listed);
    write_file(prefix + "/share/QuorvaneAE/install_dirs.txt", listed + "\n");
    run_corvid_of(folders, prefix);

    const std::string own = plugin_folder(prefix) + "/Q_Grade.so", in_list = listed + "/Q_Grade.so";
    const std::string out = folders.root / "frames";
    expect_hosted_as(host_modules(folders, out, {own, in_list}),
                     {as_qhost_hosts(folders, prefix + "/bin/qhost", grade_form("0.5"), own, 1, out),
                      as_qhost_hosts(folders, prefix + "/bin/qhost", grade_form("0.5"), in_list, 2, out)});
    // The template names no engine: it takes the install it lies in, and its first custom effect
    // (in a host of its own: an engine reads custom effects by name or by position, never both).
    const std::string tmpl = folders.root / "linked/T.so";
    fs::create_directories(folders.root / "linked");
    fs::create_symlink(prefix + "/share/QuorvaneAE/CustomAE.tmpl", tmpl);
    expect_hosted_as(host_modules(folders, out, {tmpl}),
                     {as_qhost_hosts(folders, prefix + "/bin/qhost", grade_form("0.5"), tmpl, 1, out)});

    // Moved: the modules name the engine where it was.
    const std::string moved = folders.root / "moved", engine = prefix + "/lib/libcorvid.so";
    fs::rename(prefix, moved);
    const std::string moved_own = plugin_folder(moved) + "/Q_Grade.so";
    const std::string lead = "The custom plug-in Q_Grade cannot be set up: ";
    const struct {
        const char *there;
        std::string reason;
    } gone[] = {{"nothing", "it cannot load its engine :: No such file or directory"},
                {"a FIFO", "its engine : is not a regular file"},
                {"a folder", "its engine : is not a regular file"}};
    for (const auto &g : gone) {
        fs::remove_all(prefix);
        if (std::string(g.there) != "nothing") {
            fs::create_directories(prefix + "/lib");
            if (std::string(g.there) == "a FIFO")
                ASSERT_EQ(mkfifo(engine.c_str(), 0644), 0);
            else
                fs::create_directories(engine);
        }
        const size_t colon = g.reason.find(':');
        const std::string before = g.reason.substr(0, colon), after = g.reason.substr(colon + 1);
        for (const std::string &module : {moved_own, in_list}) {
            SCOPED_TRACE(module + " with " + g.there + " at the engine's path");
            const program_result r = host_modules(folders, out, {module});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_NE(r.err.find("[Quorvane Plug-ins Error] Error: " + lead + before + engine + after +
                                 ". Install it again with the corvid of the build or install whose settings it "
                                 "should use.\n"),
                      std::string::npos)
                << r.err;
            const std::string told = "failed: global set-up (error 512): ";
            const size_t at = r.out.find(told);
            ASSERT_NE(at, std::string::npos) << r.out;
            const std::string message = r.out.substr(at + told.size(), r.out.find('\n', at) - at - told.size());
            EXPECT_EQ(message.size(), size_t(RETURN_MSG_SIZE - 1)) << message;
            EXPECT_EQ(message.rfind(lead + before + engine.substr(0, 20), 0), 0u) << message;
            EXPECT_NE(message.find("..."), std::string::npos) << message;
            EXPECT_EQ(message.substr(message.size() - 17 - after.size()), "/lib/libcorvid.so" + after) << message;
        }
    }
    fs::remove_all(prefix);

    // Its corvid installs no plug-in that names an engine which is not there.
    fs::rename(moved + "/lib/libcorvid.so", moved + "/lib/engine-aside");
    program_result refused = run_without_hive(folders, moved + "/bin/corvid", {});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "ERROR: the engine " + moved + "/lib/libcorvid.so that Q_Grade would load can't be used: No "
                           "such file or directory; Q_Grade not installed.\n");
    fs::rename(moved + "/lib/engine-aside", moved + "/lib/libcorvid.so");

    // Installed again by the moved install's corvid, into its listed folder and its own.
    std::string settings = read_file(settings_of(moved));
    settings.replace(settings.find("lift = 0.5"), 10, "lift = 0.75");
    write_file(settings_of(moved), settings);
    run_corvid_of(folders, moved);
    fs::remove(moved + "/share/QuorvaneAE/install_dirs.txt");
    run_corvid_of(folders, moved);
    expect_hosted_as(host_modules(folders, out, {moved_own, in_list}),
                     {as_qhost_hosts(folders, moved + "/bin/qhost", grade_form("0.75"), moved_own, 1, out),
                      as_qhost_hosts(folders, moved + "/bin/qhost", grade_form("0.75"), in_list, 2, out)});

    // Its configuration folder gone, the module is not set up from any other.
    fs::rename(moved + "/share/QuorvaneAE", folders.root / "settings-aside");
    const program_result r = host_modules(folders, out, {in_list});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("failed: parameter set-up"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Failed opening config file: " + settings_of(moved) + ": No such file or directory"),
              std::string::npos)
        << r.err;
}

// Two installs that share one engine file (the second's lib/ links to the first's): the engine
// reads its settings from one directory, so the second install's module, hosted after the first's,
// fails saying so rather than take the first install's definition.
TEST(ModuleHost, AnEngineFileSharedByTwoInstallsServesTheFirstOnly)
{
    hosting_folders folders;
    const std::string first = folders.root / "first", second = folders.root / "second";
    install_into(folders, first);
    install_into(folders, second);
    fs::remove_all(second + "/lib");
    fs::create_symlink(first + "/lib", second + "/lib");
    const std::vector<std::string> modules = {install_grade(folders, first, "0.5"),
                                              install_grade(folders, second, "0.9")};
    const std::string out = folders.root / "frames";
    const hosted_module first_hosted =
        as_qhost_hosts(folders, first + "/bin/qhost", grade_form("0.5"), modules[0], 1, out);
    const program_result r = host_modules(folders, out, modules);
    EXPECT_EQ(r.exit_code, 1);
    const std::string why = "The custom plug-in Q_Grade cannot be set up: its engine " + second +
                            "/lib/libcorvid.so, loaded in this host already, reads another configuration directory "
                            "(one engine file serves one directory)";
    EXPECT_EQ(r.out, first_hosted.shown + "module 2: " + modules[1] + "\nfailed: global set-up (error 512): " + why +
                         "\n");
    EXPECT_NE(r.err.find(why + ": " + first + "/share/QuorvaneAE, not " + second + "/share/QuorvaneAE. Install it "
                         "again"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(read_file(out + "/1.png") == first_hosted.picture);
}

// Two installs define a custom effect of one name differently; a host loads the build's engine,
// then the module of each install, from listed folders. One install was staged with DESTDIR and
// copied to its prefix. Each module is set up from its own install.
TEST(ModuleHost, ModulesOfTwoInstallsInOneHostEachTakeTheirOwn)
{
    hosting_folders folders;
    const std::string first = folders.root / "first", second = folders.root / "second";
    install_into(folders, first);
    install_into(folders, second, folders.root / "stage");
    std::vector<hosted_module> expected;
    std::vector<std::string> modules;
    const std::string out = folders.root / "frames";
    int number = 1;
    for (const auto &[prefix, lift] : {std::pair{first, "0.5"}, std::pair{second, "0.9"}}) {
        modules.push_back(install_grade(folders, prefix, lift));
        expected.push_back(as_qhost_hosts(folders, prefix + "/bin/qhost", grade_form(lift), modules.back(), number++,
                                          out));
    }
    ASSERT_NE(expected[0].picture, expected[1].picture) << "the two forms render alike: the test would show nothing";
    expect_hosted_as(host_modules(folders, out, modules, CORVID_SHARED_LIBRARY), expected);
}

}  // namespace
