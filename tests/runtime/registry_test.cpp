#include "runtime_test_support.h"

#include "platform/registry.h"
#include "runtime/config_dir.h"
#include "runtime/registry_values.h"
#include "runtime/settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test gets its own pair of hives; the program's configuration registry is put back after.
class Registry : public ::testing::Test {
protected:
    std::string dir;
    std::string saved_machine, saved_user;
    void SetUp() override
    {
        dir = test_root_dir() + "/registry-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir);
        saved_machine = std::getenv("QUORVANE_MACHINE_REGISTRY");
        saved_user = std::getenv("XDG_CONFIG_HOME");
        setenv("QUORVANE_MACHINE_REGISTRY", (dir + "/machine/registry.ini").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/user").c_str(), 1);
    }
    void TearDown() override
    {
        setenv("QUORVANE_MACHINE_REGISTRY", saved_machine.c_str(), 1);
        setenv("XDG_CONFIG_HOME", saved_user.c_str(), 1);
        forget_config_dir();
        lookup_config_dir();
    }
    std::string key() const
    {
        char k[REGISTRY_KEY_PATH_SIZE];
        return format_registry_key_path(nullptr, nullptr, k);
    }
};

TEST_F(Registry, ProductKeyPath)
{
    char k[REGISTRY_KEY_PATH_SIZE];
    EXPECT_STREQ(format_registry_key_path(nullptr, nullptr, k), "Software\\Brelmok\\Quorvane AE\\2.09");
    EXPECT_STREQ(format_registry_key_path("Other", "1.0", k), "Software\\Brelmok\\Other\\1.0");
}

TEST_F(Registry, HivePathsComeFromTheEnvironment)
{
    char path[512];
    ASSERT_EQ(registry_hive_path(REGISTRY_USER, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir + "/user/Brelmok/registry.ini");
    ASSERT_EQ(registry_hive_path(REGISTRY_MACHINE, path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dir + "/machine/registry.ini");
    unsetenv("XDG_CONFIG_HOME");
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", "/home/someone", 1);
    ASSERT_EQ(registry_hive_path(REGISTRY_USER, path, sizeof path), 0);
    EXPECT_STREQ(path, "/home/someone/.config/Brelmok/registry.ini");
    setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(Registry, ValuesRoundTripAndStayPrivate)
{
    EXPECT_EQ(registry_set_dword(REGISTRY_USER, key().c_str(), "update_time", 2461387), 0);
    EXPECT_EQ(registry_set_string(REGISTRY_USER, key().c_str(), "note", "line one\nback\\slash = ok"), 0);
    EXPECT_EQ(registry_set_dword(REGISTRY_USER, "Software\\Other", "update_time", 7), 0);
    EXPECT_EQ(registry_set_dword(REGISTRY_USER, key().c_str(), "update_time", 2461394), 0);

    uint32_t v = 0;
    EXPECT_EQ(registry_get_dword(REGISTRY_USER, key().c_str(), "update_time", &v), 0);
    EXPECT_EQ(v, 2461394u);
    EXPECT_EQ(registry_get_dword(REGISTRY_USER, "Software\\Other", "update_time", &v), 0);
    EXPECT_EQ(v, 7u);
    char text[64];
    EXPECT_EQ(registry_get_string(REGISTRY_USER, key().c_str(), "note", text, sizeof text), 0);
    EXPECT_STREQ(text, "line one\nback\\slash = ok");
    // The wrong type, a buffer too small and a missing value are errors, not garbage.
    EXPECT_EQ(registry_get_dword(REGISTRY_USER, key().c_str(), "note", &v), EINVAL);
    EXPECT_EQ(registry_get_string(REGISTRY_USER, key().c_str(), "note", text, 5), ERANGE);
    EXPECT_EQ(registry_get_string(REGISTRY_USER, key().c_str(), "absent", text, sizeof text), ENOENT);
    EXPECT_EQ(registry_delete_value(REGISTRY_USER, key().c_str(), "note"), 0);
    EXPECT_EQ(registry_get_string(REGISTRY_USER, key().c_str(), "note", text, sizeof text), ENOENT);

    struct stat st{};
    ASSERT_EQ(stat((dir + "/user/Brelmok/registry.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, BadNamesAreRefused)
{
    EXPECT_EQ(registry_set_dword(REGISTRY_USER, key().c_str(), "a=b", 1), EINVAL);
    EXPECT_EQ(registry_set_dword(REGISTRY_USER, key().c_str(), "", 1), EINVAL);
    EXPECT_EQ(registry_set_dword(REGISTRY_USER, "", "x", 1), EINVAL);
    EXPECT_EQ(registry_set_dword(REGISTRY_USER, "a\nb", "x", 1), EINVAL);
    // A text holding a control byte the hive has no escape for would not read back.
    for (const char *text : {"a\tb", "\x01", "x\x7f"})
        EXPECT_EQ(registry_set_string(REGISTRY_USER, key().c_str(), "x", text), EINVAL) << text;
    char read_back[8];
    EXPECT_EQ(registry_get_string(REGISTRY_USER, key().c_str(), "x", read_back, sizeof read_back), ENOENT);
}

TEST_F(Registry, ProductIntegers)
{
    message_recorder rec;
    EXPECT_EQ(get_any_registry_int("help_dlg_x"), 0);
    format_product_registry_key("help_dlg_x", -40);
    EXPECT_EQ(get_any_registry_int("help_dlg_x"), -40);
    EXPECT_EQ(get_any_registry_int(""), 0);
    EXPECT_TRUE(rec.saw(8, "get_any_registry_int: no key/valuename!"));
    // A refused write is not a success.
    EXPECT_NE(set_registry_int(key().c_str(), nullptr, 1), 0);
    EXPECT_TRUE(rec.saw(8, "set_registry_int: no product/version!"));
}

TEST_F(Registry, ConfigDirDefaultsAndIsReadOnce)
{
    forget_config_dir();
    EXPECT_STREQ(get_config_dir(), default_config_dir());

    forget_config_dir();
    ASSERT_EQ(registry_set_string(REGISTRY_MACHINE, key().c_str(), "ConfigDir", "/data/quorvane"), 0);
    EXPECT_STREQ(get_config_dir(), "/data/quorvane");
    ASSERT_EQ(registry_set_string(REGISTRY_MACHINE, key().c_str(), "ConfigDir", "/elsewhere"), 0);
    EXPECT_STREQ(get_config_dir(), "/data/quorvane");
    EXPECT_EQ(get_config_dir(), lookup_config_dir());
}

// A ConfigDir the lookup cannot hold is named in a warning with its length, and the default
// taken; the longest it holds is taken as it is.
TEST_F(Registry, OverlongConfigDirIsReportedAndPassedOver)
{
    const struct {
        size_t length;
        bool taken;
    } cases[] = {{CONFIG_DIR_SIZE - 2, true}, {CONFIG_DIR_SIZE - 1, false}, {CONFIG_DIR_SIZE + 10, false}};
    // A program of the build tree takes the build's directory in its place, as for any value
    // not used.
    for (const char *build : {"", "/build/data"})
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(c.length) + " characters, build directory " + build);
            use_build_config_dir(build);
            const std::string fallback = *build ? build : default_config_dir();
            const std::string long_dir = "/" + std::string(c.length - 1, 'd');
            ASSERT_EQ(registry_set_string(REGISTRY_MACHINE, key().c_str(), "ConfigDir", long_dir.c_str()), 0);
            message_recorder rec;
            if (c.taken) {
                EXPECT_EQ(get_config_dir(), long_dir);
                EXPECT_EQ(rec.size(), 0u) << rec.all();
                continue;
            }
            EXPECT_EQ(get_config_dir(), fallback);
            EXPECT_TRUE(rec.saw(MSG_WARNING, "The registry value ConfigDir of " + key() + " is " +
                                                 std::to_string(c.length) + " characters long"))
                << rec.all();
            EXPECT_TRUE(rec.contains("Using " + fallback + " instead")) << rec.all();
        }
    use_build_config_dir(nullptr);
}

// A value in neither form is said once per read, naming the hive file, the key and the line, and
// is never taken; a value of the other type is refused without a word, as before.
TEST_F(Registry, ValuesOfAnUnknownFormAreReportedAndNotUsed)
{
    const std::string hive = dir + "/machine/registry.ini";
    const struct {
        std::string stored;
        int as_text, as_dword;
    } cases[] = {
        {"sz:/data", 0, EINVAL},
        {"dword:7", EINVAL, 0},
        {"/data", EBADMSG, EBADMSG},
        {"", EBADMSG, EBADMSG},
        {"SZ:/data", EBADMSG, EBADMSG},
        {"dword:seven", EBADMSG, EBADMSG},
        {"dword:4294967296", EBADMSG, EBADMSG},
        {"/da\x1bta", EBADMSG, EBADMSG},
        {"C:\\da\xc2\x9bta\xff", EBADMSG, EBADMSG},
        // A control byte in a value, a NUL above all, makes it of neither form.
        {std::string("sz:\0", 4), EBADMSG, EBADMSG},
        {std::string("sz:/\0x", 6), EBADMSG, EBADMSG},
        {"sz:/da\tta", EBADMSG, EBADMSG},
        {"sz:/data\x7f", EBADMSG, EBADMSG},
        {std::string("dword:7\0", 8), EBADMSG, EBADMSG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        write_file(hive, "[" + key() + "]\nv=" + c.stored + "\n");
        message_recorder rec;
        char text[64];
        uint32_t number = 0;
        EXPECT_EQ(registry_get_string(REGISTRY_MACHINE, key().c_str(), "v", text, sizeof text), c.as_text);
        EXPECT_EQ(registry_get_dword(REGISTRY_MACHINE, key().c_str(), "v", &number), c.as_dword);
        const int unknown = (c.as_text == EBADMSG) + (c.as_dword == EBADMSG);
        ASSERT_EQ(rec.size(), (size_t)unknown) << rec.all();
        if (unknown == 0)
            continue;
        std::string shown;
        for (const unsigned char b : c.stored) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            shown += b == '\\' ? "\\\\" : b < 0x20 || b >= 0x7f ? std::string(hex) : std::string(1, (char)b);
        }
        EXPECT_EQ(rec.last(),
                  "The machine hive " + hive + " holds a value of an unknown form under [" + key() + "]: \"v=" + shown +
                      "\" (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL); it is not used.");
        EXPECT_TRUE(rec.saw(MSG_WARNING, "The machine hive")) << rec.all();
    }

    // A line whose name has blanks around it stands for no value and is said as such, unless a
    // line of the very name follows: that one counts, without a word.
    const struct {
        std::string line;
        std::string said;  // as the notice shows it
    } near_names[] = {
        {"v =sz:/data", "v =sz:/data"},
        {" v=dword:7", " v=dword:7"},
        {"\tv\t=sz:/data", "\\x09v\\x09=sz:/data"},
        {"v = sz:/data", "v = sz:/data"},
    };
    for (const auto &c : near_names) {
        SCOPED_TRACE(c.line);
        write_file(hive, "[" + key() + "]\n" + c.line + "\n");
        message_recorder rec;
        char text[64];
        uint32_t number = 0;
        EXPECT_EQ(registry_get_string(REGISTRY_MACHINE, key().c_str(), "v", text, sizeof text), EBADMSG);
        EXPECT_EQ(registry_get_dword(REGISTRY_MACHINE, key().c_str(), "v", &number), EBADMSG);
        ASSERT_EQ(rec.size(), 2u) << rec.all();
        EXPECT_EQ(rec.last(),
                  "The machine hive " + hive + " holds a value with blanks around its name under [" + key() + "]: \"" +
                      c.said +
                      "\" (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL, with no blanks around "
                      "NAME); it is not used.");
    }
    {
        message_recorder rec;
        char text[64] = "";
        write_file(hive, "[" + key() + "]\nv =sz:/near\nv=sz:/data\n");
        EXPECT_EQ(registry_get_string(REGISTRY_MACHINE, key().c_str(), "v", text, sizeof text), 0);
        EXPECT_STREQ(text, "/data");
        write_file(hive, "[" + key() + "]\nvv=sz:/x\nv x=sz:/y\n");
        EXPECT_EQ(registry_get_string(REGISTRY_MACHINE, key().c_str(), "v", text, sizeof text), ENOENT);
        EXPECT_EQ(rec.size(), 0u) << rec.all();
    }

    // A write replaces or deletes such a line: left beside the value written, it would lie in the
    // hive unused and unreported.
    write_file(hive, "[" + key() + "]\n a =sz:/one\nb =sz:/two\n");
    EXPECT_EQ(registry_set_string(REGISTRY_MACHINE, key().c_str(), "a", "/new"), 0);
    EXPECT_EQ(registry_delete_value(REGISTRY_MACHINE, key().c_str(), "b"), 0);
    EXPECT_EQ(read_file(hive), "[" + key() + "]\na=sz:/new\n");

    // An update takes a value of either kind as 0, says so, and replaces it.
    const struct {
        std::string line, what;
    } updated[] = {{"update_time=soon", "a value of an unknown form"},
                   {" update_time =dword:5", "a value with blanks around its name"}};
    for (const auto &[line, what] : updated) {
        SCOPED_TRACE(line);
        const std::string user_hive = dir + "/user/Brelmok/registry.ini";
        write_file(user_hive, "[" + key() + "]\n" + line + "\n");
        uint32_t seen = 1;
        message_recorder rec;
        EXPECT_EQ(registry_update_dword(REGISTRY_USER, key().c_str(), "update_time",
                                        [&seen](uint32_t current, uint32_t &next) {
                                            seen = current;
                                            next = 9;
                                            return true;
                                        }),
                  0);
        EXPECT_EQ(seen, 0u);
        EXPECT_EQ(rec.count_containing("The user hive " + user_hive + " holds " + what + " under [" + key() + "]: \"" +
                                       line + "\""),
                  1)
            << rec.all();
        EXPECT_EQ(read_file(user_hive), "[" + key() + "]\nupdate_time=dword:9\n");
    }

    // A ConfigDir of that kind: said once, after the directory is chosen, and the default taken.
    write_file(hive, "[" + key() + "]\nConfigDir=" + dir + "/named\n");
    forget_config_dir();
    message_recorder rec;
    EXPECT_STREQ(get_config_dir(), default_config_dir());
    EXPECT_EQ(rec.count_containing("\"ConfigDir=" + dir + "/named\""), 1) << rec.all();
    EXPECT_TRUE(rec.saw(MSG_WARNING, std::string("it is not used. Using ") + default_config_dir() + " instead."))
        << rec.all();
    get_config_dir();
    EXPECT_EQ(rec.size(), 1u) << rec.all();
}

// A ConfigDir that names no folder of its own (empty, blank, the root however written or
// resolved) or holds a control byte (raw or escaped), or whose line has blanks around its name,
// is said once, naming the hive, the key and the line, and the
// default taken, or the build's directory where there is one: no settings are read from, and no
// logs written to, the filesystem's root. Other texts are taken as they are.
TEST_F(Registry, ConfigDirsThatNameNoFolderOfTheirOwnAreReportedAndNotUsed)
{
    const std::string hive = dir + "/machine/registry.ini";
    const std::string no_folder = "a ConfigDir that names no folder", root = "a ConfigDir that names the root folder",
                      blanks = "a value with blanks around its name", control = "a ConfigDir holding a control byte";
    const std::string blanks_why =
        " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL, with no blanks around NAME)";
    const std::string unknown = "a value of an unknown form",
                      unknown_why = " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL)";
    namespace fs = std::filesystem;
    fs::create_directories(dir + "/folder");
    fs::create_symlink("/", dir + "/to-root");
    fs::create_symlink(dir + "/to-root", dir + "/to-to-root");
    fs::create_symlink(dir + "/folder", dir + "/to-folder");
    std::string up_to_root;
    for (const auto &part : fs::current_path())
        if (part != "/")
            up_to_root += "../";
    const struct {
        std::string lines;
        std::string what;  // "" when the text is taken
        std::string why = "";
        std::string said = "";  // the line the notice shows, when not the only line
    } cases[] = {
        {"ConfigDir=sz:", no_folder},
        {"ConfigDir=sz:   ", no_folder},
        {"ConfigDir=sz: \t", unknown, unknown_why, "ConfigDir=sz: \\x09"},
        {"ConfigDir=sz:\\ ", no_folder, "", "ConfigDir=sz:\\\\ "},
        {"ConfigDir=sz:/", root},
        {"ConfigDir=sz://", root},
        {"ConfigDir=sz:/.", root},
        {"ConfigDir=sz:/data/../", root},
        {"ConfigDir=sz:/../..//.", root},
        {"ConfigDir=sz:\\/", root, "", "ConfigDir=sz:\\\\/"},
        // The root as the file system resolves it: through a link, the process's own root, ".."
        // past a link or up from the working folder.
        {"ConfigDir=sz:" + dir + "/to-root", root},
        {"ConfigDir=sz:" + dir + "/to-root/..", root},
        {"ConfigDir=sz:" + dir + "/to-to-root/.", root},
        {"ConfigDir=sz:/proc/self/root", root},
        {"ConfigDir=sz:/proc/self/cwd/" + up_to_root, root},
        {"ConfigDir=sz:" + up_to_root, root},
        // A NUL would end the text at the root ("" or "/"); no control byte is taken.
        {std::string("ConfigDir=sz:\0", 14), unknown, unknown_why, "ConfigDir=sz:\\x00"},
        {std::string("ConfigDir=sz:/\0x", 16), unknown, unknown_why, "ConfigDir=sz:/\\x00x"},
        {"ConfigDir=sz:/data\x01", unknown, unknown_why, "ConfigDir=sz:/data\\x01"},
        {"ConfigDir=sz:\x7f", unknown, unknown_why, "ConfigDir=sz:\\x7f"},
        {"ConfigDir =sz:/data", blanks, blanks_why},
        {" ConfigDir=sz:/data", blanks, blanks_why},
        {"ConfigDir =sz:", blanks, blanks_why},
        {"ConfigDir= sz:/data", "a value of an unknown form",
         " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL)"},
        // The first line of the very name counts, whatever lines with blanks come before it.
        {"ConfigDir =sz:/near\nConfigDir=sz:", no_folder, "", "ConfigDir=sz:"},
        {"ConfigDir =sz:/near\nConfigDir=sz:/data", ""},
        {"ConfigDir=sz:/data/..x", ""},
        {"ConfigDir=sz://data", ""},
        {"ConfigDir=sz:data", ""},
        {"ConfigDir=sz:.", ""},
        {"ConfigDir=sz:" + dir + "/to-folder", ""},
        {"ConfigDir=sz:" + dir + "/missing/..", ""},
        // A line feed or carriage return written as its escape would reach every path and
        // message naming the folder.
        {"ConfigDir=sz:/\\n", control, "", "ConfigDir=sz:/\\\\n"},
        {"ConfigDir=sz:" + dir + "/folder\\r", control, "", "ConfigDir=sz:" + dir + "/folder\\\\r"},
        {"ConfigDir=sz:\\n" + dir + "/folder", control, "", "ConfigDir=sz:\\\\n" + dir + "/folder"},
        // A missing folder or a file is taken as written: the engine then says its settings
        // cannot be opened.
        {"ConfigDir=sz:" + dir + "/missing", ""},
        {"ConfigDir=sz:" + dir + "/machine/registry.ini", ""},
    };
    for (const char *build : {"", "/build/data"}) {
        use_build_config_dir(build);
        const std::string fallback = *build ? build : default_config_dir();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.lines + " with build directory " + build);
            write_file(hive, "[" + key() + "]\n" + c.lines + "\n");
            forget_config_dir();
            message_recorder rec;
            const std::string chosen = get_config_dir();
            if (c.what.empty()) {
                EXPECT_EQ(chosen, c.lines.substr(c.lines.rfind("sz:") + 3));
                EXPECT_EQ(rec.size(), 0u) << rec.all();
                continue;
            }
            EXPECT_EQ(chosen, fallback);
            ASSERT_EQ(rec.size(), 1u) << rec.all();
            EXPECT_EQ(rec.last(),
                      "The machine hive " + hive + " holds " + c.what + " under [" + key() + "]: \"" +
                          (c.said.empty() ? c.lines : c.said) + "\"" + c.why + "; it is not used. Using " + fallback +
                          " instead.");
            EXPECT_TRUE(rec.saw(MSG_WARNING, "it is not used.")) << rec.all();
        }
    }
    use_build_config_dir(nullptr);
}

// A machine hive that is no regular file of at most 4 MiB is never read (a FIFO would block the
// lookup): the engine says which hive and why, once, and takes the default or the build's
// directory. The same words answer a host that asks before the lookup, which they leave alone.
TEST_F(Registry, AMachineHiveThatCannotBeReadIsSaidWithItsReasonAndNotUsed)
{
    namespace fs = std::filesystem;
    const std::string hive = dir + "/machine/registry.ini";
    enum kind { MISSING, FOLDER, FIFO, DEVICE, OVERSIZED, READABLE };
    const struct {
        kind as;
        std::string why;  // "" when the hive can be read or is missing
    } cases[] = {
        {MISSING, ""},
        {FOLDER, "it is a folder"},
        {FIFO, "it is a FIFO, not a regular file"},
        {DEVICE, "it is a character device, not a regular file"},
        {OVERSIZED, "it is larger than the 4194304 bytes a hive may hold"},
        {READABLE, ""},
    };
    alarm(60);  // a blocked open fails the run instead of hanging it
    for (const char *build : {"", "/build/data"}) {
        use_build_config_dir(build);
        const std::string fallback = *build ? build : default_config_dir();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.why + " with build directory " + build);
            fs::remove_all(dir + "/machine");
            fs::create_directories(dir + "/machine");
            if (c.as == FOLDER)
                fs::create_directories(hive);
            else if (c.as == FIFO)
                ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
            else if (c.as == DEVICE)
                fs::create_symlink("/dev/zero", hive);
            else if (c.as == OVERSIZED || c.as == READABLE) {
                // A ConfigDir the lookup would take, were the hive read.
                write_file(hive, "[" + key() + "]\nConfigDir=sz:" + dir + "\n");
                if (c.as == OVERSIZED)
                    fs::resize_file(hive, (4u << 20) + 1);
            }
            forget_config_dir();
            message_recorder rec;
            char failure[4096];
            const std::string said = c.why.empty() ? "" : "The machine hive " + hive + " cannot be read: " + c.why;
            EXPECT_EQ(get_machine_hive_failure(failure, sizeof failure), said.size());
            EXPECT_EQ(failure, said);
            EXPECT_EQ(get_machine_hive_failure(failure, 8), said.size());
            EXPECT_EQ(failure, said.substr(0, 7));
            EXPECT_EQ(rec.size(), 0u) << rec.all();
            EXPECT_EQ(get_config_dir(), c.as == READABLE ? dir : fallback);
            if (said.empty()) {
                EXPECT_EQ(rec.size(), 0u) << rec.all();
                continue;
            }
            ASSERT_EQ(rec.size(), 1u) << rec.all();
            EXPECT_EQ(rec.last(), said + "; it is not used. Using " + fallback + " instead.");
            EXPECT_TRUE(rec.saw(MSG_WARNING, said)) << rec.all();
        }
    }
    alarm(0);
    use_build_config_dir(nullptr);
}

// Without a registry's directory a program of the build tree takes the build's copy; the
// registry's still wins.
TEST_F(Registry, TheBuildsDirectoryStandsInForTheDefault)
{
    use_build_config_dir("/build/data");
    EXPECT_STREQ(get_config_dir(), "/build/data");
    ASSERT_EQ(registry_set_string(REGISTRY_MACHINE, key().c_str(), "ConfigDir", "/named"), 0);
    forget_config_dir();
    EXPECT_STREQ(get_config_dir(), "/named");
    ASSERT_EQ(registry_delete_value(REGISTRY_MACHINE, key().c_str(), "ConfigDir"), 0);
    use_build_config_dir(nullptr);
    EXPECT_STREQ(get_config_dir(), default_config_dir());
}

// A build's directory the lookup's buffer cannot hold is not cut short (that would name another
// folder) nor replaced by the configured one (another install's): there is no directory. The
// engine says why, a host learns it through get_machine_hive_failure, and no file is named in it:
// no settings are read and nothing reaches the root. A registry's directory is taken all the same.
TEST_F(Registry, ABuildDirectoryPastTheBufferLeavesNoDirectory)
{
    char why[2 * CONFIG_DIR_SIZE];
    const std::string fits = "/" + std::string(CONFIG_DIR_SIZE - 2, 'b');
    use_build_config_dir(fits.c_str());
    EXPECT_EQ(get_machine_hive_failure(why, sizeof why), 0u);
    EXPECT_EQ(get_config_dir(), fits);

    const std::string too_long = fits + "b";
    use_build_config_dir(too_long.c_str());
    message_recorder rec;
    const size_t length = get_machine_hive_failure(why, sizeof why);
    EXPECT_EQ(rec.size(), 0u) << rec.all();
    EXPECT_STREQ(get_config_dir(), "");
    ASSERT_EQ(rec.size(), 1u) << rec.all();
    EXPECT_TRUE(rec.saw(MSG_ERROR, "The build's configuration directory has a path longer than the 1023 bytes a "
                                   "configuration directory may take: no configuration directory is used"))
        << rec.all();
    EXPECT_EQ(std::string(why), rec.last());
    EXPECT_EQ(length, rec.last().size());
    EXPECT_EQ(config_dir_file("q_config.text"), "");
    reset_config_settings();
    EXPECT_EQ(read_config_file(), 0);
    EXPECT_STREQ(get_config_file_path(), "");
    EXPECT_EQ(rec.size(), 1u) << rec.all();
    EXPECT_EQ(engine_files_at_root(), "");

    ASSERT_EQ(registry_set_string(REGISTRY_MACHINE, key().c_str(), "ConfigDir", "/named"), 0);
    forget_config_dir();
    EXPECT_EQ(get_machine_hive_failure(why, sizeof why), 0u);
    EXPECT_STREQ(get_config_dir(), "/named");
    EXPECT_EQ(config_dir_file("q_config.text"), "/named/q_config.text");
    use_build_config_dir(nullptr);
    reset_config_settings();
}

// The default of an install is the share/QuorvaneAE beside the folder of the engine or program,
// found through symbolic links; without it, the configured one. A linked lib/ or bin/ keeps the
// install it stands in: its share/QuorvaneAE, not the one beside the folder it leads to.
TEST_F(Registry, TheDefaultDirectoryIsTheOneInstalledBesideTheModule)
{
    namespace fs = std::filesystem;
    const std::string prefix = dir + "/prefix";
    fs::create_directories(prefix + "/lib");
    fs::create_directories(prefix + "/bin");
    write_file(prefix + "/lib/libcorvid.so", "");
    write_file(prefix + "/bin/kestrel", "");
    fs::create_directories(dir + "/links");
    fs::create_symlink(prefix + "/lib/libcorvid.so", dir + "/links/libcorvid.so");
    char found[CONFIG_DIR_SIZE];
    // No share/QuorvaneAE yet.
    EXPECT_EQ(config_dir_beside((prefix + "/lib/libcorvid.so").c_str(), found, sizeof found), ENOENT);
    EXPECT_STREQ(found, "");
    fs::create_directories(prefix + "/share/QuorvaneAE");
    const std::string real = fs::canonical(prefix + "/share/QuorvaneAE").string();
    for (const std::string &module : {prefix + "/lib/libcorvid.so", prefix + "/bin/kestrel",
                                      dir + "/links/libcorvid.so", prefix + "/lib/../lib/libcorvid.so"}) {
        ASSERT_EQ(config_dir_beside(module.c_str(), found, sizeof found), 0) << module;
        EXPECT_EQ(std::string(found), prefix + "/share/QuorvaneAE") << module;
    }
    // lib/ and bin/ of another install linked to this one's folders, each install with its own
    // share/QuorvaneAE; named through "..", the prefix is still the one holding the links.
    const std::string other = dir + "/other";
    fs::create_directories(other + "/share/QuorvaneAE");
    fs::create_symlink(prefix + "/lib", other + "/lib");
    fs::create_symlink(prefix + "/bin", other + "/bin");
    for (const std::string &module :
         {other + "/lib/libcorvid.so", other + "/bin/kestrel", other + "/bin/../lib/libcorvid.so"}) {
        ASSERT_EQ(config_dir_beside(module.c_str(), found, sizeof found), 0) << module;
        EXPECT_EQ(std::string(found), other + "/share/QuorvaneAE") << module;
    }
    // Without a share/QuorvaneAE of its own, the one beside the folder the link leads to.
    fs::remove_all(other + "/share");
    ASSERT_EQ(config_dir_beside((other + "/lib/libcorvid.so").c_str(), found, sizeof found), 0);
    EXPECT_EQ(std::string(found), real);
    EXPECT_EQ(config_dir_beside((prefix + "/lib/libcorvid.so").c_str(), found, 8), ERANGE);
    EXPECT_EQ(config_dir_beside((prefix + "/lib/missing.so").c_str(), found, sizeof found), ENOENT);
    EXPECT_EQ(config_dir_beside(nullptr, found, sizeof found), ENOENT);
    // The share/QuorvaneAE must be a folder.
    fs::remove(prefix + "/share/QuorvaneAE");
    write_file(prefix + "/share/QuorvaneAE", "");
    EXPECT_EQ(config_dir_beside((prefix + "/lib/libcorvid.so").c_str(), found, sizeof found), ENOENT);

    // This test program holds no install beside it: the configured directory.
    EXPECT_STREQ(default_config_dir(), CORVID_DEFAULT_CONFIG_DIR);
}

// A hive that is not a file reads as an error at once: a FIFO would block the open, and the
// engine reads the machine hive when it starts. A write leaves it in place.
TEST_F(Registry, HivesThatAreNotFilesAreRefusedWithoutBlocking)
{
    std::filesystem::create_directories(dir + "/machine");
    std::filesystem::create_directories(dir + "/user/Brelmok");
    ASSERT_EQ(mkfifo((dir + "/machine/registry.ini").c_str(), 0600), 0);
    std::filesystem::create_directory_symlink("/dev", dir + "/user/Brelmok/registry.ini");
    alarm(60);   // a blocked open fails the run instead of hanging it
    char text[64];
    EXPECT_NE(registry_get_string(REGISTRY_MACHINE, key().c_str(), "ConfigDir", text, sizeof text), 0);
    EXPECT_NE(registry_key_exists(REGISTRY_MACHINE, key().c_str()), 0);
    EXPECT_NE(registry_set_dword(REGISTRY_MACHINE, key().c_str(), "x", 1), 0);
    uint32_t v = 0;
    EXPECT_NE(registry_get_dword(REGISTRY_USER, key().c_str(), "x", &v), 0);
    alarm(0);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/machine/registry.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A writer killed between making its temporary file and renaming it leaves the file behind; the
// next write removes such files of its own hive, and nothing else.
TEST_F(Registry, AWriteRemovesTheTemporaryFilesOfKilledWriters)
{
    ASSERT_EQ(registry_set_dword(REGISTRY_USER, key().c_str(), "a", 1), 0);
    const std::string folder = dir + "/user/Brelmok/";
    const char *const stale[] = {"registry.ini.tmpAb3xZ9", "registry.ini.tmp000000"};
    const char *const kept[] = {"registry.ini.tmpAb3xZ", "registry.ini.tmpAb3xZ99", "registry.ini.tmp-b3xZ9",
                                "other.ini.tmpAb3xZ9", "registry.ini.lock", "registry.ini.bak"};
    for (const char *name : stale)
        write_file(folder + name, "[half written");
    for (const char *name : kept)
        write_file(folder + name, "mine");
    ASSERT_EQ(registry_set_dword(REGISTRY_USER, key().c_str(), "b", 2), 0);
    for (const char *name : stale)
        EXPECT_FALSE(std::filesystem::exists(folder + name)) << name;
    for (const char *name : kept)
        EXPECT_TRUE(std::filesystem::exists(folder + name)) << name;
    uint32_t v = 0;
    EXPECT_EQ(registry_get_dword(REGISTRY_USER, key().c_str(), "a", &v), 0);
    EXPECT_EQ(v, 1u);
}

TEST(JulianDay, KnownDates)
{
    EXPECT_EQ(julian_day_number(2000, 1, 1), 2451545);
    EXPECT_EQ(julian_day_number(2009, 9, 10), 2455085);
    EXPECT_EQ(julian_day_number(1970, 1, 1), 2440588);
    EXPECT_GT(julian_day_today(), 2460000);
}

TEST(FileAccess, GrantingReportsSuccessWithoutWideningPermissions)
{
    std::string path = test_root_dir() + "/private.txt";
    write_file(path, "x");
    chmod(path.c_str(), 0600);
    EXPECT_EQ(grant_world_access(path.c_str()), 1);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
