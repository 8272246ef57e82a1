// The engine's own nodes: environment getters, the ease curve, the no_pass_vars rule, and the
// copy body under the line contract.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "support/eval_rig.h"
#include "genotype/defuns.h"
#include "genotype/eval_builtin.h"
#include "genotype/eval_pixel_loop.h"
#include "host/commands.h"
#include "host/render_state.h"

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

// A host whose slider reads, at host time t, the value t. While it answers, the render's
// state must be out of the way: the in-render mark clear, the temporary-image tables empty and
// the engine mutex free for another thread.
struct curve_host {
    static curve_host *current;
    std::vector<int32_t> times, steps;
    bool in_render_clear = true, tables_empty = true, mutex_free = true;

    static int32_t checkout(host_effect_ref, int32_t index, int32_t time, int32_t step, uint32_t, param_def *out)
    {
        curve_host &h = *current;
        h.times.push_back(time);
        h.steps.push_back(step);
        h.in_render_clear = h.in_render_clear && host_state.in_render == 0;
        h.tables_empty = h.tables_empty && render_state.images.planes[7] == nullptr;
        auto got = std::make_shared<std::atomic<int>>(0);
        std::thread([got] {
            lock_engine_mutex();
            *got = 1;
            unlock_engine_mutex();
        }).detach();
        for (int i = 0; i < 200 && !*got; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.mutex_free = h.mutex_free && *got;
        std::memset(out, 0, sizeof *out);
        out->param_type = PARAM_SLIDER_FIXED;
        out->u.slider.value = time * 65536;
        (void)index;
        return 0;
    }
    static int32_t checkin(host_effect_ref, param_def *) { return 0; }
};
curve_host *curve_host::current = nullptr;

TEST(Builtins, CurveValueIsReadAtTheOtherFrameWithTheRenderSetAside)
{
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 8, 4);
    curve_host host;
    curve_host::current = &host;
    interact_callbacks inter{};
    inter.checkout_param = curve_host::checkout;
    inter.checkin_param = curve_host::checkin;
    in_data in{};
    in.inter = &inter;
    in.width = 8;
    in.height = 4;
    in.local_time_step = in.time_step = 10;
    in.time_scale = 300;
    in.current_time = 50;
    rig.globals.in_data = &in;
    render_env.frame_number = 5;
    param p{};
    char name[] = "amount";
    p.name = name;
    p.ptype = PTYPE_FLOAT;
    p.nchannels = 1;
    p.host_index = 3;
    p.scale = 1.0f;
    p.value[0] = 0.25f;
    rig.geno.nparams = 1;
    rig.geno.params[0] = &p;

    node *control = rig.constant(1, 1024);
    control->param_index = 1;
    node *n = rig.call("get_curve_val", {control, rig.constant(1, -2 * 4096)});

    int16_t fake_plane[1];
    render_state.images.planes[7] = fake_plane;
    host_state.in_render = 1;
    host_state.host_call_depth = 1;
    lock_engine_mutex();
    get_curve_val(n);
    unlock_engine_mutex();
    host_state.host_call_depth = 0;

    EXPECT_EQ(host.times, std::vector<int32_t>{30});   // frame 5 - 2 at 10 per frame
    EXPECT_EQ(n->constant_val[0], 30 * 4096);
    EXPECT_EQ(p.value[0], 0.25f);   // the control keeps its value of this frame
    EXPECT_TRUE(host.in_render_clear);
    EXPECT_TRUE(host.tables_empty);
    EXPECT_TRUE(host.mutex_free);
    EXPECT_EQ(host_state.in_render, 1);
    EXPECT_EQ(render_state.images.planes[7], fake_plane);
    render_state.images.planes[7] = nullptr;
    host_state.in_render = 0;
    curve_host::current = nullptr;
}

}  // namespace

#include "genotype/eval_frames.h"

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
