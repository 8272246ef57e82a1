// The name patch on byte buffers and the template copy on real files, including the ways a
// copy fails: missing template, unusable folder, refused names and failed writes.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "hostapi/descriptor.h"
#include "installer/installer_globals.h"
#include "installer/plugin_copy.h"
#include "test_support.h"

using namespace installer_test;

namespace {

// The buffer is taken by value and patched in place on that copy. The patched bytes are returned,
// so the caller's string is never touched.
std::string patch(std::string bytes, const std::string &name)
{
    patch_plugin_name(bytes.data(), static_cast<int>(bytes.size()), marker, name);
    return bytes;
}

struct patch_case {
    const char *label;
    std::string before;
    std::string name;
    std::string after;
};

class PatchPluginName : public ::testing::Test {
protected:
    void SetUp() override { init_installer_globals(); }
};

// Each case feeds in bytes around one or more markers and states the exact result. A byte of 31
// right before the marker turns it into the counted form. Where two markers abut, only the first
// is replaced, while a one-byte gap lets both be replaced. A 30-character name fills the room with
// a single terminator after it.
TEST_F(PatchPluginName, ReplacesEveryMarkerForm)
{
    const std::string a = filler(100), b = filler(40, 'A');
    const std::string name30(30, 'N');
    const std::vector<patch_case> cases = {
        {"no marker", a + b, "Glow5", a + b},
        {"plain at 100", a + marker + b, "Glow5", a + plain_patched("Glow5") + b},
        {"counted form", b + counted(marker) + a, "Glow5", b + counted_patched("Glow5") + a},
        {"both forms", a + counted(marker) + b + marker + b, "X",
         a + counted_patched("X") + b + plain_patched("X") + b},
        {"thirty characters", a + marker + b, name30, a + name30 + '\0' + b},
        {"thirty, counted", a + counted(marker), name30, a + char(30) + name30 + '\0'},
        {"plain as the last bytes", a + marker, "Glow5", a + plain_patched("Glow5")},
        {"counted as the last bytes", a + counted(marker), "Glow5", a + counted_patched("Glow5")},
        {"marker alone", marker, "Q", plain_patched("Q")},
        {"cut marker at the end", a + marker.substr(0, 30), "Glow5", a + marker.substr(0, 30)},
        {"back to back: second not replaced", a + marker + marker + b, "Ab",
         a + plain_patched("Ab") + marker + b},
        {"one byte apart: both replaced", a + marker + "z" + marker + b, "Ab",
         a + plain_patched("Ab") + "z" + plain_patched("Ab") + b},
        {"counted right after a plain one keeps its length byte", a + marker + counted(marker), "Ab",
         a + plain_patched("Ab") + char(31) + plain_patched("Ab")},
        {"length byte 31 before the text always counts", a + char(31) + marker, "Ab",
         a + counted_patched("Ab")},
        {"other length byte stays", a + char(30) + marker, "Ab", a + char(30) + plain_patched("Ab")},
        {"empty name", a + marker, "", a + '\0' + marker.substr(1)},
    };
    for (const patch_case &c : cases) {
        const std::string got = patch(c.before, c.name);
        // Patching never changes the buffer's length, whatever the name's length.
        EXPECT_EQ(got.size(), c.before.size()) << c.label;
        EXPECT_EQ(got, c.after) << c.label;
    }
}

TEST_F(PatchPluginName, VerboseListsMatchesInOrder)
{
    installer.verbose = 1;
    const std::string a = filler(7);
    ::testing::internal::CaptureStdout();
    // The offsets count from the buffer's start: the plain match sits after 7 filler bytes, and 45
    // is 7 plus the marker plus 7, where counted(marker) begins.
    patch(a + marker + a + counted(marker), "Glint");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Found regular match at 7\nFound len-byte match at 45\n");
}

TEST_F(PatchPluginName, EmptyBufferSkipsTheNameCheck)
{
    std::string empty;
    // With a zero length, no name check runs at all, so even a 40-character name does not end the
    // run.
    patch_plugin_name(empty.data(), 0, marker, std::string(40, 'L'));
    EXPECT_TRUE(empty.empty());
}

TEST_F(PatchPluginName, TooLongNameEndsTheProgram)
{
    // 31 characters is one more than the 30 allowed. EXPECT_EXIT runs the call in a child process,
    // and its regex anchors the whole of stderr.
    EXPECT_EXIT(patch(filler(50), std::string(31, 'L')), ::testing::ExitedWithCode(1),
                "^ERROR: name L{31} is too long; only 30 chars allowed.\n$");
}

// The home record as the template holds it: its tag, then the engine's and the directory's fields.
std::string home_record(const std::string &engine = "", const std::string &config_dir = "")
{
    // Both fields start as zero bytes and each path is copied into the start of its field. A path
    // longer than its field would grow the string, so callers pass paths that fit.
    std::string fields(CUSTOM_HOME_ENGINE_SIZE + CUSTOM_HOME_CONFIG_DIR_SIZE, '\0');
    fields.replace(0, engine.size(), engine);
    fields.replace(CUSTOM_HOME_ENGINE_SIZE, config_dir.size(), config_dir);
    // The explicit lengths keep the embedded zero bytes of the tag and fields in the string.
    return std::string(CUSTOM_TEMPLATE_HOME_TAG, sizeof CUSTOM_TEMPLATE_HOME_TAG) + fields;
}

// Every whole record gets both paths, the build's own paths in the template overwritten to their
// ends; a record cut short by the end of the file is left; a template without one is copied
// without. Paths that do not fit their fields end the run rather than name another file.
TEST_F(PatchPluginName, WritesTheHomeIntoEveryRecord)
{
    const std::string a = filler(70), engine = "/opt/q/lib/libcorvid.so", dir = "/opt/q/share/QuorvaneAE";
    const std::string built = home_record("/home/me/build/src/libcorvid.so", "/home/me/build/data");
    // written is the count patch_plugin_home returns: one for each whole record it rewrote.
    const struct {
        const char *label;
        std::string before, after;
        int written;
    } cases[] = {
        {"none", a + marker + a, a + marker + a, 0},
        {"the installed template's", a + home_record() + a, a + home_record(engine, dir) + a, 1},
        {"the build's paths overwritten", built + a, home_record(engine, dir) + a, 1},
        {"two", a + built + home_record() + a, a + home_record(engine, dir) + home_record(engine, dir) + a, 2},
        {"cut short at the end", a + built.substr(0, built.size() - 1), a + built.substr(0, built.size() - 1), 0},
    };
    for (const auto &c : cases) {
        std::string bytes = c.before;
        EXPECT_EQ(patch_plugin_home(bytes.data(), static_cast<int>(bytes.size()), engine, dir), c.written) << c.label;
        // Comparing with == keeps the zero-filled fields out of any failure message.
        EXPECT_TRUE(bytes == c.after) << c.label;
    }
    // An empty directory leaves the engine its own rule.
    std::string bytes = home_record("/x", "/y");
    // The engine's field is still written and the directory's is cleared to zeros, matching
    // home_record(engine, "").
    patch_plugin_home(bytes.data(), static_cast<int>(bytes.size()), engine, "");
    EXPECT_TRUE(bytes == home_record(engine, "")) << "an empty directory";

    const std::string record = home_record();
    // Each call patches a fresh copy of an empty record, so no case sees another's writes.
    const auto patch_home = [&](const std::string &e, const std::string &d) {
        std::string copy = record;
        patch_plugin_home(copy.data(), static_cast<int>(copy.size()), e, d);
    };
    // A path of the full field size leaves no room for its terminator; the message shows 4095
    // bytes allowed, one less than the field.
    EXPECT_EXIT(patch_home("/" + std::string(CUSTOM_HOME_ENGINE_SIZE - 1, 'e'), dir), ::testing::ExitedWithCode(1),
                "^ERROR: the engine's path /e{4095} is too long for a plug-in to hold \\(only 4095 bytes allowed\\); "
                "not installed.\n$");
    EXPECT_EXIT(patch_home(engine, "/" + std::string(CUSTOM_HOME_CONFIG_DIR_SIZE - 1, 'd')),
                ::testing::ExitedWithCode(1),
                "^ERROR: the configuration directory /d{1023} is too long for a plug-in to hold \\(only 1023 bytes "
                "allowed\\); not installed.\n$");
    // No engine to name: an install too long for the system to tell where it lies.
    EXPECT_EXIT(patch_home("", dir), ::testing::ExitedWithCode(1),
                "^ERROR: this install's path is too long for its plug-ins to name its engine; not installed.\n$");
    // Paths one byte shorter than each field fit exactly, and the test process would die here if
    // this call ended the run.
    patch_home(std::string(CUSTOM_HOME_ENGINE_SIZE - 1, 'e'), std::string(CUSTOM_HOME_CONFIG_DIR_SIZE - 1, 'd'));
}

void copy_with_file_size_limit(const std::string &template_path, const std::string &out,
                               const std::string &name, rlim_t limit)
{
    // With SIGXFSZ ignored, going past the limit makes the write fail with an error instead of
    // killing the process. This helper is only run inside EXPECT_EXIT's child, so the limit never
    // reaches the test process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    copy_and_patch(template_path, out, name);
}

class CopyAndPatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_installer_globals();
        template_path = dir / "CustomAE.tmpl";
        plugins = dir / "plugins";
        std::filesystem::create_directory(plugins);
        // The template holds a counted marker at offset 300, then 64 filler bytes, so the plain
        // marker starts at 396; that gap means counted(marker) takes 32 bytes.
        template_bytes = filler(300) + counted(marker) + filler(64) + marker + filler(10);
        write_file(template_path, template_bytes);
    }

    temp_folder dir;
    std::string template_path, plugins, template_bytes;
};

TEST_F(CopyAndPatch, WritesThePatchedCopyWithVerboseLines)
{
    installer.verbose = 1;
    const std::string out = plugins + "/Smear.so";
    ::testing::internal::CaptureStdout();
    copy_and_patch(template_path, out, "Smear");
    const std::string expected_lines =
        "Copying Smear from " + template_path + " to " + out + "\n" + "File is " +
        std::to_string(template_bytes.size()) + " bytes.\n" + "Read " +
        std::to_string(template_bytes.size()) + " bytes.\n" + "Found len-byte match at 300\n" +
        "Found regular match at 396\n";
    // The verbose lines come in the order of the copy's stages: the source and target, the size
    // found, the bytes read, then each match at its offset.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected_lines);
    EXPECT_EQ(read_file(out), filler(300) + counted_patched("Smear") + filler(64) +
                                  plain_patched("Smear") + filler(10));
    // Only the final file name is in the folder, so no other file is left behind there by the
    // copy.
    EXPECT_EQ(list_folder(plugins), std::vector<std::string>{"Smear.so"});
}

TEST_F(CopyAndPatch, QuietCopyReplacesOldFile)
{
    const std::string out = plugins + "/Old.so";
    // The old file is longer than the new one, so an exact match below shows the copy replaced it
    // rather than writing over its start.
    write_file(out, "an older, longer plug-in file that must be replaced entirely" + filler(2000));
    ::testing::internal::CaptureStdout();
    copy_and_patch(template_path, out, "Old");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(read_file(out), filler(300) + counted_patched("Old") + filler(64) +
                                  plain_patched("Old") + filler(10));
    EXPECT_EQ(list_folder(plugins), std::vector<std::string>{"Old.so"});
}

// A template that cannot make a working plug-in, or a path that is no template file at all, is
// refused before any plug-in file is made: an earlier plug-in of that name stays as it was.
TEST_F(CopyAndPatch, RefusesTemplatesThatCannotMakeAPlugin)
{
    // make prepares the source just before its own attempt. The first three cases each rewrite
    // template_path, so their order does not matter.
    struct template_case {
        const char *label;
        std::string source;
        std::function<void()> make;
        std::string err;
    };
    const std::string fifo = dir / "fifo.tmpl", folder = dir / "folder.tmpl";
    const std::vector<template_case> cases = {
        {"empty", template_path, [&] { write_file(template_path, ""); },
         "^ERROR: template " + template_path + " is empty; Kept not installed.\n$"},
        {"no marker", template_path, [&] { write_file(template_path, filler(1000, '0')); },
         "^ERROR: template " + template_path + " holds no name marker; Kept not installed.\n$"},
        {"cut marker", template_path, [&] { write_file(template_path, filler(10) + marker.substr(0, 30)); },
         "^ERROR: template " + template_path + " holds no name marker; Kept not installed.\n$"},
        {"fifo", fifo, [&] { ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); },
         "^Can't open input file " + fifo + ": not a regular file\n$"},
        {"folder", folder, [&] { std::filesystem::create_directory(folder); },
         "^Can't open input file " + folder + ": not a regular file\n$"},
    };
    const std::string out = plugins + "/Kept.so";
    write_file(out, "earlier");
    for (const template_case &c : cases) {
        c.make();
        // Each refusal must leave the earlier Kept.so exactly as written, and must add no other
        // file.
        EXPECT_EXIT(copy_and_patch(c.source, out, "Kept"), ::testing::ExitedWithCode(1), c.err)
            << c.label;
        EXPECT_EQ(read_file(out), "earlier") << c.label;
        EXPECT_EQ(list_folder(plugins), std::vector<std::string>{"Kept.so"}) << c.label;
    }
}

TEST_F(CopyAndPatch, MissingTemplate)
{
    const std::string missing = dir / "nothing.tmpl";
    // With the template missing, no output file is made in the folder.
    EXPECT_EXIT(copy_and_patch(missing, plugins + "/A.so", "A"), ::testing::ExitedWithCode(1),
                "^Can't open input file " + missing + "\n$");
    EXPECT_TRUE(list_folder(plugins).empty());
}

TEST_F(CopyAndPatch, UnwritableFolders)
{
    write_file(dir / "plain-file", "x");
    // The message names the system's reason after the unchanged text.
    const struct {
        std::string out, reason;
    } outputs[] = {
        {dir / "no-such-folder/A.so", "No such file or directory"},  // the folder is not created
        {dir / "plain-file/A.so", "Not a directory"},  // the folder's path names a regular file
        {dir / "plain-file/deeper/A.so", "Not a directory"},
    };
    for (const auto &o : outputs)
        EXPECT_EXIT(copy_and_patch(template_path, o.out, "A"), ::testing::ExitedWithCode(1),
                    "^Can't open output file " + o.out + ": " + o.reason + "\n$")
            << o.out;
    // The missing folder is not created, and the regular file in the path keeps its content.
    EXPECT_FALSE(file_exists(dir / "no-such-folder"));
    EXPECT_EQ(read_file(dir / "plain-file"), "x");
}

TEST_F(CopyAndPatch, TooLongNameLeavesNothingBehind)
{
    const std::string name(31, 'L');
    const std::string out = plugins + "/" + name + ".so";
    write_file(out, "earlier");
    // The name check comes before any write, so the earlier file of that name stays, and the
    // folder still holds one entry.
    EXPECT_EXIT(copy_and_patch(template_path, out, name), ::testing::ExitedWithCode(1),
                "^ERROR: name L{31} is too long; only 30 chars allowed.\n$");
    EXPECT_EQ(read_file(out), "earlier");
    EXPECT_EQ(list_folder(plugins).size(), 1u);
    // Refused before the template is read.
    EXPECT_EXIT(copy_and_patch(dir / "nothing.tmpl", out, name), ::testing::ExitedWithCode(1),
                "^ERROR: name L{31} is too long; only 30 chars allowed.\n$");
}

TEST_F(CopyAndPatch, RefusesNamesThatLeaveTheFolder)
{
    std::filesystem::create_directory(plugins + "/sub");
    // The empty name is refused too, even though its path would just be plugins/.so.
    const std::vector<std::string> names = {"../Escape", "sub/Inner", "..", "a..b", "/abs", ""};
    for (const std::string &name : names) {
        const std::string out = plugins + "/" + name + ".so";
        EXPECT_EXIT(copy_and_patch(template_path, out, name), ::testing::ExitedWithCode(1),
                    "ERROR: name .* is not a safe plug-in file name; not installed.\n$")
            << name;
    }
    // Control characters are refused too, and shown escaped, never sent to the terminal.
    const std::vector<std::pair<std::string, std::string>> control = {
        {"Red\x1b[31m", "Red\\\\x1b\\[31m"},
        {"tab\tname", "tab\\\\x09name"},
        {"two\nlines", "two\\\\x0alines"},
        {"del\x7f", "del\\\\x7f"},
    };
    for (const auto &[name, shown] : control)
        EXPECT_EXIT(copy_and_patch(template_path, plugins + "/" + name + ".so", name),
                    ::testing::ExitedWithCode(1),
                    "^ERROR: name " + shown + " is not a safe plug-in file name; not installed.\n$")
            << shown;
    // Nothing was made anywhere under dir, including the parent a name like ../Escape would reach.
    EXPECT_EQ(list_folder(dir.path()), (std::vector<std::string>{"CustomAE.tmpl", "plugins"}));
    EXPECT_EQ(list_folder(plugins), std::vector<std::string>{"sub"});
    EXPECT_TRUE(list_folder(plugins + "/sub").empty());
}

TEST_F(CopyAndPatch, FailedWriteIsReportedAndCleanedUp)
{
    const std::string out = plugins + "/Big.so";
    write_file(out, "earlier");
    // A file-size limit below the template's size makes the write fail part way.
    EXPECT_EXIT(copy_with_file_size_limit(template_path, out, "Big", 100),
                ::testing::ExitedWithCode(1), "^Can't write output file " + out + ": File too large\n$");
    EXPECT_EQ(read_file(out), "earlier");
    EXPECT_EQ(list_folder(plugins), std::vector<std::string>{"Big.so"});
}

// One rule for both the run's check and the copy: a name that would leave its folder or reach
// the terminal is unsafe (said first), one that does not fit the marker's room is too long.
TEST(PluginName, RefusalSaysWhy)
{
    const std::string unsafe = " is not a safe plug-in file name; not installed.";
    const std::string too_long = " is too long; only 30 chars allowed.";
    // An empty refusal means the name is accepted, and multi-byte UTF-8 text passes. The
    // 40-character ../ name breaks both rules, but only the unsafe refusal is given.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My_Blur", ""},
        {"glow.v2", ""},
        {".hidden", ""},
        {"caf\xc3\xa9", ""},
        {std::string(30, 'N'), ""},
        {"", "ERROR: name " + unsafe},
        {"a/b", "ERROR: name a/b" + unsafe},
        {"..", "ERROR: name .." + unsafe},
        {"x..y", "ERROR: name x..y" + unsafe},
        {"esc\x1b]0;title\x07", "ERROR: name esc\\x1b]0;title\\x07" + unsafe},
        {std::string("nul\0", 4), "ERROR: name nul\\x00" + unsafe},
        {std::string(31, 'L'), "ERROR: name " + std::string(31, 'L') + too_long},
        {"../" + std::string(40, 'L'), "ERROR: name ../" + std::string(40, 'L') + unsafe},
    };
    for (const auto &[name, refusal] : cases) {
        EXPECT_EQ(plugin_name_refusal(name), refusal) << name;
        // is_safe_plugin_name is true exactly when the refusal is not the unsafe one, so a name
        // that is only too long still counts as safe there.
        EXPECT_EQ(is_safe_plugin_name(name), refusal.find(unsafe) == std::string::npos) << name;
    }
}

} // namespace
