// The lens-flare and glare library reader: the file format, its limits and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "light/light_fixture.h"
#include "nodes/common/definition_libraries.h"
#include "nodes/common/library_state.h"
#include "runtime/config_dir.h"

namespace {

// Members are built in declaration order before the constructor body runs, so the recorder is
// already listening while the file loads. The temporary file is deleted when the constructor
// returns, so all reading has to finish inside it.
struct loaded {
    // Zero-filled so the destructor can tell which slots the loader filled.
    lens_flare_def *defs[LENS_FLARE_MAX_DEFS] = {};
    int count = 0;
    message_recorder messages;
    loaded(const std::string &text, int read_center = 1)
    {
        temp_text_file f(text);
        // read_center 1 reads lens flares, whose elements carry a centre; 0 reads glare-style
        // elements without one (see the glare library below).
        count = load_lens_flares_from_file(f.path.c_str(), defs, read_center);
    }
    ~loaded()
    {
        // Walks every slot, not just the first count, and frees whatever the loader left non-null.
        for (lens_flare_def *d : defs)
            if (d)
                free_lens_flare(d);
    }
};

// Concatenates n copies of s; n of 0 or less gives an empty string.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// Only a leading number is read and the rest of the token is ignored: "12abc" gives 12, "1.5.2"
// gives 1.5 and "7e" gives 7, dropping the bare exponent. A lone sign or dot is refused. v starts
// at -99 and is compared only on success.
TEST(NumberTokens, SyntaxOfTheLibraries)
{
    struct row {
        const char *token;
        bool ok;
        float value;
    } rows[] = {
        {"12abc", true, 12}, {"1.5.2", true, 1.5f}, {"-3", true, -3}, {"+.5", true, 0.5f}, {"2e3", true, 2000},
        {"1.5E-1", true, 0.15f}, {"7e", true, 7}, {"-", false, 0}, {".", false, 0}, {"abc", false, 0}, {"+", false, 0},
    };
    for (const row &r : rows) {
        float v = -99;
        EXPECT_EQ(parse_number_token(r.token, &v), r.ok) << r.token;
        if (r.ok) {
            EXPECT_FLOAT_EQ(v, r.value) << r.token;
        }
    }
}

// Words outside begin…end, including the name repeated after end, are skipped as notes. Each
// radius takes three colours, so two radii need six. The word before the colours is written as
// colors, c and x here, and all three load. hexagon sets the hexagon flag; blob and ring leave it
// 0.
TEST(LensFlareLibrary, DefinitionsBetweenNotesAndElementsAsWritten)
{
    loaded l("notes before begin A blob center 0.5 radii 1 2 colors 1 0 0 0 1 0 end A more notes\n"
             "begin Empty end\n"
             "begin H hexagon center -1 radii 0.1 colors 0.5 0.5 0.5 ring center 1 radii 0 0.2 x 1 1 1 0 0 0 end");
    ASSERT_EQ(l.count, 3) << l.messages.all();
    const lens_flare_def &a = *l.defs[0];
    EXPECT_STREQ(a.name, "A");
    ASSERT_EQ(a.spot_count, 1);
    EXPECT_FLOAT_EQ(a.spots[0]->center, 0.5f);
    EXPECT_EQ(a.spots[0]->hexagon, 0);
    EXPECT_EQ(a.spots[0]->radius_count, 2);
    const float want[6] = {1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(a.spots[0]->colors[i], want[i]);
    EXPECT_STREQ(l.defs[1]->name, "Empty");
    // A definition with no elements still loads and counts.
    EXPECT_EQ(l.defs[1]->spot_count + l.defs[1]->rays_count + l.defs[1]->polar_count, 0);
    EXPECT_EQ(l.defs[2]->spots[0]->hexagon, 1);
    EXPECT_EQ(l.defs[2]->spots[1]->hexagon, 0);
}

// ray_number 5.9 and rand_seed 42.7 are truncated to 5 and 42. A rays start_angle stays in
// degrees, while a polar start_angle of 90 becomes radians (1.5708). An unset polar angle_width is
// the full circle 2π, repeats defaults to 1 and noise octaves to 3.
TEST(LensFlareLibrary, RaysAndPolarFields)
{
    loaded l("begin R rays center 1 color 1 0.5 0.25 ray_number 5.9 jitter_angles 0.5 start_angle 90"
             " radius_range 0.1 0.3 ray_width 0.01 rand_seed 42.7\n"
             " polar_flare center 0 start_angle 90 radii 1 2 scale_colors 2 0.5 colors 1 1 1 1 1 1\n"
             " polar_flare center 0 wave_brightness 0.5 radii 1 c 1 1 1 end");
    ASSERT_EQ(l.count, 1) << l.messages.all();
    const flare_rays &r = *l.defs[0]->rays[0];
    EXPECT_EQ(r.ray_number, 5);
    EXPECT_EQ(r.rand_seed, 42);
    EXPECT_FLOAT_EQ(r.start_angle, 90);
    EXPECT_FLOAT_EQ(r.radius_range[1], 0.3f);
    const polar_flare &p = *l.defs[0]->polars[0];
    EXPECT_NEAR(p.start_angle, 1.5708, 1e-4);
    EXPECT_NEAR(p.angle_width, 6.28319, 1e-4);
    EXPECT_EQ(p.repeats, 1);
    EXPECT_EQ(p.r_noise_octaves, 3);
    EXPECT_FLOAT_EQ(p.offset_bright, 1.0f);   // no brightness given
    // scale_colors 2 0.5 multiplies the first radius's colours by 2 and the second's by 0.5.
    const float want[6] = {2, 2, 2, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 6; i++)
        EXPECT_FLOAT_EQ(p.colors[i], want[i]);
    // Giving wave_brightness changes offset_bright's default from 1 to 0.
    EXPECT_FLOAT_EQ(l.defs[0]->polars[1]->offset_bright, 0.0f);
    EXPECT_FLOAT_EQ(l.defs[0]->polars[1]->wave_brightness, 0.5f);
}

// Each row is followed by a definition Good that has no centre. With read_center 1, Good fails as
// well and nothing loads; with read_center 0, Good loads and the count is 1.
TEST(LensFlareLibrary, FailedDefinitionsAreDroppedWithTheirMessage)
{
    struct row {
        std::string text;
        int read_center;
        const char *message;
    } rows[] = {
        {"begin A spot center 1 radii 0.1 0.2 c 1 1 1 0 0", 1, "reading colors expected a number, but got 'begin'"},
        {"begin A spot center 1 radii colors end", 1, "failed reading A."},
        {"begin A spot center 1 radii " + repeat("1 ", 12) + "c end", 1, "For A, number of radii or colors exceeded SPOT_MAX_COLORS."},
        {"begin A " + repeat("spot center 1 radii 1 c 1 1 1 ", 40) + "end", 1, "For A, spot number exceeded LENS_FLARE_MAX_SPOTS."},
        {"begin A " + repeat("rays center 1 color 1 1 1 ray_number 2 jitter_angles 0 start_angle 0 radius_range 0 1 ray_width 1 rand_seed 1 ", 10) + "end", 1,
         "For A, rays number exceeded LENS_FLARE_MAX_RAYS."},
        {"begin A " + repeat("polar_flare center 1 radii 1 c 1 1 1 ", 10) + "end", 1, "For A, polar number exceeded LENS_FLARE_MAX_POLARS."},
        {"begin A spot center 1 radii 0.1 c 1 1 1", 0, "A expected 'radii', but got 'center'"},
        {"begin A spot center 1 radii 0.1 c 1 1 1", 1, "failed reading A."},
        {"begin A star end", 1, "Lens flare A: got 'star' expected: spot, ring, rays, hexagon, blob, polar_flare, or end"},
        {"begin A spot center x", 1, "after 'center' expected a number, but got 'x'"},
        {"begin A rays center 1 colour 1 1 1", 1, "A expected 'color', but got 'colour'"},
        {"begin A spot center 1 radii 0.1 c 1 x 1 end", 1, "reading colors expected a number, but got 'x'"},
        // Out-of-order pairs take their defaults and then fail at the radii.
        {"begin A polar_flare center 1 wave_freq 2 repeats 3 radii 1 c 1 1 1 end", 1, "A expected 'radii', but got 'repeats'"},
        // Values a render could not use are refused at load.
        {"begin A polar_flare center 1 repeats 0 radii 1 c 1 1 1 end", 1, "repeats below 1"},
        {"begin A polar_flare center 1 noise_octaves 17 radii 1 c 1 1 1 end", 1, "noise_octaves outside 0 to 16"},
        {"begin A polar_flare center 1 shift_edge 1.01 radii 1 c 1 1 1 end", 1, "shift_edge above 1"},
    };
    for (const row &r : rows) {
        loaded l(r.text + " begin Good spot radii 1 c 1 1 1 end", r.read_center);
        // The definition after the failed one (a glare-style spot) reads only without centres.
        std::string msg = r.message;
        if (auto at = msg.find("%s"); at != std::string::npos)
            msg.replace(at, 2, "");
        // Each failure gives its own message and also the general "failed reading A.".
        EXPECT_TRUE(l.messages.contains(msg)) << r.text << "\n" << l.messages.all();
        EXPECT_TRUE(l.messages.contains("failed reading A.")) << r.text;
        EXPECT_EQ(l.count, r.read_center ? 0 : 1) << r.text;
    }
}

// Values the renderer deals with itself are kept, so the types after them keep their numbers.
TEST(LensFlareLibrary, DrawableValuesAreKeptAtLoad)
{
    // Two elements load unchanged: a spot with radii in falling order and a polar flare with
    // shift_edge 1 turned to the pivot. B reading second shows that A's element was read to its
    // end and A was kept.
    struct row {
        const char *element;
        const char *what;
    } rows[] = {
        {"spot center 1 radii 0.3 0.2 c 1 1 1 0 0 0", "spot radii out of order"},
        {"polar_flare center 1 shift_edge 1 rotate_to_pivot 1 radii 1 c 1 1 1", "shift_edge 1 toward the pivot"},
    };
    for (const row &r : rows) {
        loaded l(std::string("begin A ") + r.element + " end begin B spot center 1 radii 1 c 1 1 1 end");
        ASSERT_EQ(l.count, 2) << r.what << "\n" << l.messages.all();
        EXPECT_STREQ(l.defs[0]->name, "A") << r.what;
        EXPECT_STREQ(l.defs[1]->name, "B") << r.what;
        EXPECT_FALSE(l.messages.contains("failed reading")) << r.what;
    }
}

// The loader keeps 200 definitions, then stops and reports.
TEST(LensFlareLibrary, TheTwoHundredAndFirstDefinitionStopsTheReading)
{
    loaded l(repeat("begin X end\n", 201));
    EXPECT_EQ(l.count, 200);
    EXPECT_TRUE(l.messages.contains("exceeded max_number 200."));
}

TEST(LensFlareLibrary, AMissingFileIsReportedAndReadsAsEmpty)
{
    message_recorder m;
    lens_flare_def *defs[LENS_FLARE_MAX_DEFS] = {};
    // A file that cannot be opened gives 0 definitions and a message naming the path.
    EXPECT_EQ(load_lens_flares_from_file("/nonexistent/q_lensflares.text", defs, 1), 0);
    EXPECT_TRUE(m.contains("load_lens_flares_from_file: Can't open file /nonexistent/q_lensflares.text"));
    // A null pointer is reported, not freed.
    free_lens_flare(nullptr);
    EXPECT_TRUE(m.contains("free_lens_flare: given NULL."));
}

TEST(LensFlareLibrary, TheAuthoredLibrariesLoadCleanly)
{
    {
        loaded l(std::string(), 1);   // warm the recorder type; the real files follow
    }
    // m is made after the block, so a message from the empty load is not counted in m.size().
    message_recorder m;
    lens_flare_def *defs[LENS_FLARE_MAX_DEFS] = {};
    // Flares are read with centres and glares without; each array is freed only up to the count
    // that was returned.
    const int flares = load_lens_flares_from_file(CORVID_SOURCE_DATA_DIR "/q_lensflares.text", defs, 1);
    EXPECT_GE(flares, 6);
    for (int i = 0; i < flares; i++)
        free_lens_flare(defs[i]);
    lens_flare_def *glares[LENS_FLARE_MAX_DEFS] = {};
    const int g = load_lens_flares_from_file(CORVID_SOURCE_DATA_DIR "/q_glares.text", glares, 0);
    EXPECT_GE(g, 4);
    for (int i = 0; i < g; i++)
        free_lens_flare(glares[i]);
    EXPECT_TRUE(m.size() == 0) << m.all();
}

}  // namespace

namespace {

// Reads every 7th prefix of the real library. last is the highest count seen so far, and each
// longer prefix may trail it by at most one definition. quiet takes the truncation messages.
TEST(LensFlareLibrary, EveryTruncationOfTheAuthoredFileReadsSafely)
{
    std::ifstream in(CORVID_SOURCE_DATA_DIR "/q_lensflares.text");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    message_recorder quiet;
    int last = 0;
    for (size_t cut = 0; cut <= text.size(); cut += 7) {
        loaded l(text.substr(0, cut));
        EXPECT_GE(l.count, last - 1) << cut;   // a cut drops at most the definition it falls in
        last = std::max(last, l.count);
    }
    EXPECT_GE(last, 6);
}

TEST(LensFlareLibrary, OverlongTokensEndTheReadingWithoutHarm)
{
    // A 300-character name ends the reading, and the definition before it is kept.
    loaded l("begin Good spot center 1 radii 0.1 c 1 1 1 end begin " + std::string(300, 'N') +
             " spot center 1 radii 0.1 c 1 1 1 end");
    EXPECT_EQ(l.count, 1);
    EXPECT_STREQ(l.defs[0]->name, "Good");
}

TEST(LensFlareLibrary, AMissingLibraryIsReportedOnceUntilTheTeardown)
{
    // Clears any loaded library and the cached config directory, so the lookup below starts fresh.
    reset_library_state();
    forget_config_dir();
    const std::string dir = get_config_dir();
    if (std::ifstream(dir + "/q_lensflares.text"))
        GTEST_SKIP() << "a lens-flare library is installed in " << dir;
    message_recorder m;
    int count = -1;
    // Two calls give one report, so a library that failed to load is remembered as read.
    lens_flare_library(&count);
    lens_flare_library(&count);
    EXPECT_EQ(count, 0);
    int reports = 0;
    for (const std::string &line : m.texts())
        reports += line.find("Can't open file") != std::string::npos;
    EXPECT_EQ(reports, 1);
    // After freeing, the next call looks for the file again and reports a second time.
    free_flare_libraries();
    lens_flare_library(&count);
    reports = 0;
    for (const std::string &line : m.texts())
        reports += line.find("Can't open file") != std::string::npos;
    EXPECT_EQ(reports, 2);
    // Leaves the shared state empty for the tests that follow.
    reset_library_state();
}

}  // namespace
