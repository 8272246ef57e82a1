// The lightning bolt model, outline tracing and the four lightning nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/engine_setup.h"
#include "support/message_recorder.h"
#include "nodes/light/bolt.h"
#include "nodes/light/outline_trace.h"
#include "nodes/light/zap.h"
#include "nodes/light/zap_tree.h"
#include "nodes/common/polygon_fill.h"
#include "nodes/common/node_env.h"
#include "runtime/runtime_state.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

// Every test starts and ends with one worker, so a test that raises the worker count does not
// carry it into the next.
class Lightning : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ensure_tables_and_globals();
        use_workers(1);
    }
    void TearDown() override { use_workers(1); }
};

// ---- the bolt model ----------------------------------------------------------------------------

struct grown {
    bolt_root root;
    bolt *b;
    // One new bolt hung as a child under the root, ready for points to be added.
    grown() : b(new_bolt()) { add_child_bolt(b, root.root); }
};

TEST_F(Lightning, StraightAndShortPaths)
{
    lightning_params lp;
    lp.c0 = lp.c1 = 0;
    // With c0 and c1 at 0, every split point stays on the line from A to B.
    set_bolt_length_params(lp, 100, 0.3);
    grown g;
    const bolt_point A{-40, 10, 1}, B{60, -30, 1};
    // The split adds points from A up to B but not B itself, so the caller appends the end point.
    split_bolt_segment(lp, g.b, A, B, 0, 0);
    append_bolt_point(B, g.b);
    ASSERT_GT(g.b->count, 32);
    for (int i = 0; i < g.b->count; i++) {
        const bolt_point &p = g.b->points[i];
        // On the line A-B: (p - A) x (B - A) = 0.
        EXPECT_NEAR((p.x - A.x) * (B.y - A.y) - (p.y - A.y) * (B.x - A.x), 0, 1e-2) << i;
        EXPECT_EQ(p.w, 1.0f);
    }
    // End points closer than 2 pixels: exactly two points.
    grown s;
    // The step (1.5, 1) is about 1.8 px long, under 2, so the split adds only A and the append
    // adds the end.
    split_bolt_segment(lp, s.b, A, bolt_point{A.x + 1.5f, A.y + 1, 1}, 0, 0);
    append_bolt_point(bolt_point{A.x + 1.5f, A.y + 1, 1}, s.b);
    EXPECT_EQ(s.b->count, 2);
}

// A bolt of n points of width 1 along the x axis.
void line_bolt(bolt *b, int n)
{
    for (int i = 0; i < n; i++)
        append_bolt_point(bolt_point{(float)(3 * i), 0, 1}, b);
}

TEST_F(Lightning, TaperAndVisiblePart)
{
    {
        grown g;
        line_bolt(g.b, 10);
        // With pointiness 0 the two end points get 0.66 while the inner points take the full width
        // 2.0.
        finish_bolt(g.b, 2.0, 0, 1, 0);
        EXPECT_EQ(g.b->count, 10);
        EXPECT_EQ(g.b->first_drawn, 0);
        EXPECT_FLOAT_EQ(g.b->points[0].w, 0.66f);
        EXPECT_FLOAT_EQ(g.b->points[9].w, 0.66f);
        for (int i = 1; i < 9; i++)
            EXPECT_FLOAT_EQ(g.b->points[i].w, 2.0f) << i;
    }
    {
        // Pointiness 1: linear from the first drawn point down to 0 at the tip.
        grown g;
        line_bolt(g.b, 10);
        finish_bolt(g.b, 2.0, 0, 1, 1);
        EXPECT_FLOAT_EQ(g.b->points[9].w, 0.0f);
        for (int i = 1; i < 9; i++)
            EXPECT_NEAR(g.b->points[i].w, 0.2 * (9 - i), 1e-5) << i;
    }
    {
        grown g;   // s1 leaving one point drops the bolt
        line_bolt(g.b, 10);
        // s1 0.1 of ten points keeps one, and a one-point bolt is emptied. full_count still holds
        // 10.
        finish_bolt(g.b, 2.0, 0, 0.1, 0);
        EXPECT_EQ(g.b->count, 0);
        EXPECT_EQ(g.b->full_count, 10);
    }
    {
        grown g;   // s0 at or past s1 hides everything
        line_bolt(g.b, 10);
        finish_bolt(g.b, 2.0, 0.6, 0.6, 0);
        EXPECT_EQ(g.b->first_drawn, g.b->count);
        EXPECT_EQ(count_drawn_bolt_points(g.root.root), 0u);
    }
    {
        grown g;   // a negative pointiness never widens past the kept points
        line_bolt(g.b, 10);
        finish_bolt(g.b, 2.0, 0, 0.5, -3);
        // s1 0.5 keeps 5 points; points[7] lies past the count and keeps its original width 1.
        EXPECT_EQ(g.b->count, 5);
        EXPECT_FLOAT_EQ(g.b->points[7].w, 1.0f);
    }
}

TEST_F(Lightning, RibbonOfAStraightBoltHasThePointsHalfWidth)
{
    grown g;
    line_bolt(g.b, 4);
    for (int i = 0; i < 4; i++)
        g.b->points[i].w = 2.5f;
    std::vector<edge_struct> e(8);
    // Four points give eight edges: three along each side and two that close the ends.
    ASSERT_EQ(add_bolt_ribbon_edges(g.root.root, e.data()), 8u);
    // Down the left side (y - 2.5), back up the right (y + 2.5), closed.
    EXPECT_FLOAT_EQ(e[0].x0, 0);
    EXPECT_FLOAT_EQ(e[0].y0, 2.5f);
    EXPECT_FLOAT_EQ(e[3].x0, 9);
    EXPECT_FLOAT_EQ(e[4].y0, -2.5f);
    EXPECT_FLOAT_EQ(e[7].x1, e[0].x0);
    EXPECT_FLOAT_EQ(e[7].y1, e[0].y0);
}

// ---- outline tracing ---------------------------------------------------------------------------

struct test_plane {
    int w, h;
    std::vector<int16_t> v;
    test_plane(int w_, int h_, int (*f)(int, int)) : w(w_), h(h_), v((size_t)w_ * h_)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                v[(size_t)y * w + x] = (int16_t)f(x, y);
    }
    plane p() { return plane{v.data(), w, h, w}; }
    int at(int x, int y) const { return v[(size_t)y * w + x]; }
};

// A disc of radius 10 around (20, 18), at 4096 inside and 0 outside.
int disc(int x, int y) { return (x - 20) * (x - 20) + (y - 18) * (y - 18) <= 100 ? 4096 : 0; }
// The same disc at values outside 0 to 4096.
int bright_disc(int x, int y) { return disc(x, y) ? 12000 : -500; }

// The outline pixels of a thresholded plane by the rule: above, not interior, one full side.
std::set<std::pair<int, int>> outline_pixels(const test_plane &t, int T)
{
    std::set<std::pair<int, int>> s;
    auto above = [&](int x, int y) { return t.at(x, y) > T; };
    for (int y = 1; y < t.h - 1; y++)
        for (int x = 1; x < t.w - 1; x++) {
            if (!above(x, y))
                continue;
            const bool L = above(x - 1, y), R = above(x + 1, y), U = above(x, y - 1), D = above(x, y + 1);
            if (L && R && U && D)
                continue;
            const bool UL = above(x - 1, y - 1), UR = above(x + 1, y - 1), DL = above(x - 1, y + 1),
                       DR = above(x + 1, y + 1);
            if ((L && UL && DL) || (R && UR && DR) || (U && UL && UR) || (D && DL && DR))
                s.insert({x, y});
        }
    return s;
}

TEST_F(Lightning, OutlineOfADiscIsOneClosedPath)
{
    test_plane t(40, 36, disc);
    const auto want = outline_pixels(t, 2048);
    outline_holder h;
    // The first flag true is the mode that traces the whole border; the next test uses false.
    h.list = find_object_outlines(t.p(), 20, 18, 2048, 40, true, false, 1.0);
    ASSERT_EQ(h.list->count, 1);
    const object_outline *o = h.list->outlines[0];
    std::set<std::pair<int, int>> got;
    for (int i = 0; i < o->count; i++) {
        got.insert({(int)o->points[i].x, (int)o->points[i].y});
        if (i > 0) {
            // Consecutive points differ by at most 1 in x and in y, so the path is 8-connected.
            EXPECT_LE(std::abs(o->points[i].x - o->points[i - 1].x), 1) << i;
            EXPECT_LE(std::abs(o->points[i].y - o->points[i - 1].y), 1) << i;
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ((size_t)o->count, want.size());
    // The marker sits in the run of points on the top row.
    EXPECT_EQ(o->points[o->marker].y, 8);
    // Afterwards the plane holds the thresholded image without marks.
    for (int y = 0; y < 36; y++)
        for (int x = 0; x < 40; x++)
            ASSERT_EQ(t.at(x, y), disc(x, y)) << x << "," << y;

    // Values beyond the marks' bits (12000, negative) trace the same outline.
    test_plane b(40, 36, bright_disc);
    outline_holder hb;
    hb.list = find_object_outlines(b.p(), 20, 18, 2048, 40, true, false, 1.0);
    ASSERT_EQ(hb.list->count, 1);
    EXPECT_EQ(hb.list->outlines[0]->count, o->count);
}

TEST_F(Lightning, CircleModeKeepsTheSideFacingTheCentre)
{
    test_plane t(40, 36, disc);
    outline_holder h;
    // Centre left of the disc: only the left half of the border faces it.
    h.list = find_object_outlines(t.p(), 2, 18, 2048, 38, false, false, 1.0);
    ASSERT_GE(h.list->count, 1);
    int points = 0;
    for (int k = 0; k < h.list->count; k++)
        for (int i = 0; i < h.list->outlines[k]->count; i++) {
            EXPECT_LE(h.list->outlines[k]->points[i].x, 20);
            points++;
        }
    EXPECT_GT(points, 10);
    const object_outline *o = h.list->outlines[0];
    // The marker's d2 is no larger than the first point's.
    EXPECT_LE(o->points[o->marker].d2, o->points[0].d2);
}

int flat_low(int, int) { return 100; }
int flat_high(int, int) { return 4000; }
int lone(int x, int y) { return x == 5 && y == 5 ? 4096 : 0; }

TEST_F(Lightning, OutlineEdgeCasesAndShowPicture)
{
    // A flat plane below T, a flat plane above T and a single lit pixel all give no outline.
    for (auto f : {flat_low, flat_high, lone}) {
        test_plane t(12, 10, f);
        outline_holder h;
        h.list = find_object_outlines(t.p(), 6, 5, 2048, 12, true, false, 1.0);
        EXPECT_EQ(h.list->count, 0);
    }
    test_plane t(40, 36, disc);
    // With the show flag set, no list is returned; the outline is painted into the plane, which
    // then holds exactly 0, 750 and 4096.
    EXPECT_EQ(find_object_outlines(t.p(), 20, 18, 2048, 40, true, true, 1.0), nullptr);
    std::set<int> values(t.v.begin(), t.v.end());
    EXPECT_EQ(values, (std::set<int>{0, 750, 4096}));
    test_plane c(40, 36, disc);
    find_object_outlines(c.p(), 2, 18, 2048, 38, false, true, 1.0);
    std::set<int> circle(c.v.begin(), c.v.end());
    // The mode with the first flag false adds a fourth value, 1500.
    EXPECT_EQ(circle, (std::set<int>{0, 750, 1500, 4096}));
}

// ---- convergence trees -------------------------------------------------------------------------

std::vector<tree_node> leaves(const std::vector<std::pair<double, double>> &at)
{
    // Room for 2n + 2 nodes: the first n are leaves, and the zeroed rest receive the parents the
    // tree builds. w is x² + y².
    std::vector<tree_node> t(2 * at.size() + 2);
    for (size_t i = 0; i < at.size(); i++) {
        t[i].x = at[i].first;
        t[i].y = at[i].second;
        t[i].w = t[i].x * t[i].x + t[i].y * t[i].y;
    }
    return t;
}

TEST_F(Lightning, ConvergenceTreeJoins)
{
    auto one = leaves({{5, 5}});
    // One leaf builds nothing and the count stays 1.
    EXPECT_EQ(build_convergence_tree(one.data(), 1, 4), 1);
    // Two leaves join without the side test, the parent half their distance towards C.
    auto two = leaves({{10, 0}, {-10, 0}});
    ASSERT_EQ(build_convergence_tree(two.data(), 2, 6), 3);
    EXPECT_EQ(two[0].parent, &two[2]);
    EXPECT_EQ(two[1].parent, &two[2]);
    EXPECT_DOUBLE_EQ(two[2].x, 0);
    auto near = leaves({{10, 2}, {12, 2}});
    build_convergence_tree(near.data(), 2, 6);
    // The parent starts at the midpoint (11, 2) and moves 1 toward C, half the leaves' distance of
    // 2: 11 − 11/hypot(11, 2).
    EXPECT_NEAR(near[2].x, 11 - 11 / std::hypot(11, 2), 1e-12);
    EXPECT_NEAR(near[2].w, near[2].x * near[2].x + near[2].y * near[2].y, 1e-12);
    // 4 for leaves 2 apart.
    EXPECT_DOUBLE_EQ(near[0].gap, 4);
    // From three leaves on, leaves on opposite sides of C are never joined.
    auto three = leaves({{10, 0}, {12, 1}, {-10, 0}});
    // (10, 0) and (12, 1) join under one root; (−10, 0) lies on the other side of C and stays
    // alone, so the count is 3 leaves plus 1 parent.
    const int count = build_convergence_tree(three.data(), 3, 8);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(three[0].parent, three[1].parent);
    ASSERT_NE(three[0].parent, nullptr);
    EXPECT_EQ(three[2].parent, nullptr);
    EXPECT_EQ(three[0].parent->parent, nullptr);
}

// ---- the nodes ---------------------------------------------------------------------------------

constexpr int W = 160, H = 120;

// Fixed point with 4096 = 1.0: start (−0.6, 0), end (0.6, 0.3), 3 bolts, seed 77.
struct zap_args {
    int32_t start[2] = {-2458, 0}, end[2] = {2458, 1229};
    int32_t vary_end = 410, bolts = 3 << 12;
    int32_t width_vary[2] = {1638, 1024}, end_pointiness = 2048, start_len[2] = {0, 4096};
    int32_t wrinkle[2] = {2048, 3072}, branchiness = 4096, branch_ang_len[2] = {2048, 1638};
    int32_t seed_phase[2] = {77, 1024};
};

std::vector<int16_t> run_zap(const zap_args &a)
{
    node_rig rig;
    rig.geometry(W, H);
    node *n = rig.call("zap", {rig.constant(2, a.start[0], a.start[1]), rig.constant(2, a.end[0], a.end[1]),
                               rig.constant(1, a.vary_end), rig.constant(1, a.bolts),
                               rig.constant(2, a.width_vary[0], a.width_vary[1]), rig.constant(1, a.end_pointiness),
                               rig.constant(2, a.start_len[0], a.start_len[1]),
                               rig.constant(2, a.wrinkle[0], a.wrinkle[1]), rig.constant(1, a.branchiness),
                               rig.constant(2, a.branch_ang_len[0], a.branch_ang_len[1]),
                               rig.constant(2, a.seed_phase[0], a.seed_phase[1])});
    // The output is pre-filled with a nonzero pattern, so a pixel the node leaves unwritten does
    // not read as 0.
    rig.fill(n, 0, [](int, int) { return 0x5A5A; });
    rig.run(n);
    return rig.samples(n, 0);
}

long total(const std::vector<int16_t> &p)
{
    // Also checks that every sample lies in 0 to 4096.
    long s = 0;
    for (int16_t v : p) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 4096);
        s += v;
    }
    return s;
}

// Output must match bit for bit across repeat renders and 1, 3 and 8 workers; only the seed
// changes it.
TEST_F(Lightning, ZapIsTheSameOnEveryRenderAndAnyWorkerCount)
{
    const zap_args a;
    const auto first = run_zap(a);
    EXPECT_GT(total(first), 4096 * 20);
    EXPECT_EQ(run_zap(a), first);
    for (int n : {3, 8}) {
        use_workers(n);
        EXPECT_EQ(run_zap(a), first) << n << " workers";
    }
    zap_args other = a;
    other.seed_phase[0] = 78;
    EXPECT_NE(run_zap(other), first);
}

TEST_F(Lightning, ZapArgumentEdgeCases)
{
    zap_args none;
    // 4095 is just under one bolt, and nothing is drawn.
    none.bolts = 4095;
    EXPECT_EQ(run_zap(none), std::vector<int16_t>((size_t)W * H, 0));
    // A negative start of the visible part is 0.
    zap_args neg, zero;
    // Visible part −0.5 to 1.5 draws the same as 0 to 1.
    neg.start_len[0] = -2048;
    neg.start_len[1] = 4096 + 2048;
    EXPECT_EQ(run_zap(neg), run_zap(zero));
    // Without end variation every bolt ends at `end`: (0.6, 0.3) is pixel (128, 36); the start
    // (-0.6, 0) is (32, 60).
    zap_args fixed_end;
    fixed_end.vary_end = 0;
    fixed_end.branchiness = 0;
    fixed_end.end_pointiness = 0;
    fixed_end.width_vary[0] = 4096;
    const auto p = run_zap(fixed_end);
    // At 80 px per unit about the frame centre (80, 60), x 0.6 → 128 and y 0.3 → 36; the test
    // reads the pixel beside it at 127.
    EXPECT_GT(p[(size_t)36 * W + 127], 0);
    EXPECT_GT(p[(size_t)60 * W + 32], 0);
}

// zap_from_mask takes a constant mask image and one 3-component constant where zap_from takes a
// pair and a single value. The nine constants that follow are shared, and the last carries show.
// mask_value is ignored for zap_from.
std::vector<int16_t> run_zap_from(const char *name, int mask_value, int32_t show, int (*obj)(int, int))
{
    node_rig rig;
    rig.geometry(W, H);
    std::vector<node *> args{rig.image(1, [&](int, int x, int y) { return obj(x, y); })};
    const bool with_mask = std::string(name) == "zap_from_mask";
    if (with_mask)
        args.push_back(rig.image(1, [&](int, int, int) { return mask_value; }));
    if (with_mask)
        args.push_back(rig.constant(3, 2048, 2048, 1024));
    else {
        args.push_back(rig.constant(2, 2048, 2048));
        args.push_back(rig.constant(1, 1024));
    }
    for (node *c : {rig.constant(1, 9 << 12), rig.constant(2, 1638, 1024), rig.constant(1, 2048),
                    rig.constant(2, 0, 4096), rig.constant(2, 2048, 3072), rig.constant(1, 2048),
                    rig.constant(2, 2048, 1638), rig.constant(2, 5, 2048), rig.constant(2, 2048, show)})
        args.push_back(c);
    node *n = rig.call(name, args);
    rig.run(n);
    return rig.samples(n, 0);
}

// A disc of radius 15 at the frame centre.
int blob(int x, int y) { return (x - 80) * (x - 80) + (y - 60) * (y - 60) <= 225 ? 4096 : 0; }
int dark(int, int) { return 1000; }

TEST_F(Lightning, ZapFromAndZapFromMask)
{
    const auto first = run_zap_from("zap_from", -1, 0, blob);
    EXPECT_GT(total(first), 4096 * 20);
    for (int n : {3, 8}) {
        use_workers(n);
        EXPECT_EQ(run_zap_from("zap_from", -1, 0, blob), first) << n;
    }
    use_workers(1);
    // A plane at 1000 throughout has no outline, so no bolts are drawn.
    EXPECT_EQ(run_zap_from("zap_from", -1, 0, dark), std::vector<int16_t>((size_t)W * H, 0));
    const auto show = run_zap_from("zap_from", -1, 4096, blob);
    // show paints the same three values as the outline tracer's show picture.
    EXPECT_EQ(std::set<int>(show.begin(), show.end()), (std::set<int>{0, 750, 4096}));

    EXPECT_EQ(run_zap_from("zap_from_mask", 0, 0, blob), std::vector<int16_t>((size_t)W * H, 0));
    const long full = total(run_zap_from("zap_from_mask", 4096, 0, blob));
    const long half = total(run_zap_from("zap_from_mask", 2048, 0, blob));
    // A mask of 1.0 draws exactly what zap_from draws.
    EXPECT_EQ(run_zap_from("zap_from_mask", 4096, 0, blob), first);
    EXPECT_GT(half, 0);
    EXPECT_LT(half, full);
    // The mask is read as it is, not as a traced plane: a negative mask gates every bolt off, and
    // a mask of 2.0 grows the visible part past its end, as far as a mask of 1.0 shows it.
    struct {
        int mask;
        bool drawn_like_full;
    } masks[] = {{-4096, false}, {-1, false}, {8192, true}, {12288, true}};
    for (const auto &c : masks) {
        const auto got = run_zap_from("zap_from_mask", c.mask, 0, blob);
        if (c.drawn_like_full)
            EXPECT_EQ(got, first) << c.mask;
        else
            EXPECT_EQ(got, std::vector<int16_t>((size_t)W * H, 0)) << c.mask;
    }
}

// Five discs of radius 8 on an ellipse 45 by 40 px around (80, 60).
int ring_of_blobs(int x, int y)
{
    for (int k = 0; k < 5; k++) {
        const double a = 2 * M_PI * k / 5;
        const double cx = 80 + 45 * std::cos(a), cy = 60 + 40 * std::sin(a);
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 64)
            return 4096;
    }
    return 0;
}

// Centre (0, 0) and radius constant, then (trees, points) in one pair.
std::vector<int16_t> run_zap_to(int32_t trees, int32_t points, int32_t show, int32_t radius = 4096)
{
    node_rig rig;
    rig.geometry(W, H);
    node *n = rig.call("zap_to", {rig.image(1, [](int, int x, int y) { return ring_of_blobs(x, y); }),
                                  rig.constant(2, 0, 0), rig.constant(1, radius), rig.constant(2, trees, points),
                                  rig.constant(2, 1638, 1024), rig.constant(1, 2048), rig.constant(2, 0, 4096),
                                  rig.constant(1, 2048), rig.constant(1, 1024), rig.constant(2, 2048, 1638),
                                  rig.constant(2, 11, 512), rig.constant(2, 2048, show)});
    rig.run(n);
    return rig.samples(n, 0);
}

TEST_F(Lightning, ZapToConvergesTheSameWayOnEveryRender)
{
    const auto first = run_zap_to(2 << 12, 8 << 12, 0);
    EXPECT_GT(total(first), 4096 * 20);
    // The centre is reached.
    EXPECT_GT(first[(size_t)60 * W + 80], 0);
    EXPECT_EQ(run_zap_to(2 << 12, 8 << 12, 0), first);
    for (int n : {3, 8}) {
        use_workers(n);
        EXPECT_EQ(run_zap_to(2 << 12, 8 << 12, 0), first) << n;
    }
    use_workers(1);
    EXPECT_EQ(run_zap_to(2 << 12, 0, 0), std::vector<int16_t>((size_t)W * H, 0));
    // No object within the radius: nothing.
    EXPECT_EQ(run_zap_to(2 << 12, 8 << 12, 0, 1024), std::vector<int16_t>((size_t)W * H, 0));
    EXPECT_GT(total(run_zap_to(1 << 12, 1 << 12, 0)), 0);
    const auto show = run_zap_to(1 << 12, 4 << 12, 4096);
    for (int16_t v : show)
        ASSERT_TRUE(v == 0 || v == 750 || v == 1500 || v == 4096) << v;
    message_recorder log;
    // An oversized request is reported with its counts, and the node still returns.
    run_zap_to(100000 << 12, 100000 << 12, 0);
    EXPECT_TRUE(log.contains("zap_to: 100000 trees of 100000 points asked")) << log.all();
}

TEST_F(Lightning, PointBudgetStopsNewBolts)
{
    zap_args many;
    many.bolts = 50000 << 12;
    many.branchiness = 0;
    const auto p = run_zap(many);
    // The budget stops only new bolts; a bolt already started may run past it, and the test allows
    // 4096 points over.
    EXPECT_LE(runtime_state.lightning_point_count, runtime_state.lightning_point_budget + 4096);
    EXPECT_GT(total(p), 0);
}

TEST_F(Lightning, BranchPlacesTriedAreHeldToThePointBudget)
{
    // Branches of length 0 are each tried and none is made, so no point counts against the
    // budget: the tries stop at it instead, with a note. Ordinary branching is not cut.
    struct tries_case {
        int32_t bolts, branchiness, branch_length;
        bool cut;
    } cases[] = {{3 << 12, 4096, 1638, false}, {8 << 12, 1 << 30, 0, true}};
    for (const tries_case &c : cases) {
        zap_args a;
        a.bolts = c.bolts;
        a.branchiness = c.branchiness;
        a.branch_ang_len[1] = c.branch_length;
        message_recorder log;
        const auto p = run_zap(a);
        EXPECT_EQ(log.contains("branch places tried; the rest are left out"), c.cut) << c.branchiness << log.all();
        EXPECT_GT(total(p), 0);
    }
}

}  // namespace
