#include "runtime_test_support.h"

#include "host/globals.h"
#include "runtime/report.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Base64Lines, PaddingAndLineLengths)
{
    const unsigned char bytes[100] = {1, 2, 3};
    EXPECT_EQ(base64_encode_lines(bytes, 1), "AQ==\n");
    EXPECT_EQ(base64_encode_lines(bytes, 2), "AQI=\n");
    EXPECT_EQ(base64_encode_lines(bytes, 3), "AQID\n");
    EXPECT_EQ(base64_encode_lines(bytes, 0), "");
    std::string lines = base64_encode_lines(bytes, 100);
    EXPECT_EQ(lines.size(), 136u + 3u);
    EXPECT_EQ(lines.find('\n'), 64u);
    EXPECT_EQ(lines.find('\n', 65), 129u);
    EXPECT_EQ(lines.size() - 130, 9u);  // the last line: 8 characters and its line end
}

TEST(Unscramble, LengthsAndRoundTrip)
{
    EXPECT_EQ(unscrambled_length(""), 0u);
    EXPECT_EQ(unscrambled_length("AQ=="), 1u);
    EXPECT_EQ(unscrambled_length("AQI="), 2u);
    char out[16];
    EXPECT_STREQ(unscramble_string(out, ""), "");

    // "hi!" scrambled with the one-byte key, then encoded.
    const unsigned char scrambled[3] = {'h' ^ UNSCRAMBLE_KEY, 'i' ^ UNSCRAMBLE_KEY, '!' ^ UNSCRAMBLE_KEY};
    std::string encoded = base64_encode_lines(scrambled, 3);
    encoded.pop_back();
    EXPECT_STREQ(unscramble_string(out, encoded.c_str()), "hi!");
}

class DiagnosticReport : public ::testing::Test {
protected:
    std::string report = test_config_dir() + "/q_log.text";
    std::string log = test_config_dir() + "/q_error_log.txt";
    void SetUp() override
    {
        std::filesystem::remove(report);
        std::filesystem::remove(log);
        std::filesystem::remove(log + ".bak");
        rearm_diagnostic_report();
    }
};

TEST_F(DiagnosticReport, WithoutLogsItStillEndsWithTheClosingLine)
{
    write_diagnostic_report(nullptr);
    std::string file = read_file(report);
    ASSERT_FALSE(file.empty());
    for (size_t start = 0; start < file.size();) {
        size_t end = file.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - start, 64u);
        start = end + 1;
    }
    std::string text = decode_report_text(file);
    EXPECT_EQ(text.rfind("Quorvane AE Log: ", 0), 0u);
    EXPECT_NE(text.find("========= Build information =========\nQuorvane version 2.09 (2.09) for Linux"),
              std::string::npos);
    EXPECT_NE(text.find("config dir: " + test_config_dir() + "\n"), std::string::npos);
    EXPECT_NE(text.find("Host does not have SmartFX\n"), std::string::npos);
    EXPECT_EQ(text.find("Additional Files"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 24), "### end of log file ###\n");

    struct stat st{};
    ASSERT_EQ(stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);  // not readable by others
}

TEST_F(DiagnosticReport, WrittenOncePerProcessWithTheLogsAndHostLines)
{
    write_file(log + ".bak", "older line\n");
    write_file(log, "newer line\n");
    in_data in{};
    in.appl_id = 0x46584354;  // "FXCT"
    Globals g{};
    g.plugin_name = "Q_Glow";
    host_context.current_globals = &g;
    write_diagnostic_report(&in);
    host_context.current_globals = nullptr;

    std::string text = decode_report_text(read_file(report));
    EXPECT_NE(text.find("host info: FXCT\n"), std::string::npos);
    EXPECT_NE(text.find("Plugin: Q_Glow\n"), std::string::npos);
    size_t header = text.find("\n========= Additional Files =========\n");
    size_t older = text.find("=== Contents of " + log + ".bak:\nolder line\n=== End of " + log + ".bak.\n");
    size_t newer = text.find("=== Contents of " + log + ":\nnewer line\n=== End of " + log + ".\n");
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(older, std::string::npos);
    ASSERT_NE(newer, std::string::npos);
    EXPECT_LT(header, older);
    EXPECT_LT(older, newer);
    EXPECT_EQ(text.substr(text.size() - 24), "### end of log file ###\n");

    std::filesystem::remove(report);
    write_diagnostic_report(&in);
    EXPECT_FALSE(std::filesystem::exists(report));
}

TEST_F(DiagnosticReport, PrintfAppendsScrambledText)
{
    reset_report_buffer();
    report_printf("%s %d", "abc", 42);
    write_report_file(report.c_str());
    EXPECT_EQ(decode_report_text(read_file(report)), "abc 42");
    // The key starts over for the next report.
    report_printf("abc");
    write_report_file(report.c_str());
    EXPECT_EQ(decode_report_text(read_file(report)), "abc");
}

// The report's temporary files: "q_log.text.tmp" and six letters or digits.
std::vector<std::string> report_temporaries()
{
    std::vector<std::string> found;
    for (const std::string &name : list_folder(test_config_dir()))
        if (name.rfind("q_log.text.tmp", 0) == 0)
            found.push_back(name);
    return found;
}

// A writer killed at any moment of its write (by SIGKILL, or by SIGTERM from a host's handler that
// ends the process at once) leaves no temporary file for good: the next write clears what such a
// writer left, and only that, and the report is then whole.
TEST_F(DiagnosticReport, AKilledWriterLeavesNoTemporaryFileForGood)
{
    const std::string folder = test_config_dir() + "/";
    const char *const stale[] = {"q_log.text.tmpAb3xZ9", "q_log.text.tmp000000"};
    const char *const kept[] = {"q_log.text.tmpAb3xZ", "q_log.text.tmp-b3xZ9", "q_error_log.txt.tmpAb3xZ9",
                                "q_log.textAb3xZ9"};
    for (const char *name : stale)
        write_file(folder + name, "half written");
    for (const char *name : kept)
        write_file(folder + name, "not a report's");
    reset_report_buffer();
    report_printf("first");
    write_report_file(report.c_str());
    EXPECT_EQ(decode_report_text(read_file(report)), "first");
    for (const char *name : stale)
        EXPECT_FALSE(std::filesystem::exists(folder + name)) << name;
    for (const char *name : kept) {
        EXPECT_TRUE(std::filesystem::exists(folder + name)) << name;
        std::filesystem::remove(folder + name);
    }

    // A writer of a large report, killed `after` microseconds into its write (never: -1). The
    // report is gathered before the writer starts: it then only encodes, writes and renames.
    const std::string large(2 << 20, 'r');
    const auto write_in_a_child = [&](int signal, long after) {
        reset_report_buffer();
        report_append_bytes(large.data(), large.size());
        const pid_t child = fork();
        if (child == 0) {
            std::signal(SIGTERM, [](int) { _exit(3); });
            write_report_file(report.c_str());
            _exit(0);
        }
        reset_report_buffer();
        if (child > 0 && after >= 0) {
            usleep((useconds_t)after);
            kill(child, signal);
        }
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child ? status : -1;
    };
    // How long a whole write takes, so that the kills fall all along it.
    timespec start {}, end {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    ASSERT_EQ(write_in_a_child(0, -1), 0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    const long whole = (end.tv_sec - start.tv_sec) * 1000000 + (end.tv_nsec - start.tv_nsec) / 1000;
    for (int signal : {SIGKILL, SIGTERM})
        for (int moment = 0; moment <= 20; moment++) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " at " + std::to_string(moment * 5) + "% of a write");
            ASSERT_NE(write_in_a_child(signal, whole * moment / 20), -1);
            report_printf("after %d", moment);
            write_report_file(report.c_str());
            EXPECT_EQ(report_temporaries(), std::vector<std::string>{});
            EXPECT_EQ(decode_report_text(read_file(report)), "after " + std::to_string(moment));
        }
}

// A report that cannot be written is said, as a warning: the render it follows stands. In a
// folder that is missing nothing more is said: the settings' message there told already; nor
// where the folder or the report is not this user's to write (a shared or read-only install),
// which every render would otherwise warn of. A write that began and failed is said.
TEST_F(DiagnosticReport, AReportThatCannotBeWrittenIsSaidUnlessNotOursToWrite)
{
    const struct {
        int error;
        bool said;
    } reasons[] = {
        {ENOENT, false}, {ENOTDIR, false}, {EACCES, false}, {EPERM, false}, {EROFS, false},
        {ENOSPC, true},  {EFBIG, true},    {EDQUOT, true},  {EIO, true},    {EISDIR, true},
    };
    for (const auto &r : reasons)
        EXPECT_EQ(report_failure_is_said(r.error), r.said) << std::strerror(r.error);

    const std::string missing = test_root_dir() + "/no-such-folder/q_log.text";
    const std::string blocked = test_root_dir() + "/blocked/q_log.text";
    std::filesystem::create_directories(blocked);
    message_recorder rec;
    reset_report_buffer();
    report_printf("lost");
    write_report_file(missing.c_str());
    EXPECT_EQ(rec.size(), 0u) << rec.all();
    EXPECT_FALSE(std::filesystem::exists(missing));

    report_printf("lost");
    write_report_file(blocked.c_str());
    EXPECT_TRUE(rec.has("The report " + blocked + " cannot be written: " + std::strerror(EISDIR))) << rec.all();
    EXPECT_EQ(rec.messages().at(0).level, MSG_WARNING);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));

    rec.clear();
    report_printf("kept");
    write_report_file(report.c_str());
    EXPECT_EQ(rec.size(), 0u) << rec.all();
}

} // namespace
