// The film-type library reader and the entry-name lists of the pop-ups.
#include <gtest/gtest.h>

#include <string>

#include "light/light_fixture.h"
#include "nodes/common/definition_libraries.h"
#include "nodes/common/library_state.h"

namespace {

// Loads the given text as a film-type library through a temporary file, and resets the shared
// library state both before loading and at destruction so that each test sees only the entries its
// own text adds. The recorder is declared first, so it is built before the constructor body and
// catches the loader's messages.
struct films {
    message_recorder messages;
    films(const std::string &text)
    {
        reset_library_state();
        temp_text_file f(text, "q_filmtypes.text");
        load_film_types_from_path(f.path.c_str());
    }
    ~films() { reset_library_state(); }
    // Index 0 of each list is the "None" entry, so a file's first type sits at index 1.
    const film_type &neg(int i) const { return *library_state.negative_film_types[i]; }
    const film_type &print(int i) const { return *library_state.print_film_types[i]; }
};

TEST(FilmLibrary, PrintAndReversalTypesGoToThePrintList)
{
    // Print and reversal types both land in the print list (None, P, R gives 3), while the
    // negative list keeps only None and the loader reports that no negatives were found.
    films f("begin P print_film end P  begin R reversal_film end R");
    ASSERT_EQ(library_state.print_count, 3);
    EXPECT_EQ(library_state.negative_count, 1);
    EXPECT_STREQ(f.neg(0).name, "Neg Film: None");
    EXPECT_STREQ(f.print(0).name, "Print Film: None");
    EXPECT_EQ(f.print(0).is_print, 1);
    EXPECT_STREQ(f.print(1).name, "Print: P");
    EXPECT_EQ(f.print(1).is_reversal, 0);
    EXPECT_EQ(f.print(2).is_reversal, 1);
    EXPECT_TRUE(f.messages.contains("No negative film types found in"));
    EXPECT_FALSE(f.messages.contains("No print film types found"));
}

TEST(FilmLibrary, CurvesGrainAndExposure)
{
    // With "rgb", each point is x followed by red, green and blue values, so "-1 0.1 0.2 0.3 0 1
    // 1.1 1.2" gives every channel two points at x = -1 and x = 0. Blue's second y value is 1.2.
    // Exposure values 0, 1 and -1 are stored as 1, 10 and 0.1. C's mismatched "end other" is
    // reported, but C is still stored.
    films f("begin A color_curves log10 linear rgb -1 0.1 0.2 0.3 0 1 1.1 1.2 end_color_curves"
            " grain 0.5 exposure_compensation 0 1 -1 normal_gray_exposure -2 end A\n"
            "begin B color_curves stops log2 red 0 0 1 1 2 2 green 0 0 1 1 blue 0 0 1 1 2 2 3 3 end_color_curves"
            " grain [ 0.1 0.2 0.3 ] end B\n"
            "begin C color_curves lin log red 0 0 green blue end_color_curves end other");
    // None plus A, B and C.
    ASSERT_EQ(library_state.negative_count, 4) << f.messages.all();
    const film_type &a = f.neg(1);
    EXPECT_STREQ(a.name, "Neg: A");
    for (int c = 0; c < 3; c++) {
        EXPECT_EQ(a.curve_point_count[c], 2);
        EXPECT_FLOAT_EQ(a.curve_x[c][0], -1);
        EXPECT_FLOAT_EQ(a.curve_x[c][1], 0);
        EXPECT_FLOAT_EQ(a.grain[c], 0.5f);
    }
    EXPECT_FLOAT_EQ(a.curve_y[2][1], 1.2f);
    EXPECT_EQ(a.curve_x_type, 0);
    EXPECT_EQ(a.curve_y_type, 2);
    EXPECT_FLOAT_EQ(a.exposure_compensation[0], 1);
    EXPECT_FLOAT_EQ(a.exposure_compensation[1], 10);
    EXPECT_FLOAT_EQ(a.exposure_compensation[2], 0.1f);
    EXPECT_FLOAT_EQ(a.normal_gray_exposure, -2);
    const film_type &b = f.neg(2);
    EXPECT_EQ(b.curve_x_type, 1);
    EXPECT_EQ(b.curve_y_type, 1);
    // Channels named separately keep their own point counts: red 3, green 2, blue 4.
    EXPECT_EQ(b.curve_point_count[0], 3);
    EXPECT_EQ(b.curve_point_count[1], 2);
    EXPECT_EQ(b.curve_point_count[2], 4);
    EXPECT_FLOAT_EQ(b.grain[0], 0.1f);
    EXPECT_FLOAT_EQ(b.grain[2], 0.3f);
    EXPECT_EQ(f.neg(3).curve_point_count[0], 1);
    EXPECT_TRUE(f.messages.contains("end other does not match begin C"));
}

TEST(FilmLibrary, MessagesAndLimits)
{
    struct row {
        std::string text;
        const char *message;
        // Each malformed entry is still stored, so every row expects one type besides None.
        int stored;   // negative types besides "None"
    } rows[] = {
        {"begin A grain [ 0.1 0.2 0.3", "Missing ] after grain", 1},
        {"begin A grain x end A", "Expected number after grain, got x", 1},
        {"begin A color_curves log10 lin rgb " + std::string(
             "0 0 0 0 1 1 1 1 2 2 2 2 3 3 3 3 4 4 4 4 5 5 5 5 6 6 6 6 7 7 7 7 8 8 8 8 9 9 9 9 10 1 1 1 11 1 1 1 12 1 1 1 "
             "13 1 1 1 14 1 1 1 15 1 1 1 16 1 1 1 17 1 1 1 18 1 1 1 19 1 1 1 20 1 1 1 end_color_curves end A"),
         "exceeded MAX_CURVE_POINTS", 1},
        {"begin A color_curves cubic lin rgb end_color_curves end A", "Unknown curve type cubic in", 1},
        {"begin A color_curves lin lin blue end A", "first curve blue should be 'rgb' or 'red'", 1},
        {"begin A gamma 2 end A", "film type A: got 'gamma' expected: gamma, grain_amp, or grain_blur", 1},
        {"begin A normal_gray_exposure x end A", "reading normal_gray_exposure expected a number, but got 'x'", 1},
        {"begin A color_curves lin lin red 0 0 green 1 x blue end_color_curves end A", "expected a number or blue but got x", 1},
    };
    for (const row &r : rows) {
        films f(r.text);
        EXPECT_TRUE(f.messages.contains(r.message)) << r.text << "\n" << f.messages.all();
        EXPECT_EQ(library_state.negative_count, 1 + r.stored) << r.text;
    }
    {
        // The text gives 21 points (x from 0 to 20), and the reader keeps the first 20 after
        // reporting the overflow.
        films f("begin A color_curves log10 lin rgb " + std::string(
            "0 0 0 0 1 1 1 1 2 2 2 2 3 3 3 3 4 4 4 4 5 5 5 5 6 6 6 6 7 7 7 7 8 8 8 8 9 9 9 9 10 1 1 1 11 1 1 1 12 1 1 1 "
            "13 1 1 1 14 1 1 1 15 1 1 1 16 1 1 1 17 1 1 1 18 1 1 1 19 1 1 1 20 1 1 1 end_color_curves end A"));
        EXPECT_EQ(f.neg(1).curve_point_count[0], 20);
    }
    std::string many;
    // Sixty types overflow the list, which stops at FILM_LIST_SLOTS entries, None included.
    for (int i = 0; i < 60; i++)
        many += "begin N" + std::to_string(i) + " end N" + std::to_string(i) + "\n";
    films f(many);
    EXPECT_EQ(library_state.negative_count, FILM_LIST_SLOTS);
    EXPECT_TRUE(f.messages.contains("Too many negative film types"));
}

TEST(FilmLibrary, AMissingFileLeavesTheNoneEntries)
{
    reset_library_state();
    message_recorder m;
    // An unopenable path is reported, and both lists keep only their None entries.
    load_film_types_from_path("/nonexistent/q_filmtypes.text");
    EXPECT_TRUE(m.contains("Can't open file /nonexistent/q_filmtypes.text"));
    EXPECT_EQ(library_state.negative_count, 1);
    EXPECT_EQ(library_state.print_count, 1);
    reset_library_state();
}

TEST(LibraryEntryNames, ListsAreBuiltOnceAndFreedAtTeardown)
{
    films f("begin A end A begin P print_film end P");
    const char *const *names = nullptr;
    EXPECT_EQ(get_library_entry_names(LIBRARY_NEGATIVE_FILMS, &names), 2);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "Neg Film: None");
    EXPECT_STREQ(names[1], "Neg: A");
    // The name array ends with a null pointer after the counted entries.
    EXPECT_EQ(names[2], nullptr);
    const char *const *again = nullptr;
    EXPECT_EQ(get_library_entry_names(LIBRARY_NEGATIVE_FILMS, &again), 2);
    // A second request returns the same array, which shows the list is built once and kept.
    EXPECT_EQ(again, names);
    EXPECT_EQ(get_library_entry_names(LIBRARY_PRINT_FILMS, &names), 2);
    EXPECT_STREQ(names[1], "Print: P");
    // The output pointer is set to a non-null value beforehand so that the test can see an unknown
    // list index reset it to null.
    names = reinterpret_cast<const char *const *>(&f);
    EXPECT_EQ(get_library_entry_names(4, &names), 0);
    EXPECT_EQ(names, nullptr);
    // An out-of-range index returns 0 even when no output pointer is given.
    EXPECT_EQ(get_library_entry_names(-1, nullptr), 0);
    // Freeing drops the counts to zero and clears the cached name lists.
    free_definition_libraries();
    EXPECT_EQ(library_state.negative_count, 0);
    EXPECT_EQ(library_state.library_entry_names[LIBRARY_NEGATIVE_FILMS], nullptr);
}

TEST(FilmLibrary, TheAuthoredFileLoadsCleanly)
{
    reset_library_state();
    message_recorder m;
    load_film_types_from_path(CORVID_SOURCE_DATA_DIR "/q_filmtypes.text");
    EXPECT_GE(library_state.negative_count, 3);
    EXPECT_GE(library_state.print_count, 3);
    // The data file in the source tree must load without producing any message.
    EXPECT_TRUE(m.size() == 0) << m.all();
    reset_library_state();
}

}  // namespace
