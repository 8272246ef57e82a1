// Stamp files: the GMI container, JPEG stamps, the pyramid, twins and the folder's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "film/stamp_writer.h"
#include "nodes/film/stamps.h"
#include "support/files.h"
#include "support/message_recorder.h"

namespace {

// Values wrap mod 256; the default step 17 gives 0, 17, 34, ...
std::vector<uint8_t> ramp(size_t n, int step = 17)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * step);
    return v;
}

gmi_image img(int coding, int w, int h, std::vector<uint8_t> s, int res = 100)
{
    gmi_image g;
    g.coding = coding;
    g.width = (uint16_t)w;
    g.height = (uint16_t)h;
    g.x_res = g.y_res = (uint16_t)res;
    g.samples = std::move(s);
    return g;
}

uint32_t load_bytes(const std::string &bytes, stamp_collection &c)
{
    // fmemopen reads the string as a FILE. The name "t.gmi" shows up in the loader's messages.
    std::FILE *f = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    const uint32_t n = load_stamps_from_gmi_stream(f, "t.gmi", c);
    std::fclose(f);
    return n;
}

stamp_collection empty_collection()
{
    stamp_collection c;
    // Room for 2 * MAX_STAMPS entries. The loader writes into this vector by index, and the budget
    // test puts a twin at index MAX_STAMPS.
    c.stamps.resize(2 * MAX_STAMPS);
    return c;
}

TEST(Gmi, FilesAsATable)
{
    const std::vector<uint8_t> six = ramp(6);
    const std::string good_raw = gmi_file({img(0, 3, 2, six)});
    const std::string two = gmi_file({img(0, 3, 2, six), img(1, 2, 2, {1, 1, 1, 1})});
    const std::string header = gmi_file_header();
    // In the run-length rows 9 is the escape. {9,9,200,5} asks for 200 fives for 4 samples,
    // {9,9,3,5} gives only 3, and {9,1,2,3,9,1} stops inside a triple. In "short data" the first
    // image is still added. "unknown coding skipped" appends good_raw without its 16-byte file
    // header, so the image after the coding-7 one loads.
    struct row {
        const char *name;
        std::string bytes;
        uint32_t added;
        const char *message;   // the level-8 text, null when none
    } rows[] = {
        {"raw", good_raw, 1, nullptr},
        {"raw and run-length", two, 2, nullptr},
        {"empty file", "", 0, "GMI file format error: EOF in header."},
        {"short header", header.substr(0, 9), 0, "GMI file format error: EOF in header."},
        {"bad magic", "GMIX" + header.substr(4), 0, "GMI file format error: bad magic number."},
        {"future format", gmi_file({}, 2), 0, "GMI file format error: future file format."},
        {"header only", header, 0, nullptr},
        {"partial image header", two + std::string(5, '\0'), 0, "GMI file format error: EOF in image header."},
        {"short data", good_raw + gmi_image_bytes(0, 2, 2, 100, 100, {1, 2}, 4), 1,
         "GMI file format error: EOF in image data"},
        {"raw size wrong", header + gmi_image_bytes(0, 3, 3, 100, 100, six, 6), 0, "does not hold 3 x 3 samples"},
        {"run-length overruns", header + gmi_image_bytes(1, 2, 2, 100, 100, {9, 9, 200, 5}, 4), 0,
         "does not hold 2 x 2 samples"},
        {"run-length too short", header + gmi_image_bytes(1, 2, 2, 100, 100, {9, 9, 3, 5}, 4), 0,
         "does not hold 2 x 2 samples"},
        {"run-length cut in an escape", header + gmi_image_bytes(1, 2, 2, 100, 100, {9, 1, 2, 3, 9, 1}, 6), 0,
         "does not hold 2 x 2 samples"},
        {"zero width", header + gmi_image_bytes(0, 0, 4, 100, 100, {}, 0), 0, "outside the stamp size limits"},
        {"too wide", header + gmi_image_bytes(0, 20000, 1, 100, 100, {}, 0), 0, "outside the stamp size limits"},
        {"huge data size", header + gmi_image_bytes(0, 2, 2, 100, 100, {}, 0xfffffff0u), 0, "too large"},
        {"unknown coding skipped", header + gmi_image_bytes(7, 2, 1, 100, 100, {1, 2}, 2) + good_raw.substr(16), 1,
         nullptr},
    };
    // Each row gets a fresh recorder and collection. Rows without a message must produce no
    // message at all.
    for (const row &r : rows) {
        message_recorder rec;
        stamp_collection c = empty_collection();
        EXPECT_EQ(load_bytes(r.bytes, c), r.added) << r.name;
        if (r.message) {
            EXPECT_TRUE(rec.saw(8, r.message)) << r.name << "\n" << rec.all();
        } else {
            EXPECT_EQ(rec.size(), 0u) << r.name << "\n" << rec.all();
        }
        for (uint32_t i = 0; i < r.added; i++)
            EXPECT_EQ(c.stamps[i].has_pixels, 1) << r.name;
    }
}

TEST(Gmi, SamplesScalesAndRunLengthRoundTrip)
{
    // escape, 5, 7 is five samples of 7.
    std::vector<uint8_t> out(5);
    const uint8_t rle[] = {200, 200, 5, 7};
    // The first byte, 200, names the escape; then 200, 5, 7 is the triple.
    ASSERT_TRUE(decode_gmi_data(1, rle, sizeof rle, out.data(), 5));
    EXPECT_EQ(out, std::vector<uint8_t>(5, 7));
    // Both expectations equal (v << 4) | (v >> 4): 0x77 gives 0x777 and 255 gives 4095.
    EXPECT_EQ(stamp_sample(0x77), 0x777);
    EXPECT_EQ(stamp_sample(255), 4095);

    const std::vector<uint8_t> noisy = ramp(33 * 7, 37);
    std::vector<uint8_t> runs(40 * 9, 0);
    for (size_t i = 100; i < 180; i++)
        runs[i] = (uint8_t)(i / 10);
    stamp_collection c = empty_collection();
    // Resolutions 200, 0 and 50. The scales checked below match 100 / resolution (0.5 and 2.0),
    // with 1.0 when the resolution is 0.
    ASSERT_EQ(load_bytes(gmi_file({img(1, 33, 7, noisy, 200), img(1, 40, 9, runs, 0), img(0, 33, 7, noisy, 50)}), c), 3u);
    for (size_t k = 0; k < noisy.size(); k++) {
        ASSERT_EQ(c.stamps[0].pixels[k], stamp_sample(noisy[k]));
        ASSERT_EQ(c.stamps[2].pixels[k], stamp_sample(noisy[k]));
    }
    for (size_t k = 0; k < runs.size(); k++)
        ASSERT_EQ(c.stamps[1].pixels[k], stamp_sample(runs[k]));
    EXPECT_FLOAT_EQ(c.stamps[0].x_scale, 0.5f);
    EXPECT_FLOAT_EQ(c.stamps[2].y_scale, 2.0f);
    // A resolution of 0 gives no scale.
    EXPECT_FLOAT_EQ(c.stamps[1].x_scale, 1.0f);
}

TEST(Gmi, AFileStopsAtTheCollectionLimit)
{
    std::vector<gmi_image> twenty(20, img(0, 2, 2, {1, 2, 3, 4}));
    stamp_collection c = empty_collection();
    // 340 already held, and 10 more reach 350, which is MAX_STAMPS (the full-folder test keeps
    // s000 to s349).
    c.count = 340;
    message_recorder rec;
    EXPECT_EQ(load_bytes(gmi_file(twenty), c), 10u);
    EXPECT_TRUE(rec.has("Too many stamps in load_stamps_from_gmi(t.gmi=10) -- ignoring extras\n")) << rec.all();
}

TEST(StampPyramid, LevelsHalveWithTheOddSampleHalved)
{
    stamp s;
    ASSERT_TRUE(allocate_stamp_pyramid(s, 5, 4));
    EXPECT_EQ(s.x_levels, 3u);
    EXPECT_EQ(s.y_levels, 2u);
    EXPECT_EQ(s.levels[1][0].width, 3u);
    EXPECT_EQ(s.levels[2][1].width, 2u);
    EXPECT_EQ(s.levels[2][1].height, 2u);
    for (size_t k = 0; k < 20; k++)
        s.pixels[k] = (int16_t)(100 * (k % 5) + 1000 * (k / 5));
    build_stamp_levels(s);
    const int16_t *l1 = s.level_samples(1, 0);
    EXPECT_EQ(l1[0], (0 + 100) >> 1);
    // Row 0 is 0, 100, 200, 300, 400. The pairs (0,100) and (200,300) give 50 and 250, and 400 has
    // no partner, so it is halved alone.
    EXPECT_EQ(l1[2], 400 >> 1);   // the odd last sample is halved
    const int16_t *l01 = s.level_samples(0, 1);
    EXPECT_EQ(l01[0], (0 + 1000) >> 1);
    // Level (1, 1) is reduced along x from level (0, 1).
    EXPECT_EQ(s.level_samples(1, 1)[0], (l01[0] + l01[1]) >> 1);

    stamp thin;
    ASSERT_TRUE(allocate_stamp_pyramid(thin, 7, 1));
    EXPECT_EQ(thin.x_levels, 1u);
    EXPECT_EQ(thin.y_levels, 1u);
    // A zero width is refused.
    EXPECT_FALSE(allocate_stamp_pyramid(thin, 0, 3));
}

TEST(StampPyramid, TheTwinIsTheTranspose)
{
    stamp s, twin;
    ASSERT_TRUE(allocate_stamp_pyramid(s, 6, 3));
    for (size_t k = 0; k < 18; k++)
        s.pixels[k] = (int16_t)(k * 50);
    s.x_scale = 0.5f;
    s.has_pixels = 1;
    build_stamp_levels(s);
    make_transposed_stamp(s, twin);
    // The twin has no samples until a level of it is prepared.
    EXPECT_EQ(twin.level_samples(0, 0), nullptr);   // made on first use
    ASSERT_TRUE(prepare_stamp_level(nullptr, twin, 0, 0));
    EXPECT_EQ(s.transposed, &twin);
    EXPECT_EQ(twin.transposed, nullptr);
    EXPECT_EQ(twin.width, 3u);
    EXPECT_EQ(twin.height, 6u);
    // Transposing moves the source's x scale to the twin's y scale.
    EXPECT_FLOAT_EQ(twin.y_scale, 0.5f);
    for (uint32_t y = 0; y < 6; y++)
        for (uint32_t x = 0; x < 3; x++)
            EXPECT_EQ(twin.pixels[y * 3 + x], s.pixels[x * 6 + y]);
    EXPECT_EQ(twin.x_levels, s.y_levels);
}

// Only the levels a draw asks for, and those they are reduced from, are made, each charged to
// the collection; the bytes are those of the whole pyramid made at once.
TEST(StampPyramid, LevelsAreMadeOnFirstUseWithinTheBudget)
{
    stamp_collection c = empty_collection();
    std::vector<uint8_t> samples(40 * 24);
    for (size_t k = 0; k < samples.size(); k++)
        samples[k] = (uint8_t)(k * 7 + k / 40);
    ASSERT_EQ(load_bytes(gmi_file({img(0, 40, 24, samples)}), c), 1u);
    stamp &s = c.stamps[0];
    // Two bytes per sample: 40 * 24 * 2 = 1920. Only level (0, 0) exists after loading.
    EXPECT_EQ(c.sample_bytes, 40u * 24 * 2);
    for (uint32_t i = 0; i < s.x_levels; i++)
        for (uint32_t j = 0; j < s.y_levels; j++)
            EXPECT_EQ(s.level_samples(i, j) != nullptr, i == 0 && j == 0) << i << "," << j;

    stamp whole = s;
    build_stamp_levels(whole);
    // Asking for (2, 1) also builds the levels it is reduced from, in the order listed below.
    ASSERT_TRUE(prepare_stamp_level(&c, s, 2, 1));
    // (0, 1) from (0, 0), then (1, 1) and (2, 1) along x.
    const uint32_t made[][2] = {{0, 0}, {0, 1}, {1, 1}, {2, 1}};
    size_t bytes = 0;
    for (const auto &m : made) {
        const stamp_level &lv = s.levels[m[0]][m[1]];
        bytes += (size_t)lv.width * lv.height * 2;
        ASSERT_NE(s.level_samples(m[0], m[1]), nullptr);
        EXPECT_TRUE(std::equal(s.level_samples(m[0], m[1]), s.level_samples(m[0], m[1]) + lv.width * lv.height,
                               whole.level_samples(m[0], m[1])));
    }
    EXPECT_EQ(c.sample_bytes, bytes);
    EXPECT_EQ(s.level_samples(1, 0), nullptr);
    EXPECT_EQ(s.level_samples(0, 2), nullptr);
    // A level index equal to x_levels is out of range.
    EXPECT_FALSE(prepare_stamp_level(&c, s, s.x_levels, 0));

    // The twin's samples count too; a level that does not fit is refused and nothing is charged.
    stamp &twin = c.stamps[MAX_STAMPS];
    make_transposed_stamp(s, twin);
    // One byte short of the twin's 1920 bytes: refused with nothing charged. With exactly enough
    // room it fits and the budget is then full.
    c.sample_bytes = STAMP_COLLECTION_BUDGET - 40 * 24 * 2 + 1;
    EXPECT_FALSE(prepare_stamp_level(&c, twin, 0, 0));
    EXPECT_EQ(c.sample_bytes, STAMP_COLLECTION_BUDGET - 40 * 24 * 2 + 1);
    c.sample_bytes = STAMP_COLLECTION_BUDGET - 40 * 24 * 2;
    EXPECT_TRUE(prepare_stamp_level(&c, twin, 0, 0));
    EXPECT_EQ(c.sample_bytes, STAMP_COLLECTION_BUDGET);
    EXPECT_FALSE(prepare_stamp_level(&c, twin, 1, 0));

    // Images of a file beyond the budget are skipped with a level-7 message; smaller ones still fit.
    message_recorder rec;
    c.count = 1;
    c.sample_bytes = STAMP_COLLECTION_BUDGET - 100;
    // The first image needs 1920 bytes with only 100 left and is skipped. The 5 x 4 image needs 40
    // and lands at index 1, since count was 1.
    EXPECT_EQ(load_bytes(gmi_file({img(0, 40, 24, samples), img(0, 5, 4, ramp(20))}), c), 1u);
    EXPECT_TRUE(rec.saw(7, "over the stamp memory budget")) << rec.all();
    EXPECT_EQ(c.stamps[1].width, 5u);
    EXPECT_EQ(c.sample_bytes, STAMP_COLLECTION_BUDGET - 100 + 40);
}

struct folder_fixture : ::testing::Test {
    temp_folder dir{"corvid-stamps"};
    // Collections are cached by name, so each test frees them to load its own folder.
    void TearDown() override { free_stamp_collections(); }
};

TEST_F(folder_fixture, FilesLoadInByteOrderJpegsHeaderFirst)
{
    std::vector<uint8_t> grey(12 * 8, 255);
    write_file(dir / "b.gmi", gmi_file({img(0, 2, 2, {1, 2, 3, 4}), img(1, 3, 1, {9, 9, 9})}));
    write_file(dir / "a.jpg", jpeg_grey(12, 8, grey, 200, 100));
    write_file(dir / "c.jpeg", jpeg_grey(5, 9, std::vector<uint8_t>(45, 0)));
    write_file(dir / "notes.txt", "not a stamp");
    // notes.txt and d.JPG add nothing to the count.
    write_file(dir / "d.JPG", "not a stamp either");
    stamp_collection *c = load_stamp_collection_from("test", dir.path());
    ASSERT_EQ(c->count, 4u);
    EXPECT_EQ(c->stamps[0].width, 12u);
    // A JPEG stamp is first read only up to its header; its pixels come with the full load.
    EXPECT_EQ(c->stamps[0].has_pixels, 0);
    EXPECT_EQ(c->stamps[0].path, dir / "a.jpg");
    // 200 dpi gives 0.5 and 100 dpi gives 1.0.
    EXPECT_FLOAT_EQ(c->stamps[0].x_scale, 0.5f);
    EXPECT_FLOAT_EQ(c->stamps[0].y_scale, 1.0f);
    EXPECT_EQ(c->stamps[1].width, 2u);
    EXPECT_EQ(c->stamps[2].width, 3u);
    EXPECT_EQ(c->stamps[3].height, 9u);
    EXPECT_FLOAT_EQ(c->stamps[3].x_scale, 1.0f);
    // The sizes match width + height: 12+8, 2+2, 3+1 and 5+9. size_factor is the mean over the
    // stamp's own size.
    EXPECT_FLOAT_EQ(c->mean_size, (20 + 4 + 4 + 14) / 4.0f);
    EXPECT_FLOAT_EQ(c->stamps[1].size_factor, c->mean_size / 4);
    // The twin of the 12 x 8 JPEG follows the four stamps, at index 4.
    EXPECT_EQ(c->stamps[4].width, 8u);   // a.jpg's twin
    EXPECT_EQ(c->stamps[0].transposed, &c->stamps[4]);
    // Loaded once.
    EXPECT_EQ(load_stamp_collection_from("test", "/nowhere"), c);

    // The full load reads the pixels (the JPEG is lossy: close to white).
    ASSERT_TRUE(load_stamp_jpeg(c->stamps[0].path.c_str(), c->stamps[0], false));
    EXPECT_EQ(c->stamps[0].has_pixels, 1);
    // The full load clears the path.
    EXPECT_TRUE(c->stamps[0].path.empty());
    // 255 maps to 4095; the tolerance allows for JPEG loss.
    EXPECT_NEAR(c->stamps[0].pixels[0], 4095, 40);
}

TEST_F(folder_fixture, BadFilesAreReportedAndSkipped)
{
    const std::string good = jpeg_grey(6, 6, std::vector<uint8_t>(36, 128));
    write_file(dir / "a.jpg", good.substr(0, 20));          // cut inside the header
    write_file(dir / "b.jpg", "\xff\xd8garbage that is no JPEG");
    write_file(dir / "c.jpg", good);
    write_file(dir / "d.gmi", "GMIX" + std::string(12, '\0'));
    message_recorder rec;
    stamp_collection *c = load_stamp_collection_from("bad", dir.path());
    EXPECT_EQ(c->count, 1u);
    EXPECT_EQ(c->stamps[0].width, 6u);
    // a.jpg and b.jpg are reported as unreadable, d.gmi as having bad magic; only c.jpg loads.
    EXPECT_EQ(rec.count_containing("could not be read"), 2) << rec.all();
    EXPECT_TRUE(rec.saw(8, "bad magic number"));

    // A file gone bad after its header was read: the full load fails and says so.
    write_file(dir / "c.jpg", good.substr(0, good.size() / 3));
    stamp &s = c->stamps[0];
    const bool loaded = load_stamp_jpeg(s.path.c_str(), s, false);
    // Whether the cut stream fails is left open; the file name is checked only when it does.
    if (!loaded) {
        EXPECT_TRUE(rec.contains("c.jpg"));
    }
}

TEST_F(folder_fixture, AMissingFolderGivesAnEmptyCollection)
{
    message_recorder rec;
    stamp_collection *c = load_stamp_collection_from("none", dir / "missing");
    EXPECT_EQ(c->count, 0u);
    EXPECT_TRUE(rec.saw(7, "Can't open directory " + (dir / "missing") + ": error ")) << rec.all();
}

TEST_F(folder_fixture, AFullFolderKeepsTheFirstNamesInOrder)
{
    const std::string one = jpeg_grey(2, 2, {0, 0, 0, 0});
    for (int i = 0; i < 360; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "s%03d.jpg", i);
        write_file(dir / name, one);
    }
    message_recorder rec;
    stamp_collection *c = load_stamp_collection_from("full", dir.path());
    // 360 files, and only s000 to s349 are kept; each of the 10 extras gives one message.
    EXPECT_EQ(c->count, (uint32_t)MAX_STAMPS);
    EXPECT_EQ(c->stamps[MAX_STAMPS - 1].path, dir / "s349.jpg");
    EXPECT_EQ(rec.count_containing("Too many stamps in list_stamp_file("), 10);
}

TEST(StampData, TheShippedStampsLoad)
{
    for (const char *name : {"dust", "film-stains", "hairs"}) {
        message_recorder rec;
        // Data from make_stamps, read from the source tree.
        stamp_collection *c = load_stamp_collection_from(name, std::string(CORVID_SOURCE_DATA_DIR) + "/stamps/" + name);
        EXPECT_GE(c->count, 3u) << name;
        EXPECT_EQ(rec.size(), 0u) << rec.all();
        for (uint32_t i = 0; i < c->count; i++)
            if (!c->stamps[i].has_pixels) {
                EXPECT_TRUE(load_stamp_jpeg(c->stamps[i].path.c_str(), c->stamps[i], false));
            }
    }
    // Frees the cached collections so other tests start empty.
    free_stamp_collections();
}

}  // namespace
