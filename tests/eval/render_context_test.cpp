// The render context of node bodies: a node no render bound, and reduced-resolution renders
// (the reduced context's arithmetic, and the scope that runs part of a render at it and gives
// everything back).
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <deque>

#include "convert/convert_state.h"
#include "genotype/eval_state.h"
#include "genotype/reduced_render.h"
#include "runtime/abort.h"
#include "support/image_rig.h"
#include "support/message_recorder.h"

namespace {

// The bytes of a raster description that hold its values: its trailing padding is not one, and
// a copy of the struct need not keep it.
constexpr size_t raster_value_bytes = offsetof(raster_description, flags) + sizeof(raster_description::flags);

// The records a reduced render replaces, byte for byte.
struct records_snapshot {
    unsigned char env[sizeof(render_env_rec)];
    unsigned char temp[sizeof(raster_description)];
    int32_t pixel_step, raster_width;
    double x_downsample;
    records_snapshot()
        : pixel_step(eval_state.saved_pixel_step), raster_width(eval_state.saved_raster_width),
          x_downsample(eval_state.saved_x_downsample)
    {
        std::memcpy(env, &render_env, sizeof env);
        std::memcpy(temp, &conv.temp_raster_info, sizeof temp);
    }
    bool same_now() const
    {
        return std::memcmp(env, &render_env, sizeof env) == 0 &&
               std::memcmp(temp, &conv.temp_raster_info, raster_value_bytes) == 0 &&
               pixel_step == eval_state.saved_pixel_step && raster_width == eval_state.saved_raster_width &&
               x_downsample == eval_state.saved_x_downsample;
    }
};

// Every field of two contexts (the records made into a context against the scope's own).
void expect_same_context(const render_context &a, const render_context &b)
{
    EXPECT_EQ(std::memcmp(&a.temp_raster, &b.temp_raster, raster_value_bytes), 0);
    EXPECT_EQ(std::memcmp(&a.info, &b.info, sizeof a.info), 0);
    auto ints = [](const render_context &c) {
        return std::array<int32_t, 20>{c.temp_width, c.temp_height, c.temp_pixel_count, c.temp_offset_x,
                                       c.temp_offset_y, c.render_width, c.render_height, c.frame_width,
                                       c.frame_height, c.aspect_ratio_fixed, c.aspect_ratio_inv_fixed,
                                       c.pixel_y_scale_fixed, c.pixel_y_scale_inv_fixed, c.pixel_aspect_not_one,
                                       c.pixel_y_scale_large, c.fields_on, c.field_is_upper, c.second_field,
                                       c.frame_seed_offset, c.engine_step};
    };
    EXPECT_EQ(ints(a), ints(b));
    EXPECT_EQ(a.plane_samples, b.plane_samples);
    EXPECT_EQ(a.plane_stride, b.plane_stride);
    EXPECT_EQ(a.frame_aspect, b.frame_aspect);
    EXPECT_EQ(a.downsample_x, b.downsample_x);
    EXPECT_EQ(a.downsample_y, b.downsample_y);
    EXPECT_EQ(a.pixel_aspect_ratio, b.pixel_aspect_ratio);
    EXPECT_EQ(a.pixel_y_scale, b.pixel_y_scale);
    EXPECT_EQ(a.pixel_y_scale_inv, b.pixel_y_scale_inv);
    EXPECT_EQ(a.frame_number, b.frame_number);
    EXPECT_EQ(a.reset_float, b.reset_float);
}

// A 101 x 51 temporary raster with a negative origin and a render rectangle inside it; the
// render rectangle's left edge is given.
void odd_geometry(int render_x)
{
    render_env.temp_offset_x = -4097;
    render_env.temp_offset_y = 8191;
    conv.temp_raster_info.x_origin = -3;
    conv.temp_raster_info.y_origin = 5;
    render_env.info.render_x = render_x;
    render_env.info.render_y = 5;
    render_env.info.render_width = 101;
    render_env.info.render_height = 51;
    render_env.info.render2_x = -7;
    render_env.info.render2_y = 3;
    render_env.info.render2_width = 33;
    render_env.info.render2_height = 17;
    render_env.info.pixscale = 0.5;
    render_env.aspect_ratio_fixed = 2068;
    render_env.fields_on = 1;
}

// A node reading another, as a render binds them.
struct two_nodes {
    std::deque<node> nodes{2};
    node *root = &nodes[0];
    node *arg = &nodes[1];
    two_nodes()
    {
        root->arg_number = 1;
        root->arg_nodes[0] = arg;
    }
};

TEST(ReducedRender, TheContextShrinksEveryPartOfTheGeometry)
{
    struct row {
        int shift, render_x;
        int temp_w, temp_h, x_origin, y_origin, offset_x, offset_y;
        int rx, ry, rw, rh, r2x, r2y, r2w, r2h;
        double pixscale;
    } rows[] = {
        // Sizes round up, positions and offsets toward minus infinity (-4097 / 2 is -2049); the
        // render rectangle gains a step on the left and the row step below.
        {1, -3, 51, 26, -2, 2, -2049, 4095, -4, 2, 54, 27, -4, 1, 17, 9, 0.25},
        {2, -3, 26, 13, -1, 1, -1025, 2047, -5, 1, 33, 16, -2, 0, 9, 5, 0.125},
        // A rectangle reaching past the raster's right edge is cut at it.
        {1, 180, 51, 26, -2, 2, -2049, 4095, 88, 2, 10, 27, -4, 1, 17, 9, 0.25},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "shift " << r.shift << " render_x " << r.render_x);
        image_rig rig(101, 51);
        odd_geometry(r.render_x);
        const render_context full = make_render_context();
        const render_context c = reduced_render_context(full, r.shift);
        const int f = 1 << r.shift;
        EXPECT_EQ(c.temp_width, r.temp_w);
        EXPECT_EQ(c.temp_height, r.temp_h);
        EXPECT_EQ(c.temp_pixel_count, r.temp_w * r.temp_h);
        EXPECT_EQ(c.plane_samples, (size_t)(r.temp_w * r.temp_h));
        EXPECT_EQ(c.temp_raster.row_pixels, r.temp_w);
        EXPECT_EQ(c.temp_raster.rows, r.temp_h);
        EXPECT_EQ(c.plane_stride, r.temp_w);
        EXPECT_EQ(c.temp_raster.width, r.temp_w);
        EXPECT_EQ(c.temp_raster.x_origin, r.x_origin);
        EXPECT_EQ(c.temp_raster.y_origin, r.y_origin);
        EXPECT_EQ(c.temp_offset_x, r.offset_x);
        EXPECT_EQ(c.temp_offset_y, r.offset_y);
        EXPECT_EQ(c.render_width, r.temp_w);
        EXPECT_EQ(c.render_height, r.temp_h);
        EXPECT_EQ(c.frame_width, r.temp_w);
        EXPECT_EQ(c.frame_height, r.temp_h);
        EXPECT_EQ(c.info.render_x, r.rx);
        EXPECT_EQ(c.info.render_y, r.ry);
        EXPECT_EQ(c.info.render_width, r.rw);
        EXPECT_EQ(c.info.render_height, r.rh);
        EXPECT_EQ(c.info.render2_x, r.r2x);
        EXPECT_EQ(c.info.render2_y, r.r2y);
        EXPECT_EQ(c.info.render2_width, r.r2w);
        EXPECT_EQ(c.info.render2_height, r.r2h);
        EXPECT_DOUBLE_EQ(c.info.pixscale, r.pixscale);
        EXPECT_DOUBLE_EQ(c.info.downsample_x, r.pixscale);
        EXPECT_EQ(c.engine_step, f);
        EXPECT_EQ(c.fields_on, 0);
        const double a = (double)r.temp_h / r.temp_w;
        EXPECT_EQ(c.aspect_ratio_fixed, (int)(a * 4096 + 0.5));
        EXPECT_EQ(c.aspect_ratio_inv_fixed, (int)(4096 / a + 0.5));
        // What a reduction leaves alone.
        EXPECT_EQ(c.frame_aspect, full.frame_aspect);
        EXPECT_EQ(c.info.frame_width, full.info.frame_width);
        EXPECT_EQ(c.info.res, full.info.res);
    }
}

TEST(ReducedRender, ShiftsOutsideOneToSixteenAreKeptInside)
{
    image_rig rig(101, 51);
    odd_geometry(-3);
    const render_context full = make_render_context();
    expect_same_context(reduced_render_context(full, 0), reduced_render_context(full, 1));
    expect_same_context(reduced_render_context(full, -5), reduced_render_context(full, 1));
    const render_context far = reduced_render_context(full, 99);
    EXPECT_EQ(far.engine_step, 1 << 16);
    EXPECT_EQ(far.temp_width, 1);
    EXPECT_EQ(far.temp_height, 1);
}

TEST(ReducedRender, TheScopeReducesTheRecordsAndTheSubtreeAndPutsBackBothOnEveryExit)
{
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "left normally");
        image_rig rig(101, 51);
        odd_geometry(-3);
        two_nodes t;
        const render_context full = make_render_context();
        render_context_binding render(t.root, full);
        const records_snapshot before;
        try {
            reduced_render_scope reduced(t.arg, 1);
            const render_context &rc = reduced.context();
            expect_same_context(rc, reduced_render_context(full, 1));
            // The engine below reads the records: they describe the same reduced render.
            expect_same_context(make_render_context(), rc);
            EXPECT_EQ(render_env.short_image_size, 2 * rc.temp_pixel_count);
            EXPECT_EQ(eval_state.saved_raster_width, 101);
            EXPECT_EQ(eval_state.saved_pixel_step, full.info.res);
            EXPECT_EQ(eval_state.saved_x_downsample, 0.5);
            // Only the node given and what it reads compute for the reduced render.
            EXPECT_EQ(t.arg->ctx, &rc);
            EXPECT_EQ(t.root->ctx, &full);
            if (abort)
                raise_abort(ABORT_USAGE);
        } catch (const QuorvaneAbortException &) {
        }
        EXPECT_TRUE(before.same_now());
        EXPECT_EQ(t.arg->ctx, &full);
        // Nothing is left behind that would refuse the next reduction.
        {
            reduced_render_scope again(nullptr, 2);
            EXPECT_EQ(render_env.temp_height, 13);
        }
        EXPECT_TRUE(before.same_now());
    }
}

TEST(ReducedRender, ReducingAReducedRenderIsRefusedAndChangesNothing)
{
    image_rig rig(20, 10);
    message_recorder log;
    const records_snapshot before;
    {
        reduced_render_scope outer(nullptr, 1);
        const records_snapshot reduced;
        EXPECT_THROW({ reduced_render_scope inner(nullptr, 1); }, QuorvaneAbortException);
        EXPECT_TRUE(log.contains("enter_reduced_resolution: already at reduced resolution.")) << log.all();
        EXPECT_TRUE(reduced.same_now());
        EXPECT_EQ(render_env.temp_width, 10);
    }
    EXPECT_TRUE(before.same_now());
}

TEST(RenderContext, ANodeNoRenderBoundIsAnErrorThatAbortsNotACrash)
{
    node n{};
    message_recorder log;
    EXPECT_THROW(node_context(&n), QuorvaneAbortException);
    ASSERT_EQ(log.size(), 1u) << log.all();
    EXPECT_EQ(log.messages()[0].level, 8);
    EXPECT_NE(log.messages()[0].text.find("outside a render"), std::string::npos) << log.all();
}

TEST(RenderContext, BindingAGenotypeGivesEachNodeItsOwnContextBack)
{
    // A nested render of a genotype part of which computes for a reduced render.
    const render_context full{}, reduced{}, nested{};
    node nodes[3]{};
    genotype g{};
    g.nodes = nodes;
    g.node_count = 3;
    nodes[0].ctx = &full;
    nodes[1].ctx = &reduced;
    nodes[2].ctx = &full;
    {
        render_context_binding bind(&g, nested);
        for (const node &n : nodes)
            EXPECT_EQ(n.ctx, &nested);
    }
    EXPECT_EQ(nodes[0].ctx, &full);
    EXPECT_EQ(nodes[1].ctx, &reduced);
    EXPECT_EQ(nodes[2].ctx, &full);
}

}  // namespace
