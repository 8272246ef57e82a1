// Frames at other times in an ordinary render: the clip is checked out of the host at the
// frame's time, read into the node's planes, and checked in again.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "convert/convert_state.h"
#include "support/eval_rig.h"
#include "genotype/eval_frames.h"
#include "genotype/eval_state.h"

namespace {

// A host whose clip holds, at frame n, the 8-bit value 10 * n + 5 in every colour channel (plus
// 2 * y on row y when the frames are striped, so that fields can be told apart).
struct clip_host {
    static clip_host *current;
    std::vector<std::unique_ptr<host_buffer>> frames;
    std::vector<int32_t> times;
    int checkouts = 0, checkins = 0;
    int32_t step = 10;

    static int32_t checkout(host_effect_ref, int32_t index, int32_t time, int32_t, uint32_t, param_def *out)
    {
        clip_host &h = *current;
        h.times.push_back(time);
        const int frame = time / h.step;
        if (index != 0 || frame < 0 || frame >= (int)h.frames.size())
            return HOST_ERR_BAD_CALLBACK_PARAM;
        h.checkouts++;
        std::memset(out, 0, sizeof *out);
        layer_world &w = out->u.layer.world;
        host_buffer &b = *h.frames[(size_t)frame];
        w.data = b.bytes.data();
        w.width = b.width;
        w.height = b.height;
        w.row_bytes = b.width * 4 + b.pad_bytes;
        return 0;
    }
    static int32_t checkin(host_effect_ref, param_def *)
    {
        current->checkins++;
        return 0;
    }
};
clip_host *clip_host::current = nullptr;

struct frames_rig : eval_rig {
    clip_host host;
    interact_callbacks inter{};
    in_data in{};
    param_def *params[1] = {nullptr};
    param_def layer0{};

    explicit frames_rig(bool striped = false)
    {
        clip_host::current = &host;
        frame(PTYPE_RGBA8, 8, 6);
        render_env.in_output_pass = 0;
        for (int f = 0; f < 10; f++) {
            host.frames.push_back(std::make_unique<host_buffer>());
            host_buffer &b = *host.frames.back();
            b.make(PTYPE_RGBA8, 8, 6, 0, 0, 4);
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 8; x++) {
                    const double v = (10 * f + 5 + (striped ? 2 * y : 0)) / 255.0, px[4] = {v, v, v, 1.0};
                    b.set(x, y, px);
                }
        }
        inter.checkout_param = clip_host::checkout;
        inter.checkin_param = clip_host::checkin;
        in.inter = &inter;
        in.local_time_step = in.time_step = host.step;
        in.time_scale = 300;
        in.current_time = 50;
        params[0] = &layer0;
        globals.in_data = &in;
        globals.params = params;   // an ordinary render
        render_env.frame_number = 5;
        render_env.total_frames = 10;
    }
    ~frames_rig() { clip_host::current = nullptr; }

    std::vector<int16_t> planes[3];
    node *get_frame_node(int32_t frame_fixed, int32_t interp)
    {
        node *n = call("get_frame", {var(VAR_INPUT1, 3), constant(1, frame_fixed), constant(1, interp)});
        n->image_count = 3;
        for (int c = 0; c < 3; c++) {
            planes[c].assign(8 * 6, -1);
            n->node_images[c] = planes[c].data();
        }
        return n;
    }
    int value_of_frame(int f) const { return ((10 * f + 5) << 4) | ((10 * f + 5) >> 4); }
    // Row y of a striped frame f, as a fix value.
    static int row_value(int f, int y)
    {
        const int v = 10 * f + 5 + 2 * y;
        return (v << 4) | (v >> 4);
    }

    node *interlace_node(int frame0, int field0, int frame1, int field1, int rev, int dominance)
    {
        node *clip = var(VAR_INPUT1, 3);
        node *n = call("interlace_get_frames",
                       {clip, constant(1, frame0 << 12), constant(1, field0 << 12), clip, constant(1, frame1 << 12),
                        constant(1, field1 << 12), constant(1, rev << 12), constant(1, dominance << 12)});
        n->image_count = 3;
        for (int c = 0; c < 3; c++) {
            planes[c].assign(8 * 6, -1);
            n->node_images[c] = planes[c].data();
        }
        return n;
    }
    int16_t row_of_plane(int y) const { return planes[0][(size_t)y * 8]; }
};

TEST(FramesAtOtherTimes, ConstantFrameIsReadFromTheHost)
{
    use_workers(3);
    frames_rig rig;
    get_frame(rig.get_frame_node(2 << 12, 0));
    EXPECT_EQ(rig.host.times, std::vector<int32_t>{20});
    EXPECT_EQ(rig.host.checkouts, rig.host.checkins);
    for (int c = 0; c < 3; c++)
        for (int16_t v : rig.planes[c])
            ASSERT_EQ(v, rig.value_of_frame(2));
}

TEST(FramesAtOtherTimes, FractionalFrameBlendsTwoFrames)
{
    use_workers(3);
    frames_rig rig;
    get_frame(rig.get_frame_node(2 * 4096 + 1024, 4096));
    EXPECT_EQ(rig.host.times, (std::vector<int32_t>{20, 30}));
    const int a = rig.value_of_frame(2), b = rig.value_of_frame(3);
    EXPECT_EQ(rig.planes[0][0], (int16_t)(a + (b - a) * 0.25));
    EXPECT_EQ(rig.host.checkouts, rig.host.checkins);
}

// A negative frame reads frame 0; a frame past the clip reads its last frame instead of asking
// the host for frames that do not exist.
TEST(FramesAtOtherTimes, FramesOutsideTheClipAreClamped)
{
    use_workers(1);
    // The largest and smallest frame values, blended or not, are outside it as well.
    for (auto [frame_fixed, interp, expected] :
         {std::tuple{-3 * 4096, 0, 0}, std::tuple{400 * 4096, 0, 9}, std::tuple{INT32_MAX, 0, 9},
          std::tuple{INT32_MAX, 4096, 9}, std::tuple{INT32_MIN, 4096, 0}}) {
        frames_rig rig;
        get_frame(rig.get_frame_node(frame_fixed, interp));
        ASSERT_EQ(rig.host.times.size(), 1u) << frame_fixed;
        EXPECT_EQ(rig.host.times[0], expected * 10) << frame_fixed;
        EXPECT_EQ(rig.planes[0][0], rig.value_of_frame(expected)) << frame_fixed;
    }
}

// A frame at another time lies where the render reads the layer: at minus the host's pre-effect
// source origin (pixels left of and above it read 0), or at 0 where the host gives none to trust.
TEST(FramesAtOtherTimes, AFrameLiesAtTheLayersOrigin)
{
    struct origin_case {
        int32_t pre_x, pre_y;
        int at_x, at_y;
    };
    const origin_case cases[] = {{0, 0, 0, 0}, {-2, -1, 2, 1}, {-60000, -1, 0, 0}};
    use_workers(2);
    for (const origin_case &c : cases) {
        frames_rig rig;
        rig.in.pre_effect_source_origin_x = c.pre_x;
        rig.in.pre_effect_source_origin_y = c.pre_y;
        get_frame(rig.get_frame_node(2 << 12, 0));
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(rig.planes[0][(size_t)y * 8 + x], x >= c.at_x && y >= c.at_y ? rig.value_of_frame(2) : 0)
                    << "origin " << c.pre_x << "," << c.pre_y << " at " << x << "," << y;
    }
}

// A frame render builds the frame from one field of each of two frames: with an even frame
// height the dominance turns round, so frame 2 gives its own odd rows and frame 3's even rows are
// rebuilt from its odd neighbours (the first row from the one below).
TEST(InterlacedFrames, FrameRenderTakesOneFieldOfEachFrame)
{
    use_workers(3);
    frames_rig rig(true);
    render_env.fields_on = 0;
    interlace_get_frames(rig.interlace_node(2, 0, 3, 0, 0, 0));
    EXPECT_EQ(rig.host.times, (std::vector<int32_t>{20, 30}));
    EXPECT_EQ(rig.host.checkouts, rig.host.checkins);
    for (int y = 0; y < 6; y++) {
        int expected;
        if (y & 1)
            expected = frames_rig::row_value(2, y);
        else if (y == 0)
            expected = frames_rig::row_value(3, 1);
        else
            expected = (frames_rig::row_value(3, y - 1) + frames_rig::row_value(3, y + 1)) >> 1;
        EXPECT_EQ(rig.row_of_plane(y), expected) << "row " << y;
    }
}

// A field render fills every row from one frame: the first field from frame0 and the second
// (a frame number with a fraction) from frame1 at the same fraction. When the chosen field is
// the field being rendered its rows are read as they are, else each row is rebuilt from its
// neighbours as rev_field_mode says (0 average, 1 above, 2 below; edges take what they have).
TEST(InterlacedFrames, FieldRenderReadsOrRebuildsTheRenderedField)
{
    struct field_case {
        float frame_number;
        int upper, field0, field1, rev;
        int32_t time;   // of the one check-out
        int frame;
        int rebuilt;    // 0 rows as they are, else the rev mode they were rebuilt with
    };
    const field_case cases[] = {
        {5.0f, 0, 0, 1, 0, 20, 2, 0},    // first field, field0 is the rendered one
        {5.0f, 1, 0, 1, 0, 20, 2, -1},   // first field, the other field: averages
        {5.5f, 1, 0, 1, 0, 35, 3, 0},    // second field from frame1 at the half frame
        {5.0f, 1, 0, 1, 1, 20, 2, 1},
        {5.0f, 1, 0, 1, 2, 20, 2, 2},
    };
    use_workers(3);
    for (const field_case &fc : cases) {
        frames_rig rig(true);
        render_env.fields_on = 1;
        render_env.field_is_upper = fc.upper;
        render_env.frame_number = fc.frame_number;
        interlace_get_frames(rig.interlace_node(2, fc.field0, 3, fc.field1, fc.rev, 0));
        render_env.fields_on = 0;
        ASSERT_EQ(rig.host.times, std::vector<int32_t>{fc.time}) << fc.frame_number;
        EXPECT_EQ(rig.host.checkouts, rig.host.checkins);
        for (int y = 0; y < 6; y++) {
            const int up = y > 0 ? y - 1 : y + 1, down = y < 5 ? y + 1 : y - 1;
            int expected = frames_rig::row_value(fc.frame, y);
            if (fc.rebuilt == -1)
                expected = y == 0 || y == 5 ? frames_rig::row_value(fc.frame, y == 0 ? 1 : 4)
                                            : (frames_rig::row_value(fc.frame, y - 1) +
                                               frames_rig::row_value(fc.frame, y + 1)) >> 1;
            else if (fc.rebuilt == 1)
                expected = frames_rig::row_value(fc.frame, up);
            else if (fc.rebuilt == 2)
                expected = frames_rig::row_value(fc.frame, down);
            EXPECT_EQ(rig.row_of_plane(y), expected) << "case " << fc.frame_number << "/" << fc.upper << "/"
                                                     << fc.rev << " row " << y;
        }
    }
}

// Clip arguments that are not inputs leave the planes as they were, with the message.
TEST(InterlacedFrames, ClipsMustBeInputs)
{
    use_workers(1);
    frames_rig rig(true);
    message_recorder log;
    node *n = rig.interlace_node(2, 0, 3, 0, 0, 0);
    n->arg_nodes[3] = rig.constant(3, 0);
    interlace_get_frames(n);
    EXPECT_TRUE(log.contains("get_interlaced_frame: clip args are not both clips.")) << log.all();
    EXPECT_TRUE(rig.host.times.empty());
    EXPECT_EQ(rig.row_of_plane(0), -1);
}

}  // namespace
