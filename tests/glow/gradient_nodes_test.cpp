// Gradients of linear ramps, directions, emboss lighting, the distance map against a brute-force
// nearest seed, and paint strokes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "nodes/glow/glow_nodes.h"
#include "runtime/render_records.h"
#include "runtime/tables.h"
#include "support/image_rig.h"

namespace {

constexpr int32_t ONE = 4096;

// The square-root and arctangent tables are built at engine start.
const bool tables_ready = (ensure_tables_and_globals(), true);

node *grad_node(image_rig &rig, const char *name, node *image, int32_t a1, int32_t a2 = ONE)
{
    return rig.call(name, {image, rig.constant(1, a1), rig.constant(1, a2), rig.constant(1, 0)});
}

TEST(Grad, LinearRampsGiveTheSameDifferenceEverywhere)
{
    const int W = 9, H = 7;
    image_rig rig(W, H);
    const plane_data across = make_plane(W, H, [](int x, int) { return 100 * x; });
    const plane_data down = make_plane(W, H, [](int, int y) { return 100 * y; });
    // scale 1.0 at full resolution: 36 times the blurred channel; 36 x 200 = 7200.
    node *gx = grad_node(rig, "grad", rig.image({across}), 0);
    rig.run(gx);
    EXPECT_EQ(rig.plane(gx, 0), plane_data(W * H, 7200));
    EXPECT_EQ(rig.plane(gx, 1), plane_data(W * H, 0));
    node *gy = grad_node(rig, "grad", rig.image({down}), 0);
    rig.run(gy);
    EXPECT_EQ(rig.plane(gy, 0), plane_data(W * H, 0));
    EXPECT_EQ(rig.plane(gy, 1), plane_data(W * H, 7200));
    // A pre-blur with mirrored edges keeps a ramp's inner differences.
    node *blurred = grad_node(rig, "grad", rig.image({across}), 1024);
    rig.run(blurred);
    EXPECT_NEAR(rig.at(blurred, 0, 4, 3), 7200, 40);
    // Wide pixels halve the vertical differences; scale 0 clears them.
    render_env.pixel_y_scale_large = 1;
    node *wide = grad_node(rig, "grad", rig.image({down}), 0);
    rig.run(wide);
    render_env.pixel_y_scale_large = 0;
    EXPECT_EQ(rig.plane(wide, 1), plane_data(W * H, 3600));
    node *zero = grad_node(rig, "grad", rig.image({down}), 0, 0);
    rig.run(zero);
    EXPECT_EQ(rig.plane(zero, 1), plane_data(W * H, 0));
    // Half resolution: half the gain, differences per full-resolution pixel.
    render_env.downsample_x = 0.5;
    node *half = grad_node(rig, "grad", rig.image({across}), 0);
    rig.run(half);
    render_env.downsample_x = 1.0;
    EXPECT_EQ(rig.at(half, 0, 3, 3), 3600);
}

TEST(Grad, OnePixelRastersHaveNoDifferences)
{
    for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
        image_rig rig(w, h);
        const plane_data p = make_plane(w, h, [](int x, int y) { return 300 * x + 500 * y; });
        node *n = grad_node(rig, "grad", rig.image({p}), 2048);
        rig.run(n);
        if (w == 1) {
            EXPECT_EQ(rig.plane(n, 0), plane_data((size_t)w * h, 0));
        }
        if (h == 1) {
            EXPECT_EQ(rig.plane(n, 1), plane_data((size_t)w * h, 0));
        }
    }
}

TEST(EdgeDetect, LengthOfTheDifferenceVector)
{
    const int W = 8, H = 6;
    image_rig rig(W, H);
    // Differences (36 x 60, 36 x 80) = (2160, 2880): length 3600.
    const plane_data p = make_plane(W, H, [](int x, int y) { return 30 * x + 40 * y; });
    node *n = grad_node(rig, "edge_detect", rig.image({p, p}), 0);
    rig.run(n);
    for (int c = 0; c < 2; c++)
        for (int16_t v : rig.plane(n, c)) EXPECT_NEAR(v, 3600, 2);
    node *flat = grad_node(rig, "edge_detect", rig.flat(3, 999), 512);
    rig.run(flat);
    EXPECT_EQ(rig.plane(flat, 2), plane_data(W * H, 0));
}

TEST(GradDirection, QuarterTurnsAndTheOffset)
{
    const int W = 7, H = 5;
    image_rig rig(W, H);
    struct {
        int dx, dy;
        int32_t offset;
        int16_t want;
    } cases[] = {
        {0, 0, 0, 0},        // flat
        {0, 0, 100, 3996},   // (-offset) AND 4095
        {50, 0, 0, 1024},    // growing to the right
        {0, 50, 0, 0},       // growing downwards
        {-50, 0, 0, 3072},
        {0, -50, 0, 2048},
        {50, 50, 0, 512},
        {-50, 50, 24, 4096 - 512 - 24},
    };
    for (const auto &c : cases) {
        const plane_data p = make_plane(W, H, [&](int x, int y) { return 1000 + c.dx * x + c.dy * y; });
        node *n = grad_node(rig, "grad_direction", rig.image({p}), 0, c.offset);
        rig.run(n);
        EXPECT_EQ(rig.plane(n, 0), plane_data(W * H, c.want)) << c.dx << "," << c.dy << " offset " << c.offset;
    }
    // The angle function itself between the axes: atan(1/2) of a turn.
    EXPECT_NEAR(glow_nodes::grad_angle(1000, 2000), 4096 * std::atan(0.5) / (2 * M_PI), 1);
}

TEST(GradInDirection, AlongTheDirectionAndMirrored)
{
    const int W = 8, H = 6;
    image_rig rig(W, H);
    const plane_data p = make_plane(W, H, [](int x, int y) { return 50 * x + 20 * y; });
    struct {
        int32_t dx, dy;
        int16_t want;
    } cases[] = {
        {ONE, 0, 36 * 100},
        {-ONE, 0, -36 * 100},
        {0, ONE, 36 * 40},
        // Below 1/36 the direction is not normalised up: the plain difference times 36 x 56 / 4096.
        {ONE / 72, 0, (int16_t)((100 * 2016) >> 12)},
    };
    for (const auto &c : cases) {
        node *n = rig.call("grad_in_direction", {rig.image({p}), rig.constant(2, c.dx, c.dy), rig.constant(1, 0),
                                                  rig.constant(1, 0)});
        rig.run(n);
        EXPECT_EQ(rig.plane(n, 0), plane_data(W * H, c.want)) << c.dx << "," << c.dy;
    }
}

TEST(GradHooks, PreBlurPlusOnePixelAndTheDirectionsOwnRectangle)
{
    image_rig rig(8, 8);
    render_env.frame_width = 64;
    // pre_blur 0.5: 4 pixels, plus one for the differences.
    node *n = grad_node(rig, "edge_detect", rig.flat(1, 0), 2048);
    rig.give_rects(n, roi_rect{10, 20, 30, 40, 0});
    glow_nodes::grad_needed_rect(n);
    const roi_rect &r = *n->arg_nodes[0]->roi_rect;
    EXPECT_EQ(r.left, 5);
    EXPECT_EQ(r.right, 25);
    EXPECT_EQ(r.top, 25);
    EXPECT_EQ(r.bottom, 45);
    node *dir_image = rig.flat(2, 0);
    node *g = rig.call("grad_in_direction", {rig.flat(1, 0), dir_image, rig.constant(1, 2048), rig.constant(1, 0)});
    dir_image->node_flags = 0;   // per pixel
    rig.give_rects(g, roi_rect{10, 20, 30, 40, 0});
    glow_nodes::grad_in_direction_needed_rect(g);
    EXPECT_EQ(g->arg_nodes[0]->roi_rect->left, 5);
    EXPECT_EQ(g->arg_nodes[1]->roi_rect->left, 10);
    EXPECT_EQ(g->arg_nodes[1]->roi_rect->bottom, 40);
}

// ---- emboss: its line function over one row of difference planes ----

struct emboss_row {
    image_rig rig{4, 1};
    node *n;
    int32_t L[4], S[4], E[4];

    emboss_row(int surface_elnum, std::array<int32_t, 4> surface, std::array<int32_t, 3> light)
    {
        n = rig.call("emboss", {rig.flat(1, 0), rig.constant(1, 0), rig.constant(1, ONE),
                                rig.constant(surface_elnum, surface[0], surface[1], surface[2], surface[3]),
                                rig.constant(3, light[0], light[1], light[2]), rig.constant(2, 0, 0),
                                rig.constant(1, 0), rig.constant(1, 0), rig.constant(1, 0)});
    }
    // The lighting of a row whose differences are (gx, gy), with the light vector, specular
    // strength and exponent the body computes from its arguments.
    std::vector<int16_t> run(int16_t gx, int16_t gy, std::array<int32_t, 3> light_vector, int32_t s, int32_t e, int c)
    {
        for (int i = 0; i < 4; i++) {
            n->node_images[0][i] = gx;
            n->node_images[1][i] = gy;
        }
        std::copy(light_vector.begin(), light_vector.end(), L);
        L[3] = 0;
        std::fill(S, S + 4, s);
        std::fill(E, E + 4, e);
        int32_t *saved[3] = {n->arg_values[5], n->arg_values[6], n->arg_values[7]};
        n->arg_values[5] = L;
        n->arg_values[6] = S;
        n->arg_values[7] = E;
        n->row_offset = 0;
        line_length.store(4);
        if (n->elnum == 4) glow_nodes::emboss_line_4(n);
        else glow_nodes::emboss_line_3(n);
        for (int k = 0; k < 3; k++) n->arg_values[5 + k] = saved[k];
        return rig.plane(n, c);
    }
};

TEST(Emboss, FlatMapsSlopesHighlightsAndAlpha)
{
    emboss_row e(3, {2000, 1000, 500, 0}, {ONE, 2048, ONE});
    const std::array<int32_t, 3> above{0, 0, ONE};
    // Lit from straight above: d = 4096, Rz = 4096, so (surface + s) x light / 4096.
    EXPECT_EQ(e.run(0, 0, above, 1000, ONE, 0), plane_data(4, 3000));
    EXPECT_EQ(e.run(0, 0, above, 1000, ONE, 1), plane_data(4, 1000));
    EXPECT_EQ(e.run(0, 0, above, 1000, 8 * ONE, 2), plane_data(4, 1500));
    // No highlight without a specular strength.
    EXPECT_EQ(e.run(0, 0, above, 0, ONE, 0), plane_data(4, 2000));
    // A slope of 1 (and 2 below): the normal leans 45 degrees away, d = cos 45, the reflection misses the viewer.
    emboss_row white(1, {ONE, 0, 0, 0}, {ONE, ONE, ONE});
    for (int16_t v : white.run(ONE, 0, above, ONE, ONE, 0)) EXPECT_NEAR(v, 2896, 2);
    // Facing the light: a light from x = 1 at height 0.5 on a slope whose normal is (2, 0, 1).
    const int32_t n = (int32_t)std::lround(std::sqrt(1.25) * ONE);
    for (int16_t v : white.run(-8192, 0, {(int32_t)(ONE * ONE / n), 0, (int32_t)(2048 * ONE / n)}, 0, ONE, 1))
        EXPECT_NEAR(v, ONE, 4);
    // A four-element surface: its alpha comes through unlit.
    emboss_row rgba(4, {2000, 1000, 500, 3000}, {ONE, ONE, ONE});
    EXPECT_EQ(rgba.run(ONE, -ONE, above, ONE, ONE, 3), plane_data(4, 3000));
}

// ---- edge distance ----

std::vector<int16_t> distance_map(const plane_data &in, int W, int H, int32_t scale, bool wide = false)
{
    plane_data a = in, b((size_t)W * H, 0);
    glow_nodes::edge_dist_transform(a.data(), b.data(), scale, W, H, pixel_aspect{wide, wide ? 0.5f : 1.0f, wide});
    return a;
}

TEST(EdgeDist, OneSeedMeasuredInHalfRasterWidths)
{
    const int W = 128, H = 128;
    image_rig rig(1, 1);
    plane_data seed((size_t)W * H, 0);
    seed[64 * W + 64] = 1;
    std::vector<int16_t> d = distance_map(seed, W, H, ONE);
    EXPECT_EQ(d[64 * W + 64], 0);
    EXPECT_EQ(d[64 * W + 80], 1024);
    EXPECT_EQ(d[80 * W + 64], 1024);
    EXPECT_EQ(d[80 * W + 80], 1448);
    d = distance_map(seed, W, H, ONE, true);
    EXPECT_EQ(d[80 * W + 64], 2048);
    EXPECT_EQ(d[80 * W + 80], 2289);
}

TEST(EdgeDist, NoSeedsZeroScaleAndOneColumn)
{
    image_rig rig(1, 1);
    const plane_data none(12 * 5, -7);
    EXPECT_EQ(distance_map(none, 12, 5, ONE), plane_data(60, 32767));
    plane_data one(60, 0);
    one[7] = 100;
    EXPECT_EQ(distance_map(one, 12, 5, 0), plane_data(60, 0));
    EXPECT_EQ(distance_map(one, 12, 5, -ONE), plane_data(60, 0));
    EXPECT_EQ(distance_map(plane_data(5, 0), 1, 5, ONE), plane_data(5, 0));
    // One row: only the top-down pass; the distance along the row.
    plane_data row(10, 0);
    row[2] = 5;
    const std::vector<int16_t> r = distance_map(row, 10, 1, ONE);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[7], 5 * 4096 / 5);
}

TEST(EdgeDist, CloseToABruteForceNearestSeedAndWideRastersKeepTheirRange)
{
    image_rig rig(1, 1);
    std::mt19937 gen(3);
    for (int trial = 0; trial < 6; trial++) {
        const int W = 20 + trial * 7, H = 15 + trial * 5;
        plane_data p((size_t)W * H, 0);
        for (auto &v : p) v = gen() % 40 == 0 ? 1 : 0;
        p[(size_t)(gen() % (W * H))] = 1;
        const std::vector<int16_t> d = distance_map(p, W, H, ONE);
        const double unit = (double)(W >> 1) / 4096.0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                double best = 1e30;
                for (int sy = 0; sy < H; sy++)
                    for (int sx = 0; sx < W; sx++)
                        if (p[(size_t)sy * W + sx] > 0) best = std::min(best, std::hypot(x - sx, y - sy));
                // Vector propagation can miss the nearest seed by a fraction of a pixel.
                EXPECT_NEAR(d[(size_t)y * W + x] * unit, best, 0.6) << x << "," << y << " trial " << trial;
            }
    }
    // Past 6553 pixels the offsets no longer fit 16 bits: a seed at column 0 still measures.
    const int W = 7000;
    plane_data wide((size_t)W * 2, 0);
    wide[0] = 1;
    const std::vector<int16_t> d = distance_map(wide, W, 2, 2 * ONE);
    EXPECT_EQ(d[6999], (int16_t)(6999.0 / 7000.0 * 4096.0));
}

TEST(EdgeDist, TheHookAsksForTheWholeImage)
{
    image_rig rig(4, 4);
    node *n = rig.call("edge_dist", {rig.flat(1, 0), rig.constant(1, ONE)});
    rig.give_rects(n, roi_rect{1, 2, 1, 2, 0});
    glow_nodes::edge_dist_needed_rect(n);
    EXPECT_EQ(n->arg_nodes[0]->roi_rect->left, -32767);
    EXPECT_EQ(n->arg_nodes[0]->roi_rect->bottom, 32767);
    EXPECT_EQ(n->arg_nodes[0]->roi_rect->empty, 0);
}

// ---- paint ----

node *paint_node(image_rig &rig, node *image, int32_t frequency, int32_t follow, uint32_t seed)
{
    return rig.call("paint", {image, rig.constant(1, frequency), rig.constant(1, 0), rig.constant(1, follow),
                              rig.constant(1, 0), rig.constant(1, (int32_t)seed)});
}

TEST(Paint, StrokesCarrySourceColoursAndRepeatForTheSameSeed)
{
    const int W = 96, H = 72;
    std::mt19937 gen(9);
    std::vector<plane_data> img;
    for (int c = 0; c < 2; c++)
        img.push_back(make_plane(W, H, [&](int x, int y) { return (int)(gen() % 3000) + 20 * x + 10 * y; }));
    for (int32_t follow : {0, ONE, -3 * ONE}) {
        image_rig rig(W, H);
        node *a = paint_node(rig, rig.image(img), ONE, follow, 17);
        node *b = paint_node(rig, rig.image(img), ONE, follow, 17);
        node *other = paint_node(rig, rig.image(img), ONE, follow, 18);
        rig.run(a);
        rig.run(b);
        rig.run(other);
        EXPECT_EQ(rig.plane(a, 0), rig.plane(b, 0));
        EXPECT_NE(rig.plane(a, 0), rig.plane(other, 0));
        // The depth plane: 0 at the stroke centres, every pixel reached by some stroke.
        const plane_data depth = rig.plane(a, 3);
        int centres = 0;
        for (size_t i = 0; i < depth.size(); i++) {
            EXPECT_LT(depth[i], 32767);
            if (depth[i] == 0) {
                centres++;
                // A centre keeps its source colour.
                EXPECT_EQ(a->node_images[0][i], img[0][i]);
                EXPECT_EQ(a->node_images[1][i], img[1][i]);
            }
        }
        // frequency 1.0 on a raster as wide as the frame: 33 columns of strokes (ni = 16), 3
        // pixels apart, and 25 rows; some near the edges are jittered out of the raster.
        EXPECT_GT(centres, 30 * 20) << follow;
        EXPECT_LE(centres, 33 * 25) << follow;
        const auto [lo, hi] = std::minmax_element(img[0].begin(), img[0].end());
        for (int16_t v : rig.plane(a, 0)) {
            EXPECT_GE(v, *lo);
            EXPECT_LE(v, *hi);
        }
    }
}

TEST(Paint, AFlatImageStaysFlatAndAZeroFrequencyOnAHugeRasterDoesNotDivideByZero)
{
    image_rig rig(30, 20);
    node *n = paint_node(rig, rig.flat(4, 1234), 0, ONE, 1);
    rig.run(n);
    for (int c = 0; c < 4; c++) EXPECT_EQ(rig.plane(n, c), plane_data(600, 1234));
    image_rig wide(9000, 1);
    node *w = paint_node(wide, wide.flat(1, 500), 0, 0, 1);
    wide.run(w);
    EXPECT_EQ(wide.plane(w, 0), plane_data(9000, 500));
}

}  // namespace
