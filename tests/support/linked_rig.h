#pragma once

// One instance of a definition rendered by the engine linked into the test program (so the test
// can restart the pool or arm the engine's test hooks between renders), over a 16-bit layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/commands.h"
#include "hostsim.h"
#include "support/engine_environment.h"

struct linked_rig {
    hostsim::host_sim sim{*hostsim::find_profile("after_effects"), quorvane_main, quorvane_version};
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;
    std::unique_ptr<hostsim::layer> output;

    // The effect `name` defined by `text`, over w x h pixels of four 16-bit samples each.
    linked_rig(const std::string &name, const std::string &text, int w, int h, const std::vector<uint16_t> &pixels)
    {
        plugin = hostsim::make_plugin(name, {text});
        sim.set_descriptor(plugin->desc);
        EXPECT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(sim.params_setup(), 0);
        inst = sim.new_instance();
        EXPECT_EQ(sim.sequence_setup(inst), 0);
        auto &in = sim.inst(inst);
        in.input = hostsim::make_layer(w, h, PIXEL_FORMAT_ARGB64);
        std::memcpy(in.input->pixels.data(), pixels.data(), std::min(in.input->pixels.size(), pixels.size() * 2));
        in.values[0].u.layer.world = in.input->world;
        output = hostsim::make_layer(w, h, PIXEL_FORMAT_ARGB64);
    }
    ~linked_rig()
    {
        sim.sequence_setdown(inst);
        sim.global_setdown();
    }
    linked_rig(const linked_rig &) = delete;
    linked_rig &operator=(const linked_rig &) = delete;

    // Frame set-up, render and set-down: the first nonzero result, 0 when the frame rendered.
    int32_t render()
    {
        int32_t r = sim.call(CMD_FRAME_SETUP, inst, true);
        if (r == 0)
            r = sim.call(CMD_RENDER, inst, true, &output->world);
        const int32_t down = sim.call(CMD_FRAME_SETDOWN, inst, true);
        return r != 0 ? r : down;
    }
};
