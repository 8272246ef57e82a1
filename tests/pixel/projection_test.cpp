// Plane projection and corner-pin operators.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "host/globals.h"
#include "support/pixel_eval.h"

using V = std::vector<int32_t>;

namespace {

struct frame_values {
    render_env_rec saved = render_env;
    frame_values(int32_t aspect_fixed)
    {
        render_env.aspect_ratio_fixed = aspect_fixed;
        render_env.info.frame_width = 1000;
        render_env.info.pixscale = 1.0;
        render_env.info.res = 1;
    }
    ~frame_values() { render_env = saved; }
};

const int32_t one = 4096;

V pin(const V &xy, const std::vector<V> &corners, V wrap = {0, 0}, V bulge = {one, one})
{
    std::vector<argv> args = {L(xy)};
    for (const V &c : corners) args.push_back(C(c));
    args.push_back(C(wrap));
    args.push_back(C(bulge));
    return eval_pixel("corner_pin", args);
}

}  // namespace

TEST(PixelProjection, PerspectiveIdentityAndHorizonMask)
{
    frame_values fv(one);
    EXPECT_EQ(eval_pixel("perspective", {L({1234, -567}), C({one}), C({0}), C({one})}), (V{1234, -567}));
    EXPECT_EQ(eval_pixel("perspective", {L({0, 0}), C({one}), C({0}), C({one})}), (V{0, 0}));
    // Distance 0: no plane, an empty mask.
    EXPECT_EQ(eval_pixel("perspective_alpha", {L({5, 5}), C({0}), C({0}), C({one})}), V{0});
    // Looking straight at the plane every pixel sees it.
    EXPECT_EQ(eval_pixel("perspective_alpha", {L({5, 5}), C({one}), C({0}), C({one})}), V{4096});
    // A lens angle of 0 or a resolution divisor of 0 still gives a defined mask.
    render_env.info.res = 0;
    V m = eval_pixel("perspective_alpha", {L({5, 5}), C({one}), C({0}), C({0})});
    ASSERT_EQ(m.size(), 1u);
    EXPECT_TRUE(m[0] >= 0 && m[0] <= 4096);
}

TEST(PixelProjection, PerspectiveTiltedPlane)
{
    frame_values fv(one);
    // Tilted by 22.5 degrees: the plane is seen below its horizon and not far above it, with a
    // ramp between.
    EXPECT_EQ(eval_pixel("perspective_alpha", {L({0, -2 * one}), C({one}), C({1024}), C({one})}), V{4096});
    EXPECT_EQ(eval_pixel("perspective_alpha", {L({0, 4 * one}), C({one}), C({1024}), C({one})}), V{0});
    V ramp = eval_pixel("perspective_alpha", {L({0, 9880}), C({one}), C({1024}), C({one})});
    EXPECT_GT(ramp[0], 0);
    EXPECT_LT(ramp[0], 4096);
    // Beyond the horizon the projected point stays finite and on the far side.
    V p = eval_pixel("perspective", {L({one, 4 * one}), C({one}), C({1024}), C({one})});
    EXPECT_NE(p[0], INT_MIN);
}

TEST(PixelProjection, TiltWithoutTilt)
{
    frame_values fv(one);
    // Shift, then rotate, scale and shear.
    EXPECT_EQ(eval_pixel("tilt", {L({one, 0}), C({0, 0}), C({one}), C({one, 0}), C({0}), C({one, one}), C({0, 0}), C({0, 0})}),
              (V{2 * one, 0}));
    EXPECT_EQ(eval_pixel("tilt", {L({one, 0}), C({0, 0}), C({one}), C({0, 0}), C({90 * one}), C({one, one}), C({0, 0}), C({0, 0})}),
              (V{0, one}));
    EXPECT_EQ(eval_pixel("tilt", {L({one, one}), C({0, 0}), C({one}), C({0, 0}), C({0}), C({2 * one, one}), C({one, 0}), C({0, 0})}),
              (V{3 * one, one}));
    // Clamped to 63.9 without wrap, not with it.
    EXPECT_EQ(eval_pixel("tilt", {L({one, 0}), C({0, 0}), C({one}), C({0, 0}), C({0}), C({100 * one, one}), C({0, 0}), C({0, 0})}),
              (V{261734, 0}));
    EXPECT_EQ(eval_pixel("tilt", {L({one, 0}), C({0, 0}), C({one}), C({0, 0}), C({0}), C({100 * one, one}), C({0, 0}), C({1, 0})}),
              (V{100 * one, 0}));
    EXPECT_EQ(eval_pixel("tilt_alpha", {L({one, 0}), C({0, 0}), C({one})}), V{4096});
    // Tilted: finite results on both sides of the horizon.
    for (int32_t y : {-3 * one, 0, 3 * one}) {
        V t = eval_pixel("tilt", {L({0, y}), C({30 * one, 0}), C({one}), C({0, 0}), C({0}), C({one, one}), C({0, 0}), C({0, 0})});
        EXPECT_NE(t[0], INT_MIN);
        EXPECT_NE(t[1], INT_MIN);
        V a = eval_pixel("tilt_alpha", {L({0, y}), C({30 * one, 0}), C({one})});
        EXPECT_GE(a[0], 0);
        EXPECT_LE(a[0], 4096);
    }
}

TEST(PixelProjection, CornerPinMapsTheQuadrilateral)
{
    frame_values fv(one);
    const std::vector<V> square = {{-one, -one}, {one, -one}, {one, one}, {-one, one}};
    EXPECT_EQ(pin({2048, 1024}, square), (V{2048, 1024}));
    EXPECT_EQ(pin({-one, -one}, square), (V{-one, -one}));
    const std::vector<V> trapezoid = {{-2048, -one}, {2048, -one}, {one, one}, {-one, one}};
    // The diagonals cross at (0, -1/3), which maps to the centre; (0, 0) maps to (0, 1/3).
    EXPECT_EQ(pin({0, -1365}, trapezoid), (V{0, 0}));
    EXPECT_EQ(pin({0, 0}, trapezoid), (V{0, 1365}));
    // The corners map to the frame's corners.
    EXPECT_EQ(pin({2048, -one}, trapezoid), (V{one, -one}));
    EXPECT_EQ(pin({-one, one}, trapezoid), (V{-one, one}));
    // Bulge 2 moves the centre to u = 0.5.
    EXPECT_EQ(pin({0, 0}, square, {0, 0}, {2 * one, one})[0], 2048);
}

TEST(PixelProjection, CornerPinEdgeCases)
{
    frame_values fv(one);
    const std::vector<V> identity = {{-one, -one}, {one, -one}, {one, one}, {-one, one}};
    std::vector<argv> args = {L({5, 6})};
    for (const V &c : identity) args.push_back(C(c));
    args.push_back(L({1, 1}));
    args.push_back(L({7 * one, 3 * one}));
    EXPECT_EQ(pass_answer("corner_pin", args), 0);
    args[2] = C({one, -one + 1});
    EXPECT_EQ(pass_answer("corner_pin", args), -1);
    // The identity follows the frame's aspect value.
    {
        frame_values tall(2 * one);
        args[2] = C({one, -2 * one});
        args[1] = C({-one, -2 * one});
        args[3] = C({one, 2 * one});
        args[4] = C({-one, 2 * one});
        EXPECT_EQ(pass_answer("corner_pin", args), 0);
    }
    // Coincident corners, a concave corner: finite, clamped results.
    const std::vector<std::vector<V>> odd = {
        {{-one, -one}, {-one, -one}, {one, one}, {-one, one}},
        {{-one, -one}, {one, -one}, {-1000, -1000}, {-one, one}},
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {{-one, -one}, {one, one}, {one, -one}, {-one, one}},
    };
    std::mt19937 rng(4);
    for (const auto &corners : odd)
        for (int i = 0; i < 50; i++) {
            int32_t x = (int32_t)(rng() % (8 * one)) - 4 * one, y = (int32_t)(rng() % (8 * one)) - 4 * one;
            V r = pin({x, y}, corners);
            for (int32_t c : r) {
                EXPECT_LE(c, 16 * one);
                EXPECT_GE(c, -16 * one);
            }
        }
    // Beyond a vanishing point without wrap: clamped to 16.
    const std::vector<V> trapezoid = {{-2048, -one}, {2048, -one}, {one, one}, {-one, one}};
    V far = pin({0, -40 * one}, trapezoid);
    EXPECT_LE(std::abs(far[1]), 16 * one);
    // With wrap a huge result saturates instead of overflowing.
    V wrapped = pin({0, -3 * one - 1}, trapezoid, {1, 1});
    EXPECT_NE(wrapped[1], 0);
}
