// The pixel loop over hand-built trees: what reaches the host's pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "convert/convert_state.h"
#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "runtime/abort.h"

namespace {

class PixelLoop : public testing::TestWithParam<int> {};

// (copy _image) delivers every input pixel unchanged, for each pixel type, on 1, 3 and 8 workers.
TEST_P(PixelLoop, CopyOfTheInputRoundTripsEveryPixel)
{
    const int ptype = GetParam();
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        eval_rig rig;
        rig.frame(ptype, 37, 29);
        rig.use_input(ptype, 7);
        node *img = rig.var(VAR_INPUT1, 4);
        rig.render(rig.call("copy", {img}));
        for (int y = 0; y < 29; y++)
            ASSERT_EQ(0, std::memcmp(rig.dest.bytes.data() + (size_t)y * (rig.dest.bytes.size() / 29),
                                     rig.input.bytes.data() + (size_t)y * (rig.input.bytes.size() / 29),
                                     (size_t)37 * rig.dest.raster.bytes_per_pixel))
                << ptype_label(ptype) << " row " << y << " workers " << workers;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, PixelLoop,
                         testing::Values(PTYPE_RGBA8, PTYPE_BGRA8, PTYPE_RGBA16, PTYPE_BGRA16, PTYPE_RGBAF),
                         [](const testing::TestParamInfo<int> &i) { return ptype_label(i.param); });

// dest = x: x runs from -1 at the frame's left edge to +1 at its right, the same on every row.
TEST(PixelLoopCoordinates, XGivesTheCoordinateRamp)
{
    use_workers(3);
    eval_rig rig;
    const int w = 64, h = 5;
    rig.frame(PTYPE_RGBAF, w, h);
    rig.geno.rgba_mode = RGBA_MODE_ALPHA_ONE;
    rig.render(rig.var(VAR_X, 1));
    const int64_t dx = (int64_t)std::llround(4096.0 * 8192.0 / w);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double px[4];
            rig.dest.get(x, y, px);
            const int32_t expected = (int32_t)((x * dx + (dx >> 1) - 16777216 + 2048) >> 12);
            ASSERT_EQ(expected / 4096.0f, (float)px[0]) << x << "," << y;
            ASSERT_EQ(1.0, px[3]);
        }
    double left[4], right[4];
    rig.dest.get(0, 0, left);
    rig.dest.get(w - 1, 0, right);
    EXPECT_NEAR(left[0], -1.0 + 1.0 / w, 1.0 / 4096);
    EXPECT_NEAR(right[0], 1.0 - 1.0 / w, 1.0 / 4096);
}

// y is positive at the top and constant along a row; with square pixels it steps like x.
TEST(PixelLoopCoordinates, YIsPositiveAtTheTop)
{
    use_workers(1);
    eval_rig rig;
    rig.frame(PTYPE_RGBAF, 40, 30);
    rig.geno.rgba_mode = RGBA_MODE_ALPHA_ONE;
    rig.render(rig.var(VAR_Y, 1));
    double top[4], bottom[4], other[4];
    rig.dest.get(0, 0, top);
    rig.dest.get(39, 0, other);
    rig.dest.get(0, 29, bottom);
    EXPECT_EQ(top[0], other[0]);
    EXPECT_NEAR(top[0], 0.75 - 1.0 / 40, 2.0 / 4096);
    EXPECT_NEAR(bottom[0], -0.75 + 1.0 / 40, 2.0 / 4096);
}

// A constant root fills every pixel without any node function being called.
TEST(PixelLoopConstant, ConstantRootFillsTheFrame)
{
    use_workers(8);
    eval_rig rig;
    rig.frame(PTYPE_RGBA16, 33, 17);
    rig.render(rig.constant(4, 1024, 2048, 3072, 4096));
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 33; x++) {
            double px[4];
            rig.dest.get(x, y, px);
            ASSERT_DOUBLE_EQ(px[0], 0.25);
            ASSERT_DOUBLE_EQ(px[1], 0.5);
            ASSERT_DOUBLE_EQ(px[2], 0.75);
            ASSERT_DOUBLE_EQ(px[3], 1.0);
        }
}

// A tree of arithmetic over the input and both coordinates gives the same bytes however many
// workers share the rows.
TEST(PixelLoopWorkers, SameResultWithOneThreeAndEightWorkers)
{
    std::vector<uint8_t> first;
    for (int workers : {1, 3, 8}) {
        use_workers(workers);
        eval_rig rig;
        rig.frame(PTYPE_RGBA8, 101, 67);
        rig.use_input(PTYPE_RGBA8, 3);
        node *img = rig.var(VAR_INPUT1, 4);
        node *half = rig.constant(1, 2048);
        node *scaled = rig.call("*", {img, half});
        node *xy = rig.var(VAR_XY, 2);
        node *sum = rig.call("+", {rig.var(VAR_X, 1), rig.var(VAR_Y, 1)});
        (void)xy;
        rig.render(rig.call("+", {scaled, sum}));
        if (first.empty())
            first = rig.dest.bytes;
        else
            ASSERT_EQ(first, rig.dest.bytes) << workers << " workers";
    }
}

// An empty render rectangle leaves the destination untouched.
TEST(PixelLoopRectangle, EmptyRenderRectangleRendersNothing)
{
    use_workers(3);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 16, 16);
    std::fill(rig.dest.bytes.begin(), rig.dest.bytes.end(), 0x5a);
    const std::vector<uint8_t> before = rig.dest.bytes;
    for (auto [x, w] : {std::pair{-10, 0}, std::pair{3, 0}, std::pair{20, -4}}) {
        render_env.info.render_x = x;
        render_env.info.render_width = w;
        rig.render(rig.constant(4, 4096, 4096, 4096, 4096));
        EXPECT_EQ(before, rig.dest.bytes) << x << " " << w;
    }
}

// Only the render rectangle is written; rows and columns outside keep their bytes.
TEST(PixelLoopRectangle, OnlyTheRenderRectangleIsWritten)
{
    use_workers(3);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 20, 12);
    render_env.info.render_x = 4;
    render_env.info.render_y = 3;
    render_env.info.render_width = 10;
    render_env.info.render_height = 5;
    rig.render(rig.constant(4, 4096, 0, 0, 4096));
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 20; x++) {
            double px[4];
            rig.dest.get(x, y, px);
            const bool inside = x >= 4 && x < 14 && y >= 3 && y < 8;
            ASSERT_EQ(inside ? 1.0 : 0.0, px[0]) << x << "," << y;
        }
}

// Outside the output pass a loop covers the whole temporary raster, or only the render rectangle
// while a render_rect_loop_scope asks for it; the choice before a scope comes back when the scope
// ends, an abort included.
TEST(PixelLoopRectangle, RenderRectScopeNarrowsTheLoopAndGivesTheChoiceBack)
{
    use_workers(3);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 12, 6);
    render_env.in_output_pass = 0;
    render_env.info.render_x = 2;
    render_env.info.render_y = 1;
    render_env.info.render_width = 5;
    render_env.info.render_height = 3;
    std::vector<int32_t> target(12 * 6);
    eval_state.long_target = target.data();
    node *root = rig.constant(1, 777);
    // The pixels one loop writes inside and outside the render rectangle.
    auto written = [&] {
        std::fill(target.begin(), target.end(), -1);
        eval_node_tree_pixel_loop(root, store_line_into_long_image, 0);
        std::pair<int, int> in_out{0, 0};
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 12; x++)
                if (target[(size_t)y * 12 + x] == 777)
                    (x >= 2 && x < 7 && y >= 1 && y < 4 ? in_out.first : in_out.second)++;
        return in_out;
    };
    const std::pair<int, int> whole{15, 57}, rect{15, 0};
    EXPECT_EQ(written(), whole);
    {
        render_rect_loop_scope narrow(true);
        EXPECT_EQ(written(), rect);
        try {
            render_rect_loop_scope wide(false);
            EXPECT_EQ(written(), whole);
            raise_abort(ABORT_USAGE);
        } catch (const QuorvaneAbortException &) {
        }
        EXPECT_EQ(written(), rect);
    }
    EXPECT_EQ(written(), whole);
    eval_state.long_target = nullptr;
}

// 200 collected nodes work; one more is refused with the overflow message and abort code 1.
TEST(PixelLoopLimits, TwoHundredNodesAndNoMore)
{
    use_workers(1);
    message_recorder rec;
    for (int length : {200, 201}) {
        eval_rig rig;
        rig.frame(PTYPE_RGBA8, 8, 4);
        node *n = rig.constant(4, 4096, 2048, 1024, 4096);
        n = rig.call("copy", {rig.var(VAR_XY, 2)});
        n = rig.call("copy", {n});
        for (int i = 2; i < length; i++)
            n = rig.call("copy", {n});
        rig.geno.rgba_mode = RGBA_MODE_OK;
        if (length == 200) {
            EXPECT_NO_THROW(rig.render(n));
        } else {
            try {
                rig.render(n);
                ADD_FAILURE() << "no abort";
            } catch (const QuorvaneAbortException &e) {
                EXPECT_EQ(e.code, ABORT_USAGE);
            }
            EXPECT_TRUE(rec.contains("eval_nodes_array overflow")) << rec.all();
        }
    }
}

// A null root or an elnum of 0 is refused before anything runs.
TEST(PixelLoopLimits, BadRootIsRefused)
{
    message_recorder rec;
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 4, 4);
    EXPECT_THROW(eval_node_tree_pixel_loop(nullptr, nullptr, 0), QuorvaneAbortException);
    node *n = rig.constant(1, 0);
    n->elnum = 0;
    EXPECT_THROW(eval_node_tree_pixel_loop(n, nullptr, 0), QuorvaneAbortException);
    EXPECT_TRUE(rec.contains("eval_node_tree_pixel_loop: node is NULL"));
    EXPECT_TRUE(rec.contains("eval_node_tree_pixel_loop: node elnum <= 0."));
}

// A root that passes its argument through is never evaluated: the argument's value arrives.
TEST(PixelLoopPassThrough, PassedRootDeliversItsArgument)
{
    use_workers(3);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 9, 9);
    rig.use_input(PTYPE_RGBA8, 11);
    node *root = rig.call("copy", {rig.var(VAR_INPUT1, 4)});
    root->pass_arg = 0;
    root->eval_fun = missing_node_body;   // would abort if it were called
    rig.render(root);
    for (int y = 0; y < 9; y++)
        ASSERT_EQ(0, std::memcmp(rig.dest.pixel(0, y), rig.input.pixel(0, y), 9 * 4)) << y;
}

// A root whose images are already evaluated goes straight from its planes to the host; a shared
// image with dithering on goes through the whole loop instead, reading its planes row by row.
TEST(PixelLoopFastPath, CachedImageRootIsConvertedFromItsPlanes)
{
    use_workers(3);
    for (int dithered : {0, 1}) {
        eval_rig rig;
        rig.frame(PTYPE_RGBA8, 10, 7);
        std::vector<int16_t> planes[4];
        node *root = rig.call("copy", {rig.var(VAR_INPUT1, 4)});
        root->image_count = 4;
        for (int c = 0; c < 4; c++) {
            planes[c].assign(10 * 7, (int16_t)(c == 3 ? 4095 : 1024 * (c + 1)));
            root->node_images[c] = planes[c].data();
        }
        root->node_flags |= NODE_CACHE_VALID;
        root->shared_image = (uint8_t)dithered;
        conv.dest_raster_info.dither_amount = dithered ? 0.001f : 0.0f;
        root->eval_fun = missing_node_body;   // the fast path never evaluates the root
        rig.render(root);
        conv.dest_raster_info.dither_amount = 0;
        EXPECT_EQ(root->eval_fun == fetch_image_node_line, dithered == 1);
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 10; x++) {
                double px[4];
                rig.dest.get(x, y, px);
                ASSERT_NEAR(px[0], 64 / 255.0, 1.5 / 255) << dithered;
                ASSERT_NEAR(px[1], 128 / 255.0, 1.5 / 255) << dithered;
                ASSERT_NEAR(px[2], 192 / 255.0, 1.5 / 255) << dithered;
                ASSERT_EQ(px[3], 1.0) << dithered;
            }
    }
}

// Row callback into the long image: the evaluated line, or the constant for a constant root.
TEST(PixelLoopRowStore, LongImageGetsLineZero)
{
    use_workers(3);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 12, 6);
    render_env.in_output_pass = 0;
    std::vector<int32_t> target(12 * 6, -1);
    eval_state.long_target = target.data();
    eval_node_tree_pixel_loop(rig.var(VAR_X, 1), store_line_into_long_image, 0);
    for (int y = 1; y < 6; y++)
        for (int x = 0; x < 12; x++)
            ASSERT_EQ(target[(size_t)y * 12 + x], target[x]);
    EXPECT_LT(target[0], 0);
    EXPECT_GT(target[11], 0);
    eval_node_tree_pixel_loop(rig.constant(1, 777), store_line_into_long_image, 0);
    for (int32_t v : target)
        ASSERT_EQ(v, 777);
    eval_state.long_target = nullptr;
}

}  // namespace
