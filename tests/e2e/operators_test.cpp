// One definition per operator family rendered through the engine's shared library: the pixels
// that reach the host are compared with the operators' closed forms on a uniform input layer
// and on the coordinate ramps; the noises are checked for determinism and range. A last test
// runs the command-line host on a small definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/sim_render.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-operators", sim_test_settings);
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 64, H = 48;

// The uniform input colour: red, green, blue, alpha, on the 12-bit grid so that a float layer
// reaches the engine exactly; and the same colour as an 8-bit layer holds it.
constexpr double in_float[4] = {0.25, 0.5, 0.75, 1.0};
constexpr uint8_t in_byte[4] = {64, 128, 192, 255};

// The coordinate ramps the engine gives a square-pixel frame W wide and H high, in 1/4096:
// x from -1 at the left edge to +1 at the right, y from +H/W at the top to -H/W at the bottom,
// each sampled at the pixel centres and rounded down to the fixed-point grid.
int64_t round_away(double v) { return (int64_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); }
double x_at(int i)
{
    const int64_t dx = round_away(4096.0 * 8192.0 / W);
    const int64_t acc = i * dx + (dx >> 1) - 16777216 + 2048;
    return (double)(acc >> 12) / 4096.0;
}
double y_at(int j)
{
    const int64_t dy = round_away(4096.0 * 8192.0 / W);
    const int64_t top = round_away(4096.0 * 4096.0 * H / W);
    const int64_t acc = j * dy + (dy >> 1) - top;
    return (double)((-(acc + 2048)) >> 12) / 4096.0;
}

// One plug-in with one instance; its input layer is uniform.
struct rig : sim_render {
    uint32_t format;

    rig(const std::string &definition, const std::string &name, uint32_t format_, int w = W, int h = H)
        : sim_render(definition, name), format(format_)
    {
        hostsim::layer &in = set_input(format, w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t *row = in.pixels.data() + (size_t)y * in.world.row_bytes;
                if (format == PIXEL_FORMAT_ARGB128) {
                    float *p = reinterpret_cast<float *>(row) + 4 * x;
                    p[0] = (float)in_float[3];
                    for (int c = 0; c < 3; c++)
                        p[1 + c] = (float)in_float[c];
                } else {
                    uint8_t *p = row + 4 * x;
                    p[0] = in_byte[3];
                    for (int c = 0; c < 3; c++)
                        p[1 + c] = in_byte[c];
                }
            }
    }
    // Output pixel (x, y) as red, green, blue, alpha: floats as they are, bytes as 0..255.
    void pixel(int x, int y, double rgba[4]) const
    {
        const uint8_t *row = output->pixels.data() + (size_t)y * output->world.row_bytes;
        for (int c = 0; c < 4; c++) {
            const int at = c == 3 ? 0 : c + 1;
            rgba[c] = format == PIXEL_FORMAT_ARGB128 ? (double)reinterpret_cast<const float *>(row)[4 * x + at]
                                                     : (double)row[4 * x + at];
        }
    }
};

double luma(const double c[4]) { return 0.3125 * c[0] + 0.5 * c[1] + 0.1875 * c[2]; }

// The hue (in turns), saturation and value of a colour with positive channels.
void hsv_of(const double c[4], double hsv[3])
{
    const double mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]}), d = mx - mn;
    double h = 0;
    if (d > 0) {
        if (mx == c[0])
            h = std::fmod((c[1] - c[2]) / d + 6, 6);
        else if (mx == c[1])
            h = (c[2] - c[0]) / d + 2;
        else
            h = (c[0] - c[1]) / d + 4;
    }
    hsv[0] = h / 6;
    hsv[1] = mx > 0 ? d / mx : 0;
    hsv[2] = mx;
}

// The shortest distance between two angles in turns.
double turn_distance(double a, double b)
{
    const double d = std::fabs(a - b) - std::floor(std::fabs(a - b));
    return std::min(d, 1 - d);
}

using expected_fn = std::function<void(double x, double y, const double in[4], double out[4])>;

struct operator_case {
    const char *family;
    const char *name;
    const char *definition;
    uint32_t format;
    expected_fn expected;   // with the input colour as the layer holds it, 0..1
    double tolerance;       // in 1/4096 for float layers, in levels for 8-bit layers
    bool angle_in_blue;     // blue holds an angle in turns, compared around the circle
};

const operator_case cases[] = {
    {"arithmetic", "Q_Arith",
     "(define Q_Arith (Source) (rgba_ok) dest = (v3_to_v4 (+ (* (sqrt Source) 0.5) (- Source (* x 0.25))) 1))",
     PIXEL_FORMAT_ARGB128,
     [](double x, double, const double in[4], double out[4]) {
         for (int c = 0; c < 3; c++)
             out[c] = std::sqrt(in[c]) * 0.5 + in[c] - x * 0.25;
         out[3] = 1;
     },
     3, false},
    // The same on an 8-bit layer, where the sums above 1.0 are clamped on the way out.
    {"arithmetic 8-bit", "Q_Arith",
     "(define Q_Arith (Source) (rgba_ok) dest = (v3_to_v4 (+ (* (sqrt Source) 0.5) (- Source (* x 0.25))) 1))",
     PIXEL_FORMAT_ARGB32,
     [](double x, double, const double in[4], double out[4]) {
         for (int c = 0; c < 3; c++)
             out[c] = std::sqrt(in[c]) * 0.5 + in[c] - x * 0.25;
         out[3] = 1;
     },
     1, false},
    // Left of the centre line: the input screened with grey and taken a quarter of the way to
    // white; right of it: a half-transparent red composited over the input.
    {"conditional and compositing", "Q_Cond",
     "(define Q_Cond (Source) (rgba_ok) dest = (if> x 0 (comp_rgba Source [0.5 0 0 0.5])"
     " (interp (screen Source [0.5 0.5 0.5 0.5]) [1 1 1 1] 0.25)))",
     PIXEL_FORMAT_ARGB128,
     [](double x, double, const double in[4], double out[4]) {
         const double front[4] = {0.5, 0, 0, 0.5};
         for (int c = 0; c < 4; c++) {
             if (x > 0) {
                 out[c] = front[c] + in[c] * (1 - front[3]);
             } else {
                 const double s = in[c] + (1 - in[c]) * 0.5;
                 out[c] = s + (1 - s) * 0.25;
             }
         }
     },
     3, false},
    // A grey front without alpha over a colour without alpha: the grey is its own coverage.
    {"compositing: grey over rgb", "Q_Grey",
     "(define Q_Grey (Source) (rgba_ok) dest = (coerce_to_v4 (comp_rgba (remove_alpha Source) 0.5)))",
     PIXEL_FORMAT_ARGB128,
     [](double, double, const double in[4], double out[4]) {
         for (int c = 0; c < 3; c++)
             out[c] = 0.5 + in[c] * 0.5;
         out[3] = 1;
     },
     2, false},
    // Colour with alpha against colour without: `+` counts the missing alpha as 1.0, `add_rgb`
    // keeps the alpha of the colour that has one.
    {"arithmetic: rgba against rgb", "Q_Alpha",
     "(define Q_Alpha (Source) (rgba_ok) dest = (v4 (element_of (+ Source (remove_alpha Source)) 3)"
     " (element_of (add_rgb Source (remove_alpha Source)) 3) (element_of (add_rgb Source (remove_alpha Source)) 0)"
     " 1))",
     PIXEL_FORMAT_ARGB128,
     [](double, double, const double in[4], double out[4]) {
         out[0] = in[3] + 1;
         out[1] = in[3];
         out[2] = 2 * in[0];
         out[3] = 1;
     },
     1, false},
    {"vector and channel", "Q_Vector",
     "(define Q_Vector (Source) (rgba_ok) dest = (v4 (element_of Source 2) (monochrome Source)"
     " (element_of (coerce_to_v4 x) 3) 1))",
     PIXEL_FORMAT_ARGB128,
     [](double x, double, const double in[4], double out[4]) {
         out[0] = in[2];
         out[1] = luma(in);
         out[2] = x;
         out[3] = 1;
     },
     2, false},
    // A quarter turn takes (x, y) to (-y, x); blue is the direction of (x, y) in turns.
    {"geometric: rotate, xy_to_polar", "Q_Turn",
     "(define Q_Turn (Source) (rgba_ok) dest = (v4 (element_of (rotate xy 0.25 [0 0]) 0)"
     " (element_of (rotate xy 0.25 [0 0]) 1) (element_of (xy_to_polar xy 0) 0) 1))",
     PIXEL_FORMAT_ARGB128,
     [](double x, double y, const double *, double out[4]) {
         out[0] = -y;
         out[1] = x;
         out[2] = std::atan2(y, x) / (2 * M_PI);
         out[3] = 1;
     },
     4, true},
    // Distances: from (0.25, 0) and, through the polar form, from the centre.
    {"geometric: dist, polar radius", "Q_Dist",
     "(define Q_Dist (Source) (rgba_ok) dest = (v4 (dist xy [0.25 0]) (element_of (xy_to_polar xy 0.5) 1) 0 1))",
     PIXEL_FORMAT_ARGB128,
     [](double x, double y, const double *, double out[4]) {
         out[0] = std::hypot(x - 0.25, y);
         out[1] = std::hypot(x, y);
         out[2] = 0;
         out[3] = 1;
     },
     3, false},
    {"colour: rgb_to_hsv", "Q_Hsv",
     "(define Q_Hsv (Source) (rgba_ok) dest = (coerce_to_v4 (rgb_to_hsv (remove_alpha Source))))",
     PIXEL_FORMAT_ARGB128,
     [](double, double, const double in[4], double out[4]) {
         hsv_of(in, out);
         out[3] = 1;
     },
     3, false},
    // Back to red-green-blue, then half the saturation about the luma.
    {"colour: hsv_to_rgb, sat_scale", "Q_Sat",
     "(define Q_Sat (Source) (rgba_ok) dest = (sat_scale (coerce_to_v4 (hsv_to_rgb (rgb_to_hsv (remove_alpha Source))))"
     " 0.5))",
     PIXEL_FORMAT_ARGB128,
     [](double, double, const double in[4], double out[4]) {
         const double l = luma(in);
         for (int c = 0; c < 3; c++)
             out[c] = in[c] * 0.5 + l * 0.5;
         out[3] = 1;
     },
     4, false},
    {"one-argument", "Q_Unary",
     "(define Q_Unary (Source) (rgba_ok) dest = (v4 (abs x) (one_minus y) (sqrt (abs y)) 1))",
     PIXEL_FORMAT_ARGB128,
     [](double x, double y, const double *, double out[4]) {
         out[0] = std::fabs(x);
         out[1] = 1 - y;
         out[2] = std::sqrt(std::fabs(y));
         out[3] = 1;
     },
     3, false},
    // Corners at half the frame's size: the pin maps the frame's middle half onto the whole
    // frame, so every position comes out doubled.
    {"projection: corner_pin", "Q_Pin",
     "(define Q_Pin (Source) (rgba_ok) dest = (v4"
     " (element_of (corner_pin xy [-0.5 -0.375] [0.5 -0.375] [0.5 0.375] [-0.5 0.375] [0 0] [1 1]) 0)"
     " (element_of (corner_pin xy [-0.5 -0.375] [0.5 -0.375] [0.5 0.375] [-0.5 0.375] [0 0] [1 1]) 1) 0 1))",
     PIXEL_FORMAT_ARGB128,
     [](double x, double y, const double *, double out[4]) {
         out[0] = 2 * x;
         out[1] = 2 * y;
         out[2] = 0;
         out[3] = 1;
     },
     3, false},
};

TEST(OperatorRender, EachFamilyGivesItsClosedForm)
{
    for (const operator_case &k : cases) {
        SCOPED_TRACE(k.family);
        rig r(k.definition, k.name, k.format);
        ASSERT_EQ(r.render(), 0);
        const bool bytes = k.format == PIXEL_FORMAT_ARGB32;
        double in[4];
        for (int c = 0; c < 4; c++)
            in[c] = bytes ? ((in_byte[c] << 4) | (in_byte[c] >> 4)) / 4096.0 : in_float[c];
        int bad = 0;
        for (int j = 0; j < H; j++)
            for (int i = 0; i < W; i++) {
                double want[4], got[4];
                k.expected(x_at(i), y_at(j), in, want);
                r.pixel(i, j, got);
                for (int c = 0; c < 4; c++) {
                    double diff;
                    if (bytes)
                        diff = std::fabs(got[c] - std::clamp(std::round(want[c] * 255), 0.0, 255.0));
                    else if (c == 2 && k.angle_in_blue)
                        diff = turn_distance(got[c], want[c]) * 4096;
                    else
                        diff = std::fabs(got[c] - want[c]) * 4096;
                    if (diff > k.tolerance && bad++ < 5)
                        ADD_FAILURE() << "pixel (" << i << ", " << j << ") channel " << c << ": got " << got[c]
                                      << ", expected " << want[c];
                }
            }
        EXPECT_EQ(bad, 0);
    }
}

// Trees that work on each channel of a layer alone, on layers of every host layout holding every
// byte value (8-bit) or values across the whole range (16-bit, float) in every channel: each
// output sample is the 12-bit formula of its own input sample, exactly. The frame is rendered
// again after a parameter change (which leaves the values alone), as while a slider is dragged,
// when the result goes to the host without being kept.
TEST(OperatorRender, PerChannelTreesAreExactInEveryLayout)
{
    auto mul12 = [](int64_t a, int64_t b) { return (a * b) >> 12; };
    const struct {
        const char *name, *definition;
        std::function<int64_t(int c, int64_t v)> f;   // channel c (red .. alpha) of value v
    } trees[] = {
        {"Q_Gain", "(define Q_Gain (Source) (rgba_ok) k = 0 dest = (* Source (+ 1.5 (* k 0))))",
         [&](int, int64_t v) { return mul12(v, 6144); }},
        {"Q_Hot", "(define Q_Hot (Source) (rgba_ok) k = 0 dest = (* (+ [12 3 0.5 1] (* k 0)) Source))",
         [&](int c, int64_t v) {
             const int64_t g[4] = {49152, 12288, 2048, 4096};
             return mul12(g[c], v);
         }},
        {"Q_Less", "(define Q_Less (Source) (rgba_ok) k = 0 dest = (- (+ [0.5 0.25 1 1] (* k 0)) Source))",
         [&](int c, int64_t v) {
             const int64_t k[4] = {2048, 1024, 4096, 4096};
             return k[c] - v;
         }},
        {"Q_Mix", "(define Q_Mix (Source) (rgba_ok) k = 0 dest = (min (* Source [2 0.5 1.25 1])"
                  " (+ Source (+ [0.25 0 -0.125 0] (* k 0)))))",
         [&](int c, int64_t v) {
             const int64_t g[4] = {8192, 2048, 5120, 4096}, k[4] = {1024, 0, -512, 0};
             return std::min(mul12(v, g[c]), v + k[c]);
         }},
        {"Q_Turn", "(define Q_Turn (Source) (rgba_ok) k = 0 dest = (abs (- (+ [0.5 0.25 1 1] (* k 0)) (negate Source))))",
         [&](int c, int64_t v) {
             const int64_t k[4] = {2048, 1024, 4096, 4096};
             return std::abs(k[c] + v);
         }},
    };
    const int w = 300, h = 5;   // wider than a strip of the row loop
    // Input samples by layout (the host's ARGB order: slot 0 is alpha, then red, green, blue),
    // and their fix values.
    auto sample8 = [](int x, int y, int c) { return (x * 7 + y * 29 + c * 61) & 255; };
    auto sample16 = [](int x, int y, int c) { return (x * 577 + y * 1031 + c * 7919) & 0xffff; };
    auto fixf = [](int x, int y, int c) { return (int64_t)((x * 37 + y * 101 + c * 53) % 20001) - 8000; };
    for (uint32_t format : {PIXEL_FORMAT_ARGB32, PIXEL_FORMAT_ARGB64, PIXEL_FORMAT_ARGB128})
        for (const auto &t : trees) {
            SCOPED_TRACE(std::string(t.name) + " format " + std::to_string(format));
            rig r(t.definition, t.name, format, w, h);
            hostsim::layer &in = r.input();
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int c = 0; c < 4; c++) {
                        uint8_t *row = in.pixels.data() + (size_t)y * in.world.row_bytes;
                        const int slot = 4 * x + (c == 3 ? 0 : c + 1);
                        if (format == PIXEL_FORMAT_ARGB32) row[slot] = (uint8_t)sample8(x, y, c);
                        else if (format == PIXEL_FORMAT_ARGB64) reinterpret_cast<uint16_t *>(row)[slot] = (uint16_t)sample16(x, y, c);
                        else reinterpret_cast<float *>(row)[slot] = (float)fixf(x, y, c) / 4096.0f;
                    }
            ASSERT_EQ(r.render(), 0);
            hostsim::instance &at = r.sim.inst(r.inst);
            ASSERT_GE(at.values.size(), 2u);
            at.values[1].u.slider.value += 0x1000;
            ASSERT_EQ(r.render(), 0);
            int bad = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int c = 0; c < 4; c++) {
                        const uint8_t *row = r.output->pixels.data() + (size_t)y * r.output->world.row_bytes;
                        const int slot = 4 * x + (c == 3 ? 0 : c + 1);
                        double got, want;
                        if (format == PIXEL_FORMAT_ARGB32) {
                            const int b = sample8(x, y, c);
                            got = row[slot];
                            want = (double)(std::clamp<int64_t>(t.f(c, (b << 4) | (b >> 4)), 0, 4095) >> 4);
                        } else if (format == PIXEL_FORMAT_ARGB64) {
                            got = reinterpret_cast<const uint16_t *>(row)[slot];
                            want = (double)(std::clamp<int64_t>(t.f(c, sample16(x, y, c) >> 3), 0, 4096) << 3);
                        } else {
                            got = reinterpret_cast<const float *>(row)[slot];
                            want = (double)((float)std::clamp<int64_t>(t.f(c, fixf(x, y, c)), -32767, 32767) / 4096.0f);
                        }
                        if (got != want && bad++ < 5)
                            ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": got " << got
                                          << ", expected " << want;
                    }
            EXPECT_EQ(bad, 0);
        }
}

// The noises: `perlin_noise` in red, `voronoi` in green, `static` in blue; on a frame large
// enough to be shared out among the workers.
constexpr int NW = 256, NH = 192;
const char *noise_definition = "(define Q_Noise (Source) (rgba_ok) dest = (v4 (perlin_noise xy 4 3 7 0)"
                               " (voronoi xy 4 0 7) (static) 1))";

struct channel_stats {
    double lo = 1e9, hi = -1e9;
};

TEST(OperatorRender, NoiseIsDeterministicAndInRange)
{
    rig r(noise_definition, "Q_Noise", PIXEL_FORMAT_ARGB128, NW, NH);
    ASSERT_EQ(r.render(), 0);
    const std::vector<uint8_t> first = r.output->pixels;
    ASSERT_EQ(r.render(), 0);
    EXPECT_EQ(r.output->pixels, first) << "the same frame rendered twice";

    channel_stats s[3];
    for (int j = 0; j < NH; j++)
        for (int i = 0; i < NW; i++) {
            double px[4];
            r.pixel(i, j, px);
            ASSERT_TRUE(std::isfinite(px[0]) && std::isfinite(px[1]) && std::isfinite(px[2]));
            for (int c = 0; c < 3; c++) {
                s[c].lo = std::min(s[c].lo, px[c]);
                s[c].hi = std::max(s[c].hi, px[c]);
            }
            EXPECT_EQ(px[3], 1.0);
        }
    // Signed gradient noise of about unit amplitude, cellular noise in 0..1, static in 0..1.
    EXPECT_GE(s[0].lo, -1.1);
    EXPECT_LE(s[0].hi, 1.1);
    EXPECT_LT(s[0].lo, 0.0);
    EXPECT_GT(s[0].hi, 0.0);
    EXPECT_GE(s[1].lo, 0.0);
    EXPECT_LE(s[1].hi, 1.0);
    EXPECT_GT(s[1].hi - s[1].lo, 0.25);
    EXPECT_GE(s[2].lo, 0.0);
    EXPECT_LT(s[2].hi, 1.0);
    EXPECT_GT(s[2].hi - s[2].lo, 0.5);

    // Static changes from frame to frame; the other two do not depend on time.
    r.sim.set_time(1);
    ASSERT_EQ(r.render(), 0);
    int static_same = 0;
    for (int j = 0; j < NH; j++)
        for (int i = 0; i < NW; i++) {
            const float *now = reinterpret_cast<const float *>(r.output->pixels.data() + (size_t)j * r.output->world.row_bytes) + 4 * i;
            const float *then = reinterpret_cast<const float *>(first.data() + (size_t)j * r.output->world.row_bytes) + 4 * i;
            ASSERT_EQ(now[1], then[1]) << i << "," << j;
            ASSERT_EQ(now[2], then[2]) << i << "," << j;
            static_same += now[3] == then[3];
        }
    EXPECT_LT(static_same, NW * NH / 16);
}

// A noise frame is the same whether a frame is rendered by itself or after other frames, and in
// a second instance of the same plug-in.
TEST(OperatorRender, NoiseIsTheSameInAnotherInstance)
{
    std::vector<uint8_t> first;
    {
        rig r(noise_definition, "Q_Noise", PIXEL_FORMAT_ARGB128, NW, NH);
        r.sim.set_time(3);
        ASSERT_EQ(r.render(), 0);
        first = r.output->pixels;
    }
    rig r(noise_definition, "Q_Noise", PIXEL_FORMAT_ARGB128, NW, NH);
    r.sim.set_time(1);
    ASSERT_EQ(r.render(), 0);
    r.sim.set_time(3);
    ASSERT_EQ(r.render(), 0);
    EXPECT_EQ(r.output->pixels, first);
}

// The command-line host renders an operator definition over its test pattern into a PNG.
TEST(OperatorCommandLine, RenderWritesAPng)
{
    const std::string dir = env_record->made.root;
    const std::string def = dir + "/Q_Cli.txt", out = dir + "/q_cli.png";
    std::ofstream(def) << "(define Q_Cli (Source) (rgba_ok) dest = (interp Source (one_minus Source) x))\n";
    const std::string command = std::string("'") + QHOST_PROGRAM + "' render '" + def + "' --out '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream png(out, std::ios::binary);
    ASSERT_TRUE(png.good());
    char signature[8] = {};
    png.read(signature, 8);
    EXPECT_EQ(std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_GT(std::filesystem::file_size(out), 8u);
}

// The noise frame is the same with the workers on and off: each setting is a configuration of
// its own, read by a command-line host process of its own.
TEST(OperatorCommandLine, NoiseIsTheSameWithAndWithoutWorkers)
{
    const std::string dir = env_record->made.root;
    const std::string def = dir + "/Q_Noise.txt";
    std::ofstream(def) << noise_definition << "\n";
    std::string png[2];
    for (int enable = 0; enable < 2; enable++) {
        png[enable] = qhost_render_in_own_config(QHOST_PROGRAM, dir + "/workers" + std::to_string(enable), def,
                                                 "enable_update_checks: 0\nmulti_process_enable: " +
                                                     std::to_string(enable) + "\nforce_pixel_aspect_ratio: 0\n");
        ASSERT_GT(png[enable].size(), 8u);
    }
    EXPECT_TRUE(png[0] == png[1]);
}

}  // namespace
