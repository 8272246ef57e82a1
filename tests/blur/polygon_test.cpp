// Polygon coverage buffers against a slow supersampled reference, and the draw_shape node.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/eval_rig.h"
#include "nodes/blur/draw_shape.h"
#include "nodes/blur/polygon_coverage.h"
#include "support/node_rig.h"

namespace {

struct pt {
    double x, y;
};

std::vector<float> fill(int w, int h, const std::vector<pt> &poly)
{
    std::vector<float> cells((size_t)w * h);
    polygon_buffer b;
    init_polygon_buffer(&b, w, h, cells.data(), true);
    for (const pt &p : poly) add_polygon_vertex(&b, 0, h, (float)p.x, (float)p.y);
    add_polygon_vertex(&b, 0, h, b.first_x, b.first_y);
    polygon_row_sums(&b, 0, h);
    return cells;
}

// Even-odd point test, sampled n x n per cell.
std::vector<double> supersampled(int w, int h, const std::vector<pt> &poly, int n = 32)
{
    std::vector<double> out((size_t)w * h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            int in = 0;
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    const double x = c + (i + 0.5) / n, y = r + (j + 0.5) / n;
                    bool inside = false;
                    for (size_t a = 0, b = poly.size() - 1; a < poly.size(); b = a++)
                        if ((poly[a].y > y) != (poly[b].y > y) &&
                            x < (poly[b].x - poly[a].x) * (y - poly[a].y) / (poly[b].y - poly[a].y) + poly[a].x)
                            inside = !inside;
                    in += inside;
                }
            out[(size_t)r * w + c] = (double)in / (n * n);
        }
    return out;
}

double area(const std::vector<pt> &poly)
{
    double a = 0;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) a += poly[j].x * poly[i].y - poly[i].x * poly[j].y;
    return a / 2;
}

std::vector<pt> random_convex(std::mt19937 &rng, double cx, double cy, double r)
{
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<double> angles;
    const int n = 3 + (int)(u(rng) * 8);
    for (int i = 0; i < n; i++) angles.push_back(u(rng) * 2 * M_PI);
    std::sort(angles.begin(), angles.end());
    std::vector<pt> p;
    for (double a : angles) p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    return p;
}

}  // namespace

TEST(PolygonCoverage, RandomConvexPolygonsMatchTheirAreaAndASupersampledReference)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int t = 0; t < 20; t++) {
        const int w = 24, h = 20;
        // Some reach past the left, right, top or bottom border.
        auto poly = random_convex(rng, -3 + u(rng) * 30, -3 + u(rng) * 26, 3 + u(rng) * 8);
        if (t % 2) std::reverse(poly.begin(), poly.end());
        const auto cells = fill(w, h, poly);
        const auto ref = supersampled(w, h, poly);
        // With y growing downwards a contour running anticlockwise on screen (negative shoelace
        // area) covers positively.
        const double sign = area(poly) < 0 ? 1 : -1;
        double sum = 0, ref_sum = 0, worst = 0;
        for (size_t i = 0; i < cells.size(); i++) {
            sum += sign * cells[i];
            ref_sum += ref[i];
            worst = std::max(worst, std::fabs(sign * cells[i] - ref[i]));
        }
        EXPECT_LT(worst, 0.02) << t;
        EXPECT_NEAR(sum, ref_sum, 0.02 * (1 + ref_sum * 0.01)) << t;
        // Wholly inside: the sum is the exact area.
        bool inside = true;
        for (auto &p : poly) inside &= p.x >= 0 && p.x <= w && p.y >= 0 && p.y <= h;
        if (inside) {
            EXPECT_NEAR(sum, std::fabs(area(poly)), 1e-4 * (1 + std::fabs(area(poly)))) << t;
        }
    }
}

TEST(PolygonCoverage, SquaresOnCellCentresAndBorders)
{
    // A unit square with its corners on cell centres covers four cells by a quarter each.
    auto cells = fill(4, 4, {{1.5, 1.5}, {1.5, 2.5}, {2.5, 2.5}, {2.5, 1.5}});
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            EXPECT_NEAR(cells[r * 4 + c], (r == 1 || r == 2) && (c == 1 || c == 2) ? 0.25 : 0.0, 1e-6) << c << "," << r;
    // Vertical edges lying on column borders still bound the shape.
    cells = fill(5, 3, {{1, 0}, {1, 2}, {3, 2}, {3, 0}});
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 5; c++) EXPECT_NEAR(cells[r * 5 + c], r < 2 && c >= 1 && c < 3 ? 1.0 : 0.0, 1e-6) << c << "," << r;
}

TEST(PolygonCoverage, LeftClippedContourMatchesTheUnclippedOne)
{
    const std::vector<pt> poly = {{-4.3, 2.2}, {-2.6, 7.4}, {6.2, 8.9}, {5.7, 1.1}};
    std::vector<pt> shifted;
    for (auto p : poly) shifted.push_back({p.x + 8, p.y});
    const auto clipped = fill(10, 10, poly);
    const auto wide = fill(18, 10, shifted);
    for (int r = 0; r < 10; r++)
        for (int c = 0; c < 10; c++) EXPECT_NEAR(clipped[r * 10 + c], wide[r * 18 + c + 8], 1e-5) << c << "," << r;
}

TEST(PolygonCoverage, HorizontalEdgesAndRowsOutsideTheBandAddNothingButAreRemembered)
{
    std::vector<float> cells(16);
    polygon_buffer b;
    init_polygon_buffer(&b, 4, 4, cells.data(), true);
    add_polygon_vertex(&b, 0, 4, 0.5f, 1.0f);
    add_polygon_vertex(&b, 0, 4, 3.5f, 1.0f);
    for (float v : cells) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(b.prev_x, 3.5f);
    // A band of rows 2..3: an edge in rows 0..1 adds nothing.
    add_polygon_vertex(&b, 2, 4, 3.5f, 1.9f);
    for (float v : cells) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(b.prev_y, 1.9f);
    EXPECT_EQ(b.first_x, 0.5f);
}

TEST(PolygonCoverage, SideStepsAreEvenAndCapped)
{
    EXPECT_EQ(shape_side_steps(6, 100, 100, 1, 0, 0), 2);
    for (float rnd : {0.1f, 0.5f, 1.0f})
        for (int n : {3, 5, 8})
            for (float r : {2.0f, 50.0f, 5000.0f}) {
                const int s = shape_side_steps(n, r, r, -3.0f, rnd, 0.7f);
                EXPECT_EQ(s % 2, 0);
                EXPECT_LE(s, 1500);
                EXPECT_GE(s, 2);
            }
}

namespace {

struct shape_rig {
    node_rig rig;
    explicit shape_rig(double par = 1.0, int workers = 2, int width = 96, int height = 80)
    {
        use_workers(workers);
        rig.geometry(width, height, width, par);
    }
    // type, centre (frame pixels, y up), size, points, pointiness, roundness, swirl, rotate
    node *draw(int type, double cx, double cy, double sx, double sy, int points, double p, double round, double swirl,
               double r0, double r1, int elnum = 1)
    {
        auto k = [](double v) { return (int32_t)std::lround(v * 4096); };
        node *n = rig.call("draw_shape", {rig.constant(1, type * 4096), rig.constant(2, k(cx), k(cy)), rig.constant(2, k(sx), k(sy)),
                                          rig.constant(1, points * 4096), rig.constant(1, k(p)), rig.constant(1, k(round)),
                                          rig.constant(1, k(swirl)), rig.constant(2, k(r0), k(r1)),
                                          rig.constant(elnum, 4096, 4096, 4096, 4096)});
        rig.run(n);
        return n;
    }
    double sum(node *n, int c = 0)
    {
        double s = 0;
        for (int y = 0; y < rig.height(); y++)
            for (int x = 0; x < rig.width(); x++) s += rig.at(n, c, x, y);
        return s / 4096;
    }
};

}  // namespace

TEST(DrawShape, PolygonEllipseAndStarAreas)
{
    shape_rig s;
    // Size is a fraction of half the frame width: 0.5 -> radius 24 px.
    const double R = 24;
    for (int n : {3, 5, 6}) {
        node *poly = s.draw(0, 48, 40, 0.5, 0.5, n, 1, 0, 0, 0, 0);
        EXPECT_NEAR(s.sum(poly), 0.5 * n * R * R * std::sin(2 * M_PI / n), 0.5) << n;
    }
    node *ellipse = s.draw(0, 48, 40, 0.5, 0.25, 6, 0, 1, 0, 0, 0);
    EXPECT_NEAR(s.sum(ellipse), M_PI * 24 * 12, 1.0);
    // A star with inner radius 1/(1+p) of the outer: 2n triangles.
    const double q = 1 / 1.5;
    node *star = s.draw(1, 48, 40, 0.5, 0.5, 5, 0.5, 0, 0, 0, 0);
    EXPECT_NEAR(s.sum(star), 5 * R * R * q * std::sin(M_PI / 5), 0.5);
    // Three colour elements: the same coverage in three planes.
    node *three = s.draw(0, 48, 40, 0.5, 0.5, 4, 1, 0, 0, 0, 0, 3);
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 96; x++) {
            EXPECT_EQ(s.rig.at(three, 1, x, y), s.rig.at(three, 0, x, y));
            EXPECT_EQ(s.rig.at(three, 2, x, y), s.rig.at(three, 0, x, y));
        }
}

TEST(DrawShape, CornerOnTheEllipseAndCentreMeasuredFromTheBottom)
{
    shape_rig s;
    // A square (4 sides) with its first corner straight up (rotate 0): corner at 24 px above the
    // centre. The centre's y counts from the bottom row: y 60 -> row 80 - 1 - 60 = 19.
    node *sq = s.draw(0, 48, 60, 0.5, 0.5, 4, 1, 0, 0, 0, 0);
    // Row 19.5 - 24 < 0 is cut; below the centre the corner reaches row 43.5.
    EXPECT_GT(s.rig.at(sq, 0, 48, 42), 2000);
    EXPECT_EQ(s.rig.at(sq, 0, 48, 45), 0);
    EXPECT_GT(s.rig.at(sq, 0, 48, 19), 4000);
}

TEST(DrawShape, NothingDrawnFarOutsideWithoutSidesOrUnknownType)
{
    shape_rig s;
    for (node *n : {s.draw(0, 5000, 40, 0.2, 0.2, 5, 1, 0, 0, 0, 0), s.draw(1, 48, -9000, 0.2, 0.2, 5, 1, 0, 0, 0, 0),
                    s.draw(0, 48, 40, 0.2, 0.2, 0, 1, 0, 0, 0, 0), s.draw(2, 48, 40, 0.2, 0.2, 5, 1, 0, 0, 0, 0)})
        EXPECT_EQ(s.sum(n), 0.0);
}

TEST(DrawShape, PixelAspectSquashesTheOutlineButNotTheStar)
{
    double e[2], st[2];
    for (int i = 0; i < 2; i++) {
        shape_rig s(i ? 2.0 : 1.0);
        e[i] = s.sum(s.draw(0, 48, 40, 0.4, 0.4, 6, 0, 1, 0, 0, 0));
        st[i] = s.sum(s.draw(1, 48, 40, 0.4, 0.4, 5, 1, 0, 0, 0, 0));
    }
    EXPECT_NEAR(e[1], e[0] / 2, 1.0);
    EXPECT_EQ(st[1], st[0]);
}

TEST(DrawShape, OneWorkerEqualsMany)
{
    std::vector<std::vector<int16_t>> results;
    // Tall enough that the workers' bands would cut the edges at different rows.
    for (int workers : {1, 3, 4, 6, 8}) {
        shape_rig s(1.0, workers, 400, 300);
        node *n = s.draw(0, 200, 150, 0.7, 0.5, 7, -0.8, 0.6, 0.9, 20, 15);
        node *st = s.draw(1, 200, 150, 0.7, 0.5, 7, 2, 0, 0, 20, 15);
        auto a = s.rig.samples(n, 0), b = s.rig.samples(st, 0);
        a.insert(a.end(), b.begin(), b.end());
        results.push_back(a);
    }
    use_workers(0);
    for (size_t i = 1; i < results.size(); i++)
        EXPECT_EQ(results[0], results[i]) << i;
}

TEST(DrawShape, ARotatedNarrowStarIsNotCutByItsBox)
{
    shape_rig s;
    // Radii 24 x 2.4 turned by 90 degrees: the points still reach 24 px left and right.
    node *n = s.draw(1, 48, 40, 0.5, 0.05, 4, 0, 0, 0, 0, 90);
    EXPECT_NEAR(s.sum(n), 2 * std::sqrt(2.0) * 24 * 2.4, 0.3);   // pointiness 0: an octagon on the ellipse
}
