// The engine's own nodes: environment getters, the ease curve, the no_pass_vars rule, and the
// copy body under the line contract.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "eval/eval_rig.h"
#include "genotype/defuns.h"
#include "genotype/eval_builtin.h"
#include "genotype/eval_pixel_loop.h"

namespace {

TEST(Builtins, EnvironmentGetters)
{
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 720, 486);
    render_env.frames_per_second = 30;
    render_env.frame_number = 10;
    render_env.total_frames = 31;
    render_env.frame_time = 10.0f / 30;
    render_env.percent_time = 10.0f / 30;
    render_env.aspect_ratio_fixed = 2765;
    render_env.info.downsample_x = 0.5;
    render_env.info.downsample_y = 0.25;
    struct row {
        void (*fun)(node *);
        int32_t v[4];
    } rows[] = {
        {get_frame_half_dims, {720 * 2048, 486 * 2048, 0, 0}},
        {get_transform_scale, {4096, 4096, 0, 0}},
        {get_frame_width, {720 << 12, 720 << 12, 720 << 12, 720 << 12}},
        {get_frame_height, {486 << 12, 486 << 12, 486 << 12, 486 << 12}},
        {get_frames_per_second, {30 * 4096, 30 * 4096, 30 * 4096, 30 * 4096}},
        {get_frame_number, {10 * 4096, 10 * 4096, 10 * 4096, 10 * 4096}},
        {get_total_frames, {31 * 4096, 31 * 4096, 31 * 4096, 31 * 4096}},
        {get_time, {1365, 1365, 1365, 1365}},
        {get_percent_time, {1365, 1365, 1365, 1365}},
        {get_aspect_ratio, {2765, 2765, 2765, 2765}},
        {get_pixel_coords_scale, {2048, 1024, 0, 0}},
    };
    for (const row &r : rows) {
        node n{};
        for (int c = 0; c < 4; c++)
            n.constant_val[c] = -1;
        r.fun(&n);
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(n.constant_val[c], r.v[c]) << c;
    }
}

TEST(Builtins, SlowInOut)
{
    // No slowness: the identity on 0..4096 with derivative 1.0, clamped outside.
    for (int v : {0, 1, 1000, 2048, 4095, 4096})
        EXPECT_EQ(slow_in_out_value(v, 0, 0, 0), v) << v;
    EXPECT_EQ(slow_in_out_value(2048, 0, 0, 1), 4096);
    EXPECT_EQ(slow_in_out_value(-5, 0, 0, 0), 0);
    EXPECT_EQ(slow_in_out_value(-5, 0, 0, 1), 4096);
    EXPECT_EQ(slow_in_out_value(5000, 2048, 2048, 0), 4096);
    // Eased ends are flatter than the middle and the curve is symmetric.
    const int a = slow_in_out_value(400, 2048, 2048, 0), b = slow_in_out_value(4096 - 400, 2048, 2048, 0);
    EXPECT_LT(a, 400);
    EXPECT_NEAR(a + b, 4096, 2);
    // A slowness of a few thousandths would divide by zero; it gives the limit instead.
    for (int s : {2, 3})
        for (int v : {0, 1, 4095})
            EXPECT_NO_FATAL_FAILURE(slow_in_out_value(v, s, s, 0));
}

TEST(Builtins, NoPassVarsPassesOnlyWithAZeroConstant)
{
    eval_rig rig;
    node *x = rig.var(VAR_X, 1);
    node *zero = rig.constant(1, 0);
    node *one = rig.constant(1, 4096);
    node *ramp = rig.var(VAR_Y, 1);
    node *c = rig.constant(1, 100);
    struct {
        node *a0, *a1;
        int32_t expected;
    } cases[] = {{x, zero, 0}, {x, one, -1}, {x, ramp, -1}, {c, one, 0}};
    for (auto &k : cases) {
        node n{};
        n.arg_number = 2;
        n.arg_nodes[0] = k.a0;
        n.arg_nodes[1] = k.a1;
        EXPECT_EQ(no_pass_vars_pass_arg(&n), k.expected);
    }
}

// copy over a constant argument broadcasts the constant; over a line it copies the line.
TEST(Builtins, CopyBroadcastsConstantsAndCopiesLines)
{
    eval_rig rig;
    node *c = rig.constant(3, 10, 20, 30);
    node *n = rig.call("copy", {c});
    int32_t buf[3][8];
    for (int k = 0; k < 3; k++)
        n->line[k] = buf[k];
    line_length = 8;
    copy_node_line(n);
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 8; i++)
            ASSERT_EQ(buf[k][i], 10 * (k + 1));
    line_length = 0;
}

}  // namespace

#include "genotype/eval_frames.h"
#include "host/render_state.h"

namespace {

// extract_field keeps the rows of one field and rebuilds the others from their neighbours; on a
// frame of even height field 1 keeps the even rows.
TEST(Fields, ExtractFieldRebuildsTheOtherRows)
{
    use_workers(3);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 8, 6);
    rig.use_input(PTYPE_RGBA8, 5);
    render_env.in_output_pass = 0;
    node *img = rig.var(VAR_INPUT1, 4);
    node *field = rig.constant(1, 4096);
    node *n = rig.call("extract_field", {img, field});
    std::vector<int16_t> planes[4];
    n->image_count = 4;
    for (int c = 0; c < 4; c++) {
        planes[c].assign(8 * 6, 0);
        n->node_images[c] = planes[c].data();
    }
    extract_field(n);
    auto fix = [&](int x, int y, int c) {
        double px[4];
        rig.input.get(x, y, px);
        const int v = (int)std::lround(px[c] * 255);
        return (v << 4) | (v >> 4);
    };
    for (int c = 0; c < 4; c++)
        for (int x = 0; x < 8; x++) {
            for (int y = 0; y < 6; y += 2)
                ASSERT_EQ(planes[c][y * 8 + x], fix(x, y, c)) << "kept row " << y;
            ASSERT_EQ(planes[c][1 * 8 + x], (fix(x, 0, c) + fix(x, 2, c)) >> 1);
            ASSERT_EQ(planes[c][5 * 8 + x], fix(x, 4, c));   // the last row has one neighbour
        }
}

// interlace takes the first argument on one row parity and the second on the other.
TEST(Fields, InterlacePicksByRowParity)
{
    use_workers(1);
    eval_rig rig;
    rig.frame(PTYPE_RGBAF, 4, 6);
    rig.geno.rgba_mode = RGBA_MODE_ALPHA_ONE;
    node *a = rig.constant(1, 1024);
    node *b = rig.constant(1, 3072);
    node *d = rig.constant(1, 0);
    node *n = rig.call("interlace", {a, b, d});
    n->node_flags = 0;
    // Constant arguments still vary by row through interlace: it is evaluated per row.
    rig.render(n);
    for (int y = 0; y < 6; y++) {
        double px[4];
        rig.dest.get(0, y, px);
        EXPECT_EQ(px[0], (y & 1) ? 0.25 : 0.75) << y;
    }
}

}  // namespace
