// Paths as the user named them: the working folder a shell keeps in $PWD, the path a program was
// started by, and the working folder a started child is given.
#include "runtime_test_support.h"

#include "platform/program_path.h"
#include "platform/spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// An install whose bin/ is a link to a folder elsewhere, entered through the link; the working
// folder and $PWD are put back afterwards.
class LinkedFolder : public ::testing::Test {
protected:
    std::string root, real, linked, saved_pwd;
    bool had_pwd = false;
    fs::path saved_cwd;

    void SetUp() override
    {
        root = test_root_dir() + "/paths-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        real = root + "/elsewhere";
        linked = root + "/install/bin";
        fs::create_directories(real);
        fs::create_directories(root + "/install");
        fs::create_directory_symlink(real, linked);
        saved_cwd = fs::current_path();
        const char *pwd = std::getenv("PWD");
        had_pwd = pwd != nullptr;
        saved_pwd = pwd ? pwd : "";
        ASSERT_EQ(chdir(linked.c_str()), 0);
    }
    void TearDown() override
    {
        fs::current_path(saved_cwd);
        if (had_pwd)
            setenv("PWD", saved_pwd.c_str(), 1);
        else
            unsetenv("PWD");
    }
    static void set_pwd(const std::optional<std::string> &pwd)
    {
        if (pwd)
            setenv("PWD", pwd->c_str(), 1);
        else
            unsetenv("PWD");
    }
};

// $PWD counts only as a shell leaves it: absolute, without "." or ".." parts, and naming the
// folder the process is in; anything else gives the physical folder.
TEST_F(LinkedFolder, TheWorkingFolderIsPwdOnlyWhenItNamesThisFolder)
{
    const std::string physical = fs::canonical(real).string();
    fs::create_directories(root + "/other");
    const struct {
        std::optional<std::string> pwd;
        std::string expected;
    } cases[] = {
        {linked, linked},
        {linked + "/", linked},
        {root + "//install/bin", linked},
        {real, real},
        {root + "/install/./bin", physical},
        {root + "/install/bin/../bin", physical},
        {"install/bin", physical},
        {root + "/other", physical},
        {root + "/missing", physical},
        {"", physical},
        {std::nullopt, physical},
    };
    for (const auto &c : cases) {
        set_pwd(c.pwd);
        EXPECT_EQ(working_folder().string(), c.expected) << c.pwd.value_or("(unset)");
    }

    // ".." after the linked folder goes back to the folder holding the link.
    set_pwd(linked);
    EXPECT_EQ(lexically_absolute("../lib/libcorvid.so").string(), root + "/install/lib/libcorvid.so");
    EXPECT_EQ(lexically_absolute("./qhost").string(), linked + "/qhost");
    EXPECT_EQ(lexically_absolute("/a/./b/../c").string(), "/a/c");
    set_pwd(root + "/other");
    EXPECT_EQ(lexically_absolute("../lib").string(), fs::path(physical).parent_path().string() + "/lib");
}

// The program is found by the path it was started by, as a shell resolves it from a working
// folder that links to the program's folder: its folder stays the link. A link to the program
// placed elsewhere leads to the program; a path to another program is not this one's.
TEST_F(LinkedFolder, TheProgramIsFoundByThePathItWasStartedBy)
{
    const fs::path self = fs::canonical("/proc/self/exe");
    const std::string name = self.filename().string();
    const std::string bin = root + "/install/program-bin";
    fs::create_directory_symlink(self.parent_path(), bin);
    fs::create_symlink(self, real + "/linked-program");
    fs::create_symlink("/bin/sh", real + "/not-me");
    ASSERT_EQ(chdir(bin.c_str()), 0);
    set_pwd(bin);
    const char *path = std::getenv("PATH");
    const std::string saved_path = path ? path : "";
    const struct {
        std::string argv0;
        std::string path;
        std::string expected;
    } cases[] = {
        {"./" + name, saved_path, bin + "/" + name},
        {"../program-bin/" + name, saved_path, bin + "/" + name},
        {name, "/nowhere::" + saved_path, bin + "/" + name},  // an empty entry is the working folder
        {name, "/nowhere:.", bin + "/" + name},
        {name, "/nowhere:" + bin, bin + "/" + name},
        {name, "/nowhere", ""},
        {linked + "/linked-program", saved_path, self.string()},
        {linked + "/not-me", saved_path, ""},
        {"./missing", saved_path, ""},
        {"", saved_path, ""},
    };
    for (const auto &c : cases) {
        setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(invoked_program_path(c.argv0.c_str()).string(), c.expected) << c.argv0 << " with PATH=" << c.path;
    }
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_TRUE(invoked_program_path(nullptr).empty());
}

// A child started in a folder of its own gets a $PWD naming it as this process names it (a
// relative folder taken from the linked working folder), so that it too finds paths through
// the link; without a folder it keeps this process's.
TEST_F(LinkedFolder, AChildStartedInAFolderGetsAPwdNamingIt)
{
    set_pwd(linked);
    fs::create_directories(real + "/sub");
    const struct {
        const char *working_dir;
        std::string expected_pwd;
    } cases[] = {
        {"sub", linked + "/sub"},
        {"../bin/sub", linked + "/sub"},
        {nullptr, linked},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string out = root + "/child-" + std::to_string(n++);
        // Written beside the result and renamed, so that a half-written file is never read.
        const std::string script = "printf '%s\\n' \"$PWD\" > '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'";
        const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
        ASSERT_EQ(spawn_detached("/bin/sh", argv, c.working_dir, 0), 0);
        for (int i = 0; i < 500 && !file_exists(out); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(read_file(out), c.expected_pwd + "\n") << (c.working_dir ? c.working_dir : "(none)");
    }
}

}  // namespace
