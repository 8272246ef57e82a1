// One definition per warp node, rendered through the engine's shared library on a ramp layer:
// each must draw (no missing-node stop) and give what its closed form says; and each renders
// through the command-line host into a PNG.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/engine_environment.h"
#include "support/sim_render.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-warp-nodes", sim_test_settings);
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 64, H = 32;

// The input: red rises along x, green along y, blue constant.
float ramp(int c, int x, int y)
{
    if (c == 0) return 0.1f + 0.8f * (float)x / W;
    if (c == 1) return 0.1f + 0.8f * (float)y / H;
    return 0.5f;
}

enum class expect {
    identity,     // the input itself
    shift_right,  // the input one pixel to the right (the last column black)
    mirror_x,     // symmetric about the frame's vertical centre line
    draws,        // any picture with colour in it
};

struct node_case {
    const char *node;
    const char *body;   // expression of dest, a 3-element value
    expect what;
    double tolerance;   // in 1/4096, for identity and shift
};
// GoogleTest prints each parameter beside its test's name; without this it prints the struct's
// bytes, padding included.
void PrintTo(const node_case &c, std::ostream *os) { *os << c.node; }

// One pixel is 2 / 64 = 0.03125 in engine x units. The engine's row coordinates sit one 4096th
// below the row centres (they truncate), which 0.000244140625 in y makes up for: XY in a body
// stands for xy moved so.
const node_case cases[] = {
    {"warp", "(warp Source xy [0 0] 0)", expect::identity, 1},
    {"warp_shift", "(warp Source (+ xy [0.03125 0.000244140625]) [0 0] 0)", expect::shift_right, 8},
    {"warp_filtered", "(warp Source (+ xy [0 0.000244140625]) [1 1] 1)", expect::identity, 8},
    {"warp_rel", "(warp_rel Source [0.03125 0.000244140625] [0 0] 0)", expect::shift_right, 8},
    {"warp_filter", "(warp_filter Source xy (grad_for_mipmap xy 1 0) [0 0])", expect::identity, 8},
    {"repeat_warp", "(repeat_warp Source XY XY [1 1] [0 0] 4)", expect::identity, 8},
    {"repeat_warp_filter", "(repeat_warp_filter Source XY XY [0 0] [0 0] [1 1] [0 0] 3)", expect::identity, 8},
    {"chroma_warp", "(chroma_warp Source XY XY [0 0] 5 [1 1 1] [1 1 1] [1 1 1] 1 1)", expect::identity, 8},
    {"chroma_warp_filter", "(chroma_warp_filter Source XY XY [0 0] [0 0] [0 0] 5 [1 1 1] [1 1 1] [1 1 1] 1 1)",
     expect::identity, 8},
    {"blur_warp", "(blur_warp Source XY XY [1 1] 1 [0 0] 0 0)", expect::identity, 8},
    {"flys_eye", "(flys_eye Source xy [6 6] [0 0] 0 0.5 20 1 0.2 [1 1])", expect::draws, 0},
    {"vadazaz", "(warp Source (vadazaz xy 1.5) [1 1] 0)", expect::draws, 0},
    {"vadazaz_diamonds", "(warp Source (vadazaz_diamonds xy 1.5) [1 1] 0)", expect::draws, 0},
    {"vadazaz_oct", "(warp Source (vadazaz_oct xy 1.5) [1 1] 0)", expect::mirror_x, 0},
};

std::string definition(const node_case &c)
{
    std::string body = c.body;
    for (size_t at = body.find("XY"); at != std::string::npos; at = body.find("XY"))
        body.replace(at, 2, "(+ xy [0 0.000244140625])");
    return "(define Q_Warp (Source) (rgba_ok) dest = (v3_to_v4 " + body + " 1))";
}

class WarpNodeRender : public ::testing::TestWithParam<node_case> {};

TEST_P(WarpNodeRender, DrawsItsClosedForm)
{
    const node_case &c = GetParam();
    sim_render r(definition(c), "Q_Warp");
    r.check_leaks = false;
    ASSERT_FALSE(HasFailure());
    r.set_float_input(W, H, [](int x, int y, float rgba[4]) {
        for (int k = 0; k < 3; k++)
            rgba[k] = ramp(k, x, y);
        rgba[3] = 1.0f;
    });
    ASSERT_EQ(r.render(false), 0) << c.node;
    auto out = [&](int k, int x, int y) { return (double)r.at(x, y, k); };
    double total = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            for (int k = 0; k < 3; k++) {
                total += out(k, x, y);
                switch (c.what) {
                case expect::identity:
                    ASSERT_NEAR(out(k, x, y) * 4096, ramp(k, x, y) * 4096, c.tolerance) << c.node << " " << x << "," << y;
                    break;
                case expect::shift_right:
                    ASSERT_NEAR(out(k, x, y) * 4096, x + 1 < W ? ramp(k, x + 1, y) * 4096 : 0, c.tolerance)
                        << c.node << " " << x << "," << y;
                    break;
                case expect::mirror_x:
                    ASSERT_EQ(out(k, x, y), out(k, W - 1 - x, y)) << c.node << " " << x << "," << y;
                    break;
                case expect::draws:
                    ASSERT_GE(out(k, x, y), 0.0);
                    ASSERT_LE(out(k, x, y), 1.0);
                    break;
                }
            }
    EXPECT_GT(total, 0.1 * W * H) << c.node;
}

INSTANTIATE_TEST_SUITE_P(Nodes, WarpNodeRender, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<node_case> &i) { return std::string(i.param.node); });

// Each node through the command-line host: a PNG of its rendering over qhost's test pattern.
TEST(WarpNodeCommandLine, EachNodeRendersAPng)
{
    const std::string dir = env_record->made.root;
    for (const node_case &c : cases) {
        const std::string def = dir + "/Q_Warp_" + c.node + ".txt", out = dir + "/q_warp_" + c.node + ".png";
        std::ofstream(def) << definition(c) << "\n";
        const std::string command =
            std::string("'") + QHOST_PROGRAM + "' render '" + def + "' --out '" + out + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream png(out, std::ios::binary);
        ASSERT_TRUE(png.good()) << c.node;
        char signature[8] = {};
        png.read(signature, 8);
        EXPECT_EQ(std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8), 0) << c.node;
    }
}

}  // namespace
