// Operators without stated values against independent float references over random inputs.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "host/globals.h"
#include "nodes/pixel/pixel_ops.h"
#include "support/pixel_eval.h"

namespace {

// Turns the tests' angle arguments into radians, where 4096 stands for one full turn.
const double two_pi = 6.283185307179586;

// Runs a registered body over one row of varying arguments (all of them lines).
channels run_rows(const char *name, const std::vector<channels> &args, int len)
{
    pixel_rig rig;
    std::vector<node *> nodes;
    std::vector<int> elnums;
    for (const channels &a : args) {
        // Every argument becomes a varying line node, and its channel count goes into the
        // signature used to look the body up.
        nodes.push_back(rig.line_arg(a));
        elnums.push_back((int)a.size());
    }
    int r = 0;
    // find_body picks the body for these channel counts and writes into r the count the op node is
    // built with. The other tests pass the output's channel count there.
    node_line_fun body = find_body(name, elnums, &r);
    return rig.run(body, rig.op(r, nodes, len), len);
}

// Each of elnum channels gets len samples drawn from the closed range [lo, hi]. hi - lo + 1 counts
// the possible values, so lo 0 and hi 4096 give 4097 values, both ends included.
channels uniform(std::mt19937 &rng, int elnum, int len, int lo, int hi)
{
    channels c(elnum, std::vector<int32_t>(len));
    for (auto &row : c)
        for (auto &v : row) v = lo + (int32_t)(rng() % (uint32_t)(hi - lo + 1));
    return c;
}

// Double-precision reference with h, s and v for non-negative inputs: v is the largest channel, s
// the spread over it, and h the sextant position divided by 6.
void float_hsv(double r, double g, double b, double *h, double *s, double *v)
{
    double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b)), d = mx - mn;
    *v = mx;
    *s = mx > 0 ? d / mx : 0;
    double hh = 0;
    // The sextant follows the largest channel, and ties go to r, then g. For example r 1, g 0, b
    // 0.5 gives d 1 and hh -0.5.
    if (d > 0) hh = mx == r ? (g - b) / d : (mx == g ? 2 + (b - r) / d : 4 + (r - g) / d);
    // Wraps hue into [0, 6): -0.5 becomes 5.5, so h is about 0.917.
    if (hh < 0) hh += 6;
    *h = hh / 6;
}

}  // namespace

TEST(PixelReference, HsvConversionFollowsFloatHsv)
{
    std::mt19937 rng(41);
    const int len = 5000;
    channels rgb = uniform(rng, 3, len, 0, 4096);
    channels hsv = run_rows("rgb_to_hsv", {rgb}, len);
    for (int i = 0; i < len; i++) {
        double h, s, v;
        float_hsv(rgb[0][i], rgb[1][i], rgb[2][i], &h, &s, &v);
        // The value channel must equal the largest input exactly, found here by two comparisons
        // rather than from the reference.
        EXPECT_EQ(hsv[2][i], rgb[0][i] > rgb[1][i] ? std::max(rgb[0][i], rgb[2][i]) : std::max(rgb[1][i], rgb[2][i]));
        // Saturation, scaled to 4096, may be off by one step of rounding.
        ASSERT_NEAR(hsv[1][i], s * 4096, 1.01);
        // Hue is checked only where s * v is large. With a small spread the hue is
        // ill-conditioned, and integer rounding can move it far.
        if (s * v > 200) {
            // remainder folds the difference into [-2048, 2048], so a hue of 4095 against a
            // reference of 0 counts as one off across the wrap.
            ASSERT_LE(std::fabs(std::remainder(hsv[0][i] - h * 4096, 4096.0)), 1.5) << i;
        }
    }
}

TEST(PixelReference, HueShiftKeepsLumaAndSaturationScalesAboutIt)
{
    std::mt19937 rng(42);
    const int len = 3000;
    channels rgb = uniform(rng, 3, len, 0, 4096);
    channels shift = uniform(rng, 1, len, -8192, 8192);
    channels kept = run_rows("hue_shift_preserve_luma", {rgb, shift}, len);
    channels turned = run_rows("hue_shift", {rgb, shift}, len);
    // Scale factors from -1.0 to 3.0 in units of 4096, so desaturation and inversion are both
    // covered.
    channels scale = uniform(rng, 1, len, -4096, 12288);
    channels sat = run_rows("sat_scale", {rgb, scale}, len);
    for (int i = 0; i < len; i++) {
        int32_t l0 = pixel_ops::luma(rgb[0][i], rgb[1][i], rgb[2][i]);
        int32_t l1 = pixel_ops::luma(kept[0][i], kept[1][i], kept[2][i]);
        int32_t lt = pixel_ops::luma(turned[0][i], turned[1][i], turned[2][i]);
        // Luma preservation is asserted only for pixels where the plain hue shift's result has
        // non-zero luma.
        if (lt > 0) {
            ASSERT_NEAR(l1, l0, 4) << i;
        }
        // A hue shift keeps the largest and smallest channel (within rounding).
        int32_t mx0 = std::max({rgb[0][i], rgb[1][i], rgb[2][i]}), mx1 = std::max({turned[0][i], turned[1][i], turned[2][i]});
        ASSERT_NEAR(mx1, mx0, 1) << i;
        // Saturation scaling moves each channel away from the luma by the scale.
        double k = scale[0][i] / 4096.0;
        // Expected channel: the input luma plus the channel's distance from it times k. With luma
        // 1000, channel 2000 and k 0.5 that is 1500.
        for (int c = 0; c < 3; c++) ASSERT_NEAR(sat[c][i], l0 + (rgb[c][i] - l0) * k, 3.0) << i;
    }
}

TEST(PixelReference, CoordinateTurnsFollowFloatRotation)
{
    std::mt19937 rng(43);
    const int len = 3000;
    // Points lie up to five units from the origin, angles up to two turns either way, and centres
    // within one unit.
    channels xy = uniform(rng, 2, len, -5 * 4096, 5 * 4096);
    channels revs = uniform(rng, 1, len, -8192, 8192);
    channels centre = uniform(rng, 2, len, -4096, 4096);
    channels r = run_rows("rotate", {xy, revs, centre}, len);
    // polar_to_xy gets one two-channel argument: the angle row first, then the first xy row as the
    // radius.
    channels polar = run_rows("polar_to_xy", {{revs[0], xy[0]}}, len);
    for (int i = 0; i < len; i++) {
        // A revs value of 1024 is a quarter turn, giving a = pi/2. dx and dy are the point
        // relative to the rotation centre.
        double a = revs[0][i] / 4096.0 * two_pi, dx = xy[0][i] - centre[0][i], dy = xy[1][i] - centre[1][i];
        ASSERT_NEAR(r[0][i], centre[0][i] + std::cos(a) * dx - std::sin(a) * dy, 8.0);
        ASSERT_NEAR(r[1][i], centre[1][i] + std::sin(a) * dx + std::cos(a) * dy, 8.0);
        ASSERT_NEAR(polar[0][i], std::cos(a) * xy[0][i], 4.0);
        ASSERT_NEAR(polar[1][i], std::sin(a) * xy[0][i], 4.0);
    }
}

TEST(PixelReference, PerspectiveFollowsItsRayPlaneIntersection)
{
    std::mt19937 rng(44);
    const int len = 2000;
    channels xy = uniform(rng, 2, len, -4096, 4096);
    // Distance 2.0, lat 300 and lens 1.0, each held constant over the row.
    const int32_t dist = 2 * 4096, lat = 300, lens = 4096;
    channels d = {std::vector<int32_t>(len, dist)}, l = {std::vector<int32_t>(len, lat)}, f = {std::vector<int32_t>(len, lens)};
    channels p = run_rows("perspective", {xy, d, l, f}, len);
    // The same construction in doubles: the plane's distance and tilt, the pixel's ray.
    double phi = -(lat / 4) / 4096.0 * two_pi, s = std::sin(phi), c = std::cos(phi);
    double bd = dist / 4096.0;
    for (int i = 0; i < len; i++) {
        double x = xy[0][i] / 4096.0, y = xy[1][i] / 4096.0;
        double den = -y * s - c;
        // A pixel is checked only when den > 0 and bd * c > 0 disagree, which for a non-zero den
        // makes t below positive.
        if (!((den > 0) != (bd * c > 0))) continue;   // beyond the horizon: a stand-in value
        double t = bd * c / -den;
        // Tolerance is 1% of the coordinate's size plus 0.01, in units where 4096 is 1.0.
        ASSERT_NEAR(p[0][i] / 4096.0, x * t, 0.01 * (1 + std::fabs(x * t))) << i;
        ASSERT_NEAR(p[1][i] / 4096.0, (y * c - s) * t + bd * s, 0.01 * (1 + std::fabs(t))) << i;
    }
}

// With bulge 1.0 the corner pin is the projective map that takes the four corners to the frame's
// corners: compare with that map solved directly.
TEST(PixelReference, CornerPinIsTheProjectiveMapOfTheCorners)
{
    // render_env is global. It is saved here and restored at the end so the fixed aspect ratio set
    // here reaches no other test.
    render_env_rec saved = render_env;
    render_env.aspect_ratio_fixed = 4096;
    // Corners of a convex quadrilateral, listed in the same order as the frame corners in t that
    // they map to.
    const double q[4][2] = {{-0.8, -0.9}, {0.7, -0.6}, {0.9, 0.8}, {-0.6, 0.7}};
    const double t[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // Solve for h (h33 = 1): u = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), v likewise.
    double m[8][9] = {};
    for (int k = 0; k < 4; k++) {
        double x = q[k][0], y = q[k][1], u = t[k][0], v = t[k][1];
        // Multiplying out u * (h6 x + h7 y + 1) = h0 x + h1 y + h2 gives one linear row per
        // coordinate. Column 8 holds the right-hand side.
        double r1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        double r2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        for (int j = 0; j < 9; j++) {
            m[2 * k][j] = r1[j];
            m[2 * k + 1][j] = r2[j];
        }
    }
    // Gauss-Jordan elimination on the 8x9 augmented matrix. Swapping in the largest entry of each
    // column keeps the pivots away from zero.
    for (int col = 0; col < 8; col++) {
        int piv = col;
        for (int r = col + 1; r < 8; r++)
            if (std::fabs(m[r][col]) > std::fabs(m[piv][col])) piv = r;
        for (int j = 0; j < 9; j++) std::swap(m[col][j], m[piv][j]);
        for (int r = 0; r < 8; r++) {
            if (r == col) continue;
            double f = m[r][col] / m[col][col];
            for (int j = 0; j < 9; j++) m[r][j] -= f * m[col][j];
        }
    }
    double h[8];
    // Elimination leaves the left block diagonal, so each unknown is its right-hand side over its
    // diagonal entry.
    for (int k = 0; k < 8; k++) h[k] = m[k][8] / m[k][k];
    std::mt19937 rng(45);
    pixel_rig rig;
    const int len = 400;
    channels xy(2, std::vector<int32_t>(len));
    for (int i = 0; i < len; i++) {
        // Points inside the quadrilateral: bilinear blends of its corners.
        double a = (rng() % 1000) / 1000.0, b = (rng() % 1000) / 1000.0;
        double x = (1 - a) * (1 - b) * q[0][0] + a * (1 - b) * q[1][0] + a * b * q[2][0] + (1 - a) * b * q[3][0];
        double y = (1 - a) * (1 - b) * q[0][1] + a * (1 - b) * q[1][1] + a * b * q[2][1] + (1 - a) * b * q[3][1];
        // The reference below reads back these rounded values, so rounding the input costs no
        // tolerance.
        xy[0][i] = (int32_t)std::lround(x * 4096);
        xy[1][i] = (int32_t)std::lround(y * 4096);
    }
    std::vector<node *> args = {rig.line_arg(xy)};
    // The four corners follow as constant pairs, then (0, 0) and (4096, 4096), making up the seven
    // two-channel arguments of the signature below.
    for (auto &c : q) args.push_back(rig.const_arg({(int32_t)std::lround(c[0] * 4096), (int32_t)std::lround(c[1] * 4096)}));
    args.push_back(rig.const_arg({0, 0}));
    args.push_back(rig.const_arg({4096, 4096}));
    int r = 0;
    node_line_fun body = find_body("corner_pin", {2, 2, 2, 2, 2, 2, 2}, &r);
    channels out = rig.run(body, rig.op(2, args, len), len);
    for (int i = 0; i < len; i++) {
        double x = xy[0][i] / 4096.0, y = xy[1][i] / 4096.0;
        double w = h[6] * x + h[7] * y + 1;
        double u = (h[0] * x + h[1] * y + h[2]) / w, v = (h[3] * x + h[4] * y + h[5]) / w;
        // 0.004 is about 16 units at 4096 to 1.0.
        ASSERT_NEAR(out[0][i] / 4096.0, u, 0.004) << x << "," << y;
        ASSERT_NEAR(out[1][i] / 4096.0, v, 0.004) << x << "," << y;
    }
    render_env = saved;
}
