// A frame's bytes do not depend on the number of worker slots: one definition per node family
// rendered at 1920x1080 through the simulated host (the engine linked into this program, so the
// pool can be restarted with another slot count between renders) with 1, 2, 3 and all slots.
// At this size the bands the work is split into differ from one slot count to the next.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_setup.h"
#include "support/family_definitions.h"
#include "support/linked_rig.h"

namespace {

engine_environment *const env_record = add_render_environment("corvid-workers");

constexpr int W = 1920, H = 1080;

// One instance of the definition over a 16-bit input.
struct rig : linked_rig {
    // w x h pixels from `fill` (red, green, blue in 0..32768), alpha opaque.
    rig(const std::string &text, int w, int h, const std::function<void(int x, int y, int rgb[3])> &fill)
        : linked_rig("Q_Scale", text, w, h, pattern(w, h, fill))
    {
    }
    // The frame of the families' table (made once): smooth gradients with a few bright discs and
    // a little noise, so that thresholds, blobs and glows all have something to find.
    explicit rig(const std::string &text) : linked_rig("Q_Scale", text, W, H, family_frame()) {}

    static std::vector<uint16_t> pattern(int w, int h, const std::function<void(int x, int y, int rgb[3])> &fill)
    {
        std::vector<uint16_t> p((size_t)w * h * 4);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint16_t *px = p.data() + ((size_t)y * w + x) * 4;
                int rgb[3];
                fill(x, y, rgb);
                px[0] = 32768;
                for (int c = 0; c < 3; c++)
                    px[c + 1] = (uint16_t)std::clamp(rgb[c], 0, 32768);
            }
        return p;
    }
    static const std::vector<uint16_t> &family_frame()
    {
        static const std::vector<uint16_t> frame = pattern(W, H, [v = 12345u](int x, int y, int rgb[3]) mutable {
            const int dx = x % 480 - 240, dy = y % 360 - 180;
            for (int c = 0; c < 3; c++) {
                v = v * 1664525u + 1013904223u;
                const int base = dx * dx + dy * dy < 900 ? 32768 : ((x * (c + 2) + y * (3 - c)) % 4096) * 6;
                rgb[c] = base + (int)((v >> 24) & 63);
            }
        });
        return frame;
    }
    // Channel c (0 red .. 2 blue) of output pixel (x, y), 32768 = 1.0.
    int at(int x, int y, int c) const
    {
        const uint16_t *p = reinterpret_cast<const uint16_t *>(output->pixels.data());
        return p[((size_t)y * output->world.width + x) * 4 + 1 + c];
    }
    std::vector<uint8_t> render()
    {
        EXPECT_EQ(linked_rig::render(), 0);
        return output->pixels;
    }
};

// Beyond the families' definitions: glare's centroid mode, and a glare large enough for the
// whole-plane transform (both FFT methods then take part); at half resolution, to keep them cheap.
// A one-channel source, pre-blurred and halved twice, takes glare's other sample steps. Rays of
// any length make the largest kernel, cut to the taps that reach the frame and transformed over
// the zero surround.
const family_definition more_definitions[] = {
    {"glare_longest_rays", "(v3_to_v4 (glare (remove_alpha SRC) 0.6 0 [0.2 0.2] 1 1 1 1 0 1 1e30 1 1) 1)"},
    {"glare_centroids", "(v3_to_v4 (glare (remove_alpha SRC) 0.6 0 [0.2 0.2] 1 1 1 0 0 1 1 1 1) 1)"},
    {"glare_whole_plane", "(v3_to_v4 (glare (remove_alpha SRC) 0.6 0 [1 1] 1 1 0 1 0 1 1 1 1) 1)"},
    {"glare_mono_blurred",
     "(v3_to_v4 (glare (get_alpha_or_luma (remove_alpha SRC)) 0.5 0.01 [0.2 0.2] 1 1 0 1 0 1 1 1 2) 1)"},
};

// Each family's definition is a test of its own, so that ctest runs them side by side.
class EveryFamily : public ::testing::TestWithParam<family_definition> {};

std::vector<family_definition> every_family_definition()
{
    std::vector<family_definition> definitions(std::begin(family_definitions), std::end(family_definitions));
    definitions.insert(definitions.end(), std::begin(more_definitions), std::end(more_definitions));
    return definitions;
}

TEST_P(EveryFamily, RendersTheSameBytesOnAnyNumberOfSlots)
{
    const family_definition &d = GetParam();
    std::vector<int> slot_counts = {1, 2, 3};
    if (all_cores() > 3)
        slot_counts.push_back(all_cores());
    std::vector<uint8_t> first;
    for (int slots : slot_counts) {
        // A fresh engine set-up for each count, as on another machine: nothing a render chose
        // for the pool it ran on (a cached kernel's FFT method, a cached node result) carries
        // over.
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
    restart_pool(1);
}

INSTANTIATE_TEST_SUITE_P(WorkerCount, EveryFamily, ::testing::ValuesIn(every_family_definition()),
                         [](const ::testing::TestParamInfo<family_definition> &info) {
                             return std::string(info.param.label);
                         });

// Nodes that can work at a reduced resolution: at every factor the picture follows the
// full-resolution one in every channel, and it is the same on any number of slots. FACTOR in a
// definition stands for the factor's argument.
TEST(WorkerCount, ReducedResolutionFollowsTheFullResolution)
{
    struct reduced_case {
        const char *label;
        const char *body;
        std::vector<const char *> factors;   // the first is full resolution
    } cases[] = {
        {"glare convolution", "(v3_to_v4 (glare (remove_alpha Source) 0.5 0 [0.3 0.3] 0.5 1 0 1 0 1 1 1 FACTOR) 1)",
         {"0", "1", "2"}},
        {"glare centroids", "(v3_to_v4 (glare (remove_alpha Source) 0.5 0 [0.3 0.3] 0.5 1 0 0 0 1 1 1 FACTOR) 1)",
         {"0", "1", "2"}},
        {"jpeg_damage", "(v3_to_v4 (jpeg_damage (remove_alpha Source) 0.95 [1 1 1] [1 1] [1 1] 0 0 0 0 3 FACTOR) 1)",
         {"[1 1]", "[2 2]", "[4 4]"}},
        {"blur_warp", "(blur_warp Source xy (+ xy [0.05 0]) [1 1] 1 [0 0] 1 FACTOR)", {"0", "1", "2"}},
    };
    constexpr int w = 320, h = 192;
    // Smooth colour ramps, different per channel, with one bright soft spot.
    auto fill = [](int x, int y, int rgb[3]) {
        const double spot = std::exp(-((x - 200.0) * (x - 200.0) + (y - 90.0) * (y - 90.0)) / 300.0);
        rgb[0] = (int)(32768 * (0.3 * x / w + 0.7 * spot));
        rgb[1] = (int)(32768 * (0.4 * y / h + 0.6 * spot));
        rgb[2] = (int)(32768 * (0.2 + 0.1 * std::sin(x * 0.02) + 0.7 * spot));
    };
    for (const reduced_case &rc : cases) {
        std::vector<uint8_t> full;
        double full_sum[3] = {0, 0, 0};
        std::vector<int> full_px;
        for (const char *factor : rc.factors) {
            std::string body = rc.body;
            body.replace(body.find("FACTOR"), 6, factor);
            const std::string text = "(define Q_Scale (Source) (rgba_ok) dest = " + body + ")";
            std::vector<uint8_t> first;
            for (int slots : {1, 3}) {
                restart_pool(slots);
                rig r(text, w, h, fill);
                const std::vector<uint8_t> got = r.render();
                if (first.empty())
                    first = got;
                else
                    EXPECT_EQ(got, first) << rc.label << " at " << factor << ": 1 and 3 slots differ";
                if (slots != 1)
                    continue;
                double sum[3] = {0, 0, 0}, diff[3] = {0, 0, 0};
                std::vector<int> px;
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++)
                        for (int c = 0; c < 3; c++)
                            px.push_back(r.at(x, y, c));
                for (size_t i = 0; i < px.size(); i++) {
                    sum[i % 3] += px[i];
                    if (!full_px.empty())
                        diff[i % 3] += std::abs(px[i] - full_px[i]);
                }
                if (full_px.empty()) {
                    full_px = px;
                    for (int c = 0; c < 3; c++)
                        full_sum[c] = sum[c];
                    continue;
                }
                // Tolerance: every channel's sum within 25% of the full-resolution one, and a
                // mean absolute difference of at most 1% of full scale (328 of 32768).
                for (int c = 0; c < 3; c++) {
                    EXPECT_NEAR(sum[c], full_sum[c], 0.25 * full_sum[c]) << rc.label << " at " << factor << " channel " << c;
                    EXPECT_LE(diff[c] / (w * h), 328.0) << rc.label << " at " << factor << " channel " << c;
                }
            }
        }
    }
    restart_pool(1);
}

}  // namespace
