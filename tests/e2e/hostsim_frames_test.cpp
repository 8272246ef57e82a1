// The simulated host's clips and smart-render callbacks, driven through the engine's shared
// library: a check-out at any time gets the clip's frame for that time, and a smart render
// through the sim's own callbacks gives the pixels of a plain render.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "hostsim.h"

namespace {

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new engine_environment(
    "corvid-frames", "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n"));

constexpr int W = 16, H = 12, FRAMES = 8;

// The id input `input` is checked out by at half frame `half_frames`.
int32_t frame_id(int input, int64_t half_frames)
{
    return (int32_t)(CHECKOUT_ID_FRAME_BASE + (int64_t)input * CHECKOUT_ID_FRAME_SPAN + CHECKOUT_ID_FRAME_ZERO +
                     half_frames);
}

// Frame f of the clip: opaque, every colour channel 16 f + 8.
uint8_t frame_level(int f) { return (uint8_t)(16 * f + 8); }

// One plug-in, one instance whose input is an eight-frame clip.
struct clip_rig {
    hostsim::host_sim sim;
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;
    std::unique_ptr<hostsim::layer> output = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB32, 8);

    clip_rig(const std::string &definition, const std::string &name)
        : sim(*hostsim::find_profile("after_effects"))
    {
        plugin = hostsim::make_plugin(name, {definition});
        sim.set_descriptor(plugin->desc);
        EXPECT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(sim.params_setup(), 0);
        inst = sim.new_instance();
        auto &clip = sim.inst(inst).clips[0];
        for (int f = 0; f < FRAMES; f++) {
            clip.push_back(hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB32, 4 * (f % 3)));
            for (size_t i = 0; i < clip.back()->pixels.size(); i++)
                clip.back()->pixels[i] = (uint8_t)(i % 4 == 0 ? 255 : frame_level(f));
        }
    }
    ~clip_rig()
    {
        sim.sequence_setdown(inst);
        sim.global_setdown();
        EXPECT_EQ(sim.handles().live, 0);
    }
    int32_t plain_render()
    {
        if (int32_t r = sim.call(CMD_FRAME_SETUP, inst, true))
            return r;
        std::fill(output->pixels.begin(), output->pixels.end(), 0xEE);
        return sim.call(CMD_RENDER, inst, true, &output->world);
    }
    int32_t smart_render()
    {
        std::fill(output->pixels.begin(), output->pixels.end(), 0xEE);
        return sim.smart_render(inst, &output->world);
    }
    // The frame whose level every output pixel shows, or -1.
    int shown_frame() const
    {
        const uint8_t level = output->pixels[1];
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint8_t *px = output->pixels.data() + (size_t)y * output->world.row_bytes + 4 * x;
                if (px[0] != 255 || px[1] != level || px[2] != level || px[3] != level)
                    return -1;
            }
        for (int f = 0; f < FRAMES; f++)
            if (frame_level(f) == level)
                return f;
        return -1;
    }
};

const char *copy_definition = R"((define Q_Copy (Source) (rgba_ok) dest = (copy Source)))";
const char *get_frame_definition = R"((define Get_Frame (Source) (rgba_ok)
  get_frame = 3
  interp_frames = 0
  dest = (get_frame Source get_frame interp_frames)))";

// The input at the current time, and a frame read at another time, in a plain and a smart
// render; times beyond the clip show its last frame.
TEST(HostsimClip, CheckOutsAtAnyTimeGetTheClipsFrame)
{
    struct row {
        const char *what;
        const char *definition;
        const char *name;
        int32_t time;
        double frame_param;   // get_frame's frame number; < 0: none
        int shown;
    };
    const row rows[] = {
        {"input at time 0", copy_definition, "Q_Copy", 0, -1, 0},
        {"input at time 5", copy_definition, "Q_Copy", 5, -1, 5},
        {"input past the clip", copy_definition, "Q_Copy", 40, -1, FRAMES - 1},
        {"frame 3 read at time 0", get_frame_definition, "Get_Frame", 0, 3, 3},
        {"frame 6 read at time 2", get_frame_definition, "Get_Frame", 2, 6, 6},
        {"frame 11 read: the clip's last", get_frame_definition, "Get_Frame", 0, 11, FRAMES - 1},
    };
    for (const row &r : rows) {
        clip_rig rig(r.definition, r.name);
        rig.sim.set_time(r.time);
        if (r.frame_param >= 0)
            rig.sim.value(rig.inst, 1).u.slider.value = (int32_t)(r.frame_param * 65536);
        ASSERT_EQ(rig.plain_render(), 0) << r.what;
        EXPECT_EQ(rig.shown_frame(), r.shown) << r.what << " (plain)";
        const std::vector<uint8_t> plain = rig.output->pixels;

        ASSERT_EQ(rig.smart_render(), 0) << r.what;
        EXPECT_EQ(rig.shown_frame(), r.shown) << r.what << " (smart)";
        EXPECT_EQ(rig.output->pixels, plain) << r.what;
        EXPECT_EQ(rig.sim.smart_calls.refused, 0) << r.what;
    }
}

// The smart render asks for exactly what its pre-render checked out: the input at id 0 and a
// frame at time t by the first input's id of half frame 2t; two frames around a fractional time
// are blended.
TEST(HostsimClip, SmartRenderCheckOutIds)
{
    clip_rig rig(get_frame_definition, "Get_Frame");
    rig.sim.value(rig.inst, 1).u.slider.value = (int32_t)(2.25 * 65536);
    rig.sim.value(rig.inst, 2).u.slider.value = 1 << 16;
    ASSERT_EQ(rig.smart_render(), 0);
    EXPECT_EQ(rig.sim.smart_calls.pre_render_ids, (std::vector<int32_t>{0, frame_id(0, 4), frame_id(0, 6)}));
    for (int32_t id : rig.sim.smart_calls.render_ids)
        EXPECT_TRUE(id == 0 || id == frame_id(0, 4) || id == frame_id(0, 6)) << id;
    EXPECT_EQ(rig.sim.smart_calls.refused, 0);
    const std::vector<uint8_t> smart = rig.output->pixels;

    // Frame 2 plus a quarter of the way to frame 3, as the plain render gives it.
    const int f2 = (frame_level(2) << 4) | (frame_level(2) >> 4);
    const int f3 = (frame_level(3) << 4) | (frame_level(3) >> 4);
    EXPECT_EQ(smart[1], (int)(f2 + (f3 - f2) * 0.25) >> 4);
    ASSERT_EQ(rig.plain_render(), 0);
    EXPECT_EQ(rig.output->pixels, smart);
}

// Channel c of pixel x of a row of either depth, or sets it from an 8-bit level.
int channel(const uint8_t *row, uint32_t format, int x, int c)
{
    return format == PIXEL_FORMAT_ARGB64 ? reinterpret_cast<const uint16_t *>(row)[4 * x + c] : row[4 * x + c];
}
void set_channel(uint8_t *row, uint32_t format, int x, int c, int level)
{
    if (format == PIXEL_FORMAT_ARGB64)
        reinterpret_cast<uint16_t *>(row)[4 * x + c] = (uint16_t)(level * 128);
    else
        row[4 * x + c] = (uint8_t)level;
}

// Frame f of input `layer` (the matte: 1) is opaque, of these levels.
std::array<int, 3> input_rgb(int layer, int f)
{
    return {layer ? 240 - 24 * f : frame_level(f), frame_level(f), layer ? 40 : 200};
}

// Gives the rig's first input and its matte (of mw x mh) clips of that depth, a colour per frame.
void give_clips(clip_rig &rig, uint32_t format, int mw, int mh)
{
    for (int layer = 0; layer < 2; layer++) {
        auto &clip = rig.sim.inst(rig.inst).clips[layer];
        clip.clear();
        for (int f = 0; f < FRAMES; f++) {
            const int w = layer ? mw : W, h = layer ? mh : H;
            clip.push_back(hostsim::make_layer(w, h, format, 4 * (f % 3)));
            hostsim::layer &l = *clip.back();
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int c = 0; c < 4; c++)
                        set_channel(l.pixels.data() + (size_t)y * l.world.row_bytes, format, x, c,
                                    c == 0 ? 255 : input_rgb(layer, f)[c - 1]);
        }
    }
}

// A frame read at another time of a further input, in a smart render: that input's own frame
// (never the first input's at that time), placed where a plain read of the input puts it, centred
// on the first by whole halves (odd size differences, smaller and larger); as the plain render
// gives it, at both depths. The first input and the matte have a colour per frame; frame 3 is read
// at time 0 and must equal `dest = Matte` at time 3.
TEST(HostsimClip, FrameReadsOfAFurtherInputInASmartRender)
{
    const char *reads[] = {
        "(get_frame Matte 3 0)",
        "(time_warp Matte 3 0)",
        "(time_warp Matte (+ 3 (* 0 x)) 0)",
        "(interlace_get_frames Matte 3 0 Matte 3 1 0 0)",
    };
    const std::pair<int, int> matte_sizes[] = {{7, 5}, {21, 15}};
    for (uint32_t format : {PIXEL_FORMAT_ARGB32, PIXEL_FORMAT_ARGB64})
        for (const auto &size : matte_sizes) {
            const int mw = size.first, mh = size.second;
            const std::string where = std::string(format == PIXEL_FORMAT_ARGB64 ? "16-bit" : "8-bit") + " matte " +
                                      std::to_string(mw) + "x" + std::to_string(mh);
            int32_t row_bytes = 0;
            // The effect's picture at time `time` in a plain and then a smart render.
            auto render = [&](const std::string &dest, int32_t time, std::vector<uint8_t> out[2]) {
                clip_rig rig("(define Q_Read (Source Matte) (rgba_ok) dest = " + dest + ")", "Q_Read");
                rig.output = hostsim::make_layer(W, H, format, 8);
                give_clips(rig, format, mw, mh);
                row_bytes = rig.output->world.row_bytes;
                rig.sim.set_time(time);
                ASSERT_EQ(rig.plain_render(), 0) << where << " " << dest;
                out[0] = rig.output->pixels;
                ASSERT_EQ(rig.smart_render(), 0) << where << " " << dest;
                out[1] = rig.output->pixels;
                EXPECT_EQ(rig.sim.smart_calls.refused, 0) << where << " " << dest;
            };
            std::vector<uint8_t> plain_read[2];
            render("Matte", 3, plain_read);
            ASSERT_EQ(plain_read[0], plain_read[1]) << where << ": a plain read, plain and smart";
            // The plain read shows the matte's frame 3, centred: its left column at x W / 2 - mw / 2.
            for (int x = 0; x < W; x++) {
                const uint8_t *row = plain_read[0].data() + (size_t)(H / 2) * row_bytes;
                const bool inside = x >= W / 2 - mw / 2 && x < W / 2 - mw / 2 + mw;
                for (int c = 0; c < 4; c++) {
                    const int level = !inside ? 0 : c == 0 ? 255 : input_rgb(1, 3)[c - 1];
                    EXPECT_EQ(channel(row, format, x, c), format == PIXEL_FORMAT_ARGB64 ? level * 128 : level)
                        << where << " x " << x << " channel " << c;
                }
            }
            for (const char *read : reads) {
                std::vector<uint8_t> frame_read[2];
                render(read, 0, frame_read);
                EXPECT_EQ(frame_read[0], plain_read[0]) << where << " " << read << " (plain)";
                EXPECT_EQ(frame_read[1], plain_read[0]) << where << " " << read << " (smart)";
            }
        }
}

// The pre-render checks out an input at other times only when the effect reads it: a further
// input only when a node reads it there, over the same frames as the first (an effect of no listed
// name: every frame of the host's 300), each by an id of that input's own; the render asks for
// no id it did not check out.
TEST(HostsimClip, FurtherInputsCheckedOutAtOtherTimes)
{
    struct row {
        const char *dest;
        bool first_at_other_times, matte_at_other_times;
    };
    const row rows[] = {
        {"(+ Matte (get_frame Source 3 0))", true, false},
        {"(get_frame Matte 3 0)", false, true},
        {"(interlace_get_frames Source 3 0 Matte 4 1 0 0)", true, true},
    };
    std::set<int32_t> all_first, all_matte;
    for (int k = 0; k < 300; k++) {
        all_first.insert(frame_id(0, 2 * k));
        all_matte.insert(frame_id(1, 2 * k));
    }
    for (const row &r : rows) {
        clip_rig rig(std::string("(define Q_Read (Source Matte) (rgba_ok) dest = ") + r.dest + ")", "Q_Read");
        give_clips(rig, PIXEL_FORMAT_ARGB32, 7, 5);
        ASSERT_EQ(rig.smart_render(), 0) << r.dest;
        EXPECT_EQ(rig.sim.smart_calls.refused, 0) << r.dest;
        std::set<int32_t> first, matte;
        for (int32_t id : rig.sim.smart_calls.pre_render_ids) {
            if (id >= frame_id(0, -CHECKOUT_ID_FRAME_ZERO) && id < frame_id(1, -CHECKOUT_ID_FRAME_ZERO))
                first.insert(id);
            else if (id >= frame_id(1, -CHECKOUT_ID_FRAME_ZERO) && id < frame_id(2, -CHECKOUT_ID_FRAME_ZERO))
                matte.insert(id);
        }
        EXPECT_EQ(first, r.first_at_other_times ? all_first : std::set<int32_t>{}) << r.dest;
        EXPECT_EQ(matte, r.matte_at_other_times ? all_matte : std::set<int32_t>{}) << r.dest;
        // Besides: each input at the current time, and the matte's alignment probe.
        EXPECT_EQ(rig.sim.smart_calls.pre_render_ids.size(), 3 + first.size() + matte.size()) << r.dest;
    }
}

// The first input is the layer the effect is applied to, whatever its name: named like an input
// the engine treats in a way of its own, it spans the picture of a plain render and what the
// smart pre-render says the output covers, with a further input smaller than the layer and
// without; each is as for the same effect with its first input named Source.
TEST(HostsimClip, TheLayerShapesAPlainAndASmartRenderWhateverItsName)
{
    struct rendered {
        std::vector<uint8_t> plain, smart;
        long_rect result, max_result;
    };
    const auto render = [](const std::string &name, bool further, rendered &out) {
        clip_rig rig("(define Q_L (" + name + " Key) (set_alpha_to_one)\n  dest = (v3 (element_of " + name +
                         " 1) 0.25 (element_of Key 0)))",
                     "Q_L");
        if (further)
            give_clips(rig, PIXEL_FORMAT_ARGB32, 7, 5);
        ASSERT_EQ(rig.plain_render(), 0) << name;
        out.plain = rig.output->pixels;
        ASSERT_EQ(rig.smart_render(), 0) << name;
        out.smart = rig.output->pixels;
        out.result = rig.sim.smart_calls.result_rect;
        out.max_result = rig.sim.smart_calls.max_result_rect;
    };
    const auto same = [](const long_rect &a, const long_rect &b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    for (bool further : {false, true}) {
        rendered source;
        render("Source", further, source);
        ASSERT_EQ(source.plain, source.smart) << further;
        ASSERT_TRUE(same(source.result, long_rect{0, 0, W, H})) << further;
        for (const char *name : {"Matte", "Mask", "Normals", "Kernel", "Bumps", "Centers", "Displace", "Match", "DepthA"}) {
            const std::string what = name + std::string(further ? " with Key" : "");
            rendered named;
            render(name, further, named);
            EXPECT_EQ(named.plain, source.plain) << what;
            EXPECT_EQ(named.smart, source.plain) << what;
            EXPECT_TRUE(same(named.result, source.result)) << what;
            EXPECT_TRUE(same(named.max_result, source.max_result)) << what;
        }
    }
}

// Smart renders at every frame: clips of a late start, the first input read at the current frame
// and a frame earlier and its matte (of another size: the pre-render probes it) a frame earlier,
// at the frames where the first input's ids once met the alignment probe's (from 499950 on) and
// at the last frame whose number the engine holds (524287), by an effect whose name gives the
// pre-render the two frames it reads; and at the last frame a host can give, by an effect of no
// listed name, checked out at every frame a node reads. The smart picture is the plain one, byte
// for byte, and shows the frames read; each id of the pre-render is its own, and the render asks
// for none it did not check out.
TEST(HostsimClip, SmartRendersAtEveryFrame)
{
    const std::string reads = " (Source Matte) (rgba_ok) delay_frames = 1\n"
                              "  earlier = (- (get_frame_number) delay_frames)\n"
                              "  dest = (v4 (element_of (time_warp Source earlier 0) 1) (element_of (time_warp Matte earlier 0) 1)\n"
                              "    (element_of Source 1) 1))";
    const std::pair<int32_t, const char *> rows[] = {
        {499949, "Motion_Detect"}, {499950, "Motion_Detect"}, {499951, "Motion_Detect"},
        {524287, "Motion_Detect"}, {INT32_MAX, "Q_Late"},
    };
    for (const auto &[frame, name] : rows) {
        clip_rig rig("(define " + std::string(name) + reads, name);
        give_clips(rig, PIXEL_FORMAT_ARGB32, 7, 5);
        const int32_t start = frame - 4;
        rig.sim.inst(rig.inst).clip_start = start;
        rig.sim.set_time(frame);
        rig.sim.set_total_time(frame == INT32_MAX ? frame : frame + 4);
        ASSERT_EQ(rig.plain_render(), 0) << frame;
        const std::vector<uint8_t> plain = rig.output->pixels;
        ASSERT_EQ(rig.smart_render(), 0) << frame;
        EXPECT_EQ(rig.output->pixels, plain) << frame;
        EXPECT_EQ(rig.sim.smart_calls.refused, 0) << frame;
        const std::vector<int32_t> &ids = rig.sim.smart_calls.pre_render_ids;
        EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), ids.size()) << frame;

        // From frame 524288 on the frame number holds at 524287.9998: a frame earlier is 524286.
        const auto clip_frame = [&](int64_t f) { return (int)std::clamp<int64_t>(f - start, 0, FRAMES - 1); };
        const int64_t earlier = std::min(frame, 524287) - 1;
        const uint8_t *centre = plain.data() + (size_t)(H / 2) * rig.output->world.row_bytes + 4 * (W / 2);
        EXPECT_EQ(centre[1], frame_level(clip_frame(earlier))) << frame;
        EXPECT_EQ(centre[2], input_rgb(1, clip_frame(earlier))[1]) << frame;
        EXPECT_EQ(centre[3], frame_level(clip_frame(frame))) << frame;
    }
}

// A host call that arrives during a smart render, here a plain render of another instance asked
// from inside a layer check-out, is served, and the smart render's own result is as without it.
TEST(HostsimClip, HostCallDuringASmartRenderIsServed)
{
    clip_rig rig(get_frame_definition, "Get_Frame");
    ASSERT_EQ(rig.smart_render(), 0);
    const std::vector<uint8_t> alone = rig.output->pixels;

    const int other = rig.sim.new_instance();
    auto other_output = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB32, 0);
    int nested = 0;
    int32_t nested_result = -1;
    rig.sim.on_callback = [&](const char *callback) {
        if (std::strcmp(callback, "checkout_layer_pixels") != 0 || nested++)
            return;
        nested_result = rig.sim.call(CMD_FRAME_SETUP, other, true);
        if (nested_result == 0)
            nested_result = rig.sim.call(CMD_RENDER, other, true, &other_output->world);
    };
    ASSERT_EQ(rig.smart_render(), 0);
    rig.sim.on_callback = nullptr;
    EXPECT_EQ(nested, 2);   // the input and the frame at another time
    EXPECT_EQ(nested_result, 0);
    EXPECT_EQ(rig.output->pixels, alone);
    rig.sim.sequence_setdown(other);
}

// The same for a host call that arrives while a parameter is read at another time in the middle
// of a smart render: the render's own pixels are as without it.
TEST(HostsimClip, HostCallDuringAParameterReadLeavesTheRender)
{
    clip_rig rig("(define Q_Curve (Source) (rgba_ok) amount = 0.5\n"
                 "  dest = (+ Source (* 0 (get_curve_val amount 1))))",
                 "Q_Curve");
    ASSERT_EQ(rig.smart_render(), 0);
    const std::vector<uint8_t> alone = rig.output->pixels;

    const int other = rig.sim.new_instance();
    auto other_output = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB32, 0);
    int nested = 0;
    rig.sim.on_callback = [&](const char *callback) {
        if (std::strcmp(callback, "checkout_param") != 0 || nested++)
            return;
        if (rig.sim.call(CMD_FRAME_SETUP, other, true) == 0)
            rig.sim.call(CMD_RENDER, other, true, &other_output->world);
    };
    ASSERT_EQ(rig.smart_render(), 0);
    rig.sim.on_callback = nullptr;
    EXPECT_GE(nested, 1);
    EXPECT_EQ(rig.output->pixels, alone);
    rig.sim.sequence_setdown(other);
}

}  // namespace
