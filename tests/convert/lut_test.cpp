/*
 * Tests the loading of LUT files and the tables built from them. A file's entries are read by
 * read_lut_file, resampled by setup_lut_tables into 12-bit input and output tables and 8-bit
 * companions, and released by free_lut_tables. The tables live in the shared conv.luts, so each
 * test resets that state first and frees the tables before loading another file.
 */
#include <gtest/gtest.h>

#include <string>

#include "convert/convert_state.h"
#include "convert/lut.h"
#include "convert_test_support.h"

namespace {

class Lut : public ::testing::Test {
protected:
    // Resets the shared conversion state so tables from an earlier test do not carry over.
    void SetUp() override { reset_for_test(true); }
    // Writes text to a file in the test directory and returns its path for set_lut_paths or
    // read_lut_file.
    std::string file(const std::string &name, const std::string &text) {
        std::string path = convert_test_dir() + "/" + name;
        write_file(path, text);
        return path;
    }
    // Builds a 256-entry identity LUT of sixteen entries per line; the upper-case keyword checks
    // that the header is matched without regard to case.
    std::string identity_256() {
        std::string s = "# identity\nLUT: 1 256\n";
        for (int i = 0; i < 256; ++i) s += std::to_string(i) + (i % 16 == 15 ? "\n" : " ");
        return s;
    }
};

TEST_F(Lut, IdentityFileBuildsIdentityTables) {
    std::string path = file("identity.lut", identity_256());
    set_lut_paths(path.c_str(), path.c_str());
    setup_lut_tables();
    const lut_tables &t = conv.luts;
    ASSERT_TRUE(t.input_lut_enabled);
    ASSERT_TRUE(t.output_lut_enabled);
    EXPECT_EQ(t.output_lut_full_scale, 255);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(t.input_lut_table12[i], i);
        ASSERT_EQ(t.output_lut_table12[i], i);
    }
    EXPECT_EQ(t.input_lut_table8[0], 0);
    // The expected 8-bit input codes follow the index times 4095/255, dropped to the integer
    // below: 128 gives 2055.53, so 2055.
    EXPECT_EQ(t.input_lut_table8[1], 16);
    EXPECT_EQ(t.input_lut_table8[128], 2055);
    EXPECT_EQ(t.input_lut_table8[255], 4095);
    EXPECT_EQ(t.output_lut_table8[0], 0);
    EXPECT_EQ(t.output_lut_table8[2048], 128);
    EXPECT_EQ(t.output_lut_table8[4095], 255);

    // Later calls do nothing until the tables are released.
    set_lut_paths(nullptr, nullptr);
    // The null paths would otherwise switch the tables off, so the still-enabled input table shows
    // the call returned early.
    setup_lut_tables();
    EXPECT_TRUE(t.input_lut_enabled);
    free_lut_tables();
    EXPECT_FALSE(t.luts_loaded);
    EXPECT_FALSE(t.input_lut_enabled);
    EXPECT_TRUE(t.input_lut_table12.empty());
}

TEST_F(Lut, InterpolationSamplingAndFullScale) {
    std::string path = file("three.lut", "lut: 0 3\n0 128 255\n");
    set_lut_paths(path.c_str(), nullptr);
    setup_lut_tables();
    const std::vector<int32_t> &t12 = conv.luts.input_lut_table12;
    EXPECT_EQ(t12[0], 0);
    // Three entries spread over 4096 slots are interpolated between neighbours: slots 2047 and
    // 2048 straddle the middle entry, 128 scaled to 2055 and 2056.
    EXPECT_EQ(t12[1024], 1028);
    EXPECT_EQ(t12[2047], 2055);
    EXPECT_EQ(t12[2048], 2056);
    EXPECT_EQ(t12[3071], 3075);
    EXPECT_EQ(t12[4095], 4095);
    EXPECT_FALSE(conv.luts.output_lut_enabled);

    // Each expected value is the smallest 2^k - 1 not below the argument, with 0 and the largest
    // int32 kept as they are.
    EXPECT_EQ(lut_full_scale(4095), 4095);
    EXPECT_EQ(lut_full_scale(4096), 8191);
    EXPECT_EQ(lut_full_scale(256), 511);
    EXPECT_EQ(lut_full_scale(1), 1);
    EXPECT_EQ(lut_full_scale(0), 0);
    EXPECT_EQ(lut_full_scale(2147483647), 2147483647);

    // 5000 entries are sampled at the nearest lower entry, not interpolated: entries that
    // alternate 0 / 4095 would give 2047 wherever interpolation fell between two of them.
    std::string big = "lut: 0 5000\n";
    for (int i = 0; i < 5000; ++i) big += (i % 2 ? "4095\n" : "0\n");
    free_lut_tables();
    std::string bp = file("big.lut", big);
    set_lut_paths(bp.c_str(), bp.c_str());
    setup_lut_tables();
    for (int i = 0; i < 4096; ++i) {
        // The entry index is the slot scaled by 4999/4095, rounded down: slot 4095 reads entry
        // 4999, slot 1 reads entry 1.
        int j = (int)((int64_t)i * 4999 / 4095);
        int want = j % 2 ? 4095 : 0;
        ASSERT_EQ(conv.luts.input_lut_table12[i], want) << i;
        ASSERT_EQ(conv.luts.output_lut_table12[i], want) << i;
        ASSERT_EQ(conv.luts.output_lut_table8[i], want ? 255 : 0) << i;
    }
    free_lut_tables();
}

// Malformed and odd files: comments, capitals and spread entries are fine; every failure is a
// level-7 warning, the LUT stays off and nothing is read out of bounds.
TEST_F(Lut, MalformedFiles) {
    // result is the expected return of read_lut_file, and message the one warning expected, or
    // null when none may appear.
    struct row { const char *name; std::string text; int result; const char *message; };
    const row rows[] = {
        {"comments", "header line lut:x ignored?\n# lut: 0 2 nope\nsome words LuT: 7 # comment 1 2\n3\n10 # x\n20\n\n30\n", 3, nullptr},
        {"count-suffix", "lut: 0 2x\n1 2\n", 2, nullptr},
        {"count-prefix", "lut: 0 x2\n1 2\n", -1, "syntax err: non-integer x2 after 'lut:' keyword"},
        {"header", "lut: h 2\n1 2\n", -1, "syntax err: non-integer h after 'lut:' keyword"},
        {"entry", "lut: 0 3\n1 two 3\n", -1, "syntax err: non-integer or EOF in lut"},
        {"short", "lut: 0 4\n1 2 3\n", -1, "syntax err: EOF found while reading lut"},
        {"no-keyword", "0 1 2 3\n", -1, "syntax err: EOF found while reading lut"},
        {"zero-count", "lut: 0 0\n", -1, "syntax err: entry count 0"},
        {"negative-count", "lut: 0 -5\n1\n", -1, "syntax err: entry count -5"},
        {"huge-count", "lut: 0 999999999\n1\n", -1, "syntax err: entry count 999999999"},
        {"sign-only", "lut: 0 2\n- 1\n", -1, "syntax err: non-integer or EOF in lut"},
    };
    for (const row &r : rows) {
        message_recorder log;
        std::string path = file(std::string(r.name) + ".lut", r.text);
        std::vector<int32_t> e;
        int32_t top = -1;
        // Returns the entry count on success, -1 on a syntax error, and 0 when the file cannot be
        // opened.
        int n = read_lut_file(path.c_str(), &e, &top);
        EXPECT_EQ(n, r.result) << r.name;
        if (r.message) {
            EXPECT_EQ(log.count_containing(r.message), 1) << r.name;
        } else {
            EXPECT_TRUE(log.texts().empty()) << r.name;
        }
        // The entry vector is checked only on success; after a failure its contents are not
        // specified.
        if (n > 0) {
            EXPECT_EQ((int)e.size(), n);
        }
    }
    std::vector<int32_t> e;
    int32_t top = 0;
    std::string p = file("spread.lut", "lut: 0 3\n3\n10 # x\n20\n");
    ASSERT_EQ(read_lut_file(p.c_str(), &e, &top), 3);
    EXPECT_EQ(e, (std::vector<int32_t>{3, 10, 20}));
    // Here 20 is both the last and the largest entry, so either reading of top fits.
    EXPECT_EQ(top, 20);

    // A line longer than 127 characters is read in chunks of 127: a number cut at the boundary
    // reads as two tokens.
    std::string longline = "lut: 0 2 " + std::string(127 - 9 - 2, ' ') + "12" + "34\n";
    p = file("cut.lut", longline);
    ASSERT_EQ(read_lut_file(p.c_str(), &e, &top), 2);
    EXPECT_EQ(e, (std::vector<int32_t>{12, 34}));

    message_recorder log;
    std::string missing = convert_test_dir() + "/none.lut";
    EXPECT_EQ(read_lut_file(missing.c_str(), &e, &top), 0);
    EXPECT_EQ(log.count_containing("Can't open LUT file " + missing + " for reading: No such file or directory (2)"), 1);

    // A file that cannot be used switches its LUT off; a file without a positive entry too.
    std::string bad = file("bad.lut", "lut: 0 3 1 2\n");
    std::string flat = file("flat.lut", "lut: 0 2 0 -4\n");
    set_lut_paths(bad.c_str(), flat.c_str());
    setup_lut_tables();
    EXPECT_FALSE(conv.luts.input_lut_enabled);
    EXPECT_FALSE(conv.luts.output_lut_enabled);
    EXPECT_FALSE(conv.luts.input_lut_given);
    EXPECT_EQ(log.count_containing("has no positive entry"), 1);
    free_lut_tables();
}

TEST_F(Lut, OutputTablesWithoutAFileAndNegativeEntries) {
    // With no file the output tables are a plain rescale to nearest: 8 × 255/4095 is 0.498, giving
    // 0, and 9 gives 0.56, so 1.
    make_output_lut_tables();
    EXPECT_EQ(conv.luts.output_lut_table8[2048], 128);
    EXPECT_EQ(conv.luts.output_lut_table8[4095], 255);
    EXPECT_EQ(conv.luts.output_lut_table8[8], 0);
    EXPECT_EQ(conv.luts.output_lut_table8[9], 1);
    // Entries below zero give codes clamped to the table's range, never wrapped.
    std::string p = file("neg.lut", "lut: 0 2\n-255 255\n");
    set_lut_paths(nullptr, p.c_str());
    setup_lut_tables();
    EXPECT_EQ(conv.luts.output_lut_table8[0], 0);
    EXPECT_EQ(conv.luts.output_lut_table12[0], 0);
    EXPECT_EQ(conv.luts.output_lut_table8[4095], 255);
    free_lut_tables();
}

}  // namespace
