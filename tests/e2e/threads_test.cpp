// The engine driven from two host threads at once, as a host that renders on several threads
// does: renders on one instance while the other's parameters change and it renders too. Every
// frame must equal the one rendered alone; run under ThreadSanitizer this also shows any data
// race between the host threads, the engine mutex and the worker pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostsim.h"

namespace {

const char *sum_definition =
    R"((define Q_Sum (Source) (rgba_ok) gain = 0.5 dest = (+ (* Source gain) (copy Source))))";

struct two_instances {
    hostsim::host_sim sim{*hostsim::find_profile("after_effects")};
    std::unique_ptr<hostsim::plugin> plugin = hostsim::make_plugin("Q_Sum", {sum_definition});
    int inst[2] = {-1, -1};
    std::unique_ptr<hostsim::layer> input;

    two_instances()
    {
        sim.set_descriptor(plugin->desc);
        EXPECT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(sim.params_setup(), 0);
        input = hostsim::make_layer(160, 90, PIXEL_FORMAT_ARGB32, 16);
        uint32_t v = 777;
        for (auto &b : input->pixels) {
            v = v * 1664525u + 1013904223u;
            b = (uint8_t)(v >> 24);
        }
        for (int &i : inst) {
            i = sim.new_instance();
            EXPECT_EQ(sim.sequence_setup(i), 0);
            sim.inst(i).input = hostsim::make_layer(160, 90, PIXEL_FORMAT_ARGB32, 16);
            sim.inst(i).input->pixels = input->pixels;
            sim.inst(i).values[0].u.layer.world = sim.inst(i).input->world;
        }
    }
    ~two_instances()
    {
        for (int i : inst)
            sim.sequence_setdown(i);
        sim.global_setdown();
    }
    // One command for instance i, straight to the engine's entry point as a host thread calls it:
    // the simulator's own record of the latest call serves one thread only, and every
    // set-up it keeps has been done before the threads start.
    int32_t call(int32_t command, int i, layer_world *output = nullptr, void *extra = nullptr)
    {
        in_data in = sim.make_in_data(inst[i]);
        out_data out{};
        out.global_data = in.global_data;
        out.sequence_data = in.sequence_data;
        const plugin_descriptor desc = sim.descriptor();
        return hostsim::load_engine().main(&desc, command, &in, &out, sim.inst(inst[i]).pointers.data(),
                                           output, extra);
    }
    void set_gain(int i, int32_t fixed_16_16)
    {
        sim.value(inst[i], 1).u.slider.value = fixed_16_16;
        user_changed_param_extra extra{1};
        EXPECT_EQ(call(CMD_USER_CHANGED_PARAM, i, nullptr, &extra), 0);
    }
    std::vector<uint8_t> render(int i)
    {
        auto out = hostsim::make_layer(160, 90, PIXEL_FORMAT_ARGB32, 8);
        EXPECT_EQ(call(CMD_FRAME_SETUP, i), 0);
        EXPECT_EQ(call(CMD_RENDER, i, &out->world), 0);
        std::vector<uint8_t> rows;
        for (int y = 0; y < out->world.height; y++) {
            const uint8_t *row = out->pixels.data() + (size_t)y * out->world.row_bytes;
            rows.insert(rows.end(), row, row + 4 * out->world.width);
        }
        return rows;
    }
};

TEST(HostThreads, RendersAndParameterChangesOnTwoInstancesAtOnce)
{
    two_instances host;
    const int32_t gains[2] = {0x4000, 0xC000};  // 0.25 and 0.75
    // The frames each gain gives, rendered alone.
    std::vector<uint8_t> expected[2];
    for (int g = 0; g < 2; g++) {
        host.set_gain(1, gains[g]);
        expected[g] = host.render(1);
    }
    ASSERT_NE(expected[0], expected[1]);
    host.set_gain(0, gains[0]);

    const int rounds = 40;
    std::atomic<int> wrong[2] = {0, 0};
    std::thread renderer([&] {
        for (int n = 0; n < rounds; n++)
            if (host.render(0) != expected[0])
                wrong[0]++;
    });
    std::thread changer([&] {
        for (int n = 0; n < rounds; n++) {
            host.set_gain(1, gains[n % 2]);
            if (host.render(1) != expected[n % 2])
                wrong[1]++;
        }
    });
    renderer.join();
    changer.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    EXPECT_EQ(host.sim.handles().bad_dispose, 0);
}

} // namespace
