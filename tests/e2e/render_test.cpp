// Frames rendered end to end through the engine's shared library: plain and smart render,
// cancel, and what reaches the host's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_environment.h"
#include "support/sim_render.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-render", sim_test_settings);
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

// A host with one plug-in and one instance whose input layer holds a pattern.
struct rig : sim_render {
    explicit rig(const std::string &definition, const std::string &name, uint32_t format = PIXEL_FORMAT_ARGB32,
                 int w = 64, int h = 48)
        : sim_render(definition, name)
    {
        check_leaks = false;
        set_input(format, w, h);
    }
    void set_input(uint32_t format, int w, int h)
    {
        hostsim::layer &in = sim_render::set_input(format, w, h);
        uint32_t v = 12345;
        for (auto &b : in.pixels) {
            v = v * 1664525u + 1013904223u;
            b = (uint8_t)(v >> 24);
        }
        if (format == PIXEL_FORMAT_ARGB128) {
            // Floats on the 12-bit grid so that they survive the engine exactly.
            for (int y = 0; y < h; y++) {
                float *row = reinterpret_cast<float *>(in.pixels.data() + (size_t)y * in.world.row_bytes);
                for (int i = 0; i < 4 * w; i++) {
                    v = v * 1664525u + 1013904223u;
                    row[i] = (float)((v >> 20) & 4095u) / 4096.0f;
                }
            }
        } else if (format == PIXEL_FORMAT_ARGB64) {
            for (int y = 0; y < h; y++) {
                uint16_t *row = reinterpret_cast<uint16_t *>(in.pixels.data() + (size_t)y * in.world.row_bytes);
                for (int i = 0; i < 4 * w; i++) {
                    v = v * 1664525u + 1013904223u;
                    row[i] = (uint16_t)(((v >> 20) & 4095u) * 8);
                }
            }
        }
    }
};

bool same_pixels(const hostsim::layer &a, const hostsim::layer &b, int bpp)
{
    for (int y = 0; y < a.world.height; y++)
        if (std::memcmp(a.pixels.data() + (size_t)y * a.world.row_bytes, b.pixels.data() + (size_t)y * b.world.row_bytes,
                        (size_t)a.world.width * bpp) != 0)
            return false;
    return true;
}

const char *copy_definition = R"((define Q_Copy (Source) (rgba_ok) dest = (copy Source)))";

TEST(Render, CopyOfTheInputRoundTripsEachHostLayout)
{
    for (auto [format, bpp] : {std::pair{PIXEL_FORMAT_ARGB32, 4}, std::pair{PIXEL_FORMAT_ARGB64, 8},
                               std::pair{PIXEL_FORMAT_ARGB128, 16}}) {
        rig r(copy_definition, "Q_Copy", format, 37, 23);
        ASSERT_EQ(r.render(), 0);
        EXPECT_TRUE(same_pixels(r.input(), *r.output, bpp)) << std::hex << format;
        EXPECT_EQ(r.sim.handles().bad_dispose, 0);
    }
}

// Reads the float pixel (x, y) of a layer: red, green, blue, alpha.
void float_pixel(const hostsim::layer &l, int x, int y, float rgba[4])
{
    const float *p = reinterpret_cast<const float *>(l.pixels.data() + (size_t)y * l.world.row_bytes) + 4 * x;
    rgba[0] = p[1];
    rgba[1] = p[2];
    rgba[2] = p[3];
    rgba[3] = p[0];
}

// dest = x: every row holds the same ramp from -1 at the left edge to +1 at the right.
TEST(Render, XGivesTheCoordinateRamp)
{
    rig r(R"((define Q_Ramp (Source) (set_alpha_to_one) dest = x))", "Q_Ramp", PIXEL_FORMAT_ARGB128, 80, 20);
    ASSERT_EQ(r.render(), 0);
    float first[4], last[4], px[4];
    float_pixel(*r.output, 0, 0, first);
    float_pixel(*r.output, 79, 0, last);
    EXPECT_NEAR(first[0], -1.0f + 1.0f / 80, 1.0f / 4096);
    EXPECT_NEAR(last[0], 1.0f - 1.0f / 80, 1.0f / 4096);
    EXPECT_EQ(first[3], 1.0f);
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 80; x++) {
            float_pixel(*r.output, x, y, px);
            float ref[4];
            float_pixel(*r.output, x, 0, ref);
            ASSERT_EQ(px[0], ref[0]);
            ASSERT_EQ(px[0], px[1]);
            if (x > 0) {
                float prev[4];
                float_pixel(*r.output, x - 1, y, prev);
                ASSERT_GT(px[0], prev[0]);
            }
        }
}

// A constant root fills the whole frame with its value.
TEST(Render, ConstantRootFillsTheFrame)
{
    rig r(R"((define Q_Fill (Source) (rgba_ok) dest = [0.25 0.5 0.75 1]))", "Q_Fill", PIXEL_FORMAT_ARGB128, 31, 17);
    ASSERT_EQ(r.render(), 0);
    for (int y = 0; y < 17; y++)
        for (int x = 0; x < 31; x++) {
            float px[4];
            float_pixel(*r.output, x, y, px);
            ASSERT_EQ(px[0], 0.25f);
            ASSERT_EQ(px[1], 0.5f);
            ASSERT_EQ(px[2], 0.75f);
            ASSERT_EQ(px[3], 1.0f);
        }
}

// The first render of the process leaves the diagnostic report in the configuration directory.
TEST(Render, DiagnosticReportAfterTheFirstRender)
{
    rig r(copy_definition, "Q_Copy");
    ASSERT_EQ(r.render(), 0);
    EXPECT_TRUE(std::filesystem::exists(env_record->made.root + "/config/q_log.text"));
}

// A host that answers the abort poll with a cancel gets 517, the destination is not rendered,
// and every handle the engine made is given back at set-down.
TEST(Render, CancelMidRenderReturns517AndLeaksNothing)
{
    hostsim::handle_stats after{};
    {
        rig r(R"((define Q_Sum (Source) (rgba_ok) gain = 0.5 dest = (+ (* Source gain) (copy Source))))", "Q_Sum",
              PIXEL_FORMAT_ARGB32, 200, 150);
        ASSERT_EQ(r.render(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // A changed parameter makes the frame be computed again, and the host cancels it.
        r.sim.value(r.inst, 1).u.slider.value = 0x6000;
        std::fill(r.output->pixels.begin(), r.output->pixels.end(), 0x11);
        r.sim.set_abort_answer(HOST_ERR_INTERRUPT_CANCEL);
        int polls = 0;
        r.sim.on_callback = [&](const char *name) { if (std::strcmp(name, "abort") == 0) polls++; };
        EXPECT_EQ(r.render(), HOST_ERR_INTERRUPT_CANCEL);
        EXPECT_GT(polls, 0);
        r.sim.on_callback = nullptr;
        r.sim.set_abort_answer(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(r.render(), 0);
        r.sim.sequence_setdown(r.inst);
        r.sim.global_setdown();
        after = r.sim.handles();
        r.inst = -1;
    }
    EXPECT_EQ(after.live, 0);
    EXPECT_EQ(after.locked, 0);
    EXPECT_EQ(after.bad_dispose, 0);
    EXPECT_EQ(after.bad_unlock, 0);
}

// A host call that arrives while an extra input layer is checked out runs in full (here a render
// of another instance of another size) and leaves the interrupted render undisturbed.
TEST(Render, NestedCallDuringLayerCheckOutLeavesTheRenderIntact)
{
    const char *definition = R"((define Q_Two (Source Back) (rgba_ok) dest = (+ (* Source 0.5) (* Back 0.25))))";
    rig r(definition, "Q_Two", PIXEL_FORMAT_ARGB32, 40, 30);
    int back_index = -1;
    for (size_t i = 1; i < r.sim.published().size(); i++)
        if (r.sim.published()[i].param_type == PARAM_LAYER)
            back_index = (int)i;
    ASSERT_GT(back_index, 0) << r.sim.describe_published();
    auto back = hostsim::make_layer(40, 30, PIXEL_FORMAT_ARGB32, 4);
    for (size_t i = 0; i < back->pixels.size(); i++)
        back->pixels[i] = (uint8_t)(i * 7);
    r.sim.value(r.inst, back_index).u.layer.world = back->world;

    // A second instance with a smaller frame.
    const int other = r.sim.new_instance();
    ASSERT_EQ(r.sim.sequence_setup(other), 0);
    auto &o = r.sim.inst(other);
    o.input = hostsim::make_layer(12, 9, PIXEL_FORMAT_ARGB32, 0);
    for (size_t i = 0; i < o.input->pixels.size(); i++)
        o.input->pixels[i] = (uint8_t)(255 - i);
    o.values[0].u.layer.world = o.input->world;
    o.values[back_index].u.layer.world = o.input->world;
    auto other_out = hostsim::make_layer(12, 9, PIXEL_FORMAT_ARGB32, 0);

    ASSERT_EQ(r.sim.call(CMD_FRAME_SETUP, other, true), 0);
    ASSERT_EQ(r.sim.call(CMD_RENDER, other, true, &other_out->world), 0);
    const std::vector<uint8_t> other_alone = other_out->pixels;
    ASSERT_EQ(r.render(), 0);
    const std::vector<uint8_t> alone = r.output->pixels;

    bool nested = false;
    int nested_result = -1;
    r.sim.on_callback = [&](const char *name) {
        if (nested || std::strcmp(name, "checkout_param") != 0)
            return;
        nested = true;
        std::fill(other_out->pixels.begin(), other_out->pixels.end(), 0);
        nested_result = r.sim.call(CMD_RENDER, other, true, &other_out->world);
    };
    std::fill(r.output->pixels.begin(), r.output->pixels.end(), 0xEE);
    ASSERT_EQ(r.sim.call(CMD_RENDER, r.inst, true, &r.output->world), 0);
    r.sim.on_callback = nullptr;
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested_result, 0);
    EXPECT_EQ(alone, r.output->pixels);
    EXPECT_EQ(other_alone, other_out->pixels);
    r.sim.sequence_setdown(other);
}

// Temporary images are host handles kept from render to render: a second render of the same size
// makes none, a new frame size replaces them, and set-down gives every one back.
TEST(Render, TemporaryImagesAreKeptWhileTheSizeStays)
{
    hostsim::handle_stats end{};
    {
        rig r(R"((define Q_Twice (Source) (rgba_ok) gain = 0.5 dest = (+ (* Source gain) (copy Source))))", "Q_Twice",
              PIXEL_FORMAT_ARGB32, 50, 40);
        ASSERT_EQ(r.render(), 0);
        const int64_t made = r.sim.handles().made;
        r.sim.value(r.inst, 1).u.slider.value = 0x4000;
        ASSERT_EQ(r.render(), 0);
        EXPECT_EQ(r.sim.handles().made, made);
        r.set_input(PIXEL_FORMAT_ARGB32, 60, 40);
        ASSERT_EQ(r.render(), 0);
        EXPECT_GT(r.sim.handles().made, made);
        r.sim.sequence_setdown(r.inst);
        r.sim.global_setdown();
        end = r.sim.handles();
        r.inst = -1;
    }
    EXPECT_EQ(end.live, 0);
    EXPECT_EQ(end.bad_dispose, 0);
}

// Query dynamic flags: an effect that reads other frames says so.
TEST(Render, DynamicFlagsOfATimeEffect)
{
    rig r(R"((define Get_Frame (Source) (rgba_ok) f = 3 i = 0 dest = (get_frame Source f i)))", "Get_Frame");
    ASSERT_EQ(r.sim.call(CMD_QUERY_DYNAMIC_FLAGS, r.inst, true), 0);
    EXPECT_NE(r.sim.last_out().out_flags & OUT_FLAG_WIDE_TIME_INPUT, 0u);
    rig plain(copy_definition, "Q_Copy");
    ASSERT_EQ(plain.sim.call(CMD_QUERY_DYNAMIC_FLAGS, plain.inst, true), 0);
    EXPECT_EQ(plain.sim.last_out().out_flags & OUT_FLAG_WIDE_TIME_INPUT, 0u);
}

// A smart render gives the host exactly the pixels of a plain render of the same frame.
// A per-pixel root goes to the host's rows in the pass that stores it, except when the output
// is the input layer itself (a row may still be read after it is written): both give the same
// bytes, in every layout and after a parameter change.
TEST(Render, PerPixelRootInOnePassEqualsRenderInPlace)
{
    const char *definition =
        R"((define Q_Mix (Source) (rgba_ok) gain = 0.75 dest = (+ (* Source gain) (* [0.1 0.2 0.3 0] x))))";
    for (auto [format, bpp] : {std::pair{PIXEL_FORMAT_ARGB32, 4}, std::pair{PIXEL_FORMAT_ARGB64, 8},
                               std::pair{PIXEL_FORMAT_ARGB128, 16}}) {
        for (int32_t change : {0, 0x3000}) {
            rig r(definition, "Q_Mix", format, 45, 31);
            r.sim.inst(r.inst).values[1].u.slider.value += change;
            ASSERT_EQ(r.render(), 0);
            ASSERT_EQ(r.sim.call(CMD_FRAME_SETUP, r.inst, true), 0);
            ASSERT_EQ(r.sim.call(CMD_RENDER, r.inst, true, &r.input().world), 0);
            EXPECT_TRUE(same_pixels(r.input(), *r.output, bpp)) << std::hex << format << " " << change;
        }
    }
}

// After a parameter change the root goes to the host without storing its planes; a render that
// repeats the frame stores them, and the one after that converts them. All three give the same
// bytes, in every layout, also where values beyond the planes' range are clamped (a gain of 12).
TEST(Render, RootWrittenWithoutItsPlanesEqualsTheStoredRoot)
{
    const char *definition =
        R"((define Q_Hot (Source) (rgba_ok) gain = 0.75 dest = (* (* Source gain) [12 12 12 1]))))";
    for (auto [format, bpp] : {std::pair{PIXEL_FORMAT_ARGB32, 4}, std::pair{PIXEL_FORMAT_ARGB64, 8},
                               std::pair{PIXEL_FORMAT_ARGB128, 16}}) {
        rig r(definition, "Q_Hot", format, 45, 31);
        for (int32_t change : {0, 0x800}) {
            r.sim.value(r.inst, 1).u.slider.value += change;
            std::vector<uint8_t> frames[3];
            for (auto &frame : frames) {
                ASSERT_EQ(r.render(), 0);
                frame = r.output->pixels;
            }
            EXPECT_EQ(frames[0], frames[1]) << std::hex << format << " " << change;
            EXPECT_EQ(frames[1], frames[2]) << std::hex << format << " " << change;
        }
        // A fresh instance at the last value, rendered once, agrees too.
        rig fresh(definition, "Q_Hot", format, 45, 31);
        fresh.sim.value(fresh.inst, 1).u.slider.value = r.sim.value(r.inst, 1).u.slider.value;
        ASSERT_EQ(fresh.render(), 0);
        EXPECT_EQ(fresh.output->pixels, r.output->pixels) << std::hex << format;
    }
}

// Rows wider than a strip of the row evaluation (per-pixel trees are evaluated in strips, the
// last one overlapping the one before) give each pixel what a frame of half the width gives it:
// in every layout, after a parameter change, with a cached plane read per row, written out in the
// storing pass or (in place) converted from the planes afterwards.
TEST(Render, WideRowsEvaluatedInStripsEqualTheirHalves)
{
    const char *definitions[] = {
        R"((define Q_Wide (Source) (rgba_ok) gain = 0.75 dest = (* Source gain)))",
        R"((define Q_Wide (Source) (rgba_ok) gain = 0.5 dest = (+ (* Source gain) (copy Source))))",
        R"((define Q_Wide (Source) (rgba_ok) gain = 0.5 dest = (v3_to_v4 (sqrt (remove_alpha (* Source gain))) 1)))"};
    const int width = 1000, height = 5, half = width / 2;
    for (const char *definition : definitions)
        for (auto [format, bpp] : {std::pair{PIXEL_FORMAT_ARGB32, 4}, std::pair{PIXEL_FORMAT_ARGB64, 8},
                                   std::pair{PIXEL_FORMAT_ARGB128, 16}}) {
            std::vector<uint8_t> input, output;
            size_t in_bytes = 0, out_bytes = 0;
            {
                rig wide(definition, "Q_Wide", format, width, height);
                wide.sim.value(wide.inst, 1).u.slider.value += 0x3000;
                ASSERT_EQ(wide.render(), 0);
                input = wide.input().pixels;
                output = wide.output->pixels;
                in_bytes = (size_t)wide.input().world.row_bytes;
                out_bytes = (size_t)wide.output->world.row_bytes;
                ASSERT_EQ(wide.sim.call(CMD_FRAME_SETUP, wide.inst, true), 0);
                ASSERT_EQ(wide.sim.call(CMD_RENDER, wide.inst, true, &wide.input().world), 0);
                EXPECT_TRUE(same_pixels(wide.input(), *wide.output, bpp)) << definition << " " << std::hex << format;
            }
            for (int part = 0; part < 2; part++) {
                rig narrow(definition, "Q_Wide", format, half, height);
                narrow.sim.value(narrow.inst, 1).u.slider.value += 0x3000;
                const size_t narrow_in = (size_t)narrow.input().world.row_bytes;
                const size_t narrow_out = (size_t)narrow.output->world.row_bytes;
                for (int y = 0; y < height; y++)
                    std::memcpy(narrow.input().pixels.data() + y * narrow_in,
                                input.data() + y * in_bytes + (size_t)part * half * bpp, (size_t)half * bpp);
                ASSERT_EQ(narrow.render(), 0);
                for (int y = 0; y < height; y++)
                    EXPECT_EQ(std::memcmp(narrow.output->pixels.data() + y * narrow_out,
                                          output.data() + y * out_bytes + (size_t)part * half * bpp, (size_t)half * bpp),
                              0)
                        << definition << " " << std::hex << format << " part " << part << " row " << y;
            }
        }
}

// A per-pixel root over an image node's planes reads each strip's part of the planes: the same
// frame as with a root that is evaluated by whole rows ("mod" by 100 leaves these values alone).
TEST(Render, StripsOfARootOverPlanesEqualWholeRows)
{
    for (auto [format, bpp] : {std::pair{PIXEL_FORMAT_ARGB32, 4}, std::pair{PIXEL_FORMAT_ARGB128, 16}}) {
        std::vector<uint8_t> frames[2];
        int k = 0;
        for (const char *root : {"(* (blur Source 0.01 0 1 0) gain)", "(mod (* (blur Source 0.01 0 1 0) gain) 100)"}) {
            rig r(std::string("(define Q_Over (Source) (rgba_ok) gain = 0.5 dest = (v3_to_v4 ") + root + " 1))", "Q_Over",
                  format, 1000, 4);
            r.sim.value(r.inst, 1).u.slider.value += 0x3000;
            ASSERT_EQ(r.render(), 0);
            frames[k++] = r.output->pixels;
        }
        EXPECT_EQ(frames[0], frames[1]) << std::hex << format;
    }
}

TEST(SmartRender, EqualsPlainRender)
{
    const char *definition =
        R"((define Q_Mix (Source) (rgba_ok) gain = 0.75 dest = (+ (* Source gain) (* [0.1 0.2 0.3 0] x))))";
    rig r(definition, "Q_Mix", PIXEL_FORMAT_ARGB64, 45, 31);
    ASSERT_EQ(r.render(), 0);
    const std::vector<uint8_t> plain = r.output->pixels;
    std::fill(r.output->pixels.begin(), r.output->pixels.end(), 0xEE);
    r.sim.smart_calls = {};
    ASSERT_EQ(r.sim.smart_render(r.inst, &r.output->world), 0);
    EXPECT_EQ(plain, r.output->pixels);
    EXPECT_EQ(r.sim.smart_calls.pre_render_ids, std::vector<int32_t>{0});
    EXPECT_EQ(r.sim.smart_calls.refused, 0);
}

// A node that reads the clip at another time fetches that frame from the host (in a smart
// render by the id the pre-render announced, the first input's id of half frame 2t), and blends the two frames around a
// fractional frame number; a plain render of the same frame gives the same pixels.
TEST(SmartRender, TimeOffsetNodeFetchesTheRightFrames)
{
    const char *definition = R"((define Get_Frame (Source) (rgba_ok)
  get_frame = 3
  interp_frames = 0
  dest = (get_frame Source get_frame interp_frames)))";
    rig r(definition, "Get_Frame", PIXEL_FORMAT_ARGB32, 16, 12);
    auto &clip = r.sim.inst(r.inst).clips[0];
    for (int f = 0; f < 8; f++) {
        clip.push_back(hostsim::make_layer(16, 12, PIXEL_FORMAT_ARGB32, 0));
        for (size_t i = 0; i < clip.back()->pixels.size(); i++)
            clip.back()->pixels[i] = (uint8_t)(i % 4 == 0 ? 255 : 16 * f + 8);
    }
    auto smart = [&] {
        r.sim.smart_calls = {};
        std::fill(r.output->pixels.begin(), r.output->pixels.end(), 0xEE);
        return r.sim.smart_render(r.inst, &r.output->world);
    };
    // The first input's ids of frames 2 and 3.
    const int32_t frame2 = CHECKOUT_ID_FRAME_BASE + CHECKOUT_ID_FRAME_ZERO + 4, frame3 = frame2 + 2;
    ASSERT_EQ(smart(), 0);
    EXPECT_EQ(r.sim.smart_calls.pre_render_ids, (std::vector<int32_t>{0, frame3}));
    const auto &ids = r.sim.smart_calls.render_ids;
    EXPECT_NE(std::find(ids.begin(), ids.end(), frame3), ids.end());
    EXPECT_EQ(r.sim.smart_calls.refused, 0);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 16; x++) {
            const uint8_t *px = r.output->pixels.data() + (size_t)y * r.output->world.row_bytes + 4 * x;
            ASSERT_EQ(px[1], 16 * 3 + 8) << x << "," << y;
            ASSERT_EQ(px[0], 255);
        }
    const std::vector<uint8_t> smart_pixels = r.output->pixels;
    ASSERT_EQ(r.render(), 0);
    EXPECT_EQ(smart_pixels, r.output->pixels);

    // Frame 2.25 with interpolation: frames 2 and 3, the second with weight 0.25.
    r.sim.value(r.inst, 1).u.slider.value = (int32_t)(2.25 * 65536);
    r.sim.value(r.inst, 2).u.slider.value = 1 << 16;
    ASSERT_EQ(smart(), 0);
    EXPECT_EQ(r.sim.smart_calls.pre_render_ids, (std::vector<int32_t>{0, frame2, frame3}));
    const uint8_t *px = r.output->pixels.data();
    const int f2 = ((16 * 2 + 8) << 4) | ((16 * 2 + 8) >> 4), f3 = ((16 * 3 + 8) << 4) | ((16 * 3 + 8) >> 4);
    const int blended = (int)(f2 + (f3 - f2) * 0.25);
    EXPECT_EQ(px[1], blended >> 4);
    ASSERT_EQ(r.render(), 0);
    EXPECT_EQ(r.output->pixels[1], blended >> 4);
}

// The language page's input names: where the host reports only the left half of the layer as
// holding pixels, a further input's picture is rendered over the right half as well, unless its
// name leaves it out of the area the engine renders; there the output stays transparent.
TEST(Render, FurtherInputsOfSomeNamesAreLeftOutOfTheRenderedArea)
{
    struct row {
        const char *effect, *input, *plugin;
        bool rendered_outside;
    };
    const row rows[] = {
        {"Q_A", "Foo", "Q_A", true},         {"Q_A", "matte", "Q_A", true},     {"Q_A", "Lens", "Q_A", true},
        {"Q_A", "Ufo_Mask", "Q_A", true},    {"Drop_Shadow", "Matte", "Q_A", true},
        {"Q_A", "Matte", "Q_A", false},      {"Q_A", "Mask", "Q_A", false},     {"Q_A", "Normals", "Q_A", false},
        {"Q_A", "Kernel", "Q_A", false},     {"Q_A", "Bumps", "Q_A", false},    {"Q_A", "Centers", "Q_A", false},
        {"Q_A", "Displace", "Q_A", false},   {"Q_A", "Match", "Q_A", false},    {"Q_A", "Depth_Map", "Q_A", false},
        {"Q_A", "Ufo_Mask", "Blurry", false},
    };
    for (const row &k : rows) {
        SCOPED_TRACE(std::string(k.effect) + " (Source " + k.input + ") in plug-in " + k.plugin);
        const std::string definition = std::string("(define ") + k.effect + " (Source " + k.input +
                                       ") (set_alpha_to_one) dest = (v3 (element_of " + k.input + " 0) 0.5 0))";
        rig r(definition, k.plugin);
        r.input().world.extent_hint = {0, 0, 48, 32};
        // The further input: opaque red, the layer's size.
        std::unique_ptr<hostsim::layer> picture = hostsim::make_layer(64, 48, PIXEL_FORMAT_ARGB32);
        for (size_t i = 0; i < picture->pixels.size(); i += 4)
            picture->pixels[i] = picture->pixels[i + 1] = 255;
        hostsim::instance &ins = r.sim.inst(r.inst);
        ins.values.at(1).u.layer.world = picture->world;
        ins.clips[1].clear();
        ins.clips[1].push_back(std::move(picture));
        ASSERT_EQ(r.render(), 0);
        auto argb = [&](int x, int y) {
            const uint8_t *p = r.output->pixels.data() + (size_t)y * r.output->world.row_bytes + 4 * x;
            return std::vector<int>{p[0], p[1], p[2], p[3]};
        };
        const std::vector<int> drawn{255, 255, 128, 0}, transparent{0, 0, 0, 0};
        EXPECT_EQ(argb(10, 24), drawn);
        EXPECT_EQ(argb(50, 24), k.rendered_outside ? drawn : transparent);
    }
}

}  // namespace
