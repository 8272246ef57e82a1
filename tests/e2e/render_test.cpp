// Frames rendered end to end through the engine's shared library: plain and smart render,
// cancel, and what reaches the host's pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new render_environment);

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
        sim.sequence_setdown(inst);
        sim.global_setdown();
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

}  // namespace
