// The automatic lens flares: the brightest point, bright regions and the region gathering.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "support/engine_setup.h"
#include "light/light_fixture.h"
#include "nodes/light/blobs.h"
#include "nodes/common/library_state.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

constexpr int W = 80, H = 60;

struct auto_args {
    float pre_blur = 0;
    float shift_x = 0, shift_y = 0;
    float max_flares = 1;
};

int32_t fx(float v) { return (int32_t)std::lround(v * 4096.0); }

node *auto_node(node_rig &rig, node *image, const auto_args &a, node *mask = nullptr)
{
    const int32_t one = 4096;
    std::vector<node *> args = {image};
    if (mask)
        args.push_back(mask);
    for (node *c : {rig.constant(1, fx(a.pre_blur)), rig.constant(1, 0), rig.constant(2, 0, 0), rig.constant(1, one),
                    rig.constant(1, one), rig.constant(2, one, one), rig.constant(1, 0),
                    rig.constant(3, one, one, one), rig.constant(3, one, one, one), rig.constant(3, one, one, one),
                    rig.constant(2, fx(a.shift_x), fx(a.shift_y)), rig.constant(1, fx(a.max_flares)),
                    rig.constant(4, one, one, one, one)})
        args.push_back(c);
    return rig.call(mask ? "lens_flare_auto_mask" : "lens_flare_auto", args);
}

// The brightest sample of plane 0 and its position.
struct peak {
    int value = -1, x = -1, y = -1;
};
peak find_peak(const node_rig &rig, const node *n)
{
    peak p;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (rig.at(n, 0, x, y) > p.value)
                p = {rig.at(n, 0, x, y), x, y};
    return p;
}

class AutoFlare : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_tables_and_globals();
        // A soft disc: radius 0.15 of 40 px = 6 px.
        ASSERT_EQ(install_lens_flares("begin D spot center 1 radii 0.15 colors 1 1 1 end"), 1);
    }
    void TearDown() override
    {
        reset_library_state();
        use_workers(1);
    }
};

// Images with no light at all give a black result in both modes, never the image itself.
TEST_F(AutoFlare, AnImageWithoutLightGivesBlack)
{
    struct row {
        int value;
        float max_flares;
    } rows[] = {{-12000, 1}, {-12000, 2}, {-32768, 1}, {0, 2}};
    for (const row &r : rows) {
        node_rig rig;
        rig.geometry(W, H);
        node *img = rig.image(1, [&](int, int, int) { return r.value; });
        auto_args a;
        a.max_flares = r.max_flares;
        node *n = auto_node(rig, img, a);
        rig.run(n);
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    ASSERT_EQ(rig.at(n, c, x, y), 0) << r.value << " " << r.max_flares << " at " << x << "," << y;
    }
}

TEST_F(AutoFlare, BrightestPointGetsTheFlare)
{
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        node_rig rig;
        rig.geometry(W, H);
        node *img = rig.image(1, [](int, int x, int y) { return (x == 50 && y == 20) ? 3000 : (x + y) % 7 * 100; });
        node *n = auto_node(rig, img, {});
        rig.run(n);
        // The light sits half a pixel left of and below the brightest pixel's corner: (49.5, 20.5).
        const peak p = find_peak(rig, n);
        EXPECT_TRUE((p.x == 49 || p.x == 50) && (p.y == 20 || p.y == 21)) << p.x << "," << p.y << " " << workers;
        EXPECT_EQ(rig.at(n, 0, 49, 20), rig.at(n, 0, 50, 21));
    }
}

TEST_F(AutoFlare, TiesAreAveragedAndShiftMovesDownInThisMode)
{
    use_workers(8);
    node_rig rig;
    rig.geometry(W, H);
    // Two equal pixels in different bands: the light is at their mean (40, 30), then shifted
    // 10 pixels down.
    node *img = rig.image(1, [](int, int x, int y) { return (x == 30 && y == 5) || (x == 50 && y == 55) ? 2000 : 0; });
    auto_args a;
    a.shift_y = 10;
    node *n = auto_node(rig, img, a);
    rig.run(n);
    const peak p = find_peak(rig, n);
    EXPECT_TRUE((p.x == 39 || p.x == 40) && (p.y == 40 || p.y == 41)) << p.x << "," << p.y;
    // A black image: every sample ties, the light is the raster's centre (39.5, 29.5).
    node_rig dark;
    dark.geometry(W, H);
    node *d = auto_node(dark, dark.image(1), {});
    dark.run(d);
    const peak q = find_peak(dark, d);
    EXPECT_TRUE((q.x == 38 || q.x == 39) && (q.y == 29 || q.y == 30)) << q.x << "," << q.y;
}

TEST_F(AutoFlare, RegionsStrongestFirstColouredByTheirPeak)
{
    // A strong 3x3 region at (20, 15) with peak 1.0 and a weak single pixel at (60, 45) at 0.5.
    auto image = [](int, int x, int y) {
        if (std::abs(x - 20) <= 1 && std::abs(y - 15) <= 1)
            return 4096;
        return (x == 60 && y == 45) ? 2048 : 0;
    };
    struct row {
        float max_flares;
        bool strong, weak;
    } rows[] = {{2, true, true}, {3, true, true}, {0, false, false}, {-2, false, false}};
    for (const row &r : rows) {
        node_rig rig;
        rig.geometry(W, H);
        auto_args a;
        a.max_flares = r.max_flares;
        node *n = auto_node(rig, rig.image(1, image), a);
        rig.run(n);
        EXPECT_EQ(rig.at(n, 0, 20, 15) > 2500, r.strong) << r.max_flares;
        EXPECT_EQ(rig.at(n, 0, 60, 45) > 1000, r.weak) << r.max_flares;
        if (r.weak) {
            EXPECT_LT(rig.at(n, 0, 60, 45), 2100);   // the peak 0.5 scales the colours
        }
    }
    // Only the strongest with max_flares 1.5 is the brightest-point mode instead: the brightest
    // pixel wins whatever the region sizes.
    node_rig rig;
    rig.geometry(W, H);
    auto_args a;
    a.max_flares = 1.5f;
    node *n = auto_node(rig, rig.image(1, image), a);
    rig.run(n);
    EXPECT_EQ(rig.at(n, 0, 60, 45), 0);
}

TEST_F(AutoFlare, RegionShiftMovesUpAndWorkersAgree)
{
    auto image = [](int, int x, int y) { return (x % 17 == 3 && y % 13 == 4) ? 1000 + 30 * x : 0; };
    std::vector<int16_t> first;
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        node_rig rig;
        rig.geometry(W, H);
        auto_args a;
        a.max_flares = 5;
        a.shift_y = 6;
        a.pre_blur = 0.02f;
        node *n = auto_node(rig, rig.image(1, image), a);
        rig.run(n);
        if (first.empty())
            first = rig.samples(n, 0);
        else
            EXPECT_EQ(rig.samples(n, 0), first) << workers;
    }
    node_rig rig;
    rig.geometry(W, H);
    auto_args a;
    a.max_flares = 2;
    a.shift_y = 6;
    node *n = auto_node(rig, rig.image(1, [](int, int x, int y) { return x == 40 && y == 30 ? 4096 : 0; }), a);
    rig.run(n);
    const peak p = find_peak(rig, n);
    EXPECT_TRUE(p.y == 24 || p.y == 25) << p.y;
}

TEST_F(AutoFlare, MaskColourAtEachLight)
{
    node_rig rig;
    rig.geometry(W, H);
    auto_args a;
    a.max_flares = 2;
    node *img = rig.image(1, [](int, int x, int y) { return (x == 20 && y == 15) || (x == 60 && y == 45) ? 4096 : 0; });
    node *mask = rig.image(3, [](int c, int x, int) { return c == 0 && x < 40 ? 0 : 4096; });
    node *n = auto_node(rig, img, a, mask);
    rig.run(n);
    EXPECT_EQ(rig.at(n, 0, 20, 15), 0);
    EXPECT_GT(rig.at(n, 1, 20, 15), 2000);
    EXPECT_GT(rig.at(n, 0, 60, 45), 2000);
}

TEST(BlobGathering, ShapesAreGatheredWholeAndCornersSeparate)
{
    const int w = 12, h = 10;
    std::vector<int16_t> data((size_t)w * h, 0);
    plane p{data.data(), w, h, w};
    auto set = [&](int x, int y) { data[(size_t)y * w + x] = 4096; };
    // A U: two columns joined at the bottom, the right column reached only through the bottom.
    for (int y = 1; y <= 6; y++) {
        set(1, y);
        set(5, y);
    }
    for (int x = 1; x <= 5; x++)
        set(x, 6);
    // A pixel touching the U only at a corner.
    set(6, 7);
    blob_sums u;
    add_to_bw_centroid(1, 1, p, u);
    EXPECT_DOUBLE_EQ(u.weight, 15);
    EXPECT_DOUBLE_EQ(u.x_sum / u.weight, 3.0);
    EXPECT_FLOAT_EQ(u.peak, 1.0f);
    EXPECT_EQ(data[(size_t)6 * w + 5], 0);      // cleared
    EXPECT_EQ(data[(size_t)7 * w + 6], 4096);   // the corner pixel is another region
    blob_sums none;
    add_to_bw_centroid(0, 0, p, none);
    EXPECT_EQ(none.weight, 0);
    // A snake filling a large plane gathers without deep recursion.
    const int big = 512;
    std::vector<int16_t> maze((size_t)big * big, 0);
    for (int y = 0; y < big; y++)
        for (int x = 0; x < big; x++)
            if (y % 2 == 0 || x == (y % 4 == 1 ? big - 1 : 0))
                maze[(size_t)y * big + x] = 100;
    plane m{maze.data(), big, big, big};
    blob_sums s;
    add_to_bw_centroid(0, 0, m, s);
    EXPECT_NEAR(s.weight, (big / 2 * big + big / 2) * 100 / 4096.0, 1e-6);
}

}  // namespace
