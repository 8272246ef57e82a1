// The edge-list rasteriser against a slow supersampled reference, and the perspective grid node.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/engine_setup.h"
#include "support/message_recorder.h"
#include "nodes/common/node_env.h"
#include "nodes/warp/draw_grid.h"
#include "nodes/common/polygon_fill.h"
#include "runtime/abort.h"
#include "support/node_rig.h"

namespace {

// The worker pool started once, with one worker, before any fill forks.
struct pool_environment : ::testing::Environment {
    void SetUp() override { use_workers(1); }
};
::testing::Environment *const pool_env = ::testing::AddGlobalTestEnvironment(new pool_environment);

struct pt {
    double x, y;
};
using polygon = std::vector<pt>;

// Fills closed polygons into a w x h plane (pre-filled with a marker, so unwritten samples show).
std::vector<int16_t> fill(const std::vector<polygon> &polys, int w, int h, bool soft)
{
    node_rig rig;   // the instance record the abort poll reads
    std::vector<edge_struct> recs;
    for (const polygon &p : polys)
        for (size_t i = 0; i < p.size(); i++) {
            const pt &a = p[i], &b = p[(i + 1) % p.size()];
            recs.push_back(edge_struct{(float)a.x, (float)a.y, (float)b.x, (float)b.y, 0, 0, 0, 0, 0});
        }
    std::vector<edge_struct *> ptrs;
    for (edge_struct &e : recs)
        ptrs.push_back(&e);
    std::vector<int16_t> out((size_t)w * h, (int16_t)0x5A5A);
    prepare_edge_list(ptrs.data(), ptrs.size());
    fill_edge_list(ptrs.data(), ptrs.size(), plane{out.data(), w, h, w}, soft);
    return out;
}

polygon rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
polygon reversed(polygon p) { return polygon(p.rbegin(), p.rend()); }

bool inside(const polygon &p, double x, double y)
{
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].y > y) != (p[j].y > y) && x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            in = !in;
    return in;
}

// Coverage of one simple polygon by n x n point samples per pixel, in 1/4096.
std::vector<int> reference(const polygon &p, int w, int h, int n)
{
    std::vector<int> out((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int hits = 0;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++)
                    hits += inside(p, x + (i + 0.5) / n, y + (j + 0.5) / n);
            out[(size_t)y * w + x] = (int)std::lround(4096.0 * hits / (n * n));
        }
    return out;
}

double shoelace(const polygon &p)
{
    double a = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const pt &u = p[i], &v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return a / 2;
}

TEST(PolygonFill, EmptyListClearsThePlaneInBothModes)
{
    for (bool soft : {false, true})
        EXPECT_EQ(fill({}, 9, 7, soft), std::vector<int16_t>(63, 0)) << soft;
}

TEST(PolygonFill, AxisAlignedSquaresAreExact)
{
    const int w = 10, h = 8;
    auto whole = fill({rect(2, 2, 6, 5)}, w, h, false);
    auto half = fill({rect(2.5, 2, 6.5, 5)}, w, h, false);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const bool rows = y >= 2 && y <= 4;
            EXPECT_EQ(whole[(size_t)y * w + x], rows && x >= 2 && x <= 5 ? 4096 : 0) << x << "," << y;
            const int want = !rows ? 0 : (x == 2 || x == 6) ? 2048 : (x >= 3 && x <= 5) ? 4096 : 0;
            EXPECT_EQ(half[(size_t)y * w + x], want) << x << "," << y;
        }
}

// A unit square at every sixteenth-pixel offset: its coverage matches the supersampled reference
// pixel by pixel (exact on this grid) and sums to exactly one pixel.
TEST(PolygonFill, UnitSquareAtEverySubpixelOffsetSumsExactly)
{
    const int w = 4, h = 4;
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 16; i++) {
            const double x = 1 + i / 16.0, y = 1 + j / 16.0;
            const polygon sq = rect(x, y, x + 1, y + 1);
            const auto got = fill({sq}, w, h, false);
            const auto want = reference(sq, w, h, 16);
            long sum = 0;
            for (size_t k = 0; k < got.size(); k++) {
                sum += got[k];
                ASSERT_EQ(got[k], want[k]) << "offset " << i << "/16, " << j << "/16 at " << k;
            }
            EXPECT_EQ(sum, 4096) << i << "," << j;
        }
}

TEST(PolygonFill, SlantedPolygonsFollowTheReference)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(-4.0, 28.0);
    const int w = 24, h = 20;
    for (int trial = 0; trial < 12; trial++) {
        // A star-shaped polygon around a centre: simple, its vertices sorted by angle.
        const pt c{coord(rng) * 0.5 + 6, coord(rng) * 0.4 + 5};
        polygon p;
        const int n = 3 + trial % 6;
        for (int k = 0; k < n; k++) {
            const double a = 2 * M_PI * (k + 0.3 * std::uniform_real_distribution<double>(0, 1)(rng)) / n;
            const double r = std::uniform_real_distribution<double>(3, 14)(rng);
            p.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
        }
        if (shoelace(p) < 0)
            p = reversed(p);
        const auto got = fill({p}, w, h, false);
        const auto want = reference(p, w, h, 64);
        for (size_t k = 0; k < got.size(); k++)
            ASSERT_NEAR(got[k], want[k], 100) << "trial " << trial << " pixel " << k % w << "," << k / w;
    }
}

TEST(PolygonFill, OrientationAddsOrCutsAndManyEdgesInOnePixelStayInRange)
{
    const int w = 12, h = 10;
    // Overlapping squares of one orientation give 4096, a reversed one inside cuts a hole.
    auto both = fill({rect(1, 1, 6, 6), rect(3, 3, 8, 8)}, w, h, false);
    EXPECT_EQ(both[(size_t)4 * w + 4], 4096);
    auto hole = fill({rect(1, 1, 9, 9), reversed(rect(3, 3, 6, 6))}, w, h, false);
    EXPECT_EQ(hole[(size_t)4 * w + 4], 0);
    EXPECT_EQ(hole[(size_t)2 * w + 2], 4096);
    // Twelve copies whose left edges share one pixel: the sum there is far beyond 16 bits
    // before it is clamped.
    std::vector<polygon> copies(12, rect(2.25, 1, 7, 6));
    auto many = fill(copies, w, h, false);
    EXPECT_EQ(many[(size_t)3 * w + 2], 4096);
    EXPECT_EQ(many[(size_t)3 * w + 1], 0);
}

TEST(PolygonFill, ClippingAtThePlaneEdges)
{
    const int w = 10, h = 8;
    // Partly above row 0 and left of column 0: what lies inside matches the reference.
    const polygon tri{{-5, -6}, {8, 3}, {-3, 7}};
    const auto got = fill({tri}, w, h, false);
    const auto want = reference(tri, w, h, 64);
    for (size_t k = 0; k < got.size(); k++)
        EXPECT_NEAR(got[k], want[k], 100) << k;
    // Wholly right of the plane, wholly above it: nothing.
    EXPECT_EQ(fill({rect(11, 1, 15, 5)}, w, h, false), std::vector<int16_t>(80, 0));
    EXPECT_EQ(fill({rect(1, -9, 5, -2)}, w, h, true), std::vector<int16_t>(80, 0));
    // Coordinates that are not finite are left out rather than read.
    EXPECT_EQ(fill({polygon{{1, 1}, {NAN, 4}, {1, 6}}}, w, h, false).size(), 80u);
}

TEST(PolygonFill, SoftModeWidensOnlyTheEdges)
{
    const int w = 12, h = 10;
    const auto soft = fill({rect(2, 2, 7.5, 8)}, w, h, true);
    EXPECT_EQ(soft[(size_t)5 * w + 4], 4096);   // well inside
    EXPECT_EQ(soft[(size_t)5 * w + 10], 0);     // well outside
    EXPECT_EQ(soft[(size_t)5 * w + 7], 2048);   // a vertical edge through the column's middle
    const auto plain = fill({rect(2, 2, 7.5, 8)}, w, h, false);
    EXPECT_EQ(plain[(size_t)5 * w + 2], 4096);
    EXPECT_LT(soft[(size_t)5 * w + 2], 4096);   // the edge pixel is softened
}

// Soft coverage: the mean of the pixel's coverage and a quarter of that of the 2 x 2 square
// centred on it, from point samples.
std::vector<int> soft_reference(const polygon &p, int w, int h, int n)
{
    std::vector<int> out((size_t)w * h);
    auto area = [&](double x0, double y0, double size) {
        int hits = 0;
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                hits += inside(p, x0 + size * (i + 0.5) / n, y0 + size * (j + 0.5) / n);
        return size * size * hits / (n * n);
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            out[(size_t)y * w + x] = (int)std::lround(4096.0 * (area(x, y, 1) / 2 + area(x - 0.5, y - 0.5, 2) / 8));
    return out;
}

TEST(PolygonFill, SoftModeFollowsItsReferenceUpToThePlaneEdges)
{
    const int w = 12, h = 9;
    // Apexes just above row 0 and just left of column 0, inside the plane, and slanted sides.
    const polygon shapes[] = {
        {{5.3, -0.25}, {10.2, 6.7}, {1.4, 7.6}},
        {{-0.3, 3.1}, {8.6, 0.4}, {9.9, 8.2}},
        {{2.2, 1.7}, {9.6, 2.9}, {6.1, 8.4}},
        {{3.5, -0.45}, {8.5, -0.45}, {8.5, 4.5}, {3.5, 4.5}},
        {{5.0, -0.3}, {11.0, 0.9}, {6.0, 5.0}, {0.5, 0.8}},
    };
    for (const polygon &p : shapes) {
        const auto got = fill({p}, w, h, true);
        const auto want = soft_reference(p, w, h, 64);
        for (size_t k = 0; k < got.size(); k++)
            ASSERT_NEAR(got[k], want[k], 100) << "pixel " << k % w << "," << k / w << " of shape " << &p - shapes;
    }
}

TEST(PolygonFill, OneWorkerEqualsMany)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-10, 110);
    std::vector<polygon> polys;
    for (int k = 0; k < 40; k++) {
        const double x = u(rng), y = u(rng);
        polys.push_back({{x, y}, {x + u(rng) / 4, y + u(rng) / 5}, {x - u(rng) / 6, y + u(rng) / 3}});
    }
    for (bool soft : {false, true}) {
        use_workers(1);
        const auto one = fill(polys, 100, 90, soft);
        for (int n : {3, 8}) {
            use_workers(n);
            EXPECT_EQ(fill(polys, 100, 90, soft), one) << n << " workers, soft " << soft;
        }
    }
    use_workers(1);
}

// ---- the grid ----------------------------------------------------------------------------------

struct grid_args {
    int32_t boxes[2] = {2 << 12, 2 << 12};
    int32_t line_width[2] = {4096 * 20, 4096 * 20};
    int32_t center[2] = {0, 0};
    int32_t size[2] = {2048, 2048};
    int32_t z = 4096, lat = 0, swing = 0, roll = 0, tele = 4096, major = 0, major_width = 4096;
};

std::vector<int16_t> grid(node_rig &rig, const grid_args &g)
{
    node *n = rig.call("draw_grid", {rig.constant(2, g.boxes[0], g.boxes[1]),
                                     rig.constant(2, g.line_width[0], g.line_width[1]),
                                     rig.constant(2, g.center[0], g.center[1]), rig.constant(2, g.size[0], g.size[1]),
                                     rig.constant(1, g.z), rig.constant(1, g.lat), rig.constant(1, g.swing),
                                     rig.constant(1, g.roll), rig.constant(1, g.tele), rig.constant(1, g.major),
                                     rig.constant(1, g.major_width)});
    rig.fill(n, 0, [](int, int) { return 0x5A5A; });
    rig.run(n);
    return rig.samples(n, 0);
}

int at(const std::vector<int16_t> &p, int w, int x, int y) { return p[(size_t)y * w + x]; }

TEST(DrawGrid, QuadsAreCutAtTheNearPlane)
{
    const grid_projection proj{50, 40, 10};
    edge_struct e[6] = {};   // as many as draw_grid allots a quad
    const grid_vec3 zero{0, 0, 0};
    // All in front: four edges, each starting where the last ended.
    ASSERT_EQ(project_grid_quad(proj, e, grid_vec3{0, 0, 1}, grid_vec3{0, 1, 1}, zero, grid_vec3{1, 0, 0}), 4);
    EXPECT_FLOAT_EQ(e[0].x0, 50);
    EXPECT_FLOAT_EQ(e[1].y0, 50);
    EXPECT_FLOAT_EQ(e[3].x1, e[0].x0);
    // One corner behind: five points, two of them on the near plane.
    ASSERT_EQ(project_grid_quad(proj, e, grid_vec3{0, 0, 2}, grid_vec3{0, 1, 1}, zero, grid_vec3{1, 0, -1.5f}), 5);
    EXPECT_FLOAT_EQ(e[1].x1, 50 + 10 * (1 / 0.01f) * (0.99f / 1.5f) / 1);
    for (int k = 0; k < 5; k++)
        EXPECT_TRUE(std::isfinite(e[k].x0) && std::isfinite(e[k].y0) && std::isfinite(e[k].x1) && std::isfinite(e[k].y1))
            << "edge " << k;
    // Wholly behind: no edges, and the array is left as it was.
    auto ends = [&e] {
        std::vector<float> v;
        for (const edge_struct &k : e)
            v.insert(v.end(), {k.x0, k.y0, k.x1, k.y1});
        return v;
    };
    const std::vector<float> kept = ends();
    EXPECT_EQ(project_grid_quad(proj, e, grid_vec3{0, 0, -1}, grid_vec3{0, 1, -1}, zero, grid_vec3{1, 0, 0}), 0);
    EXPECT_EQ(ends(), kept);
}

TEST(DrawGrid, FlatGridLandsWhereTheFrameMapsIt)
{
    node_rig rig;
    rig.geometry(200, 160);
    // Lines at u = -0.5, 0, 0.5: x = 100 + 100 u; y = 80 - 100 v. Half width 0.0012 x 60 x 0.5 =
    // 0.036, 3.6 pixels.
    grid_args flat;
    flat.line_width[0] = flat.line_width[1] = 60 * 4096;
    const auto p = grid(rig, flat);
    EXPECT_EQ(at(p, 200, 50, 100), 4096);    // on the left line
    EXPECT_EQ(at(p, 200, 100, 70), 4096);    // on the middle line
    EXPECT_EQ(at(p, 200, 120, 30), 4096);    // on the top line (v = 0.5: y = 30)
    EXPECT_EQ(at(p, 200, 75, 55), 0);        // inside a box
    EXPECT_EQ(at(p, 200, 20, 80), 0);        // outside the grid
    EXPECT_EQ(at(p, 200, 175, 80), 0);
    EXPECT_GT(at(p, 200, 53, 100), 0);
    EXPECT_EQ(at(p, 200, 55, 100), 0);

    // Latitude 180 is latitude 0; 90 turns the grid edge on and draws nothing.
    grid_args flip = flat;
    flip.lat = 180 * 4096;
    EXPECT_EQ(grid(rig, flip), p);
    grid_args edge_on = flat;
    edge_on.lat = 90 * 4096;
    for (int16_t s : grid(rig, edge_on))
        ASSERT_EQ(s, 0);
}

TEST(DrawGrid, NearPlaneClipping)
{
    node_rig rig;
    rig.geometry(120, 100);
    grid_args behind;
    behind.z = -4096;
    for (int16_t s : grid(rig, behind))
        ASSERT_EQ(s, 0);
    // Tilted so that its far half reaches behind the camera: cut at the near plane, finite.
    grid_args tilted;
    tilted.lat = -60 * 4096;
    tilted.size[1] = 4096 * 4;
    tilted.boxes[1] = 8 << 12;
    const auto p = grid(rig, tilted);
    long total = 0;
    for (int16_t s : p) {
        ASSERT_GE(s, 0);
        ASSERT_LE(s, 4096);
        total += s;
    }
    EXPECT_GT(total, 0);
}

// Width in pixels of the line crossing row y near column xc: its coverage summed over a window
// (the rasteriser's coverage keeps the area, soft mode included).
double line_width(const std::vector<int16_t> &p, int w, double xc, int y)
{
    long sum = 0;
    for (int x = (int)xc - 14; x <= (int)xc + 14; x++)
        sum += at(p, w, x, y);
    return sum / 4096.0;
}

TEST(DrawGrid, MajorLinesAndWidthCaps)
{
    node_rig rig;
    rig.geometry(300, 300);
    grid_args g;
    g.boxes[0] = g.boxes[1] = 6 << 12;
    g.size[0] = g.size[1] = 4096 * 3 / 4;   // lines every 37.5 pixels from x = 37.5
    g.major = 3 << 12;
    g.major_width = 3 * 4096;
    const auto p = grid(rig, g);
    const int y = 150 - 19;   // the middle of a box row
    // Minor half width 0.0012 x 20 x 0.75 = 0.018 (2.7 pixels); major three times that.
    const double minor_w = 5.4, major_w = 16.2;
    for (int i = 0; i <= 6; i++)
        EXPECT_NEAR(line_width(p, 300, 37.5 + 37.5 * i, y), i % 3 == 0 ? major_w : minor_w, 0.01) << "line " << i;

    // Spacing below 1 keeps every line minor; 1 makes every line major.
    grid_args minor = g, all_major = g;
    minor.major = 0;
    all_major.major = 1 << 12;
    EXPECT_NEAR(line_width(grid(rig, minor), 300, 37.5, y), minor_w, 0.01);
    EXPECT_NEAR(line_width(grid(rig, all_major), 300, 75, y), major_w, 0.01);

    // Lines wider than the spacing meet: the grid is a filled rectangle.
    grid_args fat = g;
    fat.line_width[0] = fat.line_width[1] = 4096 * 5000;
    const auto pf = grid(rig, fat);
    EXPECT_EQ(at(pf, 300, 56, 131), 4096);
    EXPECT_EQ(at(pf, 300, 150, 150), 4096);

    // Both widths follow the grid's x size: a taller grid keeps its line widths.
    grid_args tall = minor;
    tall.size[1] = 4096;
    EXPECT_NEAR(line_width(grid(rig, tall), 300, 75, 150 - 25), minor_w, 0.01);
}

TEST(DrawGrid, BoxCountsAreCheckedAndWorkersAgree)
{
    node_rig rig;
    rig.geometry(90, 70);
    {
        message_recorder log;
        grid_args none;
        none.boxes[0] = 0;
        try {
            grid(rig, none);
            ADD_FAILURE() << "no abort";
        } catch (const QuorvaneAbortException &e) {
            EXPECT_EQ(e.code, ABORT_USAGE);
        }
        EXPECT_TRUE(log.contains("draw_grid: boxes must be at least 1")) << log.all();
    }
    {
        message_recorder log;
        grid_args many;
        many.boxes[0] = 5000 << 12;
        grid(rig, many);
        EXPECT_TRUE(log.contains("drawing at most " + std::to_string(GRID_MAX_BOXES_PER_SIDE))) << log.all();
    }
    grid_args g;
    g.boxes[0] = 9 << 12;
    g.boxes[1] = 7 << 12;
    g.lat = -35 * 4096;
    g.swing = 20 * 4096;
    g.roll = 10 * 4096;
    g.z = 3 * 4096;
    g.tele = 2 * 4096;
    use_workers(1);
    const auto one = grid(rig, g);
    for (int n : {3, 8}) {
        use_workers(n);
        EXPECT_EQ(grid(rig, g), one) << n;
    }
    use_workers(1);
}

// At the box cap, and past it (clamped to it), the work is linear in the edges: every band
// takes each edge into its active list once, and the list doubles as it grows, so the pointers
// it stores stay within a few times the edges per band (growing by a fixed amount stored a
// number quadratic in them: a 64 x 48 frame at 1024 boxes a side never finished).
TEST(DrawGrid, AGridAtTheBoxCapIsLinearWork)
{
    node_rig rig;
    rig.geometry(64, 48);
    const int workers = 3;
    use_workers(workers);
    const uint64_t edges = 6 * ((uint64_t)GRID_MAX_BOXES_PER_SIDE * GRID_MAX_BOXES_PER_SIDE + 1) + 12;
    for (int32_t boxes : {GRID_MAX_BOXES_PER_SIDE, 4 * GRID_MAX_BOXES_PER_SIDE}) {
        grid_args g;
        g.boxes[0] = g.boxes[1] = boxes << 12;
        g.line_width[0] = g.line_width[1] = 4096;
        const uint64_t before = active_edge_moves_total();
        const auto p = grid(rig, g);
        const uint64_t moved = active_edge_moves_total() - before;
        EXPECT_GT(moved, 0u);
        EXPECT_LE(moved, 3 * edges * workers) << boxes << " boxes";
        long lit = 0;
        for (int16_t v : p) {
            ASSERT_GE(v, 0);
            ASSERT_LE(v, 4096);
            lit += v > 0;
        }
        EXPECT_GT(lit, 0) << boxes << " boxes";
    }
    use_workers(1);
}

}  // namespace
