// Film scratches: the exact coverage, the frame's list and the node's persistence.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nodes/film/scratches.h"
#include "support/engine_setup.h"
#include "support/image_rig.h"

namespace {

// The covered area by fine sampling of the row height (an independent reference).
double sampled_coverage(double l0, double l1, double r0, double r1, int i)
{
    const int steps = 20000;
    double sum = 0;
    for (int s = 0; s < steps; s++) {
        const double v = (s + 0.5) / steps;
        const double L = l0 + (l1 - l0) * v, R = r0 + (r1 - r0) * v;
        sum += std::max(0.0, std::min(R, i + 1.0) - std::max(L, (double)i));
    }
    return sum / steps;
}

TEST(ScratchCoverage, ExactAreasAgainstAReference)
{
    EXPECT_NEAR(scratch_column_coverage(2.3, 2.3, 2.6, 2.6, 2), 0.3, 1e-12);
    EXPECT_EQ(scratch_column_coverage(2.3, 2.3, 2.6, 2.6, 3), 0.0);
    // Half-widths of 0.25 centred on a column boundary.
    EXPECT_NEAR(scratch_column_coverage(2.75, 2.75, 3.25, 3.25, 2), 0.25, 1e-12);
    EXPECT_NEAR(scratch_column_coverage(2.75, 2.75, 3.25, 3.25, 3), 0.25, 1e-12);
    const struct {
        double l0, l1, r0, r1;
    } quads[] = {
        {0.2, 3.7, 1.1, 4.9},  {-1.5, 2.2, 0.5, 2.4}, {3.9, 0.1, 4.2, 0.6}, {1.0, 1.0, 3.0, 3.0},
        {2.5, 1.2, 2.0, 3.1},  {0.3, 0.9, 0.2, 0.1},  {1.4, 4.6, 4.6, 1.4}, {-0.3, 5.2, 0.1, 5.3},
    };
    for (const auto &q : quads)
        for (int i = -1; i < 6; i++)
            EXPECT_NEAR(scratch_column_coverage(q.l0, q.l1, q.r0, q.r1, i), sampled_coverage(q.l0, q.l1, q.r0, q.r1, i),
                        1e-6)
                << q.l0 << " " << q.l1 << " " << q.r0 << " " << q.r1 << " column " << i;
}

scratch_params params(float n, float length)
{
    scratch_params p{};
    p.seed = 4242;
    p.n = n;
    p.length = length;
    p.width[0] = 2;
    p.width[1] = 0.5f;
    p.width[2] = 0.3f;
    p.width[3] = 1;
    p.luma[0] = 0.1f;
    p.luma[1] = 0.1f;
    p.luma[2] = 1;
    p.alpha[0] = 0.9f;
    p.alpha[1] = 0.1f;
    p.alpha[2] = 0.2f;
    p.alpha[3] = 1;
    p.sputter[0] = 0.5f;
    p.sputter[1] = 2;
    p.x[0] = -0.9f;
    p.x[1] = 0.9f;
    p.x[2] = 0.05f;
    p.x[3] = 0.2f;
    p.taper = 0.1f;
    return p;
}

const scratch_geometry geometry{160, 120, 160, 120, 1};

TEST(ScratchList, RecordsAreSortedAndPinnedByTheirPositionRange)
{
    const auto list = make_scratch_list(params(40, 3), 10, geometry);
    ASSERT_FALSE(list.empty());
    for (size_t k = 1; k < list.size(); k++)
        EXPECT_LE(list[k - 1].y0, list[k].y0);
    for (const auto &r : list) {
        EXPECT_LE(r.y0, r.y1);
        EXPECT_GE(r.t_on, 10 - 0.2f - 1e-4f);
        EXPECT_LE(r.t_off, 10 + 1.225f + 1e-4f);
    }
    // Both ends of the position range on the left edge, and no wander: every scratch at x = 0.
    scratch_params left = params(40, 3);
    left.x[0] = left.x[1] = -1;
    left.x[2] = 0;
    for (const auto &r : make_scratch_list(left, 10, geometry)) {
        EXPECT_EQ(r.x0, 0.0f);
        EXPECT_EQ(r.x1, 0.0f);
    }
    // A scratch that stays on keeps its place: the same candidates a frame later lie nearby.
    const auto next = make_scratch_list(params(40, 50), 11, geometry);
    const auto now = make_scratch_list(params(40, 50), 10, geometry);
    int matched = 0;
    for (const auto &a : now)
        for (const auto &b : next)
            if (a.scratch_id == b.scratch_id) {
                EXPECT_NEAR(a.x0, b.x0, 3.0);
                matched++;
            }
    EXPECT_GT(matched, 0);
}

// Renders scratches over a grey image of `elnum` channels.
std::vector<plane_data> render(float frame, int workers, std::vector<int32_t> counts, int elnum = 3)
{
    use_workers(workers);
    image_rig rig(120, 90);
    render_env.frame_number = frame;
    render_env.render_width = 120;
    render_env.render_height = 90;
    const scratch_params p = params(0, 0);
    auto fx = [](float v) { return (int32_t)std::lround(v * 4096); };
    node *counts_node = counts.size() > 1 ? rig.constant(2, counts[0], counts[1]) : rig.constant(1, counts[0]);
    node *length_node = counts.size() > 1 ? rig.constant(2, 3 * 4096, 3 * 4096) : rig.constant(1, 3 * 4096);
    node *n = rig.call("scratches",
                       {rig.flat(elnum, 2000), rig.constant(1, 777), counts_node, length_node,
                        rig.constant(4, fx(p.width[0]), fx(p.width[1]), fx(p.width[2]), fx(p.width[3])),
                        rig.constant(3, fx(p.luma[0]), fx(p.luma[1]), fx(p.luma[2])),
                        rig.constant(4, fx(p.alpha[0]), fx(p.alpha[1]), fx(p.alpha[2]), fx(p.alpha[3])),
                        rig.constant(2, fx(p.sputter[0]), fx(p.sputter[1])),
                        rig.constant(4, fx(p.x[0]), fx(p.x[1]), fx(p.x[2]), fx(p.x[3])), rig.constant(1, fx(p.taper))});
    rig.run(n);
    std::vector<plane_data> out;
    for (int c = 0; c < elnum; c++)
        out.push_back(rig.plane(n, c));
    render_env.frame_number = 0;
    use_workers(1);
    return out;
}

TEST(ScratchesNode, SameOnEveryRenderWorkerCountAndWithinAFrame)
{
    const auto one = render(10, 1, {30 * 4096});
    EXPECT_NE(one[0], plane_data(one[0].size(), 2000));
    EXPECT_EQ(render(10, 3, {30 * 4096}), one);
    EXPECT_EQ(render(10, 8, {30 * 4096}), one);
    EXPECT_EQ(render(10.2f, 1, {30 * 4096}), one);
    EXPECT_EQ(render(10.9f, 1, {30 * 4096}), one);
    EXPECT_NE(render(11, 1, {30 * 4096}), one);
    // The first set is dark: nothing gets brighter.
    for (int16_t v : one[0])
        EXPECT_LE(v, 2000 + 1);
}

TEST(ScratchesNode, CountsAndTheLightSet)
{
    const plane_data grey((size_t)120 * 90, 2000);
    EXPECT_EQ(render(10, 1, {0})[0], grey);
    EXPECT_EQ(render(10, 1, {-5 * 4096})[0], grey);
    // A second count of 0 draws the dark set only.
    EXPECT_EQ(render(10, 1, {30 * 4096, 0}), render(10, 1, {30 * 4096}));
    // Only light scratches: nothing gets darker, and the fourth channel rises towards opaque.
    const auto light = render(10, 3, {0, 30 * 4096}, 4);
    EXPECT_NE(light[0], grey);
    for (int16_t v : light[0])
        EXPECT_GE(v, 2000 - 1);
    EXPECT_EQ(light, render(10, 1, {0, 30 * 4096}, 4));
}

}  // namespace

namespace {

TEST(ScratchesNode, ExtremeParametersStayWithinBounds)
{
    const float huge = 524287.0f;
    // Draws both parameter sets of one extreme value over fresh grey planes on `workers` slots.
    auto draw = [&](float v, int workers) {
        use_workers(workers);
        std::vector<int16_t> planes[4];
        for (auto &p : planes)
            p.assign((size_t)50 * 40, 1000);
        int16_t *ptrs[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
        const scratch_geometry g{50, 40, 50, 40, 1};
        scratch_params p = params(20, 0.5f);
        for (float &w : p.width)
            w = v == 0 ? 2 : v;
        p.x[2] = v;
        p.x[3] = v;
        p.taper = v;
        p.sputter[1] = v;
        p.alpha[3] = v;
        draw_scratches(ptrs, 4, p, g, 3);
        p = params(20, 1e-6f);
        p.luma[1] = v;
        p.alpha[2] = v;
        draw_scratches(ptrs, 4, p, g, 1e9f);
        return std::vector<std::vector<int16_t>>(std::begin(planes), std::end(planes));
    };
    for (float v : {huge, -huge, 1e-6f, 0.0f}) {
        const auto one = draw(v, 1);
        // No sample the drawing skipped or read out of place: the same bytes on any number of slots.
        EXPECT_EQ(draw(v, 3), one) << v;
        EXPECT_EQ(draw(v, 8), one) << v;
    }
    use_workers(1);
}

}  // namespace
