// Vector and channel operators.

#include <gtest/gtest.h>

#include <cmath>

#include "host/globals.h"
#include "support/pixel_eval.h"

using V = std::vector<int32_t>;

TEST(PixelVector, AlphaAndLumaExtraction)
{
    const V rgb = {4096, 0, 0};
    EXPECT_EQ(eval_pixel("get_alpha", {L(rgb)}), V{4096});
    // A single channel has no alpha, so get_alpha reports 4096, opaque, as it does for three
    // channels. With two or four channels alpha is the last one.
    EXPECT_EQ(eval_pixel("get_alpha", {L({5})}), V{4096});
    EXPECT_EQ(eval_pixel("get_alpha", {L({5, 7})}), V{7});
    EXPECT_EQ(eval_pixel("get_alpha", {L({1, 2, 3, 9})}), V{9});
    // With three channels the result is a weighted sum: pure red at 4096 yields 1280, a weight of
    // 0.3125. With one channel it is 4096.
    EXPECT_EQ(eval_pixel("get_alpha_or_luma", {L(rgb)}), V{1280});
    EXPECT_EQ(eval_pixel("get_alpha_or_luma", {L({5})}), V{4096});
    EXPECT_EQ(eval_pixel("coerce_to_alpha", {L({5, 7})}), V{7});
    // Without alpha the first channel stands in for it (a copy).
    EXPECT_EQ(eval_pixel("coerce_to_alpha", {L({5, 6, 7})}), V{5});
    EXPECT_EQ(eval_pixel("coerce_to_alpha", {L({5})}), V{5});
    EXPECT_EQ(eval_pixel("coerce_to_alpha", {L({1, 2, 3, 9})}), V{9});
    // Green weighs 2048/4096 and blue 768/4096. monochrome drops a fourth channel, while
    // monochrome_a keeps it as a second output channel.
    EXPECT_EQ(eval_pixel("monochrome", {L({0, 4096, 0})}), V{2048});
    EXPECT_EQ(eval_pixel("monochrome", {L({0, 0, 4096, 77})}), V{768});
    EXPECT_EQ(eval_pixel("monochrome_a", {L({4096, 4096, 4096, 77})}), (V{4096, 77}));
    EXPECT_EQ(eval_pixel("monochrome_a", {L({4096, 4096, 4096})}), V{4096});
}

TEST(PixelVector, Coercions)
{
    // coerce_up widens to the constant's channel count. A value-and-alpha pair becomes (v, v, v,
    // a) for four, but three gets the pair padded with 0.
    EXPECT_EQ(eval_pixel("coerce_up", {L({3, 4}), C({0, 0, 0})}), (V{3, 4, 0}));
    EXPECT_EQ(eval_pixel("coerce_up", {L({3, 4}), C({0, 0, 0, 0})}), (V{3, 3, 3, 4}));
    EXPECT_EQ(eval_pixel("coerce_up", {L({3}), C({0, 0})}), (V{3, 3}));
    EXPECT_EQ(eval_pixel("coerce_up", {L({3}), C({0, 0, 0, 0})}), (V{3, 3, 3, 3}));
    // Widening three channels to four adds an opaque alpha of 4096.
    EXPECT_EQ(eval_pixel("coerce_up", {L({1, 2, 3}), C({0, 0, 0, 0})}), (V{1, 2, 3, 4096}));
    // The _a1 form fills an alpha slot with 4096 instead of copying the value. A three-channel
    // target has no slot, so it only gets copies.
    EXPECT_EQ(eval_pixel("coerce_up_a1", {L({3}), C({0, 0})}), (V{3, 4096}));
    EXPECT_EQ(eval_pixel("coerce_up_a1", {L({3}), C({0, 0, 0, 0})}), (V{3, 3, 3, 4096}));
    EXPECT_EQ(eval_pixel("coerce_up_a1", {L({3}), C({0, 0, 0})}), (V{3, 3, 3}));
    EXPECT_EQ(eval_pixel("coerce_to_v3", {L({3, 4})}), (V{3, 4, 0}));
    EXPECT_EQ(eval_pixel("coerce_to_v3", {L({1, 2, 3, 4})}), (V{1, 2, 3}));
    EXPECT_EQ(eval_pixel("coerce_to_v4", {L({5})}), (V{5, 5, 5, 5}));
    EXPECT_EQ(eval_pixel("coerce_to", {L({5}), C({0, 0})}), (V{5, 5}));
    // Colour and alpha come from separate arguments: a one-channel colour is copied three times,
    // and only the first channel of a wider alpha is used.
    EXPECT_EQ(eval_pixel("v3_to_v4", {L({1, 2, 3}), L({9})}), (V{1, 2, 3, 9}));
    EXPECT_EQ(eval_pixel("v3_to_v4", {L({1}), L({9, 8, 7})}), (V{1, 1, 1, 9}));
    // The constant's channel count chooses the shape: four gives colour plus alpha, three drops
    // the alpha, two gives value then alpha.
    EXPECT_EQ(eval_pixel("v3_to_v4_if4", {L({1, 2, 3}), L({9}), C({0, 0, 0, 0})}), (V{1, 2, 3, 9}));
    EXPECT_EQ(eval_pixel("v3_to_v4_if4", {L({1}), L({9}), C({0, 0, 0})}), (V{1, 1, 1}));
    EXPECT_EQ(eval_pixel("v3_to_v4_if4", {L({1}), L({9}), C({0, 0})}), (V{1, 9}));
    // With a scalar and a scalar type, _a gives the alpha and the plain form the value.
    EXPECT_EQ(eval_pixel("v3_to_v4_if4_a", {L({1}), L({9}), C({0})}), V{9});
    EXPECT_EQ(pass_answer("v3_to_v4_if4", {L({1}), L({9}), C({0})}), 0);
    EXPECT_EQ(pass_answer("v3_to_v4_if4_a", {L({1}), L({9}), C({0})}), 1);
    EXPECT_EQ(pass_answer("v3_to_v4_if4_a", {L({1, 2, 3}), L({9}), C({0, 0, 0})}), 0);
    EXPECT_EQ(pass_answer("v3_to_v4_if4_a", {L({1, 2, 3}), L({9}), C({0, 0, 0, 0})}), -1);
    EXPECT_EQ(eval_pixel("v2", {L({1}), C({2})}), (V{1, 2}));
    EXPECT_EQ(eval_pixel("v4", {L({1}), C({2}), L({3}), C({4})}), (V{1, 2, 3, 4}));
}

TEST(PixelVector, AlphaFromRgbMax)
{
    // Alpha is the largest of r, g and b times the scale over 4096: max 300 at 2048 gives 150. An
    // existing alpha, 9 here, is replaced.
    EXPECT_EQ(eval_pixel("alpha_from_rgb_max_v4", {L({100, 300, 200}), C({4096})}), (V{100, 300, 200, 300}));
    EXPECT_EQ(eval_pixel("alpha_from_rgb_max_v4", {L({100, 300, 200, 9}), C({2048})}), (V{100, 300, 200, 150}));
    EXPECT_EQ(eval_pixel("alpha_from_rgb_max_v4", {L({100, 300, 200}), C({0})}), (V{100, 300, 200, 0}));
    // A single channel is copied into all three colour channels before the maximum is taken.
    EXPECT_EQ(eval_pixel("alpha_from_rgb_max_v4", {L({300}), C({2048})}), (V{300, 300, 300, 150}));
    // The plain form with a three-channel type constant returns the colour without the alpha.
    EXPECT_EQ(eval_pixel("alpha_from_rgb_max", {L({100, 300, 200, 9}), C({2048}), C({0, 0, 0})}), (V{100, 300, 200}));
}

TEST(PixelVector, ElementOfWrapsInBothDirections)
{
    // The selector is an index in units of 4096 that wraps modulo the channel count, so -4096,
    // that is -1, picks the last element.
    EXPECT_EQ(eval_pixel("element_of", {L({10, 20, 30}), L({-4096})}), V{30});
    EXPECT_EQ(eval_pixel("element_of", {L({10, 20, 30}), C({-4096})}), V{30});
    EXPECT_EQ(eval_pixel("element_of", {L({10, 20}), L({12288})}), V{20});
    // Indices are floored: 4095 gives 0, 4096 gives 1, 8192 gives 2, and 16384 is index 4, which
    // wraps to 0.
    EXPECT_EQ(eval_pixel("element_of", {L({10, 20, 30, 40}), L({4095, 4096, 8192, 16384})}), (V{10, 20, 30, 10}));
    EXPECT_EQ(eval_pixel("element_of", {C({10, 20, 30}), L({-8192, 1})}), (V{20, 10}));
    // -8193 floors to -3 rather than truncating to -2, and -3 wraps to index 0 of three, picking
    // 10.
    EXPECT_EQ(eval_pixel("element_of", {C({10, 20, 30}), L({-8193})}), V{10});
    // Per pixel with a varying selector.
    pixel_rig rig;
    int r = 0;
    node_line_fun body = find_body("element_of", {3, 1}, &r);
    // Three channels over four pixels with selectors 0 to 3: pixel 3's index wraps to 0 and picks
    // channel 0's value 4.
    node *out = rig.op(1, {rig.line_arg({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}), rig.line_arg({{0, 4096, 8192, 12288}})}, 4);
    EXPECT_EQ(rig.run(body, out, 4)[0], (V{1, 6, 11, 4}));
}

TEST(PixelVector, Reductions)
{
    // The average can land below the exact mean: three 1s give 0 and three 4096s give 4095, while
    // {3, 5} gives 4 and {1, 2, 3, 6} gives 3.
    EXPECT_EQ(eval_pixel("ave_element", {L({1, 1, 1})}), V{0});
    EXPECT_EQ(eval_pixel("ave_element", {L({4096, 4096, 4096})}), V{4095});
    EXPECT_EQ(eval_pixel("ave_element", {L({3, 5})}), V{4});
    EXPECT_EQ(eval_pixel("ave_element", {L({1, 2, 3, 6})}), V{3});
    EXPECT_EQ(eval_pixel("max_element", {L({1, 9, 3, 6})}), V{9});
    EXPECT_EQ(eval_pixel("min_element", {L({1, 9, -3})}), V{-3});
    EXPECT_EQ(eval_pixel("min_element", {L({1, 9})}), V{1});
    EXPECT_EQ(pass_answer("max_element", {L({4})}, 1), 0);
}

TEST(PixelVector, ProductsAndLengths)
{
    // Products are in fixed point: 1.0 * 0.5 + 2.0 * 0.5 = 1.5, which is 6144.
    EXPECT_EQ(eval_pixel("dot", {L({4096, 8192}), L({2048, 2048})}), V{6144});
    // A one-channel argument is paired with every channel of the other, on either side.
    EXPECT_EQ(eval_pixel("dot", {L({4096, 4096, 4096}), L({2048})}), V{6144});
    EXPECT_EQ(eval_pixel("dot", {L({2048}), L({4096, 4096, 4096})}), V{6144});
    // 1 * 1 in fixed point falls below one unit, so only the 4096 * 4096 term adds to the result.
    EXPECT_EQ(eval_pixel("dot", {L({1, 1, 1, 4096}), L({1, 1, 1, 4096})}), V{4096});
    // The two-channel cross product is the single z component.
    EXPECT_EQ(eval_pixel("cross", {L({4096, 0}), L({0, 4096})}), V{4096});
    EXPECT_EQ(eval_pixel("cross", {L({4096, 0, 0}), L({0, 4096, 0})}), (V{0, 0, 4096}));
    // 1.5 squared is 2.25, which is 9216. dist_squared and mag_squared keep the same fixed-point
    // scale.
    EXPECT_EQ(eval_pixel("dist_squared", {L({6144, 0}), L({0, 0})}), V{9216});
    EXPECT_EQ(eval_pixel("mag_squared", {L({6144, 0})}), V{9216});
    // A 3-4-5 triangle: lengths 3.0 and 4.0 give 5.0.
    EXPECT_EQ(eval_pixel("dist", {L({12288, 16384}), L({0, 0})}), V{20480});
    // With one channel the distance is the absolute difference.
    EXPECT_EQ(eval_pixel("dist", {L({-5}), L({7})}), V{12});
    EXPECT_EQ(eval_pixel("mag", {L({12288, 16384})}), V{20480});
    EXPECT_EQ(eval_pixel("mag", {L({0, 0, 4096})}), V{4096});
    EXPECT_EQ(eval_pixel("dist_squared", {L({4096, 4096, 4096}), L({0, 0, 0})}), V{12288});
    EXPECT_EQ(eval_pixel("dist_squared", {L({8192}), L({0})}), V{16384});
    // A sum of squares that wraps negative gives the root 16.0.
    EXPECT_EQ(eval_pixel("mag", {L({40000 * 4, 40000 * 4})}), V{65536});
    EXPECT_EQ(pass_answer("dot", {C({0, 0}), L({1, 2})}, 1), 0);
    EXPECT_EQ(pass_answer("cross", {L({1, 2}), C({0, 0})}, 1), 1);
}

TEST(PixelVector, NormalizeAndDirection)
{
    // A zero two-channel vector stays zero, while a zero three-channel vector becomes (0, 0, 1.0).
    EXPECT_EQ(eval_pixel("normalize", {L({0, 0})}), (V{0, 0}));
    EXPECT_EQ(eval_pixel("normalize", {L({0, 0, 0})}), (V{0, 0, 4096}));
    // (3, 4) over 5 is (0.6, 0.8), that is 2457.6 and 3276.8, truncated toward zero.
    EXPECT_EQ(eval_pixel("normalize", {L({12288, 16384})}), (V{2457, 3276}));
    EXPECT_EQ(eval_pixel("normalize", {L({1024, 0})}), (V{4096, 0}));
    EXPECT_EQ(eval_pixel("normalize", {L({0, -2048, 0})}), (V{0, -4096, 0}));
    EXPECT_EQ(eval_pixel("direction", {L({0, 0}), L({0})}), V{0});
    EXPECT_EQ(eval_pixel("direction", {L({-4096, 0}), L({1024})}), V{1024});
    EXPECT_EQ(eval_pixel("direction", {L({0, -4096}), L({0})}), V{3072});
}

// Lengths against the float reference, over log-spaced vectors.
TEST(PixelVector, LengthsFollowTheFloatReference)
{
    std::mt19937 rng(5);
    pixel_rig rig;
    const int len = 3000;
    channels xy(2, std::vector<int32_t>(len));
    for (int i = 0; i < len; i++) {
        // Magnitudes run log-spaced from 1 to 32000, exp(log(32000) * u) for u in [0, 1). Angles
        // run over [0, 6.283).
        double m = std::exp(std::log(32000.0) * (rng() % 10000) / 10000.0);
        double a = (rng() % 6283) / 1000.0;
        xy[0][i] = (int32_t)(m * std::cos(a));
        xy[1][i] = (int32_t)(m * std::sin(a));
    }
    int r = 0;
    node_line_fun mag = find_body("mag", {2}, &r);
    node_line_fun norm = find_body("normalize", {2}, &r);
    channels m = rig.run(mag, rig.op(1, {rig.line_arg(xy)}, len), len);
    channels nv = rig.run(norm, rig.op(2, {rig.line_arg(xy)}, len), len);
    for (int i = 0; i < len; i++) {
        double want = std::hypot((double)xy[0][i], (double)xy[1][i]);
        // Vectors shorter than 300 units are not checked. Longer ones must match within 0.3% plus
        // one unit.
        if (want < 300) continue;
        ASSERT_NEAR(m[0][i], want, want * 0.003 + 1) << xy[0][i] << "," << xy[1][i];
        double nl = std::hypot((double)nv[0][i], (double)nv[1][i]);
        // A normalized vector's length must lie within 0.4% of 4096.
        ASSERT_NEAR(nl, 4096.0, 4096 * 0.004) << xy[0][i] << "," << xy[1][i];
    }
}

TEST(PixelVector, ScreenConversionsWriteEveryPixel)
{
    // render_env is global: it is saved and restored so this test's 200 by 100 frame reaches no
    // other test.
    render_env_rec saved = render_env;
    render_env.frame_width = 200;
    render_env.frame_height = 100;
    render_env.info.downsample_x = 1.0;
    render_env.info.downsample_y = 1.0;
    render_env.info.res = 1;
    render_env.pixel_aspect_ratio = 1.0;
    // The frame's centre in pixels maps to (0, 0); its right edge to x = 1.0.
    EXPECT_EQ(eval_pixel("screen_to_norm", {C({100 * 4096, 50 * 4096})}), (V{0, 0}));
    // x and y are both divided by the half-width, 100 pixels: the bottom edge, 50 pixels below the
    // centre, gives 0.5, which is 2048.
    EXPECT_EQ(eval_pixel("screen_to_norm", {L({200 * 4096, 100 * 4096})}), (V{4096, 2048}));
    // The scale form measures from zero rather than the centre, so 50 pixels is 0.5 on either
    // axis.
    EXPECT_EQ(eval_pixel("screen_to_norm_scale", {L({50 * 4096, 50 * 4096})}), (V{2048, 2048}));
    EXPECT_EQ(eval_pixel("screen_to_norm_scale", {L({50 * 4096})}), V{2048});
    render_env.info.downsample_x = 0.5;
    render_env.info.res = 2;
    // With downsample_x 0.5 and res 2 the same 50 pixels give 512, a quarter of the earlier 2048.
    EXPECT_EQ(eval_pixel("screen_to_norm_scale", {L({50 * 4096})}), V{512});
    // A varying argument converts each pixel.
    pixel_rig rig;
    int r = 0;
    node_line_fun body = find_body("screen_to_norm_scale", {1}, &r);
    node *out = rig.op(1, {rig.line_arg({{0, 4096 * 100, 4096 * 200}})}, 3);
    // Under those settings each pixel converts on its own: 0, 100 and 200 pixels give 0, 0.25 and
    // 0.5.
    EXPECT_EQ(rig.run(body, out, 3)[0], (V{0, 1024, 2048}));
    render_env = saved;
}
