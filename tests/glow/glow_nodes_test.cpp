// Glow, glint and rainbow glint: closed forms, a float reference for the blurred glow, the ray
// passes' normalisation, splits and corners, and the needed rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "nodes/common/box_blur.h"
#include "nodes/glow/glow_nodes.h"
#include "runtime/render_records.h"
#include "runtime/runtime_state.h"
#include "support/image_rig.h"

namespace {

constexpr int32_t ONE = 4096;

node *glow_node(image_rig &rig, node *image, int32_t threshold, int32_t wx, int32_t wy, int32_t width,
                int32_t brightness, int32_t scale_source, int32_t subpixel = 0)
{
    const int e = image->elnum == 1 ? 1 : 3;
    return rig.call("glow", {image, rig.constant(image->elnum == 1 ? 1 : 3, threshold, threshold, threshold),
                             rig.constant(2, wx, wy), rig.constant(e == 1 ? 1 : 3, width, width, width),
                             rig.constant(e == 1 ? 1 : 3, brightness, brightness, brightness),
                             rig.constant(1, scale_source), rig.constant(1, subpixel)});
}

TEST(Glow, ClosedFormsWithoutReach)
{
    image_rig rig(6, 5);
    struct {
        int elnum;
        int16_t v;
        int32_t threshold, brightness, scale_source;
        int16_t want;
    } cases[] = {
        // Screen of the source over itself: 2048 + 2048 x 2048 / 4096.
        {3, 2048, 0, ONE, ONE, 3072},
        {1, 2048, 0, ONE, ONE, 3072},
        // Glow alone: the threshold image times the brightness. 3072 over 1024: (2048 x 5461) >> 12 = 2730.
        {1, 3072, 1024, 2048, 0, 1365},
        {3, 3072, 1024, ONE, 0, 2730},
        // A threshold of 4064 or more: the excess times 128.
        {1, 4100, 4064, ONE, 0, 4608},
        {1, 4096, 4090, ONE, 0, 768},
        // The three-plane screen stops at 4096; the one-plane one has no ceiling (8192 + (-4096 x 8192) / 4096).
        {3, 8192, 0, ONE, ONE, 4096},
        {1, 8192, 0, ONE, ONE, 0},
        // Brightness 0: black alone, the scaled source over it; the one-plane source comes back as it was.
        {3, 2000, 0, 0, 0, 0},
        {3, 2000, 0, 0, 2048, 1000},
        {1, 2000, 0, 0, 2048, 2000},
        {1, 2000, 0, -5, 0, 2000},
    };
    for (const auto &c : cases) {
        node *n = glow_node(rig, rig.flat(c.elnum, c.v), c.threshold, ONE, ONE, 0, c.brightness, c.scale_source);
        rig.run(n);
        for (int ch = 0; ch < n->elnum; ch++)
            EXPECT_EQ(rig.plane(n, ch), plane_data(30, c.want))
                << "elnum " << c.elnum << " v " << c.v << " t " << c.threshold << " b " << c.brightness;
    }
}

TEST(Glow, NegativeSamplesGlowOnlyInTheThreePlaneCore)
{
    image_rig rig(4, 1);
    const plane_data p{-1000, 0, 1000, 2000};
    node *rgb = glow_node(rig, rig.image({p, p, p}), 0, ONE, ONE, 0, ONE, 0);
    rig.run(rgb);
    EXPECT_EQ(rig.plane(rgb, 0), (plane_data{-1000, 0, 1000, 2000}));
    node *mono = glow_node(rig, rig.image({p}), 0, ONE, ONE, 0, ONE, 0);
    rig.run(mono);
    EXPECT_EQ(rig.plane(mono, 0), (plane_data{0, 0, 1000, 2000}));
}

TEST(Glow, AFourElementImageGlowsItsColourOnly)
{
    image_rig rig(3, 3);
    node *n = glow_node(rig, rig.image({plane_data(9, 1000), plane_data(9, 2000), plane_data(9, 3000),
                                        plane_data(9, 4096)}),
                        0, ONE, ONE, 0, ONE, 0);
    ASSERT_EQ(n->elnum, 3);
    rig.run(n);
    EXPECT_EQ(rig.plane(n, 0), plane_data(9, 1000));
    EXPECT_EQ(rig.plane(n, 2), plane_data(9, 3000));
}

// A separable box-pass kernel in floating point: the boxes the blur uses for a reach.
std::vector<double> box_kernel(int32_t reach, int32_t cap)
{
    box_blur_params p{};
    p.passes = 3;
    int32_t scale = 4096;
    split_box_radius(p, reach, cap, &scale);
    std::vector<double> k{1.0};
    for (int pass = 0; pass < 3; pass++) {
        const int r = p.floor_radii[pass];
        if (r <= 0) continue;
        std::vector<double> out(k.size() + 2 * r, 0.0);
        for (size_t i = 0; i < k.size(); i++)
            for (int d = 0; d <= 2 * r; d++) out[i + d] += k[i] / (2 * r + 1);
        k = out;
    }
    return k;
}

TEST(Glow, OneBrightPixelMatchesAFloatBoxReference)
{
    const int W = 41, H = 33, cx = 20, cy = 16;
    image_rig rig(W, H);
    render_env.frame_width = 64;   // width 1.0 reaches 8 pixels
    // Reaches of 6 pixels across and 3 down: width 0.75, width_xy (1, 0.5).
    const plane_data dot = make_plane(W, H, [&](int x, int y) { return x == cx && y == cy ? 8000 : 0; });
    node *n = glow_node(rig, rig.image({dot}), 0, ONE, 2048, 3072, ONE, 0);
    rig.run(n);
    const std::vector<double> kx = box_kernel(6 * ONE, W / 2 - 1), ky = box_kernel(3 * ONE, H / 2 - 1);
    const int hx = (int)kx.size() / 2, hy = (int)ky.size() / 2;
    double total = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int i = x - cx + hx, j = y - cy + hy;
            const double want =
                (i >= 0 && i < (int)kx.size() && j >= 0 && j < (int)ky.size()) ? 8000.0 * kx[i] * ky[j] : 0.0;
            EXPECT_NEAR(rig.at(n, 0, x, y), want, 1.5) << x << "," << y;
            total += rig.at(n, 0, x, y);
        }
    EXPECT_NEAR(total, 8000.0, 60.0);
}

TEST(GlowHook, WidensByTheReachAndGoesUnboundedBeyondTheLimit)
{
    image_rig rig(8, 8);
    render_env.frame_width = 720;
    node *n = glow_node(rig, rig.flat(3, 0), 0, ONE, ONE, ONE, ONE, ONE);
    rig.give_rects(n, roi_rect{100, 200, 50, 60, 0});
    glow_nodes::glow_needed_rect(n);
    const roi_rect &r = *n->arg_nodes[0]->roi_rect;
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 290);
    EXPECT_EQ(r.top, -40);
    EXPECT_EQ(r.bottom, 150);
    // A width above 64.0 acts as 64.0; 64.0 x 720 / 8 = 5760 pixels, a width_xy of 6 reaches past the limit.
    node *far = glow_node(rig, rig.flat(3, 0), 0, 6 * ONE, ONE, 100 * ONE, ONE, ONE);
    rig.give_rects(far, roi_rect{0, 10, 0, 10, 0});
    glow_nodes::glow_needed_rect(far);
    EXPECT_EQ(far->arg_nodes[0]->roi_rect->left, -32767);
    EXPECT_EQ(far->arg_nodes[0]->roi_rect->bottom, 32767);
}

// ---- glint rays ----

TEST(GlintRays, ABrightPixelKeepsItsSumAlongARow)
{
    const int W = 64, H = 1;
    plane_data p(W, 0);
    p[32] = 4096;
    int32_t r[3];
    glow_nodes::ray_radii(20 * ONE, W, r);
    EXPECT_EQ(r[0] + r[1] + r[2], 20);
    glow_nodes::ray_lines(p.data(), 0, r, 0, W, H);
    const int sum = std::accumulate(p.begin(), p.end(), 0);
    EXPECT_NEAR(sum, 4096, 64);
    EXPECT_GT(p[32], p[25]);
    EXPECT_EQ(p[32 - 21], 0);
    // Below half a pixel no pass runs.
    glow_nodes::ray_radii(2047, W, r);
    EXPECT_EQ(r[0] + r[1] + r[2], 0);
}

TEST(GlintRays, SplitsShiftHalvesAndZeroLongLines)
{
    const int32_t none[3] = {0, 0, 0};
    plane_data p{100, 200, 300, 400, 500};
    glow_nodes::ray_lines(p.data(), 0, none, 2, 5, 1);
    // (A[i + 2] + A[i - 2]) / 2 where both exist, half of the one that does.
    EXPECT_EQ(p, (plane_data{150, 200, 300, 100, 150}));
    plane_data q{100, 200, 300, 400, 500};
    glow_nodes::ray_lines(q.data(), 0, none, -5, 5, 1);
    EXPECT_EQ(q, plane_data(5, 0));
    // Longer than half the line: the middle stays 0.
    plane_data m{100, 200, 300, 400, 500};
    glow_nodes::ray_lines(m.data(), 0, none, 3, 5, 1);
    EXPECT_EQ(m, (plane_data{200, 250, 0, 50, 100}));
}

// Rows about twice as far apart as columns (or square pixels).
pixel_aspect wide_pixels(bool wide) { return pixel_aspect{wide, wide ? 0.5f : 1.0f, wide}; }

TEST(GlintRays, DiagonalsSpreadAlongTheirDirectionAndFixTheCorners)
{
    const int W = 9, H = 7;
    plane_data src((size_t)W * H, 0);
    src[3 * W + 4] = 4096;
    plane_data ray((size_t)W * H, 0);
    glow_nodes::glint_rays(src.data(), ray.data(), 1, 3 * ONE, 0, W, H, {});
    // Radii 1, 1, 1: Π = 27 over five diagonal pixels each side of the centre at most.
    EXPECT_GT(ray[4 * W + 5], 0);
    EXPECT_GT(ray[2 * W + 3], 0);
    EXPECT_EQ(ray[2 * W + 5], 0);
    EXPECT_EQ(ray[4 * W + 3], 0);
    int sum = 0;
    for (int16_t v : ray) sum += v;
    EXPECT_NEAR(sum, 4096, 30);
    // The one-pixel corner of the down-left direction is its value / Π; a two-pixel diagonal both
    // take (a + b) x 4 / Π.
    plane_data corners((size_t)W * H, 0);
    corners[0] = 2700;
    corners[1] = 270;
    corners[W] = 540;
    glow_nodes::glint_rays(corners.data(), ray.data(), 2, 3 * ONE, 0, W, H, {});
    EXPECT_EQ(ray[0], 100);
    EXPECT_NEAR(ray[1], 120, 1);
    EXPECT_EQ(ray[W], ray[1]);
}

// Lines of three pixels or fewer leave no room for a pass (the radii are capped at 0, Π = 1):
// diagonals of one or two pixels only get the corner rule, the three-pixel ones are filtered as
// lines, where a split of 3 pixels shifts every value out. Slanted pairs are never longer than 3
// on these rasters, so their output is all 0.
TEST(GlintRays, TinyRastersOnlyRunTheCornerFixUps)
{
    for (int w : {1, 2, 3})
        for (int h : {1, 2, 3}) {
            plane_data src((size_t)w * h, 1000), ray((size_t)w * h, 777);
            for (int dir : {1, 2}) {
                glow_nodes::glint_rays(src.data(), ray.data(), dir, 10 * ONE, 3 * ONE, w, h, wide_pixels(false));
                auto id = [&](int x, int y) { return dir == 1 ? x - y + h - 1 : x + y; };
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        const int d = id(x, y);
                        int length = 0;
                        for (int yy = 0; yy < h; yy++)
                            for (int xx = 0; xx < w; xx++) length += id(xx, yy) == d;
                        const int16_t want = length == 3 ? 0 : length == 2 ? 8000 : 1000;
                        EXPECT_EQ(ray[(size_t)y * w + x], want) << w << "x" << h << " direction " << dir << " at " << x
                                                                << "," << y;
                    }
                std::fill(ray.begin(), ray.end(), 777);
                glow_nodes::glint_rays(src.data(), ray.data(), dir, 10 * ONE, 3 * ONE, w, h, wide_pixels(true));
                EXPECT_EQ(ray, plane_data((size_t)w * h, 0)) << w << "x" << h << " slanted, direction " << dir;
            }
        }
}

// Every diagonal is handled once: diagonals whose index (x - y + H - 1 down-right, x + y
// down-left) lies in 2 .. W + H - 4 are filtered as lines, the others only get the corner rule
// (one pixel: v / Π; two pixels: (a + b) x 4 / Π). Without passes Π is 1, so the lines come back
// unchanged. Rasters 2 pixels wide or high have two-pixel lines, which must not get the corner
// rule as well.
TEST(GlintRays, EveryDiagonalIsFilteredOrFixedOnce)
{
    struct {
        int W, H, dir;
    } cases[] = {{2, 6, 1}, {2, 6, 2}, {6, 2, 1}, {6, 2, 2}, {1, 5, 1}, {1, 5, 2}, {5, 1, 2}, {4, 5, 1}, {5, 4, 2}};
    for (const auto &c : cases) {
        const int W = c.W, H = c.H;
        plane_data src((size_t)W * H);
        for (size_t i = 0; i < src.size(); i++) src[i] = (int16_t)(10 + 7 * i);
        plane_data ray((size_t)W * H, 0);
        glow_nodes::glint_rays(src.data(), ray.data(), c.dir, 0, 0, W, H, {});
        auto id = [&](int x, int y) { return c.dir == 1 ? x - y + H - 1 : x + y; };
        plane_data want = src;
        for (int d = 0; d <= W + H - 2; d++) {
            if (d >= 2 && d <= W + H - 4) continue;
            std::vector<size_t> at;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    if (id(x, y) == d) at.push_back((size_t)y * W + x);
            if (at.size() == 2) {
                const int16_t v = (int16_t)((src[at[0]] + src[at[1]]) * 4);
                want[at[0]] = want[at[1]] = v;
            }
        }
        EXPECT_EQ(ray, want) << W << "x" << H << " direction " << c.dir;
    }
}

TEST(GlintRays, WidePixelsClimbOneRowPerTwoColumns)
{
    image_rig rig(1, 1);
    const int W = 21, H = 11;
    plane_data src((size_t)W * H, 0), ray((size_t)W * H, 777);
    src[5 * W + 10] = 4096;
    glow_nodes::glint_rays(src.data(), ray.data(), 1, 4 * ONE, 0, W, H, wide_pixels(true));
    plane_data up((size_t)W * H, 777);
    glow_nodes::glint_rays(src.data(), up.data(), 2, 4 * ONE, 0, W, H, wide_pixels(true));
    // Down-right: (10 + 2k, 5 + k); up-right: (10 + 2k, 5 - k).
    EXPECT_GT(ray[6 * W + 12], 0);
    EXPECT_GT(ray[4 * W + 8], 0);
    EXPECT_EQ(ray[4 * W + 12], 0);
    EXPECT_GT(up[4 * W + 12], 0);
    EXPECT_GT(up[6 * W + 8], 0);
    EXPECT_EQ(up[6 * W + 12], 0);
    // Every pixel is written: covered by a line pair or one of the uncovered corners set to 0.
    for (int16_t v : ray) EXPECT_NE(v, 777);
    for (int16_t v : up) EXPECT_NE(v, 777);
}

// ---- glint nodes ----

node *glint_node(image_rig &rig, node *image, int32_t size, std::array<int32_t, 4> rs, std::array<int32_t, 4> rb,
                 int32_t brightness = ONE, int32_t scale_source = ONE, int32_t pre_blur = 0)
{
    const int e = image->elnum == 1 ? 1 : 3;
    return rig.call("glint", {image, rig.constant(e, 0, 0, 0), rig.constant(1, pre_blur), rig.constant(e, size, size, size),
                              rig.constant(e, brightness, brightness, brightness),
                              rig.constant(4, rs[0], rs[1], rs[2], rs[3]), rig.constant(4, rb[0], rb[1], rb[2], rb[3]),
                              rig.constant(1, scale_source)});
}

TEST(Glint, RaysOfEachDirectionAndTheirGains)
{
    const int W = 31, H = 31;
    image_rig rig(W, H);
    render_env.frame_width = 80;   // size 1.0: 10 pixels
    const plane_data dot = make_plane(W, H, [](int x, int y) { return x == 15 && y == 15 ? 4096 : 0; });
    // Only the row ray: light along row 15, nothing along the column.
    node *row = glint_node(rig, rig.image({dot, dot, dot}), ONE, {ONE, 0, 0, 0}, {ONE, ONE, ONE, ONE}, ONE / 4, 0);
    rig.run(row);
    EXPECT_GT(rig.at(row, 0, 20, 15), 0);
    EXPECT_EQ(rig.at(row, 0, 15, 20), 0);
    EXPECT_EQ(rig.at(row, 0, 20, 20), 0);
    // A ray brightness of 0 removes that ray only: the column alone.
    node *col = glint_node(rig, rig.image({dot}), ONE, {ONE, ONE, ONE, ONE}, {0, ONE, 0, 0}, ONE / 4, 0);
    rig.run(col);
    EXPECT_GT(rig.at(col, 0, 15, 20), 0);
    EXPECT_EQ(rig.at(col, 0, 20, 15), 0);
    // Size 0: the thresholded image screened once per ray with its gain; a diagonal's gain is
    // trunc(1.333 x 4096) = 5459 against 4096 for a row.
    const plane_data flat((size_t)W * H, 1024);
    node *diag = glint_node(rig, rig.image({flat}), 0, {ONE, ONE, ONE, ONE}, {0, 0, ONE, 0}, ONE / 4, 0);
    rig.run(diag);
    EXPECT_EQ(rig.at(diag, 0, 10, 10), (1024 * 5459) >> 12);
}

TEST(Glint, RainbowWithoutSpreadEqualsGlintAtHalfTheSize)
{
    const int W = 24, H = 20;
    image_rig rig(W, H);
    render_env.frame_width = 64;
    std::mt19937 gen(5);
    std::vector<plane_data> img;
    for (int c = 0; c < 3; c++)
        img.push_back(make_plane(W, H, [&](int, int) { return (int)(gen() % 6000); }));
    const int32_t th = 1000;
    auto args = [&](node *image, int32_t size) {
        return std::vector<node *>{image,
                                   rig.constant(3, th, th, th),
                                   rig.constant(1, 512),
                                   rig.constant(1, size),
                                   rig.constant(3, ONE, 2048, 3000),
                                   rig.constant(4, ONE, 2048, 3000, ONE),
                                   rig.constant(4, ONE, ONE, 2048, 3000)};
    };
    std::vector<node *> g = args(rig.image(img), ONE);
    g.push_back(rig.constant(1, 3000));
    node *glint = rig.call("glint", {g[0], g[1], g[2], rig.constant(3, ONE, ONE, ONE), g[4], g[5], g[6], g[7]});
    std::vector<node *> r = args(rig.image(img), 2 * ONE);
    r.push_back(rig.constant(2, 0, 0));
    r.push_back(rig.constant(1, 3000));
    node *rainbow = rig.call("rainbow_glint", r);
    rig.run(glint);
    rig.run(rainbow);
    for (int c = 0; c < 3; c++) EXPECT_EQ(rig.plane(rainbow, c), rig.plane(glint, c)) << c;
    // A spread splits the first channel's rays: it differs, the colour planes stay finite.
    std::vector<node *> s = args(rig.image(img), 2 * ONE);
    s.push_back(rig.constant(2, 2048, 0));
    s.push_back(rig.constant(1, 3000));
    node *spread = rig.call("rainbow_glint", s);
    rig.run(spread);
    EXPECT_NE(rig.plane(spread, 0), rig.plane(glint, 0));
    EXPECT_EQ(rig.plane(spread, 2), rig.plane(glint, 2));
}

TEST(GlintHook, CoversTheRaysAndThePreBlur)
{
    image_rig rig(8, 8);
    render_env.frame_width = 320;
    // size 1.0: 40 pixels; the longest row-or-diagonal ray size 0.5: 20 pixels; pre-blur 1.0: 10 pixels.
    node *n = glint_node(rig, rig.flat(3, 0), ONE, {2048, ONE, 1024, 0}, {ONE, ONE, ONE, ONE}, ONE, ONE, ONE);
    rig.give_rects(n, roi_rect{0, 10, 0, 10, 0});
    glow_nodes::glint_needed_rect(n);
    const roi_rect &r = *n->arg_nodes[0]->roi_rect;
    EXPECT_EQ(r.left, -30);
    EXPECT_EQ(r.right, 40);
    EXPECT_EQ(r.top, -50);
    EXPECT_EQ(r.bottom, 60);
}

// ---- the contract: 1, 3 and 8 workers give the same planes ----

TEST(GlowFamily, SameResultWithOneThreeAndEightWorkers)
{
    const int W = 37, H = 29;
    std::mt19937 gen(11);
    std::vector<plane_data> img;
    for (int c = 0; c < 3; c++)
        img.push_back(make_plane(W, H, [&](int x, int y) { return (int)(gen() % 5000) + 40 * x - 30 * y; }));
    const plane_data seeds = make_plane(W, H, [](int x, int y) { return (x * 7 + y * 3) % 23 == 0 ? 100 : -100; });
    std::vector<std::vector<plane_data>> results;
    for (int wide : {0, 1})
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            image_rig rig(W, H);
            render_env.frame_width = 96;
            render_env.pixel_y_scale_large = wide;
            std::vector<plane_data> out;
            auto keep = [&](node *n) {
                rig.run(n);
                for (int c = 0; c < n->elnum; c++) out.push_back(rig.plane(n, c));
            };
            keep(glow_node(rig, rig.image(img), 1500, ONE, 3000, 2048, 3000, ONE, 1));
            keep(glint_node(rig, rig.image(img), 2 * ONE, {ONE, ONE, ONE, ONE}, {ONE, 2048, ONE, 3000}, ONE, 3000, 1024));
            keep(glint_node(rig, rig.image({img[0]}), 2 * ONE, {ONE, ONE, ONE, ONE}, {ONE, 2048, ONE, 3000}));
            keep(rig.call("rainbow_glint",
                          {rig.image(img), rig.constant(1, 500), rig.constant(1, 512), rig.constant(1, 2 * ONE),
                           rig.constant(1, ONE), rig.constant(4, ONE, ONE, ONE, ONE), rig.constant(4, ONE, ONE, ONE, ONE),
                           rig.constant(2, 1024, -3000), rig.constant(1, ONE)}));
            keep(rig.call("grad", {rig.image({img[0]}), rig.constant(1, 512), rig.constant(1, ONE), rig.constant(1, 1)}));
            keep(rig.call("edge_detect", {rig.image(img), rig.constant(1, 512), rig.constant(1, ONE), rig.constant(1, 0)}));
            keep(rig.call("grad_direction", {rig.image(img), rig.constant(1, 0), rig.constant(1, 100), rig.constant(1, 0)}));
            keep(rig.call("grad_in_direction",
                          {rig.image(img), rig.constant(2, ONE, -2048), rig.constant(1, 512), rig.constant(1, 0)}));
            keep(rig.call("paint", {rig.image(img), rig.constant(1, ONE), rig.constant(1, 256), rig.constant(1, ONE),
                                    rig.constant(1, 256), rig.constant(1, 99)}));
            keep(rig.call("edge_dist", {rig.image({seeds}), rig.constant(1, 300)}));
            results.push_back(out);
        }
    use_workers(1);
    // Planes in order: glow 3, glint 3, glint 1, rainbow 3, grad 2, edge_detect 3, grad_direction 3,
    // grad_in_direction 3, paint 3, edge_dist 2.
    for (size_t k : {1, 2, 4, 5}) {
        const size_t base = k < 3 ? 0 : 3;
        ASSERT_EQ(results[k].size(), results[base].size());
        for (size_t p = 0; p < results[k].size(); p++)
            EXPECT_TRUE(results[k][p] == results[base][p]) << "case " << k << " plane " << p;
    }
}

}  // namespace

namespace {

// With the render abandoned (the sticky abort flag set) the bodies skip their remaining blur
// work: a glow alone leaves its source as it was, and no body reads a work image that the
// abandoned blur never made.
TEST(GlowFamily, AnAbandonedRenderSkipsTheBlurWork)
{
    const int W = 23, H = 17;
    image_rig rig(W, H);
    const plane_data p = make_plane(W, H, [](int x, int y) { return 100 * x + 50 * y; });
    runtime_state.sticky_abort.store(1);
    node *glow = glow_node(rig, rig.image({p, p, p}), 0, ONE, ONE, ONE, ONE, 0);
    rig.run(glow);
    node *nodes[] = {
        glint_node(rig, rig.image({p, p, p}), ONE, {ONE, ONE, ONE, ONE}, {ONE, ONE, ONE, ONE}, ONE, ONE, ONE),
        rig.call("edge_detect", {rig.image({p}), rig.constant(1, 512), rig.constant(1, ONE), rig.constant(1, 0)}),
        rig.call("grad_direction", {rig.image({p}), rig.constant(1, 512), rig.constant(1, 0), rig.constant(1, 0)}),
        rig.call("paint", {rig.image({p}), rig.constant(1, ONE), rig.constant(1, 512), rig.constant(1, ONE),
                           rig.constant(1, 512), rig.constant(1, 1)}),
    };
    for (node *n : nodes) rig.run(n);
    runtime_state.sticky_abort.store(0);
    EXPECT_EQ(rig.plane(glow, 0), p);
}

}  // namespace

namespace {

// The needed rectangle covers what a body reads: the node evaluated on a raster cropped to the
// rectangle its hook asks of the image gives, inside the node's own rectangle, what it gives on
// the whole raster.
TEST(GlowFamily, TheNeededRectangleCoversWhatTheBodiesRead)
{
    const int W = 64, H = 48;
    std::mt19937 gen(21);
    std::vector<plane_data> img;
    for (int c = 0; c < 3; c++)
        img.push_back(make_plane(W, H, [&](int, int) { return (int)(gen() % 6000); }));
    const roi_rect own{20, 39, 15, 30, 0};
    using maker = node *(*)(image_rig &, node *);
    const struct {
        const char *name;
        maker make;
        int (*hook)(node *);
    } cases[] = {
        {"glow",
         [](image_rig &r, node *i) { return glow_node(r, i, 1000, ONE, 2458, 2560, 3000, 2048, 1); },
         glow_nodes::glow_needed_rect},
        {"glint",
         [](image_rig &r, node *i) {
             return glint_node(r, i, 2048, {ONE, 3000, 2000, ONE}, {ONE, ONE, ONE, ONE}, ONE, 3000, 1024);
         },
         glow_nodes::glint_needed_rect},
        {"edge_detect",
         [](image_rig &r, node *i) {
             return r.call("edge_detect", {i, r.constant(1, 2560), r.constant(1, ONE), r.constant(1, 0)});
         },
         glow_nodes::grad_needed_rect},
    };
    for (const auto &c : cases) {
        image_rig full(W, H);
        render_env.frame_width = 64;
        node *n = c.make(full, full.image(img));
        full.give_rects(n, own);
        c.hook(n);
        const roi_rect need = *n->arg_nodes[0]->roi_rect;
        full.run(n);
        const int x0 = std::max<int>(need.left, 0), x1 = std::min<int>(need.right, W - 1);
        const int y0 = std::max<int>(need.top, 0), y1 = std::min<int>(need.bottom, H - 1);
        ASSERT_GT(x0, 0) << c.name;
        ASSERT_LT(x1, W - 1) << c.name;
        const int cw = x1 - x0 + 1, ch = y1 - y0 + 1;
        image_rig crop(cw, ch);
        render_env.frame_width = 64;
        std::vector<plane_data> part;
        for (int k = 0; k < 3; k++)
            part.push_back(make_plane(cw, ch, [&](int x, int y) { return img[k][(size_t)(y + y0) * W + x + x0]; }));
        node *m = c.make(crop, crop.image(part));
        crop.run(m);
        for (int k = 0; k < n->elnum; k++)
            for (int y = own.top; y <= own.bottom; y++)
                for (int x = own.left; x <= own.right; x++)
                    ASSERT_EQ(crop.at(m, k, x - x0, y - y0), full.at(n, k, x, y))
                        << c.name << " channel " << k << " at " << x << "," << y;
    }
}

}  // namespace
