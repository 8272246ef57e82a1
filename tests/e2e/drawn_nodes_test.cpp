// One definition per drawn node (the perspective grid and the four lightning nodes), rendered
// through the engine's shared library on an input of bright discs: each must draw (no
// missing-node stop), give a grey matte in 0..1, draw the same frame twice, and put its strokes
// where its arguments say. And arguments far past the nodes' limits, which must end.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/engine_environment.h"
#include "support/sim_render.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-drawn-nodes", sim_test_settings);
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 160, H = 120;

// Six discs on a ring around the frame's centre.
bool on_disc(int x, int y)
{
    for (int k = 0; k < 6; k++) {
        const double cx = 80 + 50 * std::cos(2 * M_PI * k / 6 + 0.3), cy = 60 + 40 * std::sin(2 * M_PI * k / 6 + 0.3);
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 49)
            return true;
    }
    return false;
}

struct probe {
    int x, y;
    bool lit;
};

struct node_case {
    const char *node;
    const char *body;   // a one-element matte
    std::vector<probe> probes;
};
// GoogleTest prints each parameter beside its test's name; without this it prints the struct's
// bytes, padding included.
void PrintTo(const node_case &c, std::ostream *os) { *os << c.node; }

const node_case cases[] = {
    // A flat grid: lines at x = 80 + 80 u, y = 60 - 80 v for u, v in -0.5, 0, 0.5.
    {"draw_grid", "(draw_grid [2 2] [60 60] [0 0] [0.5 0.5] 1 0 0 0 1 0 1)",
     {{40, 60, true}, {80, 30, true}, {60, 40, false}, {10, 10, false}}},
    // From (-0.6, 0) at pixel (32, 60) to (0.6, 0) at (128, 60), no wrinkles.
    {"zap", "(zap [-0.6 0] [0.6 0] 0 2 [1 0] 0 [0 1] [0 0] 0 [0 0] [3 0])",
     {{40, 60, true}, {80, 60, true}, {120, 60, true}, {80, 20, false}, {5, 5, false}}},
    {"zap_from", "(zap_from (element_of Source 0) [0.3 0.3] 0.2 12 [0.5 0.5] 0.5 [0 1] [0.6 0.8] 0.5 [0.5 0.5] [3 0.2] [0.5 0])",
     {{80, 60, false}}},
    {"zap_from_mask",
     "(zap_from_mask (element_of Source 0) 1 [0.3 0.3 0.2] 12 [0.5 0.5] 0.5 [0 1] [0.6 0.8] 0.5 [0.5 0.5] [3 0.2] [0.5 0])",
     {{80, 60, false}}},
    {"zap_to", "(zap_to (element_of Source 0) [0 0] 0.9 [2 10] [0.5 0.5] 0.5 [0 1] 0.5 0.5 [0.5 0.5] [3 0.2] [0.5 0])",
     {{80, 60, true}, {2, 2, false}}},
};

class DrawnNodeRender : public ::testing::TestWithParam<node_case> {};

std::vector<float> render(const std::string &def)
{
    sim_render r(def, "Q_Node");
    r.check_leaks = false;
    r.set_float_input(W, H, [](int x, int y, float rgba[4]) {
        rgba[0] = rgba[1] = rgba[2] = on_disc(x, y) ? 1.0f : 0.0f;
        rgba[3] = 1.0f;
    });
    EXPECT_EQ(r.render(false), 0);
    std::vector<float> grey((size_t)W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            EXPECT_EQ(r.at(x, y, 0), r.at(x, y, 1));
            EXPECT_EQ(r.at(x, y, 0), r.at(x, y, 2));
            grey[(size_t)y * W + x] = r.at(x, y, 0);
        }
    return grey;
}

TEST_P(DrawnNodeRender, DrawsTheSameMatteEveryTime)
{
    const node_case &c = GetParam();
    const std::string def =
        std::string("(define Q_Node (Source) (rgba_ok) dest = (v3_to_v4 (coerce_to_v3 ") + c.body + ") 1))";
    const std::vector<float> first = render(def);
    double sum = 0;
    for (float v : first) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
        sum += v;
    }
    EXPECT_GT(sum, 50.0) << c.node;
    for (const probe &p : c.probes) {
        const float v = first[(size_t)p.y * W + p.x];
        if (p.lit)
            EXPECT_GT(v, 0.5f) << c.node << " at " << p.x << "," << p.y;
        else
            EXPECT_EQ(v, 0.0f) << c.node << " at " << p.x << "," << p.y;
    }
    EXPECT_EQ(render(def), first) << c.node;
}

INSTANTIATE_TEST_SUITE_P(Nodes, DrawnNodeRender, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<node_case> &i) { return std::string(i.param.node); });

// Arguments at and far past the nodes' limits end in bounded work through the whole engine:
// a grid clamped to its box cap, warps asking half a million steps along paths longer than the
// frame, half a million JPEG errors per block, and a threshold whose 4096 - t leaves 32 bits.
// (Each of these once ran for minutes or never finished on a frame of this size.)
TEST(ExtremeArguments, RenderInBoundedWork)
{
    const char *bodies[] = {
        "(v3_to_v4 (coerce_to_v3 (draw_grid [100000 100000] [1 1] [0 0] [1 0.75] 1 -60 10 5 1 0 1)) 1)",
        "(repeat_warp Source XY (* XY 50) [1 0.5] [1 1] 524287)",
        "(v3_to_v4 (chroma_warp (remove_alpha Source) XY (+ XY [30 -20]) [1 0] 524287 [1 0 0] [0 1 0] [0 0 1] 1 1) 1)",
        "(v3_to_v4 (jpeg_damage (remove_alpha Source) 0.5 [1 1 1] [1 1] [1 1] 524287 1 1000 0.5 3 [1 1]) 1)",
        ("(z_convolve_interp Source (ave_element Source) (ave_element Source) [0.5 0.2 6] [0.2 0.2] [1 1] "
         "[28 20 37 29] [0 0] 1 1 0 [1 1] 2 0 [-524287 -524287 -524287])"),
    };
    for (const char *body : bodies) {
        sim_render r(std::string("(define Q_Node (Source) (rgba_ok) dest = ") + body + ")", "Q_Node");
        r.check_leaks = false;
        r.set_float_input(W, H, [](int x, int y, float rgba[4]) {
            rgba[0] = rgba[1] = rgba[2] = on_disc(x, y) ? 1.0f : 0.25f;
            rgba[3] = 1.0f;
        });
        EXPECT_EQ(r.render(false), 0) << body;
    }
}

}  // namespace
