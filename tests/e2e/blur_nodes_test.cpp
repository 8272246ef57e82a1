// One definition per blur node rendered through the engine's shared library over a float input
// layer holding a vertical step (dark left half, light right half); the smart pre-render's
// requests against the nodes' reach; and each node rendered by the command-line host.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/sim_render.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-blur", sim_test_settings);
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 80, H = 24;   // the frame of most cases
constexpr double dark = 0.25, light = 0.75;

struct rig : sim_render {
    int W, H;
    rig(const std::string &definition, const std::string &name, int width = ::W, int height = ::H)
        : sim_render(definition, name), W(width), H(height)
    {
        set_float_input(W, H, [&](int x, int, float c[4]) {
            c[0] = c[1] = c[2] = (float)(x < W / 2 ? dark : light);
            c[3] = 1.0f;
        });
    }
    int32_t render() { return sim_render::render(false); }
    // The input sample of slot c at (x, y).
    float &input(int x, int y, int c)
    {
        auto &l = *sim.inst(inst).input;
        return reinterpret_cast<float *>(l.pixels.data() + (size_t)y * l.world.row_bytes)[4 * x + c];
    }
    // Red of the output at (x, y).
    double red(int x, int y) const
    {
        const float *row = reinterpret_cast<const float *>(output->pixels.data() + (size_t)y * output->world.row_bytes);
        return row[4 * x + 1];
    }
};

// Definitions blur by 0.8 = 8 pixels on this 80-pixel frame.
TEST(BlurNodesEndToEnd, BlurSpreadsTheStepSymmetrically)
{
    rig r("(define Q_Blur (Source) (rgba_ok) dest = (v3_to_v4 (blur Source 0.8 0 1 0) 1))", "Q_Blur");
    ASSERT_EQ(r.render(), 0);
    const int y = H / 2;
    // One box of radius 8: flat beyond 8 pixels of the step, a linear ramp across it.
    EXPECT_NEAR(r.red(10, y), dark, 1e-3);
    EXPECT_NEAR(r.red(70, y), light, 1e-3);
    for (int d = 0; d < 8; d++) {
        const double left = r.red(W / 2 - 1 - d, y), right = r.red(W / 2 + d, y);
        EXPECT_NEAR(left + right, dark + light, 2e-3) << d;
        EXPECT_NEAR(right, dark + (light - dark) * (9.0 + d) / 17.0, 2e-3) << d;
    }
}

TEST(BlurNodesEndToEnd, EveryBlurNodeRenders)
{
    struct one {
        const char *name, *body;
        double left, mid_right, right;   // expected red at x = 5, x = 41, x = 75 (-1: not checked)
    };
    const one cases[] = {
        {"Q_BlurCh", "(blur_channels Source (v2 0.8 0.8) (v4 1 1 1 1) 0 (v4 1 1 1 1) 0)", dark, -1, light},
        {"Q_Masked", "(masked_blur Source 1 0.8 0 0)", dark, -1, light},
        {"Q_Sharpen", "(sharpen Source 1 0.4)", dark, -1, light},
        {"Q_BandPass", "(band_pass (coerce_to_v3 Source) 0 0.8 1)", 0.5, -1, 0.5},
    };
    for (const one &c : cases) {
        rig r(std::string("(define ") + c.name + " (Source) (rgba_ok) dest = (v3_to_v4 " + c.body + " 1))", c.name);
        ASSERT_EQ(r.render(), 0) << c.name;
        EXPECT_NEAR(r.red(5, H / 2), c.left, 2e-3) << c.name;
        EXPECT_NEAR(r.red(75, H / 2), c.right, 2e-3) << c.name;
    }
    // Sharpening overshoots at the step; the band pass shows it as a swing about 0.5.
    {
        rig s("(define Q_Sharpen (Source) (rgba_ok) dest = (v3_to_v4 (sharpen Source 1 0.4) 1))", "Q_Sharpen");
        ASSERT_EQ(s.render(), 0);
        EXPECT_GT(s.red(W / 2, H / 2), light);
        EXPECT_LT(s.red(W / 2 - 1, H / 2), dark);
    }
    // One engine serves the process: each instance is set down before the next is made.
    rig b("(define Q_BandPass (Source) (rgba_ok) dest = (v3_to_v4 (band_pass (coerce_to_v3 Source) 0 0.8 1) 1))", "Q_BandPass");
    ASSERT_EQ(b.render(), 0);
    EXPECT_GT(b.red(W / 2, H / 2), 0.5);
    EXPECT_LT(b.red(W / 2 - 1, H / 2), 0.5);
}

// The smart pre-render asks the host for the output's rectangle grown by each node's reach (its
// radius in whole pixels, rounded up): for a frame with a margin beyond the layer, and for an
// inner rectangle, where the render must then read nothing outside that area: with every input
// pixel outside it overwritten, the inner rectangle still equals the same area of a whole-frame
// render.
TEST(BlurNodesEndToEnd, SmartRenderAsksForExactlyTheReachOfTheHooks)
{
    constexpr int FW = 80, FH = 40;
    // Reach in pixels of an amount on this frame: amount x width / 8, rounded up.
    auto px = [](double amount) { return (int)std::ceil(amount * FW / 8.0); };
    struct one {
        const char *name, *body;
        int reach_x, reach_y;
    };
    const one cases[] = {
        {"Q_Blur", "(blur Source (v2 0.5 0.25) 0 1 0)", px(0.5), px(0.25)},
        // The channel amounts count by magnitude: the largest is -1.
        {"Q_BlurCh", "(blur_channels Source (v2 0.5 0.25) (v4 0.5 -1 0.25 0.5) 0 (v4 1 1 1 1) 0)", px(0.5), px(0.25)},
        {"Q_Masked", "(masked_blur Source 1 (v2 0.25 0.5) 0 0)", px(0.25), px(0.5)},
        {"Q_Sharpen", "(sharpen Source 1 0.5)", px(0.5), px(0.5)},
        {"Q_BandPass", "(band_pass (coerce_to_v3 Source) 0.25 0.5 1)", px(0.5), px(0.5)},
    };
    for (const one &c : cases) {
        SCOPED_TRACE(c.name);
        rig r(std::string("(define ") + c.name + " (Source) (rgba_ok) dest = (v3_to_v4 " + c.body + " 1))", c.name,
              FW, FH);
        // A picture with detail everywhere, so any sample read from elsewhere would show.
        for (int y = 0; y < FH; y++)
            for (int x = 0; x < FW; x++)
                for (int k = 1; k < 4; k++) r.input(x, y, k) = (float)(0.2 + 0.6 * ((x * 7 + y * 13 + k * 5) % 17) / 16.0);
        r.output = hostsim::make_layer(FW, FH, PIXEL_FORMAT_ARGB128, 8);
        ASSERT_EQ(r.render(), 0);
        const std::vector<uint8_t> whole = r.output->pixels;
        const int32_t whole_row = r.output->world.row_bytes;

        // A margin of 6 pixels all round the frame.
        const int m = 6;
        auto margin = hostsim::make_layer(FW + 2 * m, FH + 2 * m, PIXEL_FORMAT_ARGB128, 8);
        margin->world.origin_x = margin->world.origin_y = -m;
        r.sim.smart_calls = {};
        ASSERT_EQ(r.sim.smart_render(r.inst, &margin->world), 0);
        ASSERT_EQ(r.sim.smart_calls.pre_render_rects.size(), 1u);
        const long_rect got = r.sim.smart_calls.pre_render_rects[0];
        EXPECT_EQ(got.left, -m - c.reach_x);
        EXPECT_EQ(got.top, -m - c.reach_y);
        EXPECT_EQ(got.right, FW + m + c.reach_x);
        EXPECT_EQ(got.bottom, FH + m + c.reach_y);

        // An inner rectangle, with every input pixel outside its reach overwritten.
        const long_rect inner{20, 12, 60, 28};
        const long_rect need{inner.left - c.reach_x, inner.top - c.reach_y, inner.right + c.reach_x,
                             inner.bottom + c.reach_y};
        for (int y = 0; y < FH; y++)
            for (int x = 0; x < FW; x++)
                if (x < need.left || x >= need.right || y < need.top || y >= need.bottom)
                    for (int k = 0; k < 4; k++) r.input(x, y, k) = k == 0 ? 1.0f : ((x + y) % 2 ? 0.0f : 1.0f);
        auto part = hostsim::make_layer(inner.right - inner.left, inner.bottom - inner.top, PIXEL_FORMAT_ARGB128, 8);
        part->world.origin_x = inner.left;
        part->world.origin_y = inner.top;
        r.sim.smart_calls = {};
        ASSERT_EQ(r.sim.smart_render(r.inst, &part->world), 0);
        ASSERT_EQ(r.sim.smart_calls.pre_render_rects.size(), 1u);
        const long_rect asked = r.sim.smart_calls.pre_render_rects[0];
        EXPECT_EQ(std::vector<int>({asked.left, asked.top, asked.right, asked.bottom}),
                  std::vector<int>({need.left, need.top, need.right, need.bottom}));
        for (int y = 0; y < part->world.height; y++) {
            const float *a = reinterpret_cast<const float *>(part->pixels.data() + (size_t)y * part->world.row_bytes);
            const float *b =
                reinterpret_cast<const float *>(whole.data() + (size_t)(y + inner.top) * whole_row) + 4 * inner.left;
            for (int i = 0; i < 4 * part->world.width; i++)
                ASSERT_EQ(a[i], b[i]) << "x " << i / 4 + inner.left << " y " << y + inner.top << " slot " << i % 4;
        }
    }
}

// ---- the command-line host ---------------------------------------------------------------------

// Writes an 8-bit RGBA file of the step picture (dark left half, light right half).
void write_step_png(const std::string &path, int w, int h, uint8_t dark8, uint8_t light8)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &px[((size_t)y * w + x) * 4];
            p[0] = p[1] = p[2] = x < w / 2 ? dark8 : light8;
            p[3] = 255;
        }
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = (uint32_t)w;
    img.height = (uint32_t)h;
    img.format = PNG_FORMAT_RGBA;
    ASSERT_NE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr), 0);
}

// A file's pixels as 8-bit RGBA (empty when it cannot be read).
std::vector<uint8_t> read_png_rgba8(const std::string &path, int *w, int *h)
{
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return {};
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr))
        return {};
    *w = (int)img.width;
    *h = (int)img.height;
    return px;
}

// Each blur node rendered by `qhost render` over a PNG of the step: flat far from the step, and
// the step itself spread (blur nodes), overshot (sharpen) or turned into a swing about the middle
// grey (band pass).
TEST(BlurNodesCommandLine, EveryBlurNodeRendersAPng)
{
    const std::string dir = env_record->made.root;
    const std::string in = dir + "/step.png";
    const uint8_t dark8 = 64, light8 = 192;
    write_step_png(in, W, H, dark8, light8);
    struct one {
        const char *name, *body;
        int left, right;   // red at x = 5 and x = W - 5
        char step;         // 's': spread symmetrically, 'o': overshoot, 'b': band-pass swing
    };
    const one cases[] = {
        {"Q_Blur", "(blur Source 0.8 0 1 0)", dark8, light8, 's'},
        {"Q_BlurCh", "(blur_channels Source (v2 0.8 0.8) (v4 1 1 1 1) 0 (v4 1 1 1 1) 0)", dark8, light8, 's'},
        {"Q_Masked", "(masked_blur Source 1 0.8 0 0)", dark8, light8, 's'},
        {"Q_Sharpen", "(sharpen Source 1 0.4)", dark8, light8, 'o'},
        {"Q_BandPass", "(band_pass (coerce_to_v3 Source) 0 0.8 1)", 128, 128, 'b'},
    };
    for (const one &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string def = dir + "/" + c.name + ".txt", out = dir + "/" + c.name + ".png";
        std::ofstream(def) << "(define " << c.name << " (Source) (rgba_ok) dest = (v3_to_v4 " << c.body << " 1))\n";
        const std::string command = std::string("'") + QHOST_PROGRAM + "' render '" + def + "' --in '" + in +
                                    "' --out '" + out + "' >'" + dir + "/qhost.log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        int w = 0, h = 0;
        const std::vector<uint8_t> px = read_png_rgba8(out, &w, &h);
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        auto red = [&](int x) { return (int)px[((size_t)(H / 2) * W + x) * 4]; };
        EXPECT_NEAR(red(5), c.left, 1);
        EXPECT_NEAR(red(W - 5), c.right, 1);
        const int l = red(W / 2 - 1), r = red(W / 2);
        if (c.step == 's') {
            EXPECT_GT(l, dark8 + 10);
            EXPECT_LT(r, light8 - 10);
            EXPECT_NEAR(l + r, dark8 + light8, 2);
        } else if (c.step == 'o') {
            EXPECT_LT(l, dark8);
            EXPECT_GT(r, light8);
        } else {
            EXPECT_LT(l, 128);
            EXPECT_GT(r, 128);
        }
    }
}

}  // namespace
