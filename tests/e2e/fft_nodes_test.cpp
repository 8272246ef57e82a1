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
#include "support/sim_render.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-fft-nodes", sim_test_settings);
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 64, H = 48;

using colour_fn = sim_colour_fn;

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

struct rig : sim_render {
    rig(const std::string &definition, const std::string &name, const colour_fn &colour) : sim_render(definition, name)
    {
        set_float_input(W, H, colour);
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

// Each node also renders through the command-line host.
TEST(FftNodesCommandLine, EachNodeRendersThroughQhost)
{
    const char *const bodies[] = {
        "(dir_blur Source [0.5 0.5 0.5] 1.5707963 [0 0 0] 1 1 0 0)",
        "(masked_dir_blur Source 1 [0.5 0.5 0.5] 1.5707963 [0 0 0] 1 1 0 0)",
        "(convolve Source Source [28 20] [37 29] [0 0] [1 1] 1 1 1 0 [1 1] 2 [0 0 0] 0 1)",
    };
    int k = 0;
    for (const char *body : bodies) {
        const std::string root = env_record->made.root + "/qhost" + std::to_string(k++);
        const std::string def = root + ".def";
        write_file(def, std::string("(define Q_Node (Source) (rgba_ok) dest = ") + body + ")\n");
        EXPECT_GT(qhost_render_in_own_config(QHOST_PROGRAM, root, def, sim_test_settings).size(), 8u) << body;
    }
}
