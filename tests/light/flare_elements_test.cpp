// lens_flare and lens_flare_mask through their bodies: each element kind drawn alone at a known
// light, the node's conversions and messages, and 1 worker against several.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/engine_setup.h"
#include "light/light_fixture.h"
#include "nodes/light/flare_elements.h"
#include "nodes/common/library_state.h"
#include "runtime/abort.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

constexpr int W = 64, H = 48;

struct flare_args {
    int32_t type = 0;
    float hx = 32, hy = 24;   // frame point, y upward
    float pivot_x = 0, pivot_y = 0;
    float gamma = 1, saturation = 1, scale = 1, rotate = 0;
    float hot[3] = {1, 1, 1}, rays[3] = {1, 1, 1}, other[3] = {1, 1, 1};
    float rays_number = 1, rays_width = 1, rays_length = 1, other_width = 1;
};

int32_t fx(float v) { return (int32_t)std::lround(v * 4096.0); }

std::vector<node *> args_of(node_rig &rig, const flare_args &a)
{
    return {rig.constant(1, a.type << 12),
            rig.constant(2, fx(a.hx), fx(a.hy)),
            rig.constant(2, fx(a.pivot_x), fx(a.pivot_y)),
            rig.constant(1, fx(a.gamma)),
            rig.constant(1, fx(a.saturation)),
            rig.constant(1, fx(a.scale)),
            rig.constant(1, fx(a.rotate)),
            rig.constant(3, fx(a.hot[0]), fx(a.hot[1]), fx(a.hot[2])),
            rig.constant(3, fx(a.rays[0]), fx(a.rays[1]), fx(a.rays[2])),
            rig.constant(3, fx(a.other[0]), fx(a.other[1]), fx(a.other[2])),
            rig.constant(1, fx(a.rays_number)),
            rig.constant(1, fx(a.rays_width)),
            rig.constant(1, fx(a.rays_length)),
            rig.constant(1, fx(a.other_width))};
}

struct flare_render {
    node_rig rig;
    node *n = nullptr;
    flare_render(const flare_args &a, int w = W, int h = H)
    {
        rig.geometry(w, h);
        n = rig.call("lens_flare", args_of(rig, a));
        rig.run(n);
    }
    int at(int c, int x, int y) const { return rig.at(n, c, x, y); }
};

class LensFlare : public ::testing::Test {
protected:
    void SetUp() override { ensure_tables_and_globals(); }
    void TearDown() override { reset_library_state(); }
};

// With the pivot on the light every element sits on it: the light at frame (32, 24) is raster
// (32, 23) and the element centre (31.5, 23.5); a radius unit is half the frame width (32 px).
TEST_F(LensFlare, SoftDiscIsCentredAndFadesToItsRadius)
{
    ASSERT_EQ(install_lens_flares("begin D spot center 1 radii 0.25 colors 1 0.5 0.25 end"), 1);
    flare_args a;
    a.pivot_y = -0.5f;   // the frame centre (32, 24) is the light too
    a.pivot_x = 0;
    flare_render r(a);
    const float cx = 31.5f, cy = 23.5f, radius = 8;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const float d = std::hypot(x - cx, y - cy);
            const int v = r.at(0, x, y);
            if (d >= radius + 0.01f) {
                EXPECT_EQ(v, 0) << x << "," << y;
            }
            const float t = std::min(1.0f, d / radius);
            const float f = 1 - 2.467401f * t + 2.029356f * t * t - 0.6676314f * t * t * t + 0.10567641f * t * t * t * t;
            EXPECT_NEAR(v, f * 4096, 2) << x << "," << y;
            EXPECT_NEAR(r.at(1, x, y), f * 2048, 2);
            EXPECT_NEAR(r.at(2, x, y), f * 1024, 2);
        }
}

// The flare's planes, cleared and drawn on the workers, are the same with 1, 3 and 8 of them.
TEST_F(LensFlare, SameResultWithAnyWorkerCount)
{
    ASSERT_EQ(install_lens_flares("begin D spot center 1 radii 0.25 colors 1 0.5 0.25"
                                  " rays center 1 color 1 1 1 ray_number 6 jitter_angles 0 start_angle 10"
                                  " radius_range 0.5 0.5 ray_width 0.02 rand_seed 3 end"),
              1);
    flare_args a;
    a.hx = 20;
    a.hy = 30;
    std::vector<int16_t> first[3];
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        flare_render r(a, 97, 71);
        for (int c = 0; c < 3; c++) {
            if (workers == 1)
                first[c] = r.rig.samples(r.n, c);
            else
                EXPECT_EQ(r.rig.samples(r.n, c), first[c]) << "channel " << c << ", " << workers << " workers";
        }
    }
    use_workers(1);
}

TEST_F(LensFlare, SpotRampsLinearlyBetweenItsRadii)
{
    // White at the centre to black at 0.25 (8 px), nothing beyond the 1.5-pixel fade.
    ASSERT_EQ(install_lens_flares("begin S spot center 1 radii 0 0.25 colors 1 1 1 0 0 0 end"), 1);
    flare_args a;
    flare_render r(a);
    const float cx = 31.5f, cy = 23.5f;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const float d = std::hypot(x - cx, y - cy);
            const float want = std::max(0.0f, 1 - d / 8) * 4096;
            EXPECT_NEAR(r.at(0, x, y), want, 24) << x << "," << y;
            EXPECT_EQ(r.at(0, x, y), r.at(2, x, y));
        }
}

TEST_F(LensFlare, RingHasAHoleAndFadesOnBothSides)
{
    ASSERT_EQ(install_lens_flares("begin R ring center 1 radii 0.25 0.375 colors 1 1 1 1 1 1 end"), 1);
    flare_args a;
    flare_render r(a);
    const float cx = 31.5f, cy = 23.5f;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const float d = std::hypot(x - cx, y - cy);
            const int v = r.at(0, x, y);
            if (d < 8 - 1.5f - 0.05f || d > 12 + 1.5f + 0.05f) {
                EXPECT_EQ(v, 0) << x << "," << y;
            } else if (d > 8.05f && d < 11.95f) {
                EXPECT_EQ(v, 4096) << x << "," << y;
            } else if (d > 8 - 1.45f && d < 8) {
                EXPECT_NEAR(v, (d - 6.5f) / 1.5f * 4096, 40) << x << "," << y;
            }
        }
}

TEST_F(LensFlare, HexagonDistanceIsFlatAcrossXAndPointedAlongY)
{
    // Radius 16 px: the flat sides at |dx| = 16, the corners at |dy| = 16 / 0.866 = 18.5.
    ASSERT_EQ(install_lens_flares("begin X hexagon center 1 radii 0 0.5 colors 1 1 1 1 1 1 end"), 1);
    flare_args a;
    flare_render r(a);
    EXPECT_EQ(r.at(0, 31 + 16, 23), 4096);
    EXPECT_EQ(r.at(0, 31 - 15, 23), 4096);
    EXPECT_EQ(r.at(0, 31, 23 + 17), 4096);
    EXPECT_EQ(r.at(0, 31, 23 - 17), 4096);
    EXPECT_GT(r.at(0, 31, 23 + 19), 0);
    EXPECT_EQ(r.at(0, 31 + 19, 23), 0);
    EXPECT_EQ(r.at(0, 31 - 19, 23), 0);
    EXPECT_EQ(r.at(0, 31, 23 - 22), 0);
    // One radius: a round soft disc, the same both ways.
    ASSERT_EQ(install_lens_flares("begin X hexagon center 1 radii 0.25 colors 1 1 1 end"), 1);
    flare_render disc(a);
    EXPECT_EQ(disc.at(0, 31 + 5, 23), disc.at(0, 31, 23 + 5));
}

TEST_F(LensFlare, RaysComeInPairsAtEqualAngles)
{
    // ray_number 5 gives four rays: along the axes with start angle 0 and no jitter.
    ASSERT_EQ(install_lens_flares("begin Y rays center 1 color 1 1 1 ray_number 5 jitter_angles 0 start_angle 0"
                                  " radius_range 0.6 0.6 ray_width 0.05 rand_seed 3 end"),
              1);
    flare_args a;
    flare_render r(a);
    for (int d : {4, 10, 16}) {
        EXPECT_GT(r.at(0, 31 + d, 23), 0) << d;
        EXPECT_GT(r.at(0, 31 - d, 23), 0) << d;
        EXPECT_GT(r.at(0, 31, 23 + d), 0) << d;
        EXPECT_GT(r.at(0, 31, 23 - d), 0) << d;
        EXPECT_EQ(r.at(0, 31 + d, 23 + d), 0) << d;
        EXPECT_EQ(r.at(0, 31 - d, 23 - d), 0) << d;
    }
    // The brightness falls along the ray, and ends by its length (0.6 x 32 = 19.2 px).
    EXPECT_GT(r.at(0, 31 + 4, 23), r.at(0, 31 + 16, 23));
    EXPECT_EQ(r.at(0, 31 + 21, 23), 0);
    // ray_number 1 draws nothing.
    ASSERT_EQ(install_lens_flares("begin Y rays center 1 color 1 1 1 ray_number 1 jitter_angles 0 start_angle 0"
                                  " radius_range 0.6 0.6 ray_width 0.05 rand_seed 3 end"),
              1);
    flare_render none(a);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            ASSERT_EQ(none.at(0, x, y), 0);
}

TEST_F(LensFlare, ElementsSitAlongTheAxisWithTheirOwnColours)
{
    // A light at frame (48, 24) with the pivot at the frame centre (32, 24): center 0 lands on
    // the pivot and -1 mirrored at 16; away from the light the other colour and width apply.
    ASSERT_EQ(install_lens_flares("begin A spot center 1 radii 0.25 colors 1 1 1 spot center 0 radii 0.25 colors 1 1 1"
                                  " spot center -1 radii 0.25 colors 1 1 1 end"),
              1);
    flare_args a;
    a.hx = 48;
    a.hot[0] = 1, a.hot[1] = 0, a.hot[2] = 0;
    a.other[0] = 0, a.other[1] = 0, a.other[2] = 1;
    a.pivot_y = 0;
    flare_render r(a);
    EXPECT_GT(r.at(0, 47, 23), 3000);
    EXPECT_EQ(r.at(2, 47, 23), 0);
    EXPECT_GT(r.at(2, 31, 23), 3000);
    EXPECT_GT(r.at(2, 15, 23), 3000);
    EXPECT_EQ(r.at(0, 15, 23), 0);
    a.other_width = 0;   // only the elements on the light stay
    flare_render narrow(a);
    EXPECT_EQ(narrow.at(2, 31, 23), 0);
    EXPECT_GT(narrow.at(0, 47, 23), 3000);
}

TEST_F(LensFlare, ConversionsAndMessages)
{
    ASSERT_EQ(install_lens_flares("begin D spot center 1 radii 0.25 colors 0.5 0.5 0.5 end"), 1);
    flare_args a;
    flare_render plain(a);
    // Pixel (31, 23) is 0.71 px from the centre (31.5, 23.5) of the 8-px disc: weight 0.797.
    const int centre = plain.at(0, 31, 23);
    EXPECT_NEAR(centre, 0.797 * 2048, 4);
    {
        // Gamma 0 draws with gamma 0.0001: colours below 1 vanish.
        flare_args g = a;
        g.gamma = 0;
        flare_render r(g);
        EXPECT_EQ(r.at(0, 31, 23), 0);
    }
    {
        // Type -0.5 reads as -1: reported, type 0 drawn.
        message_recorder m;
        flare_args t = a;
        t.type = 0;
        node_rig rig;
        rig.geometry(W, H);
        std::vector<node *> args = args_of(rig, t);
        args[0] = rig.constant(1, -2048);
        node *n = rig.call("lens_flare", args);
        rig.run(n);
        EXPECT_TRUE(m.contains("lens flare type -1 is out of bounds: 0 - 1."));
        EXPECT_EQ(rig.at(n, 0, 31, 23), centre);
    }
    {
        flare_args s = a;
        s.scale = 0;
        flare_render r(s);
        EXPECT_EQ(r.at(0, 31, 23), 0);
    }
    {
        // An empty library: reported, the result black.
        install_lens_flares("");
        message_recorder m;
        flare_render r(a);
        EXPECT_TRUE(m.contains("lens flare type 0 is out of bounds: 0 - 0."));
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_EQ(r.at(0, x, y), 0);
    }
}

// A type whose radii fall loads, and its render stops with the renderer's message.
TEST_F(LensFlare, RadiiOutOfOrderStopTheRender)
{
    ASSERT_EQ(install_lens_flares("begin D spot center 1 radii 0.3 0.2 colors 1 1 1 0 0 0 end"), 1);
    message_recorder m;
    int code = 0;
    try {
        flare_render r{flare_args{}};
    } catch (const QuorvaneAbortException &e) {
        code = e.code;
    }
    EXPECT_TRUE(code == ABORT_USAGE || code == ABORT_USAGE + ABORT_WORKER_OFFSET) << code;
    EXPECT_TRUE(m.contains("Flare radii are not in order!")) << m.all();
}

TEST_F(LensFlare, SamplesAreCappedAtOne)
{
    ASSERT_EQ(install_lens_flares("begin D spot center 1 radii 0.25 colors 8 8 8 spot center 1 radii 0.25 colors 8 8 8 end"), 1);
    flare_args a;
    flare_render r(a);
    EXPECT_EQ(r.at(0, 31, 23), 4096);
    int max = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            max = std::max(max, r.at(1, x, y));
    EXPECT_EQ(max, 4096);
}

TEST_F(LensFlare, MaskColourAtTheLightScalesTheFlare)
{
    ASSERT_EQ(install_lens_flares("begin D spot center 1 radii 0.25 colors 1 1 1 end"), 1);
    flare_args a;
    for (int level : {0, 2048}) {
        node_rig rig;
        rig.geometry(W, H);
        std::vector<node *> args = args_of(rig, a);
        args.insert(args.begin(), rig.image(3, [&](int c, int, int) { return c == 1 ? 4096 : level; }));
        node *n = rig.call("lens_flare_mask", args);
        rig.run(n);
        EXPECT_NEAR(rig.at(n, 0, 31, 23), 0.797 * level, 4) << level;
        EXPECT_NEAR(rig.at(n, 1, 31, 23), 0.797 * 4096, 4);
    }
    // A light outside the raster takes the nearest edge pixel's mask value.
    node_rig rig;
    rig.geometry(W, H);
    flare_args off = a;
    off.hx = -4;
    std::vector<node *> args = args_of(rig, off);
    args.insert(args.begin(), rig.image(3, [&](int, int x, int) { return x == 0 ? 4096 : 0; }));
    node *n = rig.call("lens_flare_mask", args);
    rig.run(n);
    EXPECT_GT(rig.at(n, 0, 0, 23), 0);
}

TEST_F(LensFlare, OneWorkerEqualsSeveral)
{
    temp_text_file lib("");
    (void)lib;
    reset_library_state();
    library_state.lens_flare_count =
        load_lens_flares_from_file(CORVID_SOURCE_DATA_DIR "/q_lensflares.text", library_state.lens_flare_defs, 1);
    library_state.lens_flares_loaded = 1;
    ASSERT_GT(library_state.lens_flare_count, 0);
    for (int type = 0; type < library_state.lens_flare_count; type++) {
        std::vector<std::vector<int16_t>> first;
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            flare_args a;
            a.type = type;
            a.hx = 40;
            a.hy = 30;
            a.pivot_x = -3;
            a.rotate = 10;
            a.saturation = 0.7f;
            a.gamma = 1.3f;
            flare_render r(a, 97, 61);
            std::vector<std::vector<int16_t>> planes;
            for (int c = 0; c < 3; c++)
                planes.push_back(r.rig.samples(r.n, c));
            if (first.empty())
                first = planes;
            else
                EXPECT_EQ(planes, first) << "type " << type << " workers " << workers;
        }
    }
    use_workers(1);
}

// A library of nine huge ray sets (each clamped to 20000 rays, every ray across the frame):
// drawing stops once the rays would touch FLARE_RAY_COVER_FRAMES frames' worth of pixels, at
// the same ray in every band, so the work is bounded and the frame the same with any workers.
TEST_F(LensFlare, HugeRaySetsStopAtTheirCoveredArea)
{
    std::string lib = "begin Huge";
    for (int i = 0; i < 9; i++)
        lib += " rays center 1 color 1 0.5 0.25 ray_number 100000 jitter_angles 1 start_angle 0"
               " radius_range 0 100 ray_width 10 rand_seed " + std::to_string(i + 1);
    ASSERT_EQ(install_lens_flares(lib + " end"), 1);
    const int w = 160, h = 120;
    std::vector<int16_t> first;
    for (int workers : {1, 3}) {
        use_workers(workers);
        const uint64_t before = flare_ray_steps_total();
        flare_render r(flare_args{}, w, h);
        const uint64_t steps = flare_ray_steps_total() - before;
        // Each band walks a wide ray's columns once and draws its own pixels.
        EXPECT_LE(steps, (uint64_t)((workers + 1) * FLARE_RAY_COVER_FRAMES * w * h)) << workers << " workers";
        EXPECT_GT(steps, 0u);
        if (first.empty())
            first = r.rig.samples(r.n, 1);
        else
            EXPECT_EQ(r.rig.samples(r.n, 1), first) << workers << " workers";
        EXPECT_GT(r.at(1, 80, 60), 0);
    }
    use_workers(1);
}

TEST(FlareHelpers, TableSquareRootAndSaturation)
{
    ensure_tables_and_globals();
    for (int64_t v : {0LL, 1LL, 5LL, 1023LL, 1024LL, 5000LL, 16383LL, 16384LL, 200000LL, 262144LL, 4000000LL, 4194304LL,
                      100000000LL}) {
        const double want = 4096.0 * std::sqrt((double)v);
        EXPECT_NEAR(table_sqrt_4096(v), want, 2 + want * 1e-4) << v;
    }
    EXPECT_EQ(table_sqrt_4096(-5), 0);
    int32_t r, g, b;
    saturate_rgb_fixed(4096, 0, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, g);
    EXPECT_EQ(g, b);
    EXPECT_EQ(r, ((((4096 + 0) >> 1) + 0 + ((4096 - 0) >> 3)) >> 1));
    saturate_rgb_fixed(100, 200, 300, 4096, &r, &g, &b);
    EXPECT_EQ(r, 100);
    EXPECT_EQ(b, 300);
    const float in[3] = {1, 0, 0};
    float out[3];
    saturate_rgb_float(in, out, 0.5f);
    EXPECT_NEAR(out[0], 0.65f, 1e-6);
    EXPECT_NEAR(out[1], 0.15f, 1e-6);
    flare_rng rng{0};
    EXPECT_NEAR(rng.next(), 150889.0 / 714025.0, 1e-12);
}

}  // namespace
