// The image-node services: argument checks, field and luma kernels, the shared needed-rectangle
// hooks and the sampler transform.
#include <gtest/gtest.h>

#include "support/eval_rig.h"
#include "genotype/eval_state.h"
#include "nodes/common/needed_rects.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/reduced_resolution.h"
#include "nodes/common/warp_state.h"
#include "support/image_rig.h"

namespace {

TEST(SamplerTransform, MapsTheRectangleOntoZeroTo8192)
{
    image_rig rig(64, 32);
    // The x range spans -4096 to 4096 on a 64-pixel-wide rectangle, while the y range collapses to
    // one point, so y must come out with zero scale and zero offset.
    eval_state.mip.u0_x = -4096;
    eval_state.mip.u1_x = 4096;
    eval_state.mip.u0_y = 0;
    eval_state.mip.u1_y = 0;
    compute_sampler_coord_transform(64, 32, 0, 0);
    const sampler_transform &s = warp_state.render.sampler;
    EXPECT_EQ(s.offset_x, 4096);
    EXPECT_EQ(s.scale_x, 4096);
    // Worked through, the right edge u1_x = 4096 maps to (4096 + 4096) * 4096 >> 12 = 8192, and
    // the left edge -4096 maps to 0.
    EXPECT_EQ(((4096 + s.offset_x) * s.scale_x) >> 12, 8192);
    EXPECT_FLOAT_EQ(s.fscale_x, 32.0f);
    EXPECT_FLOAT_EQ(s.foffset_x, -0.5f);
    EXPECT_EQ(s.scale_y, 0);
    EXPECT_EQ(s.offset_y, 0);
}

TEST(NodeChecks, ReportsEachMismatchAndGoesOn)
{
    image_rig rig(4, 4);
    node *n = rig.call("ave_in_rect", {rig.flat(3, 0), rig.constant(2, 0, 0), rig.constant(2, 0, 0)});
    message_recorder log;
    // The expected counts are 3, 2 and 1 for the arguments and 4 for the return. The node's third
    // argument has 2 elements and its return has 3, so exactly two messages follow: the return at
    // level 8 first, then the argument at level 7.
    check_node_elnums(n, 3, 2, 1, 4);
    ASSERT_EQ(log.size(), 2u) << log.all();
    EXPECT_EQ(log.messages()[0].level, 8);
    EXPECT_EQ(log.messages()[0].text, "ave_in_rect_322 has return elnum 3 expected 4");
    EXPECT_EQ(log.messages()[1].level, 7);
    EXPECT_EQ(log.messages()[1].text, "ave_in_rect_322 has arg 2 elnum 2, expected 1");
    log.clear();
    // With counts that match the node, nothing is logged.
    check_node_elnums(n, 3, 2, 2, 3);
    EXPECT_TRUE(log.messages().empty());
}

TEST(NodeChecks, AnArgumentCountOtherThanThreeIsReportedWithoutReadingMissingArguments)
{
    image_rig rig(4, 4);
    node *n = rig.call("ave_in_matte", {rig.flat(1, 0), rig.flat(1, 0)});
    message_recorder log;
    // With only two arguments, the checker reports the argument count alone and never looks at a
    // third argument.
    check_node_elnums(n, 1, 1, 1, 1);
    ASSERT_EQ(log.size(), 1u) << log.all();
    EXPECT_EQ(log.messages()[0].text, "ave_in_matte has arg_number 2 expected 3");
}

TEST(PlaneKernels, FieldInterpolationRebuildsTheDroppedRows)
{
    image_rig rig(3, 4);
    struct { int keep; plane_data want; } cases[] = {
        // keep 0: row 1 = mean of rows 0 and 2 (floored), row 3 = row 2.
        {0, {10, -3, 7, 15, 0, 8, 20, 3, 9, 20, 3, 9}},
        // keep 1: row 0 = row 1, row 2 = mean of rows 1 and 3.
        {1, {0, 0, 0, 0, 0, 0, 50, 2, -5, 100, 4, -10}},
    };
    for (const auto &c : cases) {
        // The 99s fill the rows the kept field drops, so any row left unrebuilt shows up in the
        // comparison. Keep 0, for example, rebuilds row 1 as (10 + 20) / 2 = 15, (-3 + 3) / 2 = 0
        // and (7 + 9) / 2 = 8.
        plane_data p = c.keep == 0 ? plane_data{10, -3, 7, 99, 99, 99, 20, 3, 9, 99, 99, 99}
                                   : plane_data{99, 99, 99, 0, 0, 0, 99, 99, 99, 100, 4, -10};
        interpolate_field(p.data(), 3, 4, c.keep);
        EXPECT_EQ(p, c.want) << "keep " << c.keep;
    }
    // A single-row plane with keep 1 comes back unchanged.
    plane_data one{1, 2, 3};
    interpolate_field(one.data(), 3, 1, 1);
    EXPECT_EQ(one, (plane_data{1, 2, 3}));
}

TEST(PlaneKernels, LumaWeightsTheChannels)
{
    const plane_data r{4096, 0, 0, 1000, -4096}, g{4096, 0, 4096, 1000, 0}, b{4096, 4096, 0, 1000, 0};
    plane_data out(5);
    const int16_t *src[3] = {r.data(), g.data(), b.data()};
    // Equal channels come back unchanged (4096 and 1000). Pure blue 4096 gives 768, pure green
    // 4096 gives 2048, and red -4096 gives (-2048 - 512) >> 1 = -1280.
    luma_plane(src, out.data(), 5);
    EXPECT_EQ(out[0], 4096);
    EXPECT_EQ(out[3], 1000);
    EXPECT_EQ(out[1], (0 + 2048 + ((0 - 4096) >> 3)) >> 1);   // blue: 768
    EXPECT_EQ(out[2], 2048);
    EXPECT_EQ(out[4], (0 + (-2048) + (-512)) >> 1);
}

TEST(SharedNeededRects, WholeImageMakesTheFirstTwoArgumentsUnbounded)
{
    image_rig rig(8, 8);
    node *n = rig.call("ave_in_matte", {rig.flat(1, 0), rig.flat(1, 0)});
    rig.give_rects(n, roi_rect{2, 5, 2, 5, 0});
    n->arg_nodes[1]->roi_rect = nullptr;   // an argument without a rectangle is left alone
    // Argument 0 becomes unbounded at plus or minus 32767 and not empty. Argument 1 has no
    // rectangle and must be skipped without being read.
    whole_image_needed_rect(n);
    const roi_rect &a = *n->arg_nodes[0]->roi_rect;
    EXPECT_EQ(a.left, -32767);
    EXPECT_EQ(a.right, 32767);
    EXPECT_EQ(a.top, -32767);
    EXPECT_EQ(a.bottom, 32767);
    EXPECT_EQ(a.empty, 0);
}

TEST(SharedNeededRects, LensFlareAutoUnitesTheOwnRectangleIntoVaryingArguments)
{
    image_rig rig(8, 8);
    node *varying = rig.flat(2, 0);
    node *n = rig.call("ave_in_rect", {rig.flat(3, 0), varying, rig.constant(2, 0, 0)});
    rig.give_rects(n, roi_rect{2, 5, 3, 6, 0});
    *varying->roi_rect = roi_rect{0, 3, 4, 9, 0};
    lens_flare_auto_needed_rect(n);
    EXPECT_EQ(n->arg_nodes[0]->roi_rect->left, -32767);
    const roi_rect &v = *varying->roi_rect;
    // This is the union of the argument's {0, 3, 4, 9} with the node's own {2, 5, 3, 6}: left min
    // 0, right max 5, top min 3, bottom max 9.
    EXPECT_EQ(v.left, 0);
    EXPECT_EQ(v.right, 5);
    EXPECT_EQ(v.top, 3);
    EXPECT_EQ(v.bottom, 9);
    EXPECT_EQ(n->arg_nodes[2]->roi_rect->empty, 1);   // constant: untouched

    // An empty own rectangle leaves arguments 1 and above alone; argument 0 is still unbounded.
    node *m = rig.call("ave_in_rect", {rig.flat(3, 0), rig.flat(2, 0), rig.flat(2, 0)});
    // The last field is 1 here, which marks the node's own rectangle as empty.
    rig.give_rects(m, roi_rect{2, 5, 3, 6, 1});
    lens_flare_auto_needed_rect(m);
    EXPECT_EQ(m->arg_nodes[0]->roi_rect->right, 32767);
    EXPECT_EQ(m->arg_nodes[1]->roi_rect->empty, 1);
    EXPECT_EQ(m->arg_nodes[2]->roi_rect->empty, 1);
}

}  // namespace
