// Polar flare elements: their tables (sizes, wrapping, pads, reuse) and their drawing.
#include <gtest/gtest.h>

#include <cmath>

#include "light/light_fixture.h"
#include "nodes/common/library_state.h"
#include "nodes/light/polar_flare.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

class PolarFlare : public ::testing::Test {
protected:
    void SetUp() override { ensure_tables_and_globals(); }
    void TearDown() override { reset_library_state(); }
    polar_flare &element(const std::string &text)
    {
        EXPECT_EQ(install_lens_flares("begin P " + text + " end"), 1);
        return *library_state.lens_flare_defs[0]->polars[0];
    }
};

TEST_F(PolarFlare, TableSizesWrappingAndPads)
{
    polar_flare &full = element("polar_flare center 1 radii 0 1 colors 1 1 1 1 1 1");
    ASSERT_TRUE(prepare_polar_flare(full, 1, 1, 1, 1, 0, 0, 720));
    EXPECT_EQ(full.radial_table->size, 1024);
    EXPECT_EQ(full.angular_table->size, 4096);
    EXPECT_EQ(full.angular_table->levels, 13);
    EXPECT_EQ(full.angular_table->wrap, 1);
    EXPECT_EQ(full.radial_table->wrap, 0);
    // The first radial entry (at the first radius) is black; the tail pad fades to black.
    EXPECT_EQ(full.radial_table->entry(0, 1)[0], 0.0f);
    EXPECT_EQ(full.radial_table->entry(0, 1025)[0], 0.0f);
    // A wrapping table's pads repeat the far ends.
    EXPECT_EQ(full.angular_table->entry(0, 0)[3], full.angular_table->entry(0, 4096)[3]);
    // Every radius factor 1: the outer extent is the last radius.
    EXPECT_FLOAT_EQ(full.outer_extent, 1.0f);

    struct row {
        const char *keys;
        int wrap;
    } rows[] = {{"repeats 4 angle_width 90", 1}, {"angle_width 90", 0}, {"angle_width 90 shift_edge 0.5", 0}};
    for (const row &r : rows) {
        polar_flare &p = element(std::string("polar_flare center 1 ") + r.keys + " radii 0 1 colors 1 1 1 1 1 1");
        ASSERT_TRUE(prepare_polar_flare(p, 1, 1, 1, 1, 0, 0, 100)) << r.keys;
        EXPECT_EQ(p.angular_table->wrap, r.wrap) << r.keys;
        if (!r.wrap) {
            const float *pad = p.angular_table->entry(0, 0);
            EXPECT_EQ(pad[0], 0.0f);
            EXPECT_EQ(pad[3], 1.0f);
        }
    }
    polar_flare &shifted = element("polar_flare center 1 angle_width 90 shift_edge 0.5 radii 0 1 colors 1 1 1 1 1 1");
    prepare_polar_flare(shifted, 1, 1, 1, 1, 0, 0, 100);
    EXPECT_NEAR(shifted.arc_span, 6.2831855, 1e-6);
}

TEST_F(PolarFlare, TablesAreKeptWhileTheParametersStay)
{
    polar_flare &p = element("polar_flare center 1 wave_brightness 1 wave_freq 4 radii 0 1 colors 1 1 1 1 1 1");
    ASSERT_TRUE(prepare_polar_flare(p, 1, 1, 1, 1, 0, 0.3f, 200));
    const mip_table *angular = p.angular_table.get();
    const float first = angular->entry(0, 5)[0];
    ASSERT_TRUE(prepare_polar_flare(p, 1, 1, 1, 1, 0, 0.7f, 200));   // the axis matters only for doubled patterns
    EXPECT_EQ(p.angular_table.get(), angular);
    ASSERT_TRUE(prepare_polar_flare(p, 1, 1, 2, 1, 0, 0.7f, 200));
    EXPECT_NE(p.angular_table.get(), angular);
    ASSERT_TRUE(prepare_polar_flare(p, 1, 1, 1, 1, 0, 0.7f, 200));
    EXPECT_EQ(p.angular_table->entry(0, 5)[0], first);
    // A one-radius element has no span to draw.
    polar_flare &one = element("polar_flare center 1 radii 0.5 colors 1 1 1");
    EXPECT_FALSE(prepare_polar_flare(one, 1, 1, 1, 1, 0, 0, 200));
}

TEST_F(PolarFlare, FractalNoiseRangeAndNoOctaves)
{
    EXPECT_EQ(polar_fractal_noise(0.3f, 8, 0, 5), -1.0f);
    float lo = 1, hi = -1;
    for (int k : {1, 3, 16})
        for (int i = 0; i < 1000; i++) {
            const float v = polar_fractal_noise(i / 1000.0f, 7, k, 123);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_GE(lo, -1.0f);
    EXPECT_LT(hi, 1.0f);
    EXPECT_LT(lo, -0.2f);
    EXPECT_GT(hi, 0.2f);
    // Periodic: the lattice wraps at 1.
    EXPECT_NEAR(polar_fractal_noise(0.0f, 4, 3, 9), polar_fractal_noise(0.99999f, 4, 3, 9), 1e-3);
}

node *polar_node(node_rig &rig)
{
    const int32_t one = 4096;
    return rig.call("lens_flare",
                    {rig.constant(1, 0), rig.constant(2, 48 * one, 39 * one), rig.constant(2, 0, -one / 2),
                     rig.constant(1, one), rig.constant(1, one), rig.constant(1, one), rig.constant(1, 0),
                     rig.constant(3, one, one, one), rig.constant(3, one, one, one), rig.constant(3, one, one, one),
                     rig.constant(1, one), rig.constant(1, one), rig.constant(1, one), rig.constant(1, one)});
}

TEST_F(PolarFlare, FullCircleIsARadiallySymmetricRing)
{
    // Light and pivot at frame (48, 39) of 96 x 80: the element centre is raster (47.5, 40.5);
    // radii 0.25 to 0.5 of 48 px: a ring from 12 to 24 px, brightest in its middle.
    element("polar_flare center 1 radii 0.25 0.375 0.5 colors 0 0 0 1 0.5 0.25 0 0 0");
    node_rig rig;
    rig.geometry(96, 80);
    node *n = polar_node(rig);
    rig.run(n);
    const float cx = 47.5f, cy = 40.5f;
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 96; x++) {
            const float d = std::hypot(x - cx, y - cy);
            const int v = rig.at(n, 0, x, y);
            if (d < 11.5f || d > 24.5f) {
                EXPECT_EQ(v, 0) << x << "," << y;
            }
            if (std::fabs(d - 18) < 0.5f) {
                EXPECT_GT(v, 3400) << x << "," << y;
                EXPECT_NEAR(rig.at(n, 1, x, y), v / 2, 80);
            }
        }
    // Symmetric under the four quarter turns (the pixel grid is symmetric about the centre).
    for (int d = 12; d <= 24; d += 3)
        EXPECT_NEAR(rig.at(n, 0, 47 - d, 40), rig.at(n, 0, 48 + d, 41), 60) << d;
}

TEST_F(PolarFlare, AnArcDrawsOnlyWithinItsAngles)
{
    // start_angle 0 and width 90: arc angles count counter-clockwise (y up) from the -x direction,
    // so this is the lower-left quarter.
    element("polar_flare center 1 angle_width 90 radii 0 0.5 colors 1 1 1 1 1 1");
    node_rig rig;
    rig.geometry(96, 80);
    node *n = polar_node(rig);
    rig.run(n);
    EXPECT_GT(rig.at(n, 0, 47 - 8, 41 + 8), 1000);
    EXPECT_EQ(rig.at(n, 0, 47 - 8, 40 - 8), 0);
    EXPECT_EQ(rig.at(n, 0, 47 + 8, 40 - 8), 0);
    EXPECT_EQ(rig.at(n, 0, 47 + 8, 41 + 8), 0);
}

// An edge shifted onto the circle itself and turned to the pivot: it loads and draws a bounded,
// non-empty shape.
TEST_F(PolarFlare, EdgeShiftedOntoTheCircleDrawsTowardThePivot)
{
    element("polar_flare center 1 shift_edge 1 rotate_to_pivot 1 radii 0 0.5 colors 1 1 1 1 1 1");
    node_rig rig;
    rig.geometry(96, 80);
    node *n = polar_node(rig);
    rig.run(n);
    int lit = 0;
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < 80; y++)
            for (int x = 0; x < 96; x++) {
                const int v = rig.at(n, c, x, y);
                ASSERT_GE(v, 0) << x << "," << y;
                ASSERT_LE(v, 4096) << x << "," << y;
                lit += v > 0;
            }
    EXPECT_GT(lit, 30);
}

}  // namespace
