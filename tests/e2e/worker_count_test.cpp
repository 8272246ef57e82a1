// A frame's bytes do not depend on the number of worker slots: one definition per node family
// rendered at 1920x1080 through the simulated host (the engine linked into this program, so the
// pool can be restarted with another slot count between renders) with 1, 2, 3 and all slots.
// At this size the bands the work is split into differ from one slot count to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/commands.h"
#include "hostsim.h"
#include "support/engine_environment.h"
#include "support/engine_setup.h"
#include "support/family_definitions.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-workers", "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n",
    [](const private_config &c) {
        // The flare, glare and film-type libraries and the film stamps.
        for (const char *f : {"q_lensflares.text", "q_glares.text", "q_filmtypes.text"})
            std::filesystem::copy_file(std::string(CORVID_SOURCE_DATA_DIR) + "/" + f, c.config + "/" + f);
        std::filesystem::copy(std::string(CORVID_SOURCE_DATA_DIR) + "/stamps", c.config + "/stamps",
                              std::filesystem::copy_options::recursive);
    });
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 1920, H = 1080;

// One instance of the definition over a 16-bit noise input.
struct rig {
    hostsim::host_sim sim{*hostsim::find_profile("after_effects"), quorvane_main, quorvane_version};
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;
    std::unique_ptr<hostsim::layer> output;

    explicit rig(const std::string &text)
    {
        plugin = hostsim::make_plugin("Q_Scale", {text});
        sim.set_descriptor(plugin->desc);
        EXPECT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(sim.params_setup(), 0);
        inst = sim.new_instance();
        EXPECT_EQ(sim.sequence_setup(inst), 0);
        auto &in = sim.inst(inst);
        in.input = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB64);
        // Smooth gradients with a few bright discs and a little noise: thresholds, blobs and
        // glows all have something to find.
        uint16_t *p = reinterpret_cast<uint16_t *>(in.input->pixels.data());
        uint32_t v = 12345;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const bool disc = ((x % 480) - 240) * ((x % 480) - 240) + ((y % 360) - 180) * ((y % 360) - 180) < 900;
                uint16_t *px = p + ((size_t)y * W + x) * 4;
                px[0] = 32768;
                for (int c = 1; c < 4; c++) {
                    v = v * 1664525u + 1013904223u;
                    const int base = disc ? 32768 : (int)(((x * (c + 1) + y * (4 - c)) % 4096) * 6);
                    px[c] = (uint16_t)std::min(32768, base + (int)((v >> 24) & 63));
                }
            }
        in.values[0].u.layer.world = in.input->world;
        output = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB64);
    }
    ~rig()
    {
        sim.sequence_setdown(inst);
        sim.global_setdown();
    }
    std::vector<uint8_t> render()
    {
        int32_t r = sim.call(CMD_FRAME_SETUP, inst, true);
        if (r == 0)
            r = sim.call(CMD_RENDER, inst, true, &output->world);
        if (r == 0)
            r = sim.call(CMD_FRAME_SETDOWN, inst, true);
        EXPECT_EQ(r, 0);
        return output->pixels;
    }
};

// Beyond the families' definitions: glare's centroid mode, and a glare large enough for the
// whole-plane transform (both FFT methods then take part).
const family_definition more_definitions[] = {
    {"glare_centroids", "(v3_to_v4 (glare (remove_alpha SRC) 0.6 0 [0.2 0.2] 1 1 1 0 0 1 1 1 0) 1)"},
    {"glare_whole_plane", "(v3_to_v4 (glare (remove_alpha SRC) 0.6 0 [1 1] 1 1 0 1 0 1 1 1 0) 1)"},
};

TEST(WorkerCount, EveryFamilyRendersTheSameBytesOnAnyNumberOfSlots)
{
    std::vector<family_definition> definitions(std::begin(family_definitions), std::end(family_definitions));
    definitions.insert(definitions.end(), std::begin(more_definitions), std::end(more_definitions));
    std::vector<int> slot_counts = {1, 2, 3};
    if (all_cores() > 3)
        slot_counts.push_back(all_cores());
    for (const family_definition &d : definitions) {
        std::vector<uint8_t> first;
        for (int slots : slot_counts) {
            // A fresh engine set-up for each count, as on another machine: nothing a render
            // chose for the pool it ran on (a cached kernel's FFT method) carries over.
            restart_pool(slots);
            rig r(family_definition_text(d));
            const std::vector<uint8_t> got = r.render();
            if (first.empty()) {
                first = got;
                continue;
            }
            size_t differ = 0;
            for (size_t i = 0; i < got.size(); i++)
                differ += got[i] != first[i];
            EXPECT_EQ(differ, 0u) << d.label << ": bytes differing between 1 and " << slots << " slots";
        }
    }
    restart_pool(1);
}

}  // namespace
