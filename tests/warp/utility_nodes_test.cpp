// The small image nodes: edge marking, 3-D lighting, averages, the previous frame, deband and
// the multi-point gradient.
#include <gtest/gtest.h>

#include <cmath>

#include "eval/eval_rig.h"
#include "runtime/abort.h"
#include "warp/image_rig.h"

namespace {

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
