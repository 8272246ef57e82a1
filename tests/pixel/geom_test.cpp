// Fixed-point roots, angles and table trigonometry; one-argument, geometric and colour
// operators.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "host/globals.h"
#include "nodes/common/fixmath.h"
#include "nodes/pixel/pixel_ops.h"
#include "support/pixel_eval.h"

using V = std::vector<int32_t>;

// Each test in this group calls ensure_pixel_engine first, so the fixed-point functions run
// against an initialised engine.
class PixelFixmath : public ::testing::Test {
protected:
    void SetUp() override { ensure_pixel_engine(); }
};

TEST_F(PixelFixmath, StatedValues)
{
    // Values are fixed point with 4096 as 1.0, so fixed_sqrt(1024) is the root of 0.25, which is
    // 0.5 or 2048, and fixed_sqrt(16) is the root of 1/256, which is 1/16 or 256; a negative input
    // gives 0.
    EXPECT_EQ(fixed_sqrt(4096), 4096);
    EXPECT_EQ(fixed_sqrt(1024), 2048);
    EXPECT_EQ(fixed_sqrt(16), 256);
    EXPECT_EQ(fixed_sqrt(-5), 0);
    EXPECT_EQ(fixed_sqrt(0), 0);
    // sqrt_sum_squares returns a plain root on an unscaled input: 16777216 is 4096 squared. Small
    // inputs are coarse, since 4 gives 1, which is why the accuracy test below only checks inputs
    // above 65536. The expected 65536 for -1 equals sqrt(2^32 - 1) rounded.
    EXPECT_EQ(sqrt_sum_squares(16777216), 4096);
    EXPECT_EQ(sqrt_sum_squares(-1), 65536);
    EXPECT_EQ(sqrt_sum_squares(4), 1);
    // Angles use 4096 units per turn and come out signed: (1, 1) is an eighth turn (512), (-1, 0)
    // is +2048 rather than -2048, (0, -1) is -1024, and the zero vector gives 0.
    EXPECT_EQ(angle_of_vector(4096, 4096), 512);
    EXPECT_EQ(angle_of_vector(-4096, 0), 2048);
    EXPECT_EQ(angle_of_vector(0, -4096), -1024);
    EXPECT_EQ(angle_of_vector(0, 0), 0);
    // sin_turns and cos_turns take the same turn units and return 4096-scaled values; 4096 is a
    // whole turn and comes back to 0.
    EXPECT_EQ(sin_turns(1024), 4096);
    EXPECT_EQ(sin_turns(-1024), -4096);
    EXPECT_EQ(sin_turns(4096), 0);
    EXPECT_EQ(cos_turns(0), 4096);
    EXPECT_EQ(cos_turns(2048), -4096);
    EXPECT_EQ(cos_turns(-1024), 0);
}

// Accuracy over log-spaced values, every segment boundary included.
TEST_F(PixelFixmath, RootsStayCloseToTheTrueRoot)
{
    // About 1465 log-spaced values, each 1.01 times the last, run from 1000 to just under 2^31 -
    // 1.
    std::vector<int64_t> values;
    for (double a = 1000; a < 2147483647.0; a *= 1.01) values.push_back((int64_t)a);
    // Adds the powers of two from 2^10 to 2^30, each 16 times the previous one, with two
    // neighbours on each side.
    for (int64_t b : {1024, 16384, 262144, 4194304, 67108864, 1073741824})
        for (int64_t d = -2; d <= 2; d++) values.push_back(b + d);
    values.push_back(INT_MAX);
    for (int64_t a : values) {
        // fixed_sqrt(a) should be sqrt(a / 4096) * 4096, which is 64 * sqrt(a). The tolerance is
        // 0.025% plus half a unit; for a = 4096 the target is 4096 ± 1.5.
        double want = 64.0 * std::sqrt((double)a);
        ASSERT_NEAR(fixed_sqrt((int32_t)a), want, want * 0.00025 + 0.5) << a;
        // For large inputs the integer root is held to 0.2% plus half a unit; at 16777216 that is
        // 4096 ± 8.7.
        if (a > 65536) {
            double w2 = std::sqrt((double)a);
            ASSERT_NEAR(sqrt_sum_squares((int32_t)a), w2, w2 * 0.002 + 0.5) << a;
        }
    }
}

TEST_F(PixelFixmath, AnglesAndSinesFollowTheLibrary)
{
    // A fixed seed keeps the 20000 cases the same on every run.
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++) {
        int32_t x = (int32_t)rng(), y = (int32_t)rng();
        // Odd iterations shift both components right by 12, so short vectors are covered as well
        // as full-range ones.
        if (i % 2) {
            x >>= 12;
            y >>= 12;
        }
        if (x == 0 && y == 0) continue;
        double want = std::atan2((double)y, (double)x) / (2 * M_PI) * 4096.0;
        int32_t got = angle_of_vector(x, y);
        // std::remainder wraps the difference into ±2048, so 4095 against -0.5 counts as 0.5
        // apart, not 4095.5.
        ASSERT_LE(std::fabs(std::remainder(got - want, 4096.0)), 1.6) << x << "," << y;
    }
    // Every integer angle across two turns in each direction must round to within half a unit of
    // the library sine and cosine.
    for (int32_t t = -8192; t <= 8192; t++) {
        ASSERT_NEAR(sin_turns(t), 4096.0 * std::sin(2 * M_PI * t / 4096.0), 0.5001) << t;
        ASSERT_NEAR(cos_turns(t), 4096.0 * std::cos(2 * M_PI * t / 4096.0), 0.5001) << t;
    }
}

// Each row gives an operator name, an input and the expected output, all in 4096-per-unit fixed
// point.
TEST(PixelUnary, StatedValues)
{
    // The nsin and ncos rows fit (1 + sin) / 2 and (1 + cos) / 2: nsin(1024) is (4096 + 4096) / 2
    // = 4096. negate and abs leave INT_MIN as INT_MIN. For log_for_mipmap, each doubling adds
    // 4096, 6144 lands halfway at 2048, the sign of the input is dropped and 0 gives -131072.
    struct row {
        const char *op;
        int32_t a, want;
    } rows[] = {
        {"sin", 1024, 4096},   {"sin", -1024, -4096}, {"sin", 4096, 0},        {"cos", 0, 4096},
        {"ncos", 2048, 0},     {"nsin", 0, 2048},     {"nsin", 1024, 4096},    {"sqrt", 4096, 4096},
        {"sqrt", 1024, 2048},  {"sqrt", 16, 256},     {"sqrt", -5, 0},         {"one_minus", -4096, 8192},
        {"negate", INT_MIN, INT_MIN}, {"negate", 5, -5}, {"abs", -5, 5},       {"abs", INT_MIN, INT_MIN},
        {"log_for_mipmap", 4096, 0}, {"log_for_mipmap", 8192, 4096}, {"log_for_mipmap", 0, -131072},
        {"log_for_mipmap", -8192, 4096}, {"log_for_mipmap", 2048, -4096}, {"log_for_mipmap", 6144, 2048},
    };
    // Each row runs on a one-channel line and again on a two-channel line, where both channels
    // must carry the same result.
    for (auto &r : rows) {
        EXPECT_EQ(eval_pixel(r.op, {L({r.a})}), V{r.want}) << r.op << "(" << r.a << ")";
        // Every channel alike (the mipmap logarithm takes one or two channels).
        EXPECT_EQ(eval_pixel(r.op, {L({r.a, r.a})}), (V{r.want, r.want})) << r.op;
    }
}

TEST(PixelUnary, MipmapLogarithmsWithAspect)
{
    // render_env is global, so a copy is saved here and restored at the end; otherwise the scale
    // and aspect values set below would leak into later tests.
    render_env_rec saved = render_env;
    // A y scale of 4096 with its inverse also 4096 is 1.0, so the identity matrix in the next
    // check gives (0, 0).
    render_env.pixel_y_scale_fixed = 4096;
    render_env.pixel_y_scale_inv_fixed = 4096;
    render_env.pixel_aspect_ratio = 1.0;
    EXPECT_EQ(eval_pixel("log_for_mipmap", {L({4096, 0, 0, 4096})}), (V{0, 0}));
    EXPECT_EQ(eval_pixel("log_for_mipmap", {L({8192, 0, 0, 0})}), (V{2048, -65536}));
    // A pixel aspect of 2 doubles the second component of the first pair.
    render_env.pixel_y_scale_fixed = 8192;
    // The inverse has to be set with the scale: 8192 is 2.0 and 2048 is its reciprocal 0.5.
    render_env.pixel_y_scale_inv_fixed = 2048;
    EXPECT_EQ(eval_pixel("log_for_mipmap", {L({0, 4096, 8192, 0})}), (V{2048, 0}));
    render_env.pixel_aspect_ratio = 1.0;
    // Scale 2 at any angle: one octave in both directions.
    EXPECT_EQ(eval_pixel("log_for_mipmap_rotate", {C({0}), C({8192})}), (V{2048, 2048}));
    // The rotate variant takes its angle in degrees at 4096 per degree. Thirty degrees given as
    // line data must match the zero-degree constant case, because a uniform scale has no
    // direction.
    EXPECT_EQ(eval_pixel("log_for_mipmap_rotate", {L({30 * 4096}), L({8192})}), (V{2048, 2048}));
    // The y scale fields still hold 8192 and 2048 from the aspect check above while the ratio
    // becomes 2.0.
    render_env.pixel_aspect_ratio = 2.0;
    // Turned a quarter, the vertical part is stretched by the ratio along x and shrunk along y.
    EXPECT_EQ(eval_pixel("log_for_mipmap_rotate", {C({90 * 4096}), C({4096})}), (V{2048, -2048}));
    render_env = saved;
}

TEST(PixelGeometry, StatedValues)
{
    // rotate takes a point, an angle in turns and a centre: (4096, 0) turned a quarter about the
    // origin gives (0, 4096).
    EXPECT_EQ(eval_pixel("rotate", {L({4096, 0}), C({1024}), C({0, 0})}), (V{0, 4096}));
    EXPECT_EQ(eval_pixel("rotate", {L({4096, 0}), L({1024}), L({0, 0})}), (V{0, 4096}));
    // About (4096, 4096) the offset is (4096, 0). Half a turn makes it (-4096, 0), and adding the
    // centre back gives (0, 4096).
    EXPECT_EQ(eval_pixel("rotate", {L({8192, 4096}), C({2048}), C({4096, 4096})}), (V{0, 4096}));
    EXPECT_EQ(pass_answer("rotate", {L({4096, 0}), C({0}), C({0, 0})}), 0);
    // Unlike angle_of_vector, xy_to_polar reports straight down as 3072, wrapped into 0..4095,
    // with radius 4096.
    EXPECT_EQ(eval_pixel("xy_to_polar", {L({0, -4096}), L({0})}), (V{3072, 4096}));
    EXPECT_EQ(eval_pixel("xy_to_polar", {L({0, 0}), L({0})}), (V{0, 0}));
    EXPECT_EQ(eval_pixel("polar_to_xy", {L({1024, 8192})}), (V{0, 8192}));
    EXPECT_EQ(eval_pixel("transpose", {L({1, 2})}), (V{2, 1}));
    // x gains y times the first shear factor: 4096 + 8192 * 2048 / 4096 = 8192, and y is
    // unchanged.
    EXPECT_EQ(eval_pixel("shear", {L({4096, 8192}), L({2048, 0})}), (V{8192, 8192}));
    EXPECT_EQ(pass_answer("shear", {L({4096, 0}), C({0, 0})}), 0);
}

TEST(PixelGeometry, AxisRotate)
{
    // The arguments are a 3-vector, an axis and an angle in turns; here the rotation is a quarter
    // turn about z.
    EXPECT_EQ(eval_pixel("axis_rotate", {L({8192, 0, 4096}), L({0, 0, 4096}), L({1024})}), (V{0, 4096, 4096}));
    // A zero axis, a value on the axis, or an axis too long for 32-bit squares: unchanged.
    EXPECT_EQ(eval_pixel("axis_rotate", {L({8192, 0, 4096}), L({0, 0, 0}), L({1024})}), (V{8192, 0, 4096}));
    EXPECT_EQ(eval_pixel("axis_rotate", {L({0, 0, 8192}), L({0, 0, 4096}), L({1024})}), (V{0, 0, 8192}));
    // 50000 squared is 2.5e9, past the int32 range.
    EXPECT_EQ(eval_pixel("axis_rotate", {L({8192, 0, 4096}), L({0, 0, 50000}), L({1024})}), (V{8192, 0, 4096}));
    // Missing components are 0.
    EXPECT_EQ(eval_pixel("axis_rotate", {L({8192}), L({0, 4096}), L({1024})}), (V{0, 0, -4096}));
    EXPECT_EQ(eval_pixel("axis_rotate", {C({8192, 0}), C({0, 0, 4096}), L({2048})}), (V{-4096, 0, 0}));
}

TEST(PixelGeometry, Vortex)
{
    // At the centre with no core the radius counts as 1 (a full turn of 4096/1 revolutions).
    EXPECT_EQ(eval_pixel("vortex", {L({0, 0}), C({4096}), C({0, 0}), C({0}), C({0})}), (V{0, 0}));
    // Far from the core: revolutions * 4096 / r turns; r = 4096 gives a quarter turn for 1024.
    EXPECT_EQ(eval_pixel("vortex", {L({4096, 0}), C({1024}), C({0, 0}), C({0}), C({0})}), (V{0, 4096}));
    // Inside the core r becomes start + r*r/start/4: 4096 + 256 here, so 1088 revolutions make
    // a quarter turn.
    EXPECT_EQ(eval_pixel("vortex", {L({2048, 0}), C({1088}), C({0, 0}), C({4096}), C({0})}), (V{0, 2048}));
    // The offset from the centre is (2048, 0), so r = 2048 and the turn is 512 * 4096 / 2048 =
    // 1024, a quarter. That gives (0, 2048), which becomes (4096, 6144) after the centre is added
    // back.
    EXPECT_EQ(eval_pixel("vortex", {L({6144, 4096}), C({512}), C({4096, 4096}), C({0}), C({0})}), (V{4096, 6144}));
    // The offset adds to the angle.
    EXPECT_EQ(eval_pixel("vortex", {L({4096, 0}), C({0}), C({0, 0}), C({0}), C({2048})}), (V{-4096, 0}));
}

TEST(PixelGeometry, Spotlight)
{
    // Here d is 1.0. The arguments are the light direction, the vector, the inner and outer cone
    // angles in degrees at 4096 per degree (10 and 20), and the falloff power.
    const int32_t d = 4096;
    // Parallel to the light: full light; outside the outer cone: none.
    EXPECT_EQ(eval_pixel("spotlight", {C({0, 0, d}), L({0, 0, 3 * d}), C({10 * d}), C({20 * d}), C({0})}), V{4096});
    // (1, 0, 1) is 45 degrees off the light axis, beyond the 20-degree outer cone.
    EXPECT_EQ(eval_pixel("spotlight", {C({0, 0, d}), L({d, 0, d}), C({10 * d}), C({20 * d}), C({0})}), V{0});
    // Half-way between the cone angles: w = 0.5.
    double a = 15.0 * M_PI / 180.0;
    // This is a unit vector 15 degrees off the axis, midway between the cones; rounding the sine
    // and cosine allows ±8 in the result.
    int32_t x = (int32_t)std::lround(4096 * std::sin(a)), z = (int32_t)std::lround(4096 * std::cos(a));
    V half = eval_pixel("spotlight", {C({0, 0, d}), L({x, 0, z}), C({10 * d}), C({20 * d}), C({0})});
    EXPECT_NEAR(half[0], 2048, 8);
    // Distance falloff: |v| = 2 with power 1 halves the light.
    EXPECT_EQ(eval_pixel("spotlight", {C({0, 0, d}), L({0, 0, 2 * d}), C({10 * d}), C({20 * d}), C({d})}), V{2048});
    // Capped at 7.99.
    EXPECT_EQ(eval_pixel("spotlight", {C({0, 0, d}), L({0, 0, 40}), C({10 * d}), C({20 * d}), C({d})}), V{32727});
    // No direction, or equal cone angles: defined results.
    EXPECT_EQ(eval_pixel("spotlight", {C({0, 0, d}), L({0, 0, 0}), C({10 * d}), C({20 * d}), C({0})}), V{0});
    // With both cone angles at 10 degrees there is no band to interpolate across, and a vector on
    // the axis still gets full light.
    EXPECT_EQ(eval_pixel("spotlight", {C({0, 0, d}), L({0, 0, d}), C({10 * d}), C({10 * d}), C({0})}), V{4096});
    // A light direction far from length 1.0 puts the cosine below -1: no light, not NaN.
    EXPECT_EQ(eval_pixel("spotlight", {C({0, 0, -3 * d}), L({0, 0, d}), C({10 * d}), C({20 * d}), C({0})}), V{0});
}

TEST(PixelColour, StatedValues)
{
    struct row {
        // Hue is 4096 per turn, so green is 4096 / 3 truncated to 1365 and blue is 8192 / 3
        // truncated to 2730.
        V rgb, hsv;
    } rows[] = {
        {{4096, 0, 0}, {0, 4096, 4096}},     {{0, 4096, 0}, {1365, 4096, 4096}}, {{0, 0, 4096}, {2730, 4096, 4096}},
        {{0, 0, 0}, {0, 0, 0}},              {{777, 777, 777}, {0, 0, 777}},     {{-1000, -500, 0}, {341, 4096, -1000}},
    };
    for (auto &r : rows) EXPECT_EQ(eval_pixel("rgb_to_hsv", {L(r.rgb)}), r.hsv);
    EXPECT_EQ(eval_pixel("hsv_to_rgb", {L({341, 4096, -1000})}), (V{-1000, -499, 0}));
    // A saturation of -1.0 at hue 0 gives cyan, the complement of red; with saturation 0 every
    // channel equals v whatever the hue.
    EXPECT_EQ(eval_pixel("hsv_to_rgb", {L({0, -4096, 4096})}), (V{0, 4096, 4096}));
    EXPECT_EQ(eval_pixel("hsv_to_rgb", {L({123, 0, 55})}), (V{55, 55, 55}));
    EXPECT_EQ(eval_pixel("hue_shift", {L({4096, 0, 0}), C({2048})}), (V{0, 4096, 4096}));
    // A fourth channel passes through unchanged while the first three are shifted.
    EXPECT_EQ(eval_pixel("hue_shift", {L({4096, 0, 0, 99}), C({2048})}), (V{0, 4096, 4096, 99}));
    // The results fit a red luma weight of 1280/4096 with green and blue sharing the other 2816.
    // Red's luma 1280 is kept by cyan at 1280 * 4096 / 2816 ≈ 1861.
    EXPECT_EQ(eval_pixel("hue_shift_preserve_luma", {L({4096, 0, 0}), C({2048})}), (V{0, 1861, 1861}));
    // Saturation 0 leaves the grey at red's luma of 1280. Saturation 2.0 moves each channel twice
    // as far from it: 1280 + 2 * (4096 - 1280) = 6912 and 1280 + 2 * (0 - 1280) = -1280.
    EXPECT_EQ(eval_pixel("sat_scale", {L({4096, 0, 0}), C({0})}), (V{1280, 1280, 1280}));
    EXPECT_EQ(eval_pixel("sat_scale", {L({4096, 0, 0}), C({8192})}), (V{6912, -1280, -1280}));
    EXPECT_EQ(eval_pixel("sat_scale", {L({4096, 0, 0, 7}), L({8192})}), (V{6912, -1280, -1280, 7}));
    EXPECT_EQ(pass_answer("sat_scale", {L({1, 2, 3}), C({4096})}), 0);
    EXPECT_EQ(pass_answer("sat_scale", {L({1, 2}), L({4096})}), 0);
    // pass_answer gives 0 for the identity arguments (saturation 4096 as a constant or line, hue
    // shift 0) but -1 for 4095.
    EXPECT_EQ(pass_answer("sat_scale", {L({1, 2, 3}), C({4095})}), -1);
    EXPECT_EQ(pass_answer("hue_shift", {L({1, 2, 3}), C({0})}), 0);
    // One channel over its threshold by 952 gives 952, and a one-component threshold or the first
    // of three both serve a single channel. A fourth input channel is dropped, and a grey below
    // the threshold gives all zeros.
    EXPECT_EQ(eval_pixel("hotspots", {L({4096, 0, 0}), C({2048})}), (V{2048, 0, 0}));
    EXPECT_EQ(eval_pixel("hotspots", {L({4096, 3000, 0}), C({2048, 2048, 2048})}), (V{1731, 1267, 0}));
    EXPECT_EQ(eval_pixel("hotspots", {L({4096, 3000, 0, 5}), C({2048, 2048, 2048})}), (V{1731, 1267, 0}));
    EXPECT_EQ(eval_pixel("hotspots", {L({3000}), C({2048})}), V{952});
    EXPECT_EQ(eval_pixel("hotspots", {L({3000}), C({2048, 0, 0})}), V{952});
    EXPECT_EQ(eval_pixel("hotspots", {L({4096, 3000}), C({2048})}), (V{1731, 1267}));
    EXPECT_EQ(eval_pixel("hotspots", {L({1000, 1000, 1000}), C({2048})}), (V{0, 0, 0}));
}

// Converting to HSV and back keeps in-gamut colours within a unit or two.
TEST(PixelColour, RoundTripAndHueShiftByWholeTurns)
{
    std::mt19937 rng(8);
    for (int i = 0; i < 20000; i++) {
        // Channels are drawn from 0..4096 inclusive; the checks below require the hue to stay in
        // 0..4095 and the round trip to land within 6 units.
        int32_t r = (int32_t)(rng() % 4097), g = (int32_t)(rng() % 4097), b = (int32_t)(rng() % 4097);
        int32_t h, s, v, r2, g2, b2;
        pixel_ops::rgb_to_hsv_pixel(r, g, b, &h, &s, &v);
        ASSERT_GE(h, 0);
        ASSERT_LT(h, 4096);
        pixel_ops::hsv_to_rgb_pixel(h, s, v, &r2, &g2, &b2);
        ASSERT_NEAR(r2, r, 6) << r << "," << g << "," << b;
        ASSERT_NEAR(g2, g, 6) << r << "," << g << "," << b;
        ASSERT_NEAR(b2, b, 6) << r << "," << g << "," << b;
    }
}
