// One definition per image-utility node of the warp family, rendered through the engine's shared
// library on a uniform input layer: each must draw (no missing-node stop) and give the colour its
// closed form says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "support/engine_environment.h"
#include "support/sim_render.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-utility-nodes", sim_test_settings);
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 40, H = 30;
constexpr float in_colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};

struct node_case {
    const char *node;
    const char *body;          // the expression of dest
    float want[3];
    double tolerance;          // in 1/4096
};
// GoogleTest prints each parameter beside its test's name; without this it prints the struct's
// bytes, padding included.
void PrintTo(const node_case &c, std::ostream *os) { *os << c.node; }

const node_case cases[] = {
    {"ave_in_rect", "(v3_to_v4 (ave_in_rect Source [20 15] [10 10]) 1)", {0.25f, 0.5f, 0.75f}, 2},
    {"ave_in_matte", "(v3_to_v4 (ave_in_matte Source 1) 1)", {0.25f, 0.5f, 0.75f}, 2},
    {"deband", "(v3_to_v4 (deband Source 0 0.1 0.1 0.5) 1)", {0.25f, 0.5f, 0.75f}, 2},
    {"edgedetect_simple", "(v3_to_v4 (+ Source (edgedetect_simple Source 0)) 1)", {0.25f, 0.5f, 0.75f}, 2},
    // The enable mask is read as a raw value: bit 0 is 1/4096.
    {"gradient_n",
     "(v3_to_v4 (gradient_n 0.000244140625 [5 5 0 0] [0 0 0 0] [0 0 0 0] [1 0 0] [0 1 0] [0 0 1] [0 0 0] [0 0 0] [0 0 0] 0"
     " [1 1 1] [1 1 1] [1 1 1] [1 1 1]) 1)",
     {1, 0, 0}, 2},
    {"light_3d",
     "(v3_to_v4 (light_3d (remove_alpha Source) [0 0 1] [0 0 0 0] [0 0 0 0] [1 1 1 1] 0 [1 0 0 0] [1 1 1] [1 1 1] [1 1 1]"
     " [1 1 1] [0 0 1] [0 0 1] [0 0 1] [0 0 1]) 1)",
     {0.25f, 0.5f, 0.75f}, 2},
    {"get_prev_dest", "(v3_to_v4 (+ Source (get_prev_dest 0)) 1)", {0.25f, 0.5f, 0.75f}, 2},
    {"jpeg_damage", "(v3_to_v4 (jpeg_damage (remove_alpha Source) 0.9 [1 1 1] [1 1] [1 1] 1 0.2 0.1 0.5 3 [2 2]) 1)",
     {0.25f, 0.5f, 0.75f}, 160},
    // Glows without reach screen the source over itself: v + (1 - v) v.
    {"glow", "(v3_to_v4 (glow (remove_alpha Source) 0 [1 1] 0 1 1 0) 1)", {0.4375f, 0.75f, 0.9375f}, 2},
    {"glint", "(v3_to_v4 (glint (remove_alpha Source) 0 0 0 0.25 [1 1 1 1] [1 0 0 0] 1) 1)",
     {0.4375f, 0.75f, 0.9375f}, 2},
    {"rainbow_glint",
     "(v3_to_v4 (rainbow_glint (remove_alpha Source) 0 0 0 0.25 [1 1 1 1] [1 0 0 0] [0 0] 1) 1)",
     {0.4375f, 0.75f, 0.9375f}, 2},
    // A uniform image has no differences and every pixel is a seed of the distance map.
    {"grad", "(v3_to_v4 (+ (remove_alpha Source) (coerce_to_v3 (grad (get_alpha Source) 0.01 1 0))) 1)",
     {0.25f, 0.5f, 0.75f}, 2},
    {"edge_detect", "(v3_to_v4 (+ (remove_alpha Source) (edge_detect (remove_alpha Source) 0.01 1 0)) 1)",
     {0.25f, 0.5f, 0.75f}, 2},
    {"grad_direction", "(v3_to_v4 (+ (remove_alpha Source) (grad_direction (remove_alpha Source) 0.01 0 0)) 1)",
     {0.25f, 0.5f, 0.75f}, 2},
    {"grad_in_direction",
     "(v3_to_v4 (+ (remove_alpha Source) (grad_in_direction (remove_alpha Source) [1 0] 0.01 0)) 1)",
     {0.25f, 0.5f, 0.75f}, 2},
    {"edge_dist", "(v3_to_v4 (+ (remove_alpha Source) (coerce_to_v3 (edge_dist (get_alpha Source) 1))) 1)",
     {0.25f, 0.5f, 0.75f}, 2},
    // A flat height map lit from straight above gives the surface colour times the light.
    {"emboss", "(v3_to_v4 (emboss (get_alpha Source) 0.01 1 (remove_alpha Source) [1 1 0.5] [0 0] 0 0 0) 1)",
     {0.25f, 0.5f, 0.375f}, 2},
    {"emboss_rgba", "(emboss (get_alpha Source) 0.01 1 Source [1 1 1] [0 0] 0 0 0)", {0.25f, 0.5f, 0.75f}, 2},
    // Strokes of a uniform image all carry its colour.
    {"paint", "(v3_to_v4 (paint (remove_alpha Source) 1 0.01 1 0.01 7) 1)", {0.25f, 0.5f, 0.75f}, 2},
};

class UtilityNodeRender : public ::testing::TestWithParam<node_case> {};

TEST_P(UtilityNodeRender, DrawsItsClosedForm)
{
    const node_case &c = GetParam();
    const std::string def = std::string("(define Q_Node (Source) (rgba_ok) dest = ") + c.body + ")";
    sim_render r(def, "Q_Node");
    r.check_leaks = false;
    ASSERT_FALSE(HasFailure());
    r.set_float_input(W, H, [](int, int, float rgba[4]) { std::copy(in_colour, in_colour + 4, rgba); });
    ASSERT_EQ(r.render(false), 0) << c.node;
    for (int y = 0; y < H; y += 7)
        for (int x = 0; x < W; x += 9) {
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(r.at(x, y, k) * 4096.0, c.want[k] * 4096.0, c.tolerance) << c.node << " at " << x << "," << y;
            EXPECT_NEAR(r.at(x, y, 3), 1.0, 1e-3);
        }
}

// Every node of the table also renders through the command-line host.
TEST_P(UtilityNodeRender, RendersThroughQhost)
{
    const node_case &c = GetParam();
    const std::string root = env_record->made.root + "/qhost_" + c.node;
    const std::string def = root + ".def";
    write_file(def, std::string("(define Q_Node (Source) (rgba_ok) dest = ") + c.body + ")\n");
    const std::string png = qhost_render_in_own_config(QHOST_PROGRAM, root, def, sim_test_settings);
    EXPECT_GT(png.size(), 8u) << c.node;
}

// A definition read with a three-element Source meets a layer with alpha: its node has no
// combination for four elements. The render fails with an error instead of running the body on
// planes it was never given, and the engine renders the next definition as usual.
TEST(UtilityNodeRender, AnInputWithNoCombinationFailsTheRenderWithoutHarm)
{
    const char *defs[] = {
        "(define Q_J (Source) (rgba_ok) dest = (v3_to_v4 (jpeg_damage Source 0.9 [1 1 1] [1 1] [1 1] 1 0.2 0.1 0.5 3"
        " [2 2]) 1))",
        "(define Q_G (Source) (rgba_ok) dest = (v3_to_v4 (edge_detect Source 0 1 0) 1))",
    };
    for (const char *def : defs) {
        sim_render r(def, "Q_Bad");
        r.check_leaks = false;
        ASSERT_FALSE(HasFailure());
        r.set_input(PIXEL_FORMAT_ARGB128, W, H);
        r.sim.call(CMD_FRAME_SETUP, r.inst, true);
        EXPECT_NE(r.sim.call(CMD_RENDER, r.inst, true, &r.output->world), 0) << def;
        EXPECT_NE(r.sim.call(CMD_RENDER, r.inst, true, &r.output->world), 0) << def;
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, UtilityNodeRender, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<node_case> &i) { return std::string(i.param.node); });

}  // namespace
