// The FFT convolution nodes rendered through the engine's shared library: directional blurs
// along and across a striped input, the masked blur with an empty mask, and convolve with a
// kernel cut from a uniform input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/engine_environment.h"
#include "hostsim.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-fft-nodes", "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n");
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 64, H = 48;

using colour_fn = std::function<void(int x, int y, float rgba[4])>;

// Vertical stripes two pixels wide: red and green alternate between 0.25 and 0.75.
void stripes(int x, int, float c[4])
{
    const float v = (x / 2) % 2 ? 0.75f : 0.25f;
    c[0] = v;
    c[1] = 1.0f - v;
    c[2] = 0.5f;
    c[3] = 1.0f;
}

void uniform(int, int, float c[4])
{
    c[0] = 0.25f;
    c[1] = 0.5f;
    c[2] = 0.75f;
    c[3] = 1.0f;
}

struct rig {
    hostsim::host_sim sim;
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;
    std::unique_ptr<hostsim::layer> output;

    rig(const std::string &definition, const std::string &name, const colour_fn &colour)
        : sim(*hostsim::find_profile("after_effects"))
    {
        plugin = hostsim::make_plugin(name, {definition});
        sim.set_descriptor(plugin->desc);
        EXPECT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(sim.params_setup(), 0);
        inst = sim.new_instance();
        EXPECT_EQ(sim.sequence_setup(inst), 0);
        auto &in = sim.inst(inst);
        in.input = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB128, 16);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                float *p = reinterpret_cast<float *>(in.input->pixels.data() + (size_t)y * in.input->world.row_bytes) + 4 * x;
                float c[4];
                colour(x, y, c);
                p[0] = c[3];
                for (int k = 0; k < 3; k++) p[1 + k] = c[k];
            }
        in.values[0].u.layer.world = in.input->world;
        output = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB128, 8);
    }
    ~rig()
    {
        sim.sequence_setdown(inst);
        sim.global_setdown();
        EXPECT_EQ(sim.handles().live, 0);
    }
    int32_t render()
    {
        if (int32_t r = sim.call(CMD_FRAME_SETUP, inst, true)) return r;
        std::fill(output->pixels.begin(), output->pixels.end(), 0xEE);
        return sim.call(CMD_RENDER, inst, true, &output->world);
    }
    // Channel c (0 red .. 3 alpha) of output pixel (x, y).
    float at(int x, int y, int c) const
    {
        const float *p = reinterpret_cast<const float *>(output->pixels.data() + (size_t)y * output->world.row_bytes);
        return p[4 * x + (c == 3 ? 0 : c + 1)];
    }
};

// The largest difference from the expected colour over the pixels at least `margin` from the
// frame's edges.
double worst(const rig &r, const colour_fn &expected, int margin)
{
    double d = 0;
    for (int y = margin; y < H - margin; y++)
        for (int x = margin; x < W - margin; x++) {
            float e[4];
            expected(x, y, e);
            for (int c = 0; c < 4; c++) d = std::max(d, (double)std::fabs(r.at(x, y, c) - e[c]));
        }
    return d;
}

constexpr double LSB = 1.0 / 4096;

}  // namespace

TEST(FftNodesE2E, DirectionalBlurAlongAndAcrossStripes)
{
    // Along the stripes (vertical, pi/2) nothing changes; across them (angle 0) a line four
    // pixels long averages each pair of stripes to their mean.
    {
        rig r("(define Q_Along (Source) (rgba_ok) dest = (dir_blur Source [0.5 0.5 0.5] 1.5707963 [0 0 0] 1 1 0 0))",
              "Q_Along", stripes);
        ASSERT_EQ(r.render(), 0);
        EXPECT_LE(worst(r, stripes, 0), 3 * LSB);
    }
    {
        rig r("(define Q_Across (Source) (rgba_ok) dest = (dir_blur Source [0.5 0.5 0.5] 0 [0 0 0] 1 1 0 0))",
              "Q_Across", stripes);
        ASSERT_EQ(r.render(), 0);
        EXPECT_LE(worst(r, [](int, int, float c[4]) { c[0] = c[1] = c[2] = 0.5f, c[3] = 1.0f; }, 8), 0.03);
    }
}

TEST(FftNodesE2E, DirectionalBlurScaleAndMask)
{
    // Zero length and scale one half: colour halved, alpha kept.
    {
        rig r("(define Q_Half (Source) (rgba_ok) dest = (dir_blur Source [0 0 0] 0 [0 0 0] 1 0.5 0 0))", "Q_Half",
              stripes);
        ASSERT_EQ(r.render(), 0);
        EXPECT_LE(worst(r, [](int x, int y, float c[4]) {
                      stripes(x, y, c);
                      for (int k = 0; k < 3; k++) c[k] *= 0.5f;
                  }, 0), 2 * LSB);
    }
    // An empty mask leaves the image as it is.
    {
        rig r("(define Q_Masked (Source) (rgba_ok) dest = (masked_dir_blur Source 0 [0.5 0.5 0.5] 0 [0 0 0] 1 1 0 0))",
              "Q_Masked", stripes);
        ASSERT_EQ(r.render(), 0);
        EXPECT_LE(worst(r, stripes, 0), 2 * LSB);
    }
    // A full mask blurs like dir_blur.
    {
        rig r("(define Q_Full (Source) (rgba_ok) dest = (masked_dir_blur Source 1 [0.5 0.5 0.5] 1.5707963 [0 0 0] 1 1 0 0))",
              "Q_Full", stripes);
        ASSERT_EQ(r.render(), 0);
        EXPECT_LE(worst(r, stripes, 0), 3 * LSB);
    }
}

TEST(FftNodesE2E, ConvolveWithAKernelCutFromTheImage)
{
    // A uniform image convolved with a piece of itself around the frame's centre, each channel
    // normalised by its own sum and edges repeated, stays uniform;
    // with a gamma the round trip comes back within a few levels.
    for (const char *gamma : {"1", "2.2"}) {
        const std::string def = std::string("(define Q_Conv (Source) (rgba_ok) dest = (convolve Source Source [28 20] [37 29] "
                                            "[0 0] [1 1] ") + gamma + " 1 1 0 [1 1] 2 [0 0 0] 0 1))";
        rig r(def, "Q_Conv", uniform);
        ASSERT_EQ(r.render(), 0);
        EXPECT_LE(worst(r, uniform, 0), (gamma[0] == '1' ? 3 : 24) * LSB) << "gamma " << gamma;
    }
}
