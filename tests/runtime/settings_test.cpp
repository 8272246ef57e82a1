/*
 * Tests the reading of the settings file q_config.text in the test configuration directory:
 * defaults, file paths, flag and ratio parsing, repeated, unknown and unreadable keys, length
 * limits, broken and missing files, and the settings file shipped in the source data folder. The
 * SettingsFile fixture saves the file the environment wrote and restores it afterwards. Each read
 * writes the test text, resets the settings and then reads, so that every case starts from the
 * defaults. TearDown leaves the settings reset, with config_file_done set, for the next test.
 */
#include "runtime_test_support.h"

#include "runtime/reader.h"
#include "runtime/settings.h"
#include "host/render_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

namespace {

// Reads a settings file with the given contents from the test configuration directory.
class SettingsFile : public ::testing::Test {
protected:
    // The same path that get_config_file_path reports after a read, as the pair test checks.
    std::string path = test_config_dir() + "/q_config.text";
    std::string saved;
    // Holds the environment's settings text, which TearDown writes back.
    void SetUp() override { saved = read_file(path); }
    void TearDown() override
    {
        write_file(path, saved);
        reset_config_settings();
        config_settings.config_file_done = 1;
    }
    void read_settings(const std::string &text)
    {
        write_file(path, text);
        reset_config_settings();
        read_config_file();
    }
};

TEST_F(SettingsFile, DefaultsBeforeAnyReading)
{
    // Nothing is read here, so these are the values that reset_config_settings alone sets.
    reset_config_settings();
    const config_settings_record &s = config_settings;
    EXPECT_EQ(s.multi_process_enable, 1);
    EXPECT_EQ(s.allow_native_image_formats, 1);
    EXPECT_EQ(s.use_dials_for_angles_ae, 0);
    EXPECT_EQ(s.use_dials_for_angles_fcp, 0);
    EXPECT_EQ(s.use_dials_for_angles_df, 1);
    EXPECT_EQ(s.enable_update_checks, 1);
    EXPECT_STREQ(s.input_lut, "");
    EXPECT_EQ(s.input_lut_given, 0);
    EXPECT_STREQ(s.config_file_path, "q_config.text");
    EXPECT_STREQ(s.glares_file_path, "q_glares.text");
}

TEST_F(SettingsFile, DataFilePathsAreBuiltOnce)
{
    // The second call, with another folder, leaves the paths built from the first.
    reset_config_settings();
    set_data_file_paths("/cfg");
    set_data_file_paths("/other");
    EXPECT_STREQ(config_settings.config_file_path, "/cfg/q_config.text");
    EXPECT_STREQ(config_settings.lensflares_file_path, "/cfg/q_lensflares.text");
    EXPECT_STREQ(config_settings.filmtypes_file_path, "/cfg/q_filmtypes.text");
}

// Only one of the required pair is given. The reader asks for the missing key and says nothing
// about the key it found.
TEST_F(SettingsFile, OnlyPairSwitchesMultiprocessingOffAndAsksForTheOther)
{
    message_recorder rec;
    read_settings("multi_process_enable: 0\n");
    EXPECT_EQ(config_settings.multi_process_enable, 0);
    EXPECT_TRUE(rec.saw(7, "Expected to find force_pixel_aspect_ratio in config file, but didn't."));
    EXPECT_FALSE(rec.saw(7, "Expected to find multi_process_enable"));
    EXPECT_STREQ(get_config_file_path(), path.c_str());
}

TEST_F(SettingsFile, FlagValues)
{
    struct flag_case {
        const char *value;
        int stored;
        bool illegal;
    };
    // Traced: "5" and "-2" both store 1. "0" stores 0. "yes" is reported as illegal and keeps the
    // default 0. A 20-digit number stores 1 with no report.
    const flag_case cases[] = {{"5", 1, false}, {"0", 0, false}, {"-2", 1, false}, {"yes", 0, true},
                               {"99999999999999999999", 1, false}};
    for (const flag_case &c : cases) {
        message_recorder rec;
        read_settings(std::string("use_dials_for_angles_ae: ") + c.value + "\n");
        EXPECT_EQ(config_settings.use_dials_for_angles_ae, c.stored) << c.value;
        EXPECT_EQ(rec.saw(8, std::string("Illegal value in config file for use_dials_for_angles_ae: ") + c.value),
                  c.illegal)
            << c.value;
        // An illegal value leaves the key's seen flag at 0; any accepted value sets it to 1.
        EXPECT_EQ(config_settings.keys[3].seen, c.illegal ? 0 : 1);
    }
}

TEST_F(SettingsFile, PixelAspectRatioValues)
{
    struct ratio_case {
        const char *value;
        int result;
        double forced;
    };
    // A number followed by other text is taken (".5x" gives 0.5), and a value that does not start
    // with a number ("abc") is refused. Negative values, 0.0005, infinity ("1e999") and anything
    // from 10000 up return -1 and leave the setting at 0.
    const ratio_case cases[] = {
        {"0", 0, 0.0},      {"0.9", 0, 0.9},   {"1.2e1", 0, 12.0}, {"+2", 0, 2.0},   {"-1", -1, 0.0},
        {"0.0005", -1, 0.0}, {"abc", -1, 0.0},  {".5x", 0, 0.5},    {"1e999", -1, 0.0}, {"1.0E-2", 0, 0.01},
        // Ratios from 10000 up are refused: their fixed-point forms would not fit 32 bits.
        {"9999.5", 0, 9999.5}, {"10000", -1, 0.0}, {"600000", -1, 0.0}, {"1e300", -1, 0.0},
    };
    for (const ratio_case &c : cases) {
        // Reset for each case, so a refused value is checked against 0 and not against the
        // previous case.
        reset_config_settings();
        EXPECT_EQ(parse_force_pixel_aspect_ratio(c.value), c.result) << c.value;
        EXPECT_DOUBLE_EQ(config_settings.forced_pixel_aspect_ratio, c.forced) << c.value;
    }
}

TEST_F(SettingsFile, ForcedRatioIsInForceAtOnce)
{
    // The parse sets render_env's ratio at once, so the test puts the old ratio back at the end.
    double saved = render_env.pixel_aspect_ratio;
    reset_config_settings();
    ASSERT_EQ(parse_force_pixel_aspect_ratio("0.9"), 0);
    EXPECT_FLOAT_EQ((float)render_env.pixel_aspect_ratio, 0.9f);
    // Exponents are read as atoi reads them: white space, then a sign.
    ASSERT_EQ(parse_force_pixel_aspect_ratio("2.5e\n-1"), 0);
    EXPECT_DOUBLE_EQ(config_settings.forced_pixel_aspect_ratio, 0.25);
    EXPECT_FLOAT_EQ((float)render_env.pixel_aspect_ratio, 0.25f);
    set_pixel_aspect_ratio(saved > 0 ? (float)saved : 1.0f);
}

TEST_F(SettingsFile, ExtremeRatiosNeverOverflowTheFixedPointForms)
{
    // A refused value leaves the settings unforced and reports the illegal value.
    {
        message_recorder rec;
        // Keys may share one line; only spaces separate the tokens.
        read_settings("multi_process_enable: 1 force_pixel_aspect_ratio: 600000\n");
        EXPECT_EQ(config_settings.forced_pixel_aspect_ratio, 0.0);
        EXPECT_TRUE(rec.saw(8, "Illegal value in config file for force_pixel_aspect_ratio: 600000"));
    }
    // The render core's rounding saturates whatever ratio reaches it.
    const double saved = render_env.pixel_aspect_ratio;
    // 600000 and infinity both clamp the fixed-point scale to INT32_MAX, with its inverse at 0.
    // -600000 clamps the scale to INT32_MIN.
    set_pixel_aspect_ratio(600000.0f);
    EXPECT_EQ(render_env.pixel_y_scale_fixed, INT32_MAX);
    EXPECT_EQ(render_env.pixel_y_scale_inv_fixed, 0);
    set_pixel_aspect_ratio(std::numeric_limits<float>::infinity());
    EXPECT_EQ(render_env.pixel_y_scale_fixed, INT32_MAX);
    EXPECT_EQ(render_env.pixel_y_scale_inv_fixed, 0);
    set_pixel_aspect_ratio(-600000.0f);
    EXPECT_EQ(render_env.pixel_y_scale_fixed, INT32_MIN);
    set_pixel_aspect_ratio(saved > 0 ? (float)saved : 1.0f);
}

TEST_F(SettingsFile, RepeatedKeyWarnsAndTheLastWins)
{
    message_recorder rec;
    // Line one sets 0 and line four sets 1. The stored 1 shows that the later value replaced the
    // earlier one.
    read_settings("enable_update_checks: 0\nforce_pixel_aspect_ratio: 0\nmulti_process_enable: 1\n"
                  "enable_update_checks: 1\n");
    EXPECT_EQ(config_settings.enable_update_checks, 1);
    EXPECT_TRUE(rec.saw(7, "Already saw enable_update_checks in config file"));
}

TEST_F(SettingsFile, CaseMattersAndOtherTextPassesUnread)
{
    message_recorder rec;
    // The upper-case key is not recognised, so only the third line's multi_process_enable: 1
    // counts. Neither the define line nor unknown_key produces any message.
    read_settings("MULTI_PROCESS_ENABLE: 0\n"
                  "define my_effect (blur in 3) // a custom effect\n"
                  "unknown_key: 17 multi_process_enable: 1 force_pixel_aspect_ratio: 0\n");
    EXPECT_EQ(config_settings.multi_process_enable, 1);
    for (const recorded_message &m : rec.messages())
        ADD_FAILURE() << "unexpected message: " << m.text;
}

TEST_F(SettingsFile, KeyAsLastTokenReportsTheMissingValue)
{
    message_recorder rec;
    // The key ends the file with no value token after it, so output_lut stays not given.
    read_settings("multi_process_enable: 1 force_pixel_aspect_ratio: 0 output_lut:");
    EXPECT_TRUE(rec.saw(8, "EOF while reading value for output_lut"));
    EXPECT_EQ(config_settings.output_lut_given, 0);
}

TEST_F(SettingsFile, LookupTablePathsAndTheirLimit)
{
    message_recorder rec;
    // 287 characters are accepted and 288 are refused. input_lut is given twice, and the final,
    // fitting path replaces /luts/in.lut.
    std::string fits(287, 'p'), too_long(288, 'p');
    read_settings("input_lut: /luts/in.lut output_lut: " + too_long + " force_pixel_aspect_ratio: 0 "
                  "multi_process_enable: 1 input_lut: " + fits);
    EXPECT_EQ(config_settings.input_lut_given, 1);
    EXPECT_EQ(std::string(config_settings.input_lut), fits);
    // A refused path leaves both the flag and the string at their defaults.
    EXPECT_EQ(config_settings.output_lut_given, 0);
    EXPECT_STREQ(config_settings.output_lut, "");
    EXPECT_TRUE(rec.saw(8, "Illegal value in config file for output_lut"));
}

TEST_F(SettingsFile, BrokenFilesKeepTheDefaults)
{
    // The explicit length of 29 keeps the bytes after the two zero bytes, which a C string would
    // cut off.
    const std::string junk("\x01\x02\xff\xfe\x00\x00 : :: multi_process_enable:\x7f\x80", 29);
    const std::string cases[] = {
        junk,
        "multi_process_enable: " + std::string(5000, '9'),  // a value token longer than any buffer
        std::string(200000, '('),
        "force_pixel_aspect_ratio: \"0.9\"",
    };
    for (const std::string &text : cases) {
        message_recorder rec;
        read_settings(text);
        EXPECT_EQ(config_settings.allow_native_image_formats, 1);
        EXPECT_EQ(config_settings.use_dials_for_angles_df, 1);
        EXPECT_EQ(reading_from_info.reading_from_file_ptr, nullptr);
    }
}

TEST_F(SettingsFile, MissingFileIsReportedOnce)
{
    message_recorder rec;
    std::filesystem::remove(path);
    reset_config_settings();
    // Two reads of the missing file produce exactly one report that starts with the failure text.
    read_config_file();
    read_config_file();
    int failures = 0;
    for (const recorded_message &m : rec.messages())
        failures += m.text.find("Failed opening config file: " + path + ": No such file") == 0;
    EXPECT_EQ(failures, 1);
    // The failed reads leave the default in place.
    EXPECT_EQ(config_settings.multi_process_enable, 1);
}

} // namespace

namespace {

TEST(ShippedSettings, ReadWithoutMessages)
{
    // Read straight from the source data folder, not from the test configuration directory.
    FILE *f = std::fopen(CORVID_SOURCE_DATA_DIR "/q_config.text", "r");
    ASSERT_NE(f, nullptr);
    message_recorder rec;
    reset_config_settings();
    {
        // The entries are read inside the guard's scope, and the file is closed only after that
        // scope ends.
        reader_source_guard guard;
        open_reading_from_file(f);
        read_config_entries();
    }
    std::fclose(f);
    for (const recorded_message &m : rec.messages())
        ADD_FAILURE() << "unexpected message: " << m.text;
    // The first two key records are marked seen by the shipped file.
    EXPECT_EQ(config_settings.keys[0].seen, 1);
    EXPECT_EQ(config_settings.keys[1].seen, 1);
    EXPECT_EQ(config_settings.use_dials_for_angles_df, 1);
    EXPECT_EQ(config_settings.input_lut_given, 0);
    // The same state that SettingsFile's TearDown leaves, since this test does not use that
    // fixture.
    reset_config_settings();
    config_settings.config_file_done = 1;
}

} // namespace
