// The image-node services: reduced resolution, argument checks, field and luma kernels, the
// shared needed-rectangle hooks and the sampler transform.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/convert_state.h"
#include "support/eval_rig.h"
#include "genotype/eval_state.h"
#include "nodes/common/needed_rects.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/reduced_resolution.h"
#include "nodes/common/warp_state.h"
#include "runtime/abort.h"
#include "support/image_rig.h"

namespace {

struct geometry_snapshot {
    unsigned char env[sizeof(render_env_rec)];
    unsigned char temp[sizeof(raster_description)];
    geometry_snapshot()
    {
        std::memcpy(env, &render_env, sizeof env);
        std::memcpy(temp, &conv.temp_raster_info, sizeof temp);
    }
    bool same_now() const
    {
        return std::memcmp(env, &render_env, sizeof env) == 0 &&
               std::memcmp(temp, &conv.temp_raster_info, sizeof temp) == 0;
    }
};

// A 101 x 51 temporary raster with an origin and a render rectangle inside it.
void odd_geometry(image_rig &)
{
    render_env.temp_offset_x = -4097;
    render_env.temp_offset_y = 8191;
    conv.temp_raster_info.x_origin = -3;
    conv.temp_raster_info.y_origin = 5;
    render_env.info.render_x = -3;
    render_env.info.render_y = 5;
    render_env.info.render_width = 101;
    render_env.info.render_height = 51;
    render_env.info.render2_x = -7;
    render_env.info.render2_y = 3;
    render_env.info.render2_width = 33;
    render_env.info.render2_height = 17;
    render_env.info.pixscale = 0.5;
    render_env.aspect_ratio_fixed = 2068;
}

TEST(ReducedResolution, HalvesTheGeometryAndRestoresItByteForByte)
{
    image_rig rig(101, 51);
    odd_geometry(rig);
    const geometry_snapshot before;
    enter_reduced_resolution(1);
    EXPECT_EQ(render_env.temp_width, 51);
    EXPECT_EQ(render_env.temp_height, 26);
    EXPECT_EQ(render_env.temp_pixel_count, 51 * 26);
    EXPECT_EQ(render_env.short_image_size, 2 * 51 * 26);
    EXPECT_EQ(conv.temp_raster_info.row_pixels, 51);
    EXPECT_EQ(conv.temp_raster_info.rows, 26);
    EXPECT_EQ(conv.temp_raster_info.x_origin, -2);   // floor(-3 / 2)
    EXPECT_EQ(conv.temp_raster_info.y_origin, 2);
    EXPECT_EQ(render_env.frame_width, 51);
    EXPECT_EQ(render_env.frame_height, 26);
    // Origin offsets round toward minus infinity.
    EXPECT_EQ(render_env.temp_offset_x, -2049);
    EXPECT_EQ(render_env.temp_offset_y, 4095);
    EXPECT_EQ(render_env.engine_step, 2);
    EXPECT_DOUBLE_EQ(render_env.info.pixscale, 0.25);
    EXPECT_EQ(render_env.info.render_x, -2 - 2);
    EXPECT_EQ(render_env.info.render_y, 2);
    // ceil(101/2) + f + res f - 1.
    EXPECT_EQ(render_env.info.render_width, 54);
    EXPECT_EQ(render_env.info.render_height, 26 + 2 - 1);
    EXPECT_EQ(render_env.info.render2_x, -4);
    EXPECT_EQ(render_env.info.render2_width, 17);
    EXPECT_EQ(render_env.aspect_ratio_fixed, (int)(26.0 / 51.0 * 4096 + 0.5));
    EXPECT_EQ(eval_state.saved_raster_width, 101);
    leave_reduced_resolution();
    EXPECT_TRUE(before.same_now());
}

TEST(ReducedResolution, LeaveSetsTheResolutionFactorToOne)
{
    image_rig rig(16, 16);
    render_env.engine_step = 3;
    enter_reduced_resolution(2);
    EXPECT_EQ(render_env.engine_step, 4);
    EXPECT_EQ(render_env.temp_width, 4);
    leave_reduced_resolution();
    EXPECT_EQ(render_env.engine_step, 1);
}

TEST(ReducedResolution, AnAbortInsideTheScopeLeavesTheNextRenderUnaffected)
{
    image_rig rig(101, 51);
    odd_geometry(rig);
    const geometry_snapshot before;
    try {
        reduced_resolution_scope reduced(1);
        EXPECT_EQ(render_env.temp_width, 51);
        raise_abort(ABORT_USAGE);
    } catch (const QuorvaneAbortException &) {
    }
    EXPECT_FALSE(in_reduced_resolution());
    EXPECT_TRUE(before.same_now());
    {
        reduced_resolution_scope again(1);
        EXPECT_EQ(render_env.temp_height, 26);
    }
    EXPECT_TRUE(before.same_now());
}

TEST(ReducedResolution, NestingIsRefused)
{
    image_rig rig(20, 10);
    message_recorder log;
    const geometry_snapshot before;
    reduced_resolution_scope outer(1);
    EXPECT_THROW(enter_reduced_resolution(1), QuorvaneAbortException);
    EXPECT_TRUE(log.contains("enter_reduced_resolution: already at reduced resolution."));
    EXPECT_EQ(render_env.temp_width, 10);
    leave_reduced_resolution();
    EXPECT_TRUE(before.same_now());
}

TEST(SamplerTransform, MapsTheRectangleOntoZeroTo8192)
{
    image_rig rig(64, 32);
    eval_state.mip.u0_x = -4096;
    eval_state.mip.u1_x = 4096;
    eval_state.mip.u0_y = 0;
    eval_state.mip.u1_y = 0;
    compute_sampler_coord_transform();
    const sampler_transform &s = warp_state.render.sampler;
    EXPECT_EQ(s.offset_x, 4096);
    EXPECT_EQ(s.scale_x, 4096);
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
    check_node_elnums(n, 3, 2, 1, 4);
    ASSERT_EQ(log.size(), 2u) << log.all();
    EXPECT_EQ(log.messages()[0].level, 8);
    EXPECT_EQ(log.messages()[0].text, "ave_in_rect_322 has return elnum 3 expected 4");
    EXPECT_EQ(log.messages()[1].level, 7);
    EXPECT_EQ(log.messages()[1].text, "ave_in_rect_322 has arg 2 elnum 2, expected 1");
    log.clear();
    check_node_elnums(n, 3, 2, 2, 3);
    EXPECT_TRUE(log.messages().empty());
}

TEST(NodeChecks, AnArgumentCountOtherThanThreeIsReportedWithoutReadingMissingArguments)
{
    image_rig rig(4, 4);
    node *n = rig.call("ave_in_matte", {rig.flat(1, 0), rig.flat(1, 0)});
    message_recorder log;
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
        plane_data p = c.keep == 0 ? plane_data{10, -3, 7, 99, 99, 99, 20, 3, 9, 99, 99, 99}
                                   : plane_data{99, 99, 99, 0, 0, 0, 99, 99, 99, 100, 4, -10};
        interpolate_field(p.data(), 3, 4, c.keep);
        EXPECT_EQ(p, c.want) << "keep " << c.keep;
    }
    plane_data one{1, 2, 3};
    interpolate_field(one.data(), 3, 1, 1);
    EXPECT_EQ(one, (plane_data{1, 2, 3}));
}

TEST(PlaneKernels, LumaWeightsTheChannels)
{
    const plane_data r{4096, 0, 0, 1000, -4096}, g{4096, 0, 4096, 1000, 0}, b{4096, 4096, 0, 1000, 0};
    plane_data out(5);
    const int16_t *src[3] = {r.data(), g.data(), b.data()};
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
    EXPECT_EQ(v.left, 0);
    EXPECT_EQ(v.right, 5);
    EXPECT_EQ(v.top, 3);
    EXPECT_EQ(v.bottom, 9);
    EXPECT_EQ(n->arg_nodes[2]->roi_rect->empty, 1);   // constant: untouched

    // An empty own rectangle leaves arguments 1 and above alone; argument 0 is still unbounded.
    node *m = rig.call("ave_in_rect", {rig.flat(3, 0), rig.flat(2, 0), rig.flat(2, 0)});
    rig.give_rects(m, roi_rect{2, 5, 3, 6, 1});
    lens_flare_auto_needed_rect(m);
    EXPECT_EQ(m->arg_nodes[0]->roi_rect->right, 32767);
    EXPECT_EQ(m->arg_nodes[1]->roi_rect->empty, 1);
    EXPECT_EQ(m->arg_nodes[2]->roi_rect->empty, 1);
}

}  // namespace
