// The small image nodes: edge marking, 3-D lighting, averages, the previous frame, deband and
// the multi-point gradient.
#include <gtest/gtest.h>

#include <cmath>

#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "nodes/warp/warp_nodes.h"
#include "runtime/abort.h"
#include "support/image_rig.h"

namespace {

int32_t warp_nodes_deband_pass(node *n) { return warp_nodes::deband_pass_arg(n); }

TEST(EdgedetectSimple, OneBrightPixelMarksItselfAndItsNeighbours)
{
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        image_rig rig(7, 6);
        const plane_data dot = make_plane(7, 6, [](int x, int y) { return x == 3 && y == 2 ? 4096 : 0; });
        const plane_data zero((size_t)7 * 6, 0);
        node *n = rig.call("edgedetect_simple", {rig.image({dot, zero, zero, zero}), rig.constant(1, 100)});
        rig.run(n);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 7; x++)
                EXPECT_EQ(rig.at(n, 0, x, y), std::abs(x - 3) <= 1 && std::abs(y - 2) <= 1 ? 4096 : 0)
                    << x << "," << y << " workers " << workers;
    }
    use_workers(1);
}

TEST(EdgedetectSimple, FlatImagesAndTheThresholdBoundary)
{
    image_rig rig(5, 4);
    node *flat = rig.call("edgedetect_simple", {rig.flat(3, 1234), rig.constant(1, 0)});
    rig.run(flat);
    EXPECT_EQ(rig.plane(flat, 0), plane_data(20, 0));
    // A step of exactly the threshold is not marked; one above it is.
    const plane_data step = make_plane(5, 4, [](int x, int) { return x < 2 ? 0 : 100; });
    node *at = rig.call("edgedetect_simple", {rig.image({step, step, step}), rig.constant(1, 100)});
    rig.run(at);
    EXPECT_EQ(rig.plane(at, 0), plane_data(20, 0));
    node *below = rig.call("edgedetect_simple", {rig.image({step, step, step}), rig.constant(1, 99)});
    rig.run(below);
    EXPECT_EQ(rig.at(below, 0, 1, 0), 4096);
    EXPECT_EQ(rig.at(below, 0, 2, 3), 4096);
    EXPECT_EQ(rig.at(below, 0, 0, 1), 0);
    EXPECT_EQ(rig.at(below, 0, 3, 1), 0);
}

TEST(EdgedetectSimple, OnePixelWideRasterComparesOnlyRowsAboveAndBelow)
{
    image_rig rig(1, 4);
    const plane_data col{0, 0, 500, 500};
    node *n = rig.call("edgedetect_simple", {rig.image({col, col, col}), rig.constant(1, 10)});
    rig.run(n);
    EXPECT_EQ(rig.plane(n, 0), (plane_data{0, 4096, 4096, 0}));
}

// light_3d's arguments: source and normal varying (here constant), the rest constant.
node *light_node(image_rig &rig, node *source, node *normal, int32_t enables, int32_t dir_z, int32_t hilite,
                 int32_t size)
{
    return rig.call("light_3d", {source, normal, rig.constant(4, hilite, 0, 0, 0), rig.constant(4, size, 0, 0, 0),
                                 rig.constant(4, 4096, 4096, 4096, 4096), rig.constant(1, 1024),
                                 rig.constant(4, enables, 0, 0, 0), rig.constant(3, 4096, 4096, 4096),
                                 rig.constant(3, 4096, 4096, 4096), rig.constant(3, 4096, 4096, 4096),
                                 rig.constant(3, 4096, 4096, 4096), rig.constant(3, 0, 0, dir_z),
                                 rig.constant(3, 0, 0, 4096), rig.constant(3, 0, 0, 4096), rig.constant(3, 0, 0, 4096)});
}

TEST(Light3d, AmbientDiffuseAndTheZeroDirection)
{
    image_rig rig(4, 1);
    node *src = rig.constant(3, 2000, 1000, -400);
    node *up = rig.constant(3, 0, 0, 4096);
    // No light: source times the ambient (0.25).
    auto none = rig.run_line(light_node(rig, src, up, 0, 4096, 0, 0), 3);
    EXPECT_EQ(none[0][2], 500);
    EXPECT_EQ(none[1][0], 250);
    EXPECT_EQ(none[2][1], -100);
    // A light from +z, and one whose direction is (0, 0, 0): the source plus the ambient term.
    for (int32_t z : {4096, 0}) {
        auto lit = rig.run_line(light_node(rig, src, up, 1, z, 0, 0), 2);
        EXPECT_EQ(lit[0][0], 2500) << z;
        EXPECT_EQ(lit[1][1], 1250) << z;
        EXPECT_EQ(lit[2][0], -500) << z;
    }
    // A highlight straight on: h = H * 1^(1/S) * 4096 added to every channel.
    auto hi = rig.run_line(light_node(rig, src, up, 1, 4096, 2048, 4096), 1);
    EXPECT_EQ(hi[0][0], 2500 + 2048);
}

}  // namespace

namespace {

// ave_in_rect's rectangle (centre and size in 1/4096 pixel, y upward from the frame's bottom).
node *ave_rect(image_rig &rig, node *image, double cx, double cy, double sx, double sy)
{
    return rig.call("ave_in_rect", {image, rig.constant(2, (int32_t)(cx * 4096), (int32_t)(cy * 4096)),
                                    rig.constant(2, (int32_t)(sx * 4096), (int32_t)(sy * 4096))});
}

TEST(AveInRect, RoundsByAddingOneHalfAndStoresTheLastAverages)
{
    image_rig rig(10, 1);
    const plane_data p{-2, -2, -2, -2, -2, -2, -2, -3, -3, -3};
    node *n = ave_rect(rig, rig.image({p, p, p}), 5, 0, 10, 0);
    rig.run(n);
    EXPECT_EQ(rig.plane(n, 0), plane_data(10, -1));   // -2.3 + 0.5, truncated
    EXPECT_EQ(render_env.saved_level_channels, 3);
    EXPECT_EQ(render_env.saved_level[2], -1);
}

TEST(AveInRect, DegenerateRectanglesStillAverageAtLeastOnePixel)
{
    image_rig rig(4, 3);
    const plane_data p = make_plane(4, 3, [](int x, int y) { return 100 * y + x; });
    struct { double cx, cy, sx, sy; int16_t want; } cases[] = {
        {2, 1, 0, 0, 102},         // zero size: the pixel at column 2, row 3 - 1 - 1
        {-50, 1, 4, 0, 100},       // entirely left of the frame: column 0
        {1, 1, 2, 2, (int16_t)((0 + 1 + 100 + 101) / 4.0 + 0.5)},
    };
    for (const auto &c : cases) {
        node *n = ave_rect(rig, rig.image({p}), c.cx, c.cy, c.sx, c.sy);
        rig.run(n);
        EXPECT_EQ(rig.at(n, 0, 3, 2), c.want) << c.cx << "," << c.cy;
    }
}

TEST(AveInMatte, RoundsHalfAwayFromZeroAndIgnoresAZeroMatte)
{
    image_rig rig(10, 1);
    const plane_data p{-2, -2, -2, -2, -2, -2, -2, -3, -3, -3};
    node *n = rig.call("ave_in_matte", {rig.image({p}), rig.flat(1, 4096)});
    rig.run(n);
    EXPECT_EQ(rig.plane(n, 0), plane_data(10, -2));
    // Weighted: only the pixels under the matte count.
    const plane_data half = make_plane(10, 1, [](int x, int) { return x < 5 ? 4096 : 0; });
    const plane_data ramp = make_plane(10, 1, [](int x, int) { return 40 * x; });
    node *w = rig.call("ave_in_matte", {rig.image({ramp, ramp, ramp}), rig.image({half})});
    rig.run(w);
    EXPECT_EQ(rig.at(w, 2, 9, 0), 80);
    node *z = rig.call("ave_in_matte", {rig.image({ramp}), rig.flat(1, 0)});
    rig.run(z);
    EXPECT_EQ(rig.plane(z, 0), plane_data(10, 0));
}

TEST(GetPrevDest, FillsOnTheFirstFrameOfARunOnly)
{
    image_rig rig(3, 2);
    temp_set &set = rig.globals.temp_sets[0];
    rig.globals.current_temp_set = &set;
    set.valid = 0;
    set.last_width = 3;
    set.last_height = 2;
    node *cleared = rig.call("get_prev_dest", {rig.constant(1, 0)});
    rig.run(cleared);
    EXPECT_EQ(rig.plane(cleared, 2), plane_data(6, 0));
    EXPECT_EQ(set.valid, 1);
    // The next consecutive frame keeps what the planes hold.
    cleared->node_images[0][4] = 777;
    rig.run(cleared);
    EXPECT_EQ(cleared->node_images[0][4], 777);
    // After a jump in time the set-up clears the flag: filled again, here from an image.
    set.valid = 0;
    node *filled = rig.call("get_prev_dest", {rig.flat(3, 1500)});
    rig.run(filled);
    EXPECT_EQ(rig.plane(filled, 1), plane_data(6, 1500));
}

node *deband_node(image_rig &rig, node *src, int16_t mask, int32_t threshold, int32_t radius, int32_t rate)
{
    return rig.call("deband", {src, rig.flat(1, mask), rig.constant(1, threshold), rig.constant(1, radius),
                               rig.constant(1, rate)});
}

TEST(Deband, PassThroughAndFullMask)
{
    image_rig rig(9, 7);
    node *src = rig.image({make_plane(9, 7, [](int x, int y) { return x * 300 + y; }),
                           make_plane(9, 7, [](int x, int) { return x * 10; }), rig.planes.emplace_back(63, 5)});
    EXPECT_EQ(warp_nodes_deband_pass(deband_node(rig, src, 0, 0, 4096, 2048)), 0);
    EXPECT_EQ(warp_nodes_deband_pass(deband_node(rig, src, 0, 100, 0, 2048)), 0);
    EXPECT_EQ(warp_nodes_deband_pass(deband_node(rig, src, 0, 100, 4096, 2048)), -1);
    node *held = deband_node(rig, src, 4096, 5000, 4096, 2048);
    rig.run(held);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(rig.plane(held, c), std::vector<int16_t>(src->node_images[c], src->node_images[c] + 63));
}

TEST(Deband, SameResultWithAnyWorkerCountAndEndsForEveryRate)
{
    std::vector<plane_data> first;
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        image_rig rig(23, 17);
        const plane_data ramp = make_plane(23, 17, [](int x, int y) { return (x / 4) * 64 + y; });
        node *n = deband_node(rig, rig.image({ramp, ramp, ramp, ramp}), 0, 70, 2048, 2048);
        rig.run(n);
        if (first.empty())
            for (int c = 0; c < 4; c++)
                first.push_back(rig.plane(n, c));
        else
            for (int c = 0; c < 4; c++)
                EXPECT_EQ(rig.plane(n, c), first[(size_t)c]) << workers << " workers, channel " << c;
        // A rate of 1.5 widens the search on every rejection; the bounded search still ends.
        node *wide = deband_node(rig, rig.image({ramp, ramp, ramp}), 0, 1, 4096, 6144);
        rig.run(wide);
    }
    use_workers(1);
    bool moved = false;
    for (size_t i = 0; i < first[0].size(); i++)
        moved = moved || first[0][i] != (int16_t)(((int)(i % 23) / 4) * 64 + (int)(i / 23));
    EXPECT_TRUE(moved);
}

node *gradient_node(image_rig &rig, int32_t mask, std::vector<int32_t> pts, int32_t scale_soft = 0)
{
    pts.resize(12, 0);
    return rig.call("gradient_n",
                    {rig.constant(1, mask), rig.constant(4, pts[0], pts[1], pts[2], pts[3]),
                     rig.constant(4, pts[4], pts[5], pts[6], pts[7]), rig.constant(4, pts[8], pts[9], pts[10], pts[11]),
                     rig.constant(3, 4096, 0, 0), rig.constant(3, 0, 4096, 0), rig.constant(3, 0, 0, 4096),
                     rig.constant(3, 100, 200, 300), rig.constant(3, 1, 2, 3), rig.constant(3, 7, 8, 9),
                     rig.constant(1, scale_soft), rig.constant(3, 4096, 4096, 4096), rig.constant(3, 4096, 4096, 4096),
                     rig.constant(3, 4096, 4096, 4096), rig.constant(3, 4096, 4096, 4096)});
}

TEST(GradientN, OnePointFillsTheFrameAndNoPointIsBlack)
{
    image_rig rig(8, 6);
    node *one = gradient_node(rig, 2, {0, 0, 3 * 4096, 2 * 4096});
    rig.run(one);
    EXPECT_EQ(rig.plane(one, 1), plane_data(48, 4096));
    EXPECT_EQ(rig.plane(one, 0), plane_data(48, 0));
    node *none = gradient_node(rig, 0, {});
    rig.run(none);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(rig.plane(none, c), plane_data(48, 0));
}

TEST(GradientN, PointsTakeTheirColoursAndShadowWhatLiesBehindThem)
{
    image_rig rig(9, 3);
    // Red at column 2, green at column 6, both on row 1 (y = 1 from the bottom of 3 rows).
    node *n = gradient_node(rig, 3, {2 * 4096, 1 * 4096, 6 * 4096, 1 * 4096});
    rig.run(n);
    EXPECT_EQ(rig.at(n, 0, 2, 1), 4096);
    EXPECT_EQ(rig.at(n, 1, 6, 1), 4096);
    // Beyond red as seen from green, green's weight is 0: pure red.
    EXPECT_NEAR(rig.at(n, 0, 0, 1), 4096, 2);
    EXPECT_NEAR(rig.at(n, 1, 8, 1), 4096, 2);
    // Half way between them each counts as much as the other.
    EXPECT_NEAR(rig.at(n, 0, 4, 1), rig.at(n, 1, 4, 1), 2);
}

// The softness scale sharpens the blend by the distance over the frame's diagonal: the render
// description's size times its pixel scale, whatever rectangle of the frame is being rendered.
TEST(GradientN, TheSoftnessScaleMeasuresAgainstTheFrameDiagonal)
{
    const std::vector<int32_t> pts{1 * 4096, 1 * 4096, 10 * 4096, 2 * 4096};
    image_rig rig(12, 4);
    node *whole = gradient_node(rig, 3, pts, 8 * 4096);
    rig.run(whole);
    const plane_data want[3] = {rig.plane(whole, 0), rig.plane(whole, 1), rig.plane(whole, 2)};
    // The softness scale does change this picture.
    node *plain = gradient_node(rig, 3, pts, 0);
    rig.run(plain);
    EXPECT_NE(rig.plane(plain, 0), want[0]);
    struct {
        int x, y, w, h;
    } rects[] = {{0, 0, 12, 4}, {2, 1, 5, 2}, {0, 0, 1, 1}, {6, 0, 6, 4}};
    for (const auto &r : rects) {
        render_info &ri = render_env.info;
        ri.render_x = r.x;
        ri.render_y = r.y;
        ri.render_width = r.w;
        ri.render_height = r.h;
        node *n = gradient_node(rig, 3, pts, 8 * 4096);
        rig.run(n);
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(rig.plane(n, c), want[c]) << r.w << "x" << r.h << " channel " << c;
    }
}

}  // namespace
