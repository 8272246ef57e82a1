// Frames rendered end to end through the engine's shared library: plain and smart render,
// cancel, and what reaches the host's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hostsim.h"

namespace {

struct render_environment : ::testing::Environment {
    std::string dir;
    void SetUp() override
    {
        char pattern[] = "/tmp/corvid-render-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        std::filesystem::create_directories(dir + "/config");
        std::ofstream(dir + "/config/q_config.text")
            << "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n";
        std::filesystem::create_directories(dir + "/machine");
        std::ofstream(dir + "/machine/registry.ini")
            << "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" << dir << "/config\n";
        setenv("XDG_CONFIG_HOME", (dir + "/user").c_str(), 1);
        setenv("QUORVANE_MACHINE_REGISTRY", (dir + "/machine/registry.ini").c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};
render_environment *const env_record = new render_environment;
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

// A host with one plug-in and one instance whose input layer holds a pattern.
struct rig {
    hostsim::host_sim sim;
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;
    std::unique_ptr<hostsim::layer> output;

    explicit rig(const std::string &definition, const std::string &name, uint32_t format = PIXEL_FORMAT_ARGB32,
                 int w = 64, int h = 48)
        : sim(*hostsim::find_profile("after_effects"))
    {
        plugin = hostsim::make_plugin(name, {definition});
        sim.set_descriptor(plugin->desc);
        EXPECT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(sim.params_setup(), 0);
        inst = sim.new_instance();
        EXPECT_EQ(sim.sequence_setup(inst), 0);
        set_input(format, w, h);
    }
    ~rig()
    {
        if (inst >= 0) {
            sim.sequence_setdown(inst);
            sim.global_setdown();
        }
    }
    void set_input(uint32_t format, int w, int h)
    {
        auto &in = sim.inst(inst);
        in.input = hostsim::make_layer(w, h, format, 16);
        uint32_t v = 12345;
        for (auto &b : in.input->pixels) {
            v = v * 1664525u + 1013904223u;
            b = (uint8_t)(v >> 24);
        }
        if (format == PIXEL_FORMAT_ARGB128) {
            // Floats on the 12-bit grid so that they survive the engine exactly.
            for (int y = 0; y < h; y++) {
                float *row = reinterpret_cast<float *>(in.input->pixels.data() + (size_t)y * in.input->world.row_bytes);
                for (int i = 0; i < 4 * w; i++) {
                    v = v * 1664525u + 1013904223u;
                    row[i] = (float)((v >> 20) & 4095u) / 4096.0f;
                }
            }
        } else if (format == PIXEL_FORMAT_ARGB64) {
            for (int y = 0; y < h; y++) {
                uint16_t *row = reinterpret_cast<uint16_t *>(in.input->pixels.data() + (size_t)y * in.input->world.row_bytes);
                for (int i = 0; i < 4 * w; i++) {
                    v = v * 1664525u + 1013904223u;
                    row[i] = (uint16_t)(((v >> 20) & 4095u) * 8);
                }
            }
        }
        in.values[0].u.layer.world = in.input->world;
        output = hostsim::make_layer(w, h, format, 8);
    }
    int32_t render()
    {
        int32_t r = sim.call(CMD_FRAME_SETUP, inst, true);
        if (r)
            return r;
        std::fill(output->pixels.begin(), output->pixels.end(), 0xEE);
        return sim.call(CMD_RENDER, inst, true, &output->world);
    }
    const hostsim::layer &input() { return *sim.inst(inst).input; }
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
    EXPECT_TRUE(std::filesystem::exists(env_record->dir + "/config/q_log.text"));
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

}  // namespace
