// The stamp renderer and the film damage nodes dust, stains and hairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "film/stamp_writer.h"
#include "nodes/film/film_nodes.h"
#include "nodes/film/stamp_draw.h"
#include "nodes/film/stamps.h"
#include "support/engine_setup.h"
#include "support/files.h"
#include "support/message_recorder.h"
#include "support/image_rig.h"

namespace {

stamp_target target_of(std::vector<int16_t> &p, int W, int H)
{
    stamp_target t{};
    t.planes[0] = t.planes[1] = t.planes[2] = p.data();
    t.e = 1;
    t.W = W;
    t.r0 = 0;
    t.r1 = H;
    return t;
}

TEST(BlendStampLevel, HalfOpacityOfFullCoverMovesHalfWay)
{
    const std::vector<int16_t> level(4 * 3, 4095);
    std::vector<int16_t> out(10 * 8, 0);
    const float white[4] = {1, 1, 1, 1};
    blend_stamp_level(level.data(), 4, 3, 4, target_of(out, 10, 8), 1, 1, 2, 3, false, false, white, 0.5f);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 10; x++)
            EXPECT_EQ(out[y * 10 + x], x >= 2 && x < 6 && y >= 3 && y < 6 ? 2048 : 0) << x << "," << y;
}

TEST(BlendStampLevel, FlipsMirrorTheColumnsAndBandsLimitTheRows)
{
    std::vector<int16_t> level(5 * 2);
    for (int k = 0; k < 10; k++)
        level[k] = (int16_t)(100 * (k % 5) + 1000 * (k / 5) + 50);
    std::vector<int16_t> out(9 * 4, 0);
    const float white[4] = {1, 1, 1, 1};
    stamp_target t = target_of(out, 9, 4);
    blend_stamp_level(level.data(), 5, 2, 5, t, 1, 1, 3, 1, true, false, white, 1);
    for (int X = 3; X < 8; X++) {
        EXPECT_EQ(out[1 * 9 + X], level[4 - (X - 3)]) << X;
        EXPECT_EQ(out[2 * 9 + X], level[5 + 4 - (X - 3)]) << X;
    }
    // A band that the stamp misses is left alone.
    std::vector<int16_t> other(9 * 4, 7);
    stamp_target band = target_of(other, 9, 4);
    band.r0 = 3;
    band.r1 = 4;
    blend_stamp_level(level.data(), 5, 2, 5, band, 1, 1, 3, 1, false, false, white, 1);
    EXPECT_EQ(other, std::vector<int16_t>(9 * 4, 7));
}

// A collection of three stamps made in memory.
struct three_stamps {
    stamp_collection c;
    three_stamps()
    {
        c.name = "three";
        c.stamps.resize(2 * MAX_STAMPS);
        c.count = 3;
        for (int i = 0; i < 3; i++) {
            stamp &s = c.stamps[i];
            allocate_stamp_pyramid(s, 8 + 4 * i, 6);
            std::fill(s.pixels.begin(), s.pixels.end(), 4095);
            s.has_pixels = 1;
            build_stamp_levels(s);
            make_transposed_stamp(s, c.stamps[3 + i]);
            build_stamp_levels(c.stamps[3 + i]);
        }
    }
};

TEST(DrawStamp, TheStateAdvancesTheSameWhateverTheWobble)
{
    three_stamps t;
    const int32_t c1[3] = {4096, 4096, 4096}, c2[3] = {0, 0, 0};
    stamp_style st{1, 1, 0, 0, 1, 0, c1, c2, 1, 0.5f, true, 0, 0};
    const stamp_frame fr{12, false, 64, 48};
    std::vector<int16_t> a(64 * 48, 0), b(64 * 48, 0);
    uint8_t used_a[MAX_STAMPS + 1] = {}, used_b[MAX_STAMPS + 1] = {};
    uint32_t sa = 99, sb = 99;
    for (int k = 0; k < 5; k++) {
        sa = draw_stamp(t.c, sa, st, fr, used_a, target_of(a, 64, 48), false);
        stamp_style wobbly = st;
        wobbly.noise_amp = 1;
        wobbly.noise_freq = 0.3f;
        sb = draw_stamp(t.c, sb, wobbly, fr, used_b, target_of(b, 64, 48), false);
        EXPECT_EQ(sa, sb);
    }
    // Three picks take three different stamps; the fourth finds them all used.
    EXPECT_EQ(used_a[0] + used_a[1] + used_a[2], 3);
    EXPECT_EQ(used_a[3], 1);
    // The prepare pass consumes the same states and draws nothing.
    std::vector<int16_t> none(64 * 48, 0);
    uint8_t used_p[MAX_STAMPS + 1] = {};
    uint32_t sp = 99;
    for (int k = 0; k < 5; k++)
        sp = draw_stamp(t.c, sp, st, fr, used_p, target_of(none, 64, 48), true);
    EXPECT_EQ(sp, sa);
    EXPECT_EQ(none, std::vector<int16_t>(64 * 48, 0));
}

TEST(DrawStamp, LevelsFollowTheReduction)
{
    three_stamps t;
    const stamp &s = t.c.stamps[2];   // 16 x 6
    float sx = 0.25f, sy = 1;
    uint32_t li = 9, lj = 9;
    pick_stamp_level(s, sx, sy, false, &li, &lj);
    EXPECT_EQ(li, 2u);
    EXPECT_EQ(lj, 0u);
    EXPECT_FLOAT_EQ(sx, 1.0f);
    sx = 1;
    sy = 0.5f;
    pick_stamp_level(s, sx, sy, true, &li, &lj);
    EXPECT_EQ(lj, 0u);   // one level finer when rendering single fields
}

// ---- the nodes ---------------------------------------------------------------------------------

const std::string data_dir = CORVID_SOURCE_DATA_DIR;

struct damage_fixture : ::testing::Test {
    void SetUp() override
    {
        for (const char *name : {"dust", "film-stains", "hairs"})
            load_stamp_collection_from(name, data_dir + "/stamps/" + name);
    }
    void TearDown() override
    {
        free_stamp_collections();
        render_env.frame_number = 0;
        use_workers(1);
    }
};

// Renders a damage node over a grey 3-channel image at the frame and worker count.
std::vector<plane_data> render(const char *name, float frame, int workers, std::vector<int32_t> values, int W = 96,
                               int H = 64)
{
    use_workers(workers);
    image_rig rig(W, H);
    render_env.frame_number = frame;
    std::vector<node *> args{rig.flat(3, 1000), rig.constant(1, values[0])};
    const bool is_hairs = std::string(name) == "hairs";
    args.push_back(rig.constant(3, 4096, 3000, 2000));
    size_t next = 1;
    if (!is_hairs)
        args.push_back(rig.constant(3, 500, 500, 500));
    for (; next < values.size(); next++)
        args.push_back(rig.constant(1, values[next]));
    node *n = rig.call(name, args);
    rig.run(n);
    return {rig.plane(n, 0), rig.plane(n, 1), rig.plane(n, 2)};
}

// seed, vary_color, vary_brightness, opacity, vary_opacity, density, vary_density, scale, vary_scale
const std::vector<int32_t> dusty{1234, 800, 800, 3500, 1000, 6 * 4096, 2048, 4 * 4096, 2048};
// seed, opacity, max_hairs, frequency, threshold, scale, vary_scale, noise_amp, noise_freq
const std::vector<int32_t> hairy{77, 4096, 6 * 4096, 2048, 1024, 3 * 4096, 1024, 1024, 1024};

TEST_F(damage_fixture, DustAndStainsAreTheSameOnEveryRenderAndWorkerCount)
{
    for (const char *name : {"dust", "stains", "hairs"}) {
        const auto &values = std::string(name) == "hairs" ? hairy : dusty;
        const auto one = render(name, 7, 1, values);
        EXPECT_NE(one[0], plane_data(one[0].size(), 1000)) << name << " drew nothing";
        EXPECT_EQ(render(name, 7, 1, values), one) << name;
        EXPECT_EQ(render(name, 7, 3, values), one) << name;
        EXPECT_EQ(render(name, 7, 8, values), one) << name;
        // Both fields of a frame carry the same damage; another frame other damage.
        if (std::string(name) != "hairs") {
            EXPECT_EQ(render(name, 7.5f, 1, values), one) << name;
        }
        EXPECT_NE(render(name, 8, 1, values), one) << name;
    }
}

TEST_F(damage_fixture, NothingToDrawLeavesTheImage)
{
    const plane_data grey((size_t)96 * 64, 1000);
    auto no_density = dusty;
    no_density[5] = 0;
    no_density[6] = 0;
    EXPECT_EQ(render("dust", 3, 1, no_density)[0], grey);
    auto always_empty = hairy;
    always_empty[4] = 4096;   // threshold 1: the slots stay empty
    EXPECT_EQ(render("hairs", 3, 1, always_empty)[0], grey);
    auto negative = hairy;
    negative[2] = -5 * 4096;
    EXPECT_EQ(render("hairs", 3, 1, negative)[0], grey);
    auto below_one = hairy;
    below_one[2] = 2000;   // not passed through, but no whole hair
    EXPECT_EQ(render("hairs", 3, 1, below_one)[0], grey);
}

TEST_F(damage_fixture, HairsWithoutFrequencyOrWobbleStayPut)
{
    auto still = hairy;
    still[3] = 0;
    still[7] = 0;
    EXPECT_EQ(render("hairs", 3, 1, still), render("hairs", 40, 1, still));
}

TEST_F(damage_fixture, PassThroughHooks)
{
    image_rig rig(8, 8);
    auto call = [&](const char *name, const std::vector<int32_t> &values) {
        std::vector<node *> args{rig.flat(3, 0), rig.constant(1, values[0]), rig.constant(3, 0, 0, 0)};
        if (std::string(name) != "hairs")
            args.push_back(rig.constant(3, 0, 0, 0));
        for (size_t k = 1; k < values.size(); k++)
            args.push_back(rig.constant(1, values[k]));
        node *n = rig.call(name, args);
        for (int i = 0; i < n->arg_number; i++)
            n->arg_values[i] = n->arg_nodes[i]->constant_val;
        return n;
    };
    EXPECT_EQ(film_nodes::stains_pass_arg(call("dust", dusty)), -1);
    auto v = dusty;
    v[5] = -4096;
    v[6] = 4096;   // density + vary / 2 < 0
    EXPECT_EQ(film_nodes::stains_pass_arg(call("dust", v)), 0);
    v = dusty;
    v[3] = 0;
    v[4] = 0;
    EXPECT_EQ(film_nodes::stains_pass_arg(call("stains", v)), 0);
    EXPECT_EQ(film_nodes::hairs_pass_arg(call("hairs", hairy)), -1);
    auto h = hairy;
    h[2] = 0;
    EXPECT_EQ(film_nodes::hairs_pass_arg(call("hairs", h)), 0);
    h = hairy;
    h[2] = 100;
    EXPECT_EQ(film_nodes::hairs_pass_arg(call("hairs", h)), -1);
}

TEST_F(damage_fixture, AJpegStampThatBreaksBeforeItsPixelsLoadIsSkipped)
{
    free_stamp_collections();
    temp_folder dir{"corvid-dust"};
    const std::string good = jpeg_grey(16, 16, std::vector<uint8_t>(256, 255), 100, 100);
    write_file(dir / "a.jpg", good);
    load_stamp_collection_from("dust", dir.path());
    write_file(dir / "a.jpg", "\xff\xd8 broken");
    message_recorder rec;
    EXPECT_EQ(render("dust", 3, 3, dusty)[0], plane_data((size_t)96 * 64, 1000));
    EXPECT_TRUE(rec.contains("a.jpg")) << rec.all();
}

}  // namespace

namespace {

TEST_F(damage_fixture, ExtremeArgumentsStayWithinBounds)
{
    const int32_t big = 2147483647, low = -2147483647;
    // seed, vary_color, vary_brightness, opacity, vary_opacity, density, vary_density, scale, vary_scale
    const std::vector<std::vector<int32_t>> dust_cases = {
        {1, big, big, big, big, 40 * 4096, big, big, big},
        {2, low, low, 4096, low, 20 * 4096, 0, 4096, low},
        {3, 0, 0, big, 0, big, 0, 1, 0},
    };
    // seed, opacity, max_hairs, frequency, threshold, scale, vary_scale, noise_amp, noise_freq
    const std::vector<std::vector<int32_t>> hair_cases = {
        {1, big, big, big, low, big, big, big, big},
        {2, low, 30 * 4096, low, 0, 4096, low, low, low},
    };
    auto check = [&](const char *name, const std::vector<int32_t> &v) {
        const auto one = render(name, 12, 3, v, 40, 30);
        // Every stamp lands inside the bands that draw it: the same bytes on any number of slots.
        EXPECT_EQ(render(name, 12, 1, v, 40, 30), one) << name << " seed " << v[0];
        EXPECT_EQ(render(name, 12, 8, v, 40, 30), one) << name << " seed " << v[0];
    };
    for (const auto &v : dust_cases)
        check("dust", v);
    for (const auto &v : hair_cases)
        check("hairs", v);
}

}  // namespace

namespace {

// Stamps scaled far beyond the frame each cover all of it: a frame draws them only up to its
// work budget, says so, and stays the same on any number of slots.
TEST_F(damage_fixture, StampsCoveringTheFrameAreHeldToItsBudget)
{
    const int32_t many = 524287 * 4096;
    // seed, vary_color, vary_brightness, opacity, vary_opacity, density, vary_density, scale, vary_scale
    const std::vector<int32_t> huge{5, 800, 800, 3500, 1000, many, 0, many, 0};
    // seed, opacity, max_hairs, frequency, threshold, scale, vary_scale, noise_amp, noise_freq
    const std::vector<int32_t> huge_hairs{5, 4096, many, 2048, 0, many, 0, 1024, 1024};
    for (const char *name : {"dust", "stains", "hairs"}) {
        const auto &v = std::string(name) == "hairs" ? huge_hairs : huge;
        message_recorder log;
        const auto one = render(name, 4, 1, v, 40, 30);
        EXPECT_TRUE(log.saw(MSG_WARNING, std::string(name) + ": ")) << log.all();
        EXPECT_TRUE(log.contains("drawing the first")) << log.all();
        EXPECT_EQ(render(name, 4, 8, v, 40, 30), one) << name;
    }
    // An ordinary frame stays within the budget: no note.
    message_recorder log;
    render("dust", 7, 3, dusty);
    EXPECT_FALSE(log.contains("drawing the first")) << log.all();
}

}  // namespace
