#include "runtime_test_support.h"

#include "host/globals.h"
#include "runtime/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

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

} // namespace
