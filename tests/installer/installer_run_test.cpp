// The corvid program run as a whole, each scenario in its own process with its own
// configuration directory named through the machine registry file.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "test_support.h"

using namespace installer_test;

namespace {

const char *const three_customs =
    "// custom effects of this test\n"
    "(def_effect My_Blur (Source Matte)\n"
    "  dest = Source)\n"
    "(define Glow_Two (Source) dest = Source)\n"
    "(def_effect Third () dest = 0)\n";

class InstallerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfg = root / "cfg";
        d1 = root / "plugins one";
        d2 = root / "plugins2";
        for (const std::string &d : {cfg, d1, d2, root / "user"})
            std::filesystem::create_directory(d);
        write_file(root / "machine.ini", registry_naming_config_dir(cfg));
        template_bytes = filler(200) + counted(marker) + filler(50) + marker + filler(20);
        write_file(cfg + "/CustomAE.tmpl", template_bytes);
        write_file(cfg + "/q_config.text", three_customs);
        write_file(cfg + "/install_dirs.txt", d1 + "\n" + d2 + "\n");
    }

    program_result run(const std::vector<std::string> &args,
                       const std::map<std::string, std::string> &env = {},
                       const std::function<void()> &in_child = {})
    {
        return run_corvid(args, root / "machine.ini", root / "user", env, {"POSIXLY_CORRECT"}, "", in_child);
    }

    std::string installed(const std::string &name) const
    {
        return filler(200) + counted_patched(name) + filler(50) + plain_patched(name) + filler(20);
    }

    temp_folder root;
    std::string cfg, d1, d2, template_bytes;
};

TEST_F(InstallerRun, ThreeCustomsIntoTwoFolders)
{
    const program_result r = run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Installed custom plugin My_Blur\nInstalled custom plugin My_Blur\n"
              "Installed custom plugin Glow_Two\nInstalled custom plugin Glow_Two\n"
              "Installed custom plugin Third\nInstalled custom plugin Third\n");
    const std::vector<std::string> files = {"Glow_Two.so", "My_Blur.so", "Third.so"};
    for (const std::string &folder : {d1, d2}) {
        EXPECT_EQ(list_folder(folder), files) << folder;
        for (const std::string name : {"My_Blur", "Glow_Two", "Third"}) {
            const std::string bytes = read_file(folder + "/" + name + ".so");
            ASSERT_EQ(bytes.size(), template_bytes.size());
            // Only the bytes at the two marker places differ from the template.
            EXPECT_EQ(bytes.substr(0, 200), template_bytes.substr(0, 200));
            EXPECT_EQ(bytes[200], static_cast<char>(name.size()));
            EXPECT_EQ(bytes.substr(201, name.size() + 1), name + '\0');
            EXPECT_EQ(bytes.substr(282, name.size() + 1), name + '\0');
            EXPECT_EQ(bytes, installed(name));
        }
    }
}

TEST_F(InstallerRun, VerboseProgressLines)
{
    const program_result r = run({"-v", "-v"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expected = "Reading " + cfg + "/q_config.text: 3 customs...\n";
    const char *names[] = {"My_Blur", "Glow_Two", "Third"};
    const int inputs[] = {2, 1, 0};
    const std::string size = std::to_string(template_bytes.size());
    for (int i = 0; i < 3; ++i) {
        expected += "Custom " + std::to_string(i) + ": " + names[i] + " (" +
                    std::to_string(inputs[i]) + " inputs)\n";
        for (const std::string &folder : {d1, d2}) {
            expected += std::string("Copying ") + names[i] + " from " + cfg + "/CustomAE.tmpl to " +
                        folder + "/" + names[i] + ".so\n";
            expected += "File is " + size + " bytes.\nRead " + size + " bytes.\n";
            expected += "Found len-byte match at 200\nFound regular match at 282\n";
            expected += std::string("Installed custom plugin ") + names[i] + "\n";
        }
    }
    EXPECT_EQ(r.out, expected);
}

TEST_F(InstallerRun, OldNamesRestrictInstallation)
{
    // A trailing space keeps a line from matching; a carriage return before the line end does
    // not; equal lines collapse.
    write_file(root / "old.txt", "Third\r\nGlow_Two \nThird\nMy_Blur\r\n");
    const program_result r = run({"-v", "-o", root / "old.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string out = r.out;
    EXPECT_EQ(out.substr(0, out.find("Reading")),
              "Read old names from " + (root / "old.txt") + ":\nGlow_Two , My_Blur, Third, \n");
    EXPECT_NE(out.find("Custom 1: Glow_Two (1 inputs)\nIgnoring Glow_Two, not in oldnames list.\n"
                       "Custom 2: Third (0 inputs)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(list_folder(d1), (std::vector<std::string>{"My_Blur.so", "Third.so"}));
    EXPECT_EQ(list_folder(d2), (std::vector<std::string>{"My_Blur.so", "Third.so"}));
}

TEST_F(InstallerRun, LastOldNamesFileWins)
{
    write_file(root / "first.txt", "My_Blur\n");
    write_file(root / "second.txt", "Third\n");
    const program_result r = run({"-o", root / "first.txt", "-o" + (root / "second.txt")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Installed custom plugin Third\nInstalled custom plugin Third\n");
    EXPECT_EQ(list_folder(d1), std::vector<std::string>{"Third.so"});
}

// An old-names file that cannot be read ends the run before anything is installed: it would
// skip every custom effect and end well. An empty one does skip them all.
TEST_F(InstallerRun, OldNamesFileThatCannotBeReadStopsTheRun)
{
    const std::string missing = root / "none.txt";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-o", missing}, std::vector<std::string>{"-o", missing, "-v"}}) {
        const program_result r = run(args);
        EXPECT_EQ(r.exit_code, 1) << args.size();
        EXPECT_EQ(r.err, "Can't read old-names file " + missing + ": No such file or directory; nothing installed.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(list_folder(d1).empty());
    }

    const std::string empty = root / "empty.txt";
    write_file(empty, "");
    const program_result r = run({"-o", empty, "-v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Read old names from " + empty + ":\n\n" + "Reading " + cfg +
                         "/q_config.text: 3 customs...\n"
                         "Custom 0: My_Blur (2 inputs)\nIgnoring My_Blur, not in oldnames list.\n"
                         "Custom 1: Glow_Two (1 inputs)\nIgnoring Glow_Two, not in oldnames list.\n"
                         "Custom 2: Third (0 inputs)\nIgnoring Third, not in oldnames list.\n");
    EXPECT_TRUE(list_folder(d1).empty());
}

TEST_F(InstallerRun, FolderListVariants)
{
    // A folder on two lines (one of them with a carriage return) is installed into twice; a
    // last line without a line end counts.
    write_file(cfg + "/q_config.text", "(def_effect Only (Source) dest = Source)\n");
    write_file(cfg + "/install_dirs.txt", d1 + "\r\n" + d1 + "\n" + d2);
    const program_result r = run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Installed custom plugin Only\nInstalled custom plugin Only\n"
                     "Installed custom plugin Only\n");
    EXPECT_EQ(list_folder(d1), std::vector<std::string>{"Only.so"});
    EXPECT_EQ(list_folder(d2), std::vector<std::string>{"Only.so"});
}

// The build tree's corvid, with nothing to install (a custom effect would go into the build's
// own folder), names that folder all the same.
TEST_F(InstallerRun, NoCustomsAndNoFolderList)
{
    std::filesystem::remove(cfg + "/install_dirs.txt");
    write_file(cfg + "/q_config.text", "// nothing custom here\n");
    program_result r = run({"-v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Can't open installer history file " + cfg + "/install_dirs.txt\n" +
                         "Using the build's plug-in folder " + CORVID_BINARY_DIR + "/plugins\n");
    EXPECT_EQ(r.out, "Reading " + cfg + "/q_config.text: 0 customs...\n");
}

// A settings file that cannot be read would install nothing and end well: the run ends with 1
// and the system's reason, after the engine's own message (which is logged too).
TEST_F(InstallerRun, SettingsFileThatCannotBeReadStopsTheRun)
{
    const std::string settings = cfg + "/q_config.text";
    struct settings_case {
        std::string name;
        std::function<void()> make;
        std::string reason;
    };
    std::vector<settings_case> cases = {
        {"missing", [&] { std::filesystem::remove(settings); }, "No such file or directory"},
        {"dangling link",
         [&] {
             std::filesystem::remove(settings);
             std::filesystem::create_symlink(root / "none", settings);
         },
         "No such file or directory"},
    };
    // Permissions bind only a user without the power to pass over them.
    if (geteuid() != 0)
        cases.push_back({"unreadable", [&] { chmod(settings.c_str(), 0); }, "Permission denied"});
    for (const settings_case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.make();
        const program_result r = run({"-v"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "Error: Open of " + settings + " failed: " + c.reason + "\n" +
                      "ERROR: can't read the custom effects of " + settings + ": " + c.reason +
                      "; nothing installed.\n");
        EXPECT_NE(read_file(cfg + "/q_error_log.txt").find("Open of " + settings + " failed"), std::string::npos);
        EXPECT_TRUE(list_folder(d1).empty());
        std::filesystem::remove(settings);
        std::filesystem::remove(cfg + "/q_error_log.txt");
    }
}

TEST_F(InstallerRun, FaultySettingsInstallNothing)
{
    // Installing the customs before a refused definition would drop the later ones silently. A
    // token the reader cannot hold ends the file early just as a broken form does.
    const std::string overlong(122, 'n');
    const struct {
        std::string middle;   // between a good first and a good last definition
        std::string message;
        std::string middle_name;   // as the list of what was not installed names it
    } cases[] = {
        {"(def_effect Broken dest = 0)\n", "Error while reading custom plug-in Broken", "Broken"},
        {"(def_effect " + overlong + " (Source) dest = Source)\n", "token longer than 99 characters",
         std::string(99, 'n')},
        {"(def_effect Long (Source) dest = " + overlong + ")\n", "token longer than 99 characters", "Long"},
    };
    for (const auto &c : cases) {
        write_file(cfg + "/q_config.text", "(def_effect First (Source) dest = Source)\n" + c.middle +
                                               "(def_effect Later (Source) dest = Source)\n");
        const program_result r = run({});
        EXPECT_EQ(r.exit_code, 1) << c.middle;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("Custom effects not installed: First, " + c.middle_name + ", Later\n" +
                                    "ERROR: can't read the custom effects of " + cfg +
                                    "/q_config.text; nothing installed.\n"))
            << r.err;
        EXPECT_EQ(r.out, "") << c.middle;
        EXPECT_TRUE(list_folder(d1).empty()) << c.middle;
    }
}

// A form left open (a stray line of parentheses, a definition without its last one) swallows
// every definition after it; so does a quote never closed. The reader names the line where it
// begins, every custom effect of the file is named as not installed, and the run ends with 1.
TEST_F(InstallerRun, AFormLeftOpenIsReportedAndNothingInstalled)
{
    const std::string file = cfg + "/q_config.text";
    const struct {
        std::string text;
        int line;
        std::string names;
    } cases[] = {
        {"(def_effect Q_One (Source) dest = Source)\n(((((\n(def_effect Q_Two (Source) dest = Source)\n", 2,
         "Q_One, Q_Two"},
        {"(def_effect Q_One (Source) dest = Source)\n((((\n(def_effect Q_Two (Source) dest = Source)\n", 2,
         "Q_One, Q_Two"},
        {"(def_effect Q_One (Source) dest = (copy Source)\n(def_effect Q_Two (Source) dest = Source)\n", 1,
         "Q_One, Q_Two"},
        {"(def_effect Q_One (Source) dest = Source)\n\n(def_effect Q_Two (Source) dest = Source)\n(\n", 4,
         "Q_One, Q_Two"},
    };
    for (const auto &c : cases) {
        write_file(file, c.text);
        const program_result r = run({});
        EXPECT_EQ(r.exit_code, 1) << c.text;
        EXPECT_EQ(r.err, "Error: The form begun on line " + std::to_string(c.line) + " of " + file +
                             " is still open at the end of the file.\n"
                             "Custom effects not installed: " + c.names + "\n"
                             "ERROR: can't read the custom effects of " + file + "; nothing installed.\n")
            << c.text;
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_TRUE(list_folder(d1).empty()) << c.text;
    }

    // Parentheses in comments and quoted popup items open nothing.
    write_file(file, "// (an aside\n(def_effect Q_One (Source) mode = 1 (popup \"Left (a\" Right)\n"
                     "  dest = (* Source (+ 1 (* 0 mode)))) // ((\n(def_effect Q_Two (Source) dest = Source)\n");
    const program_result r = run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_folder(d1), (std::vector<std::string>{"Q_One.so", "Q_Two.so"}));
}

// A configuration folder that is missing, or not a folder, ends the run at once: nothing could be
// read from it, and the default plug-in folder would be used for nothing.
TEST_F(InstallerRun, MissingConfigurationFolderStopsTheRun)
{
    std::filesystem::remove_all(cfg);
    program_result r = run({"-v"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ERROR: can't use the configuration folder " + cfg +
                         ": No such file or directory; nothing installed.\n");
    EXPECT_EQ(r.out, "");

    write_file(cfg, "not a folder");
    r = run({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "ERROR: can't use the configuration folder " + cfg + ": Not a directory; nothing installed.\n");
    EXPECT_TRUE(list_folder(d1).empty());
    EXPECT_TRUE(list_folder(d2).empty());
}

// Every file the installer reads may be replaced by a FIFO or a folder: the run ends with a
// clear message and exit code 1 instead of waiting for ever or reading nothing, and installs
// nothing.
TEST_F(InstallerRun, InputsThatAreNotRegularFiles)
{
    struct input_case {
        std::string path;
        bool fifo;
        std::vector<std::string> args;
        std::string err;
    };
    const std::string old_names = root / "old.txt";
    const std::vector<input_case> cases = {
        {cfg + "/CustomAE.tmpl", true, {}, "Can't open input file " + cfg + "/CustomAE.tmpl: not a regular file\n"},
        {cfg + "/q_config.text",
         true,
         {},
         "ERROR: can't read the custom effects of " + cfg + "/q_config.text: not a regular file; nothing installed.\n"},
        {cfg + "/install_dirs.txt",
         true,
         {},
         "Can't read installer history file " + cfg + "/install_dirs.txt: not a regular file; nothing installed.\n"},
        {cfg + "/install_dirs.txt",
         false,
         {},
         "Can't read installer history file " + cfg + "/install_dirs.txt: not a regular file; nothing installed.\n"},
        {old_names,
         true,
         {"-o", old_names},
         "Can't read old-names file " + old_names + ": not a regular file; nothing installed.\n"},
        {old_names,
         false,
         {"-o", old_names},
         "Can't read old-names file " + old_names + ": not a regular file; nothing installed.\n"},
    };
    for (const input_case &c : cases) {
        SetUp();
        std::filesystem::remove(c.path);
        if (c.fifo)
            ASSERT_EQ(mkfifo(c.path.c_str(), 0600), 0) << c.path;
        else
            std::filesystem::create_directory(c.path);
        const program_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.path;
        EXPECT_TRUE(r.err.ends_with(c.err)) << c.path << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_TRUE(list_folder(d1).empty()) << c.path;
        std::filesystem::remove_all(c.path);
    }
}

TEST_F(InstallerRun, FolderListStaysInsideAbsoluteFolders)
{
    // Empty lines would name the file-system root: skipped, with a message each.
    write_file(cfg + "/q_config.text", "(def_effect Only (Source) dest = Source)\n");
    write_file(cfg + "/install_dirs.txt", "\n" + d1 + "\n\r\n" + d2 + "\n");
    program_result r = run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string list = cfg + "/install_dirs.txt";
    EXPECT_EQ(r.err, "Skipping empty line 1 of installer history file " + list + "\n" +
                         "Skipping empty line 3 of installer history file " + list + "\n");
    EXPECT_EQ(r.out, "Installed custom plugin Only\nInstalled custom plugin Only\n");
    EXPECT_EQ(list_folder(d1), std::vector<std::string>{"Only.so"});
    EXPECT_EQ(list_folder(d2), std::vector<std::string>{"Only.so"});
    EXPECT_FALSE(file_exists("/Only.so"));

    // A relative folder would resolve against wherever the program was started: refused before
    // anything is installed.
    for (const std::string &relative : std::vector<std::string>{"plugins", " " + d1, "./x"}) {
        std::filesystem::remove(d1 + "/Only.so");
        write_file(cfg + "/install_dirs.txt", d1 + "\n" + relative + "\n");
        r = run({});
        EXPECT_EQ(r.exit_code, 1) << relative;
        EXPECT_EQ(r.err, "Installer history file " + list + ", line 2: folder " + relative +
                             " is not an absolute path; nothing installed.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(list_folder(d1).empty()) << relative;
    }
}

// A folder list that names no folder would install nothing and end well: with a custom effect to
// install it is refused, whether empty or holding only empty lines (as `echo "$UNSET" >` makes,
// a carriage return among them); with nothing to install it is no error. A line holding a NUL
// byte is refused as a relative one is: the folder's name would end there, and the plug-in be
// made as a file named by the bytes before it.
TEST_F(InstallerRun, FolderListNamingNoFolderOrHoldingANul)
{
    const std::string list = cfg + "/install_dirs.txt", none_to_install = root / "none.txt";
    write_file(none_to_install, "");
    const std::string no_folder =
        "ERROR: installer history file " + list + " lists no folder; list the folders to install into there, one "
        "a line; nothing installed.\n";
    const auto skipped = [&](int line) {
        return "Skipping empty line " + std::to_string(line) + " of installer history file " + list + "\n";
    };
    const std::string cut = root / "x";
    const auto nul_at = [&](int line) {
        return "Installer history file " + list + ", line " + std::to_string(line) + ": folder " + cut +
               "\\x00y holds a NUL byte; nothing installed.\n";
    };
    const struct {
        const char *what;
        std::string folders;  // install_dirs.txt
        std::string settings;  // q_config.text
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    } cases[] = {
        {"empty", "", three_customs, {}, 1, no_folder},
        {"a line feed", "\n", three_customs, {"-v"}, 1, skipped(1) + no_folder},
        {"a carriage return", "\r\n", three_customs, {}, 1, skipped(1) + no_folder},
        {"empty lines only", "\n\r\n\n", three_customs, {}, 1, skipped(1) + skipped(2) + skipped(3) + no_folder},
        {"empty, no custom effect", "", "// none\n", {}, 0, ""},
        {"a carriage return, no custom effect", "\r\n", "// none\n", {}, 0, skipped(1)},
        {"empty, -o naming none", "", three_customs, {"-o", none_to_install}, 0, ""},
        {"a NUL byte", d1 + "\n" + cut + std::string(1, '\0') + "y\n", three_customs, {}, 1, nul_at(2)},
        {"a NUL byte, no custom effect", cut + std::string(1, '\0') + "y\n", "// none\n", {}, 1, nul_at(1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(list, c.folders);
        write_file(cfg + "/q_config.text", c.settings);
        const program_result r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("Installed"), std::string::npos) << r.out;
        EXPECT_TRUE(list_folder(d1).empty());
        EXPECT_FALSE(file_exists(cut));
        EXPECT_EQ(engine_files_at_root(), "");
    }
}

// A name -o leaves out is not judged: it is only shown, escaped, as read and passed over.
TEST_F(InstallerRun, ControlCharactersInNamesNeverReachTheTerminal)
{
    write_file(cfg + "/q_config.text",
               "(def_effect Fine (Source) dest = Source)\n"
               "(def_effect Reset\x1b" "c\x07" "Bell (Source) dest = Source)\n");
    write_file(root / "old.txt", "Fine\n");
    const program_result r = run({"-v", "-o", root / "old.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Custom 1: Reset\\x1bc\\x07Bell (1 inputs)\n"
                         "Ignoring Reset\\x1bc\\x07Bell, not in oldnames list.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(list_folder(d1), std::vector<std::string>{"Fine.so"});
}

// Every name the installer echoes (the -o file, the configuration folder, a folder of
// install_dirs.txt, a custom effect's name) is shown with its control bytes, bytes from 0x7f up
// and backslashes escaped: no escape sequence reaches the terminal, whether written as ESC or as
// the UTF-8 form of the one-byte CSI, and no line break or tab of a name starts a line that
// reads as corvid's own; the engine's messages show the paths they name so too.
TEST_F(InstallerRun, NamesAreShownEscaped)
{
    const std::string esc = "\x1b[31m", csi = std::string("\xc2\x9b") + "31m";
    const std::string esc_shown = "\\x1b[31m", csi_shown = "\\xc2\\x9b31m";
    const std::string old_names = root / ("old" + esc + ".txt"), gone = root / ("gone" + esc);
    // A configuration folder named so, with the files of the test's own.
    const std::string far_cfg = root / ("cfg" + csi);
    std::filesystem::create_directory(far_cfg);
    for (const char *file : {"/CustomAE.tmpl", "/q_config.text", "/install_dirs.txt"})
        std::filesystem::copy_file(cfg + file, far_cfg + file);
    const std::string far_registry = root / "far.ini";
    write_file(far_registry, registry_naming_config_dir(far_cfg));
    write_file(root / "no-cfg.ini", registry_naming_config_dir(root / ("none" + csi)));
    write_file(old_names, "Third\n");
    write_file(cfg + "/gone.txt", gone + "\n");
    write_file(cfg + "/csi.text", "(def_effect Csi" + csi + " (Source) dest = Source)\n");
    // An install whose folder holds a line break, a tab and the text "\x1b", its settings file
    // missing.
    const std::string forged = "Installed custom plugin Forged";
    const std::string prefix = root / ("prefix\n" + forged + "\t\\x1b");
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/share/QuorvaneAE");
    std::filesystem::copy_file(CORVID_PROGRAM, prefix + "/bin/corvid");
    write_file(root / "empty.ini", "");

    struct name_case {
        const char *what;
        std::vector<std::string> args;
        std::string registry, settings, folders;  // the machine hive, q_config.text, install_dirs.txt
        int exit_code;
        std::string said;  // in standard error when the run fails, else in standard output
        std::string program = "";  // the build tree's corvid when empty
    };
    const std::vector<name_case> cases = {
        {"missing old-names file", {"-o", old_names + "x"}, "machine.ini", "", "", 1,
         "Can't read old-names file " + (root / ("old" + esc_shown + ".txtx")) + ": No such file or directory"},
        {"old-names file read", {"-v", "-o", old_names}, "machine.ini", "", "", 0,
         "Read old names from " + (root / ("old" + esc_shown + ".txt")) + ":\n"},
        {"missing install folder", {}, "machine.ini", "", "gone.txt", 1,
         "Can't open output file " + (root / ("gone" + esc_shown)) + "/My_Blur.so: No such file or directory"},
        {"custom effect's name", {}, "machine.ini", "csi.text", "", 0,
         "Installed custom plugin Csi" + csi_shown + "\n"},
        {"missing configuration folder", {}, "no-cfg.ini", "", "", 1,
         "ERROR: can't use the configuration folder " + (root / ("none" + csi_shown)) + ": No such file"},
        {"configuration folder", {"-v"}, "far.ini", "", "", 0,
         "Reading " + (root / ("cfg" + csi_shown)) + "/q_config.text: 3 customs...\n"},
        {"template", {"-v"}, "far.ini", "", "", 0,
         "Copying My_Blur from " + (root / ("cfg" + csi_shown)) + "/CustomAE.tmpl to "},
        {"installed folder", {}, "empty.ini", "", "", 1,
         "Open of " + (root / ("prefix\\x0a" + forged + "\\x09\\\\x1b")) +
             "/share/QuorvaneAE/q_config.text failed: No such file or directory\n",
         prefix + "/bin/corvid"},
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(cfg + "/q_config.text", c.settings.empty() ? three_customs : read_file(cfg + "/" + c.settings));
        write_file(cfg + "/install_dirs.txt", c.folders.empty() ? d1 + "\n" : read_file(cfg + "/" + c.folders));
        const program_result r = run_corvid(c.args, root / c.registry, root / "user", {}, {"POSIXLY_CORRECT"},
                                            c.program);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE((c.exit_code ? r.err : r.out).find(c.said), std::string::npos) << r.out << r.err;
        for (const std::string *text : {&r.out, &r.err}) {
            EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
            EXPECT_EQ(text->find('\x9b'), std::string::npos) << *text;
            EXPECT_EQ(text->find('\t'), std::string::npos) << *text;
            EXPECT_EQ(("\n" + *text).find("\n" + forged), std::string::npos) << "a forged line: " << *text;
        }
    }
}

TEST_F(InstallerRun, UsageErrors)
{
    struct usage_case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string usage = "Usage: corvid [-v(erbose)] [-o old-names-file]\n";
    const std::vector<usage_case> cases = {
        {{"-x"}, "corvid: invalid option -- `-x'\n" + usage},
        {{"-v", "-o"}, "corvid: argument required for option `-o'\n" + usage},
        {{"--verbose"}, "corvid: invalid option -- `--'\n" + usage},
        {{"-"}, usage},
        // A letter that is a control byte is shown as a name is.
        {{"-\x1b"}, "corvid: invalid option -- `-\\x1b'\n" + usage},
    };
    for (const usage_case &c : cases) {
        const program_result r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(list_folder(d1).empty());
}

// --help anywhere among the options prints the usage on standard output and installs nothing;
// as the argument of -o or after "--" it is no request for help.
TEST_F(InstallerRun, HelpPrintsTheUsageAndEndsWell)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-v", "-h"}, {"-o", "names.txt", "--help"}}) {
        const program_result r = run(args);
        EXPECT_EQ(r.exit_code, 0) << args.back();
        EXPECT_EQ(r.out.rfind("Usage: corvid [-v(erbose)] [-o old-names-file]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("  -o old-names-file"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(list_folder(d1).empty());
    program_result r = run({"-o", "--help"});
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
    r = run({"--", "--help"});
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
}

TEST_F(InstallerRun, NonOptionsAndPosixlyCorrect)
{
    // Non-options are skipped and the options after them still count...
    program_result r = run({"extra", "-v"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Reading "), std::string::npos);
    // ...unless POSIXLY_CORRECT stops the scan at the first non-option.
    r = run({"extra", "-v"}, {{"POSIXLY_CORRECT", ""}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("Reading "), std::string::npos);
    EXPECT_EQ(list_folder(d1).size(), 3u);
}

// Every name to install is checked before the first copy: each refused one is named, escaped,
// and nothing is installed, neither the effects before a refused name nor those after it.
TEST_F(InstallerRun, RefusedNamesStopTheRunBeforeAnyCopy)
{
    const std::string unsafe = " is not a safe plug-in file name; not installed.\n";
    const std::string long_name(31, 'Z'), too_long = " is too long; only 30 chars allowed.\n";
    struct refused_case {
        const char *what;
        std::vector<std::string> names;  // each written between two good effects
        std::string err;                 // the lines naming them
    };
    const std::vector<refused_case> cases = {
        {"escape byte", {"Reset\x1b" "c"}, "ERROR: name Reset\\x1bc" + unsafe},
        {"slash", {"a/b"}, "ERROR: name a/b" + unsafe},
        {"dots", {"..x"}, "ERROR: name ..x" + unsafe},
        {"out of the folder", {"../Escaped"}, "ERROR: name ../Escaped" + unsafe},
        {"too long", {long_name}, "ERROR: name " + long_name + too_long},
        {"two", {"Bell\x07", long_name}, "ERROR: name Bell\\x07" + unsafe + "ERROR: name " + long_name + too_long},
    };
    const std::string closing = "ERROR: can't install the custom effects of " + cfg + "/q_config.text: ";
    for (const refused_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string settings = "(def_effect Fine (Source) dest = Source)\n";
        for (size_t i = 0; i < c.names.size(); ++i)
            settings += "(def_effect " + c.names[i] + " (Source) dest = Source)\n(def_effect After" +
                        std::to_string(i) + " (Source) dest = Source)\n";
        write_file(cfg + "/q_config.text", settings);
        const program_result r = run({"-v"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err + closing + (c.names.size() == 1 ? "1 name" : "2 names") +
                             " refused; nothing installed.\n");
        EXPECT_EQ(r.out, "Reading " + cfg + "/q_config.text: " + std::to_string(1 + 2 * c.names.size()) +
                             " customs...\n");
        EXPECT_TRUE(list_folder(d1).empty());
        EXPECT_TRUE(list_folder(d2).empty());
        EXPECT_EQ(list_folder(root.path()),
                  (std::vector<std::string>{"cfg", "machine.ini", "plugins one", "plugins2", "user"}));
    }

    // Good names only, the longest one taken among them, are installed.
    const std::string longest(30, 'L');
    write_file(cfg + "/q_config.text", "(def_effect Fine (Source) dest = Source)\n(def_effect " + longest +
                                           " (Source) dest = Source)\n");
    const program_result r = run({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const std::string &folder : {d1, d2})
        EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"Fine.so", longest + ".so"})) << folder;
    EXPECT_EQ(read_file(d1 + "/" + longest + ".so"), installed(longest));
}

TEST_F(InstallerRun, UnwritableFolderStopsTheRun)
{
    // Tests may run as root, so the folder is made unusable by its parent being a regular file.
    write_file(root / "a-file", "x");
    const std::string bad = root / "a-file/plugins";
    write_file(cfg + "/install_dirs.txt", d1 + "\n" + bad + "\n" + d2 + "\n");
    const program_result r = run({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Installed custom plugin My_Blur\n");
    EXPECT_EQ(r.err, "Can't open output file " + bad + "/My_Blur.so: Not a directory\n");
    EXPECT_EQ(list_folder(d1), std::vector<std::string>{"My_Blur.so"});
    EXPECT_TRUE(list_folder(d2).empty());
}

// A line standard output does not take ends the run with exit code 1 and a line on standard
// error; the installs already made stay made, and the line says only that output was lost. A
// reader that went away (a closed pipe) ends corvid by SIGPIPE, as it ends any program.
TEST_F(InstallerRun, OutputThatCannotBeWrittenIsAFailure)
{
    // Standard output (1) or error (2) on a full device.
    const auto to_full = [](int fd) {
        return [fd] {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, fd) < 0)
                _exit(126);
        };
    };
    // SIGPIPE as the shell leaves it, or ignored (as some parents start their children).
    const auto to_closed_pipe = [](int fd, void (*on_sigpipe)(int)) {
        return [fd, on_sigpipe] {
            int ends[2];
            if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], fd) < 0 ||
                signal(SIGPIPE, on_sigpipe) == SIG_ERR)
                _exit(126);
        };
    };
    const std::string lost = "ERROR: can't write to standard output: No space left on device; some output is lost.\n";
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::function<void()> in_child;
        int exit_code;
        std::string err;
        bool installs;
        bool notes = false;  // the folder list starts with an empty line, which is noted on standard error
    } cases[] = {
        {"-v", {"-v"}, to_full(1), 1, lost, true},
        {"plain run", {}, to_full(1), 1, lost, true},
        {"--help", {"--help"}, to_full(1), 1, lost, false},
        {"a closed pipe", {"-v"}, to_closed_pipe(1, SIG_DFL), -1, "", false},
        {"a closed pipe, SIGPIPE ignored", {"-v"}, to_closed_pipe(1, SIG_IGN), 0, "", true},
        {"a note on a full standard error", {}, to_full(2), 1, "", true, true},
        {"a note into a closed pipe", {}, to_closed_pipe(2, SIG_DFL), -1, "", false, true},
        {"a note into a closed pipe, SIGPIPE ignored", {}, to_closed_pipe(2, SIG_IGN), 0, "", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.notes)
            write_file(cfg + "/install_dirs.txt", "\n" + d1 + "\n" + d2 + "\n");
        const program_result r = run(c.args, {}, c.in_child);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err, c.err);
        const std::vector<std::string> made =
            c.installs ? std::vector<std::string>{"Glow_Two.so", "My_Blur.so", "Third.so"} : std::vector<std::string>{};
        EXPECT_EQ(list_folder(d1), made);
        EXPECT_EQ(list_folder(d2), made);
        for (const std::string &name : made)
            EXPECT_EQ(read_file(d1 + "/" + name), installed(name.substr(0, name.size() - 3)));
        std::filesystem::remove_all(d1);
        std::filesystem::remove_all(d2);
    }
}

// Under a file-size limit the copy's write fails as any failed write does: said, its temporary
// removed, the plug-in of an earlier run left as it was, exit code 1; corvid is not killed.
TEST_F(InstallerRun, FileSizeLimitFailsTheCopy)
{
    write_file(cfg + "/CustomAE.tmpl", filler(40000) + counted(marker) + filler(20000));
    write_file(d1 + "/My_Blur.so", "earlier");
    const auto limited = [] {
        const rlimit limit{16384, 16384};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
    };
    const program_result r = run({}, {}, limited);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "Can't write output file " + d1 + "/My_Blur.so: File too large\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(list_folder(d1), std::vector<std::string>{"My_Blur.so"});
    EXPECT_EQ(read_file(d1 + "/My_Blur.so"), "earlier");
    EXPECT_TRUE(list_folder(d2).empty());
}

// Started with descriptor 0, 1 or 2 closed, corvid runs as with /dev/null there: no file it makes
// takes that number, so every plug-in holds the template's bytes alone and nothing else is left.
TEST_F(InstallerRun, ClosedStandardDescriptorsAreNoFilesNumbers)
{
    for (const int fd : {0, 1, 2}) {
        SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
        SetUp();
        const program_result r = run({"-v"}, {}, [fd] { close(fd); });
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.empty(), fd == 1) << r.out;
        EXPECT_EQ(r.err, "");
        for (const std::string &folder : {d1, d2}) {
            EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"Glow_Two.so", "My_Blur.so", "Third.so"}));
            for (const std::string name : {"My_Blur", "Glow_Two", "Third"})
                EXPECT_EQ(read_file(folder + "/" + name + ".so"), installed(name)) << folder;
        }
        EXPECT_EQ(list_folder(cfg), (std::vector<std::string>{"CustomAE.tmpl", "install_dirs.txt", "q_config.text"}));
        std::filesystem::remove_all(d1);
        std::filesystem::remove_all(d2);
    }
}

TEST_F(InstallerRun, MissingTemplate)
{
    std::filesystem::remove(cfg + "/CustomAE.tmpl");
    const program_result r = run({});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Can't open input file " + cfg + "/CustomAE.tmpl\n");
    EXPECT_TRUE(list_folder(d1).empty());
}

} // namespace

namespace {

// corvid run from the build tree takes the build's copy of the configuration directory, as the
// build's qhost does, unless the registry names one as a text; an installed corvid takes the
// directory installed beside its bin/. A ConfigDir of an unknown form (a control byte among its
// bytes), one naming no folder, the root by its text or as the file system resolves it, or one
// too long to take, is said, naming the hive, the key and the value, and not used; so is a
// machine hive that cannot be read, with the reason. Nothing is read or written at the root.
TEST(InstallerBuildTree, UsesTheBuildsDirectoryUnlessTheRegistryNamesOne)
{
    ASSERT_EQ(engine_files_at_root(), "") << "already at the root: no run could be told to have made it";

    temp_folder root;
    const std::string cfg = root / "cfg";
    write_file(cfg + "/q_config.text", "// no customs\n");
    write_file(cfg + "/install_dirs.txt", "");
    // An install elsewhere: the program and the configuration directory beside its bin/.
    const std::string prefix = root / "prefix", share = prefix + "/share/QuorvaneAE";
    write_file(share + "/q_config.text", "// no customs\n");
    write_file(share + "/install_dirs.txt", "");
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::copy_file(CORVID_PROGRAM, prefix + "/bin/corvid");
    std::filesystem::create_symlink("/", root / "to-root");
    const std::string build_data = std::string(CORVID_BINARY_DIR) + "/data";
    const std::string key = "Software\\Brelmok\\Quorvane AE\\2.09";
    const std::string hive = root / "machine.ini";
    const auto holds = [&](const std::string &what, const std::string &line, const std::string &why = "") {
        return "The machine hive " + hive + " holds " + what + " under [" + key + "]: \"" + line + "\"" + why +
            "; it is not used.";
    };
    const std::string unknown = "a value of an unknown form", root_folder = "a ConfigDir that names the root folder",
                      unknown_why = " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL)";
    enum kind { NONE, TEXT, FOLDER, FIFO, DEVICE, OVERSIZED };
    const struct {
        std::string name;
        kind as;
        std::string hive;       // a TEXT hive's lines
        std::string directory;  // "" for the program's own
        std::string said;       // the warning's text before " Using ..."
    } cases[] = {
        {"no hive", NONE, "", "", ""},
        {"a text", TEXT, registry_naming_config_dir(cfg), cfg, ""},
        {"a number", TEXT, "[" + key + "]\nConfigDir=dword:3\n", "", ""},
        {"an unknown form", TEXT, "[" + key + "]\nConfigDir=" + cfg + "\n", "",
         holds(unknown, "ConfigDir=" + cfg, unknown_why)},
        // Neither the folder "" (which the run could not use) nor the root is taken.
        {"an empty text", TEXT, "[" + key + "]\nConfigDir=sz:\n", "",
         holds("a ConfigDir that names no folder", "ConfigDir=sz:")},
        {"the root", TEXT, "[" + key + "]\nConfigDir=sz:/.\n", "", holds(root_folder, "ConfigDir=sz:/.")},
        {"a NUL", TEXT, "[" + key + "]\nConfigDir=sz:" + std::string(1, '\0') + "\n", "",
         holds(unknown, "ConfigDir=sz:\\x00", unknown_why)},
        {"the root before a NUL", TEXT, "[" + key + "]\nConfigDir=sz:/" + std::string(1, '\0') + "x\n", "",
         holds(unknown, "ConfigDir=sz:/\\x00x", unknown_why)},
        // An escaped line feed would put a line break into every path and message. The line is
        // shown with its backslash doubled, as a name is.
        {"an escaped line feed", TEXT, "[" + key + "]\nConfigDir=sz:" + cfg + "\\n\n", "",
         holds("a ConfigDir holding a control byte", "ConfigDir=sz:" + cfg + "\\\\n")},
        {"a link to the root", TEXT, registry_naming_config_dir(root / "to-root"), "",
         holds(root_folder, "ConfigDir=sz:" + (root / "to-root"))},
        {"the process's root", TEXT, registry_naming_config_dir("/proc/self/root"), "",
         holds(root_folder, "ConfigDir=sz:/proc/self/root")},
        {"up past a link", TEXT, registry_naming_config_dir(cfg + "/../to-root/.."), "",
         holds(root_folder, "ConfigDir=sz:" + cfg + "/../to-root/..")},
        {"1023 characters", TEXT, registry_naming_config_dir("/" + std::string(1022, 'd')), "",
         "The registry value ConfigDir of " + key +
             " is 1023 characters long; a configuration directory takes at most 1022."},
        {"a folder", FOLDER, "", "", "The machine hive " + hive + " cannot be read: it is a folder; it is not used."},
        {"a FIFO", FIFO, "", "",
         "The machine hive " + hive + " cannot be read: it is a FIFO, not a regular file; it is not used."},
        {"a device", DEVICE, "", "",
         "The machine hive " + hive + " cannot be read: it is a character device, not a regular file; it is not used."},
        {"over 4 MiB", OVERSIZED, "", "",
         "The machine hive " + hive + " cannot be read: it is larger than the 4194304 bytes a hive may hold; it is "
         "not used."},
    };
    for (const auto &c : cases) {
        std::filesystem::remove_all(hive);
        if (c.as == TEXT)
            write_file(hive, c.hive);
        else if (c.as == FOLDER)
            std::filesystem::create_directories(hive);
        else if (c.as == FIFO)
            ASSERT_EQ(mkfifo(hive.c_str(), 0600), 0);
        else if (c.as == DEVICE)
            std::filesystem::create_symlink("/dev/zero", hive);
        else if (c.as == OVERSIZED) {
            write_file(hive, registry_naming_config_dir(cfg));
            std::filesystem::resize_file(hive, (4u << 20) + 1);
        }
        for (const bool installed : {false, true}) {
            SCOPED_TRACE(c.name + (installed ? " (installed corvid)" : " (build-tree corvid)"));
            const std::string own = installed ? share : build_data;
            const std::string directory = c.directory.empty() ? own : c.directory;
            const std::string warning = c.said.empty() ? "" : "Warning: " + c.said + " Using " + own + " instead.\n";
            const program_result r = run_corvid({"-v"}, hive, root / "user", {}, {"POSIXLY_CORRECT"},
                                                installed ? prefix + "/bin/corvid" : "");
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(r.out.starts_with("Reading " + directory + "/q_config.text: ")) << r.out;
            EXPECT_TRUE(r.err.starts_with(warning)) << r.err;
            EXPECT_EQ(r.err.find("Warning", warning.size()), std::string::npos) << r.err;
            EXPECT_EQ(engine_files_at_root(), "");
        }
    }
}

}  // namespace

namespace {

// Without install_dirs.txt an installed corvid installs into the plug-in folder of its own
// install, found as its configuration directory is (the share/QuorvaneAE beside its bin/),
// wherever the install was moved; it never makes that folder, and where the folder cannot be
// used it says how to go on and installs nothing. A corvid of no install (no share/QuorvaneAE
// beside it) takes the folder fixed at configure time.
TEST(InstallerDefaultFolder, AnInstallUsesItsOwnPluginFolder)
{
    temp_folder root;
    const std::string esc = "\x1b[31m", esc_shown = "\\x1b[31m";
    const std::string custom = "(define Q_Grade (Source) (rgba_ok) dest = Source)\n";
    const std::string template_bytes = filler(100) + counted(marker) + filler(10) + marker + filler(10);
    const std::string made = filler(100) + counted_patched("Q_Grade") + filler(10) + plain_patched("Q_Grade") + filler(10);
    // An install at `prefix`: the program in bin/, the configuration directory beside it.
    const auto install = [&](const std::string &prefix, const std::string &settings) {
        write_file(prefix + "/share/QuorvaneAE/q_config.text", settings);
        write_file(prefix + "/share/QuorvaneAE/CustomAE.tmpl", template_bytes);
        std::filesystem::create_directories(prefix + "/bin");
        std::filesystem::copy_file(CORVID_PROGRAM, prefix + "/bin/corvid");
    };
    const auto corvid = [&](const std::string &prefix, const std::string &registry) {
        return run_corvid({}, registry, root / "user", {}, {"POSIXLY_CORRECT"}, prefix + "/bin/corvid");
    };
    const std::string no_hive = root / "no-hive.ini";

    enum setup { NONE, FOLDER, FILE };
    const struct {
        const char *what;
        std::string name;     // the install's folder, under root
        setup plugins;        // what stands at <prefix>/lib/QuorvaneAE/Plug-ins
        int exit_code;
        std::string reason;   // why the folder cannot be used; "" when it can
    } cases[] = {
        {"folder made", "moved", FOLDER, 0, ""},
        {"folder missing", "moved", NONE, 1, "No such file or directory"},
        {"a file in its place", "moved", FILE, 1, "Not a directory"},
        {"a name to escape, folder missing", "moved" + esc, NONE, 1, "No such file or directory"},
        {"a name to escape, folder made", "moved" + esc, FOLDER, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = root / "first", prefix = root / c.name;
        std::filesystem::remove_all(first);
        std::filesystem::remove_all(prefix);
        install(first, custom);
        std::filesystem::rename(first, prefix);
        const std::string plugins = prefix + "/lib/QuorvaneAE/Plug-ins";
        if (c.plugins == FOLDER)
            std::filesystem::create_directories(plugins);
        else if (c.plugins == FILE)
            write_file(plugins, "");
        const program_result r = corvid(prefix, no_hive);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const std::string shown = root / (c.name == "moved" ? "moved" : "moved" + esc_shown);
        const std::string list = shown + "/share/QuorvaneAE/install_dirs.txt",
                          folder = shown + "/lib/QuorvaneAE/Plug-ins";
        std::string err = "Can't open installer history file " + list + "\n" +
                          "Using this install's plug-in folder " + folder + "\n";
        if (!c.reason.empty())
            err += "ERROR: can't use this install's plug-in folder " + folder + ": " + c.reason +
                   "; make that folder, or list the folders to install into in " + list +
                   ", one a line; nothing installed.\n";
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, c.exit_code == 0 ? "Installed custom plugin Q_Grade\n" : "");
        if (c.plugins == FOLDER) {
            EXPECT_EQ(list_folder(plugins), std::vector<std::string>{"Q_Grade.so"});
            EXPECT_EQ(read_file(plugins + "/Q_Grade.so"), made);
        }
        EXPECT_FALSE(file_exists(first)) << "a folder of the install's old place was made";
    }

    // The folder list, where there is one, names the folders still.
    const std::string prefix = root / "listed", elsewhere = root / "elsewhere";
    install(prefix, custom);
    std::filesystem::create_directories(elsewhere);
    write_file(prefix + "/share/QuorvaneAE/install_dirs.txt", elsewhere + "\n");
    program_result r = corvid(prefix, no_hive);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(list_folder(elsewhere), std::vector<std::string>{"Q_Grade.so"});
    EXPECT_FALSE(file_exists(prefix + "/lib"));

    // A registry naming another configuration directory leaves the plug-in folder the install's.
    const std::string cfg = root / "cfg";
    write_file(cfg + "/q_config.text", "// no customs\n");
    write_file(root / "hive.ini", registry_naming_config_dir(cfg));
    r = corvid(prefix, root / "hive.ini");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Can't open installer history file " + cfg + "/install_dirs.txt\n" +
                         "Using this install's plug-in folder " + prefix + "/lib/QuorvaneAE/Plug-ins\n");

    // A corvid with no share/QuorvaneAE beside its bin/ belongs to no install: the folder fixed at
    // configure time (nothing to install, so that no folder of the system is written).
    const std::string lone = root / "lone";
    std::filesystem::create_directories(lone + "/bin");
    std::filesystem::copy_file(CORVID_PROGRAM, lone + "/bin/corvid");
    r = corvid(lone, root / "hive.ini");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Can't open installer history file " + cfg + "/install_dirs.txt\n" +
                         "Using the default plug-in folder " CORVID_DEFAULT_PLUGIN_DIR "\n");
}

// An install whose share/QuorvaneAE has a path past the 1023 bytes the configuration directory's
// buffer holds has no configuration directory: corvid says so and installs nothing, never taking
// the directory fixed at configure time (another install's) or a path cut short. Its plug-in
// folder is not taken either; with a registry naming a directory and a folder list it installs.
TEST(InstallerDefaultFolder, AnInstallPastTheDirectorysBufferIsRefused)
{
    temp_folder root;
    const std::string custom = "(define Q_Grade (Source) (rgba_ok) dest = Source)\n";
    const std::string template_bytes = filler(100) + counted(marker) + filler(10);
    const std::string share_folder = "/share/QuorvaneAE";
    // A folder chain of its own under root whose share/QuorvaneAE has a path of `length` bytes.
    const auto prefix_for = [&](size_t length) {
        std::string prefix = root / std::to_string(length);
        while (prefix.size() + share_folder.size() < length) {
            size_t part = std::min<size_t>(200, length - share_folder.size() - prefix.size() - 1);
            if (length - share_folder.size() - prefix.size() - 1 - part == 1)
                part--;
            prefix += "/" + std::string(part, 'p');
        }
        return prefix;
    };
    const std::string no_hive = root / "no-hive.ini", cfg = root / "cfg", elsewhere = root / "elsewhere";
    write_file(cfg + "/q_config.text", custom);
    write_file(cfg + "/CustomAE.tmpl", template_bytes);
    std::filesystem::create_directories(elsewhere);
    write_file(root / "hive.ini", registry_naming_config_dir(cfg));
    const std::string unnamed =
        "Error: This install's configuration directory (the share/QuorvaneAE beside its lib/ or bin/) has a path "
        "longer than the 1023 bytes a configuration directory may take: no configuration directory is used, so no "
        "settings are read and no log is written. To use it, install at a shorter path, or name a shorter path to it "
        "(a link) as ConfigDir in the machine hive.\n";
    const std::string list = cfg + "/install_dirs.txt";

    const struct {
        size_t length;   // of the install's share/QuorvaneAE path
        bool fits;
    } cases[] = {{1023, true}, {1024, false}, {2500, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes");
        const std::string prefix = prefix_for(c.length), share = prefix + share_folder;
        ASSERT_EQ(share.size(), c.length);
        write_file(share + "/q_config.text", custom);
        write_file(share + "/CustomAE.tmpl", template_bytes);
        std::filesystem::create_directories(prefix + "/bin");
        std::filesystem::copy_file(CORVID_PROGRAM, prefix + "/bin/corvid");
        const std::string plugins = prefix + "/lib/QuorvaneAE/Plug-ins";
        std::filesystem::create_directories(plugins);
        const auto corvid = [&](const std::string &registry) {
            return run_corvid({}, registry, root / "user", {}, {"POSIXLY_CORRECT"}, prefix + "/bin/corvid");
        };

        program_result r = corvid(no_hive);
        if (c.fits) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "Can't open installer history file " + share + "/install_dirs.txt\n" +
                                 "Using this install's plug-in folder " + plugins + "\n");
            EXPECT_EQ(list_folder(plugins), std::vector<std::string>{"Q_Grade.so"});
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, unnamed + "ERROR: corvid has no configuration directory to read; nothing installed.\n");
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(list_folder(plugins).empty());
            EXPECT_EQ(list_folder(share), (std::vector<std::string>{"CustomAE.tmpl", "q_config.text"}));

            // A registry naming a directory: without a folder list the install's plug-in folder is
            // not taken; with one, corvid installs there.
            r = corvid(root / "hive.ini");
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.err, "Can't open installer history file " + list + "\n" +
                                 "ERROR: this install's path is too long for its plug-in folder to be taken; list "
                                 "the folders to install into in " + list + ", one a line; nothing installed.\n");
            EXPECT_TRUE(list_folder(plugins).empty());
            write_file(list, elsewhere + "\n");
            r = corvid(root / "hive.ini");
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(list_folder(elsewhere), std::vector<std::string>{"Q_Grade.so"});
            std::filesystem::remove(list);
            std::filesystem::remove(elsewhere + "/Q_Grade.so");
        }
        EXPECT_EQ(engine_files_at_root(), "");
    }
}

}  // namespace
