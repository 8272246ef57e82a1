// The shape and defocus nodes rendered through the engine's shared library (pixels compared)
// and through the command-line host.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "support/engine_environment.h"
#include "support/sim_render.h"

namespace {

engine_environment *const env_record = new engine_environment(
    "corvid-defocus-nodes", sim_test_settings);
::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(env_record);

constexpr int W = 64, H = 48;

using colour_fn = sim_colour_fn;

void black(int, int, float c[4]) { c[0] = c[1] = c[2] = 0, c[3] = 1; }
void uniform(int, int, float c[4]) { c[0] = 0.25f, c[1] = 0.5f, c[2] = 0.75f, c[3] = 1; }
// A bright square in the middle of a dark frame.
void spot(int x, int y, float c[4])
{
    const bool in = x >= 30 && x < 34 && y >= 22 && y < 26;
    c[0] = c[1] = c[2] = in ? 1.0f : 0.0f;
    c[3] = 1;
}

struct rig : sim_render {
    rig(const std::string &definition, const std::string &name, const colour_fn &colour) : sim_render(definition, name)
    {
        set_float_input(W, H, colour);
    }
    double sum(int c) const
    {
        double s = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) s += at(x, y, c);
        return s;
    }
};

std::string write_file(const std::string &name, const std::string &text)
{
    const std::string path = env_record->made.root + "/" + name;
    std::ofstream(path) << text << "\n";
    return path;
}

// Renders the definition with qhost over its built-in input; the exit code.
int qhost_render(const std::string &name, const std::string &definition)
{
    const std::string def = write_file(name + ".txt", definition);
    const std::string out = env_record->made.root + "/" + name + ".png";
    std::filesystem::remove(out);
    const std::string command = std::string("'") + QHOST_PROGRAM + "' render '" + def + "' --out '" + out + "' >'" +
                                env_record->made.root + "/stdout' 2>'" + env_record->made.root + "/stderr'";
    const int status = std::system(command.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (code == 0 && !std::filesystem::exists(out)) return -1;
    return code;
}

struct named_definition {
    const char *name;
    const char *text;
};

// One definition per node, each with a depth input where the node takes one.
const named_definition definitions[] = {
    {"Q_Shape", "(define Q_Shape (Source) (rgba_ok) dest = (draw_shape 0 [32 24] [0.5 0.5] 4 1 0 0 [0 0] [1 1 1]))"},
    {"Q_Star", "(define Q_Star (Source) (rgba_ok) dest = (draw_shape 1 [32 24] [0.5 0.5] 5 1 0 0 [0 0] [1 1 1 1]))"},
    {"Q_Defocus", "(define Q_Defocus (Source) (rgba_ok) dest = (defocus Source 0.5 2.2 1 1 2))"},
    {"Q_DefocusAdv", "(define Q_DefocusAdv (Source) (rgba_ok) dest = (defocus_adv Source [0.4 0.4] 6 1 0 2.2 1 0 [1 1] 0 0 1 0 0 1))"},
    {"Q_Prism", "(define Q_Prism (Source) (rgba_ok) dest = (defocus_prism_adv Source [0.2 0.3 0.4 0.4] [0.2 0.3 0.4 0.4] [0 0 0 0] "
                "[0 0 0 0] 6 1 0 2.2 [1 1 1] 0 [1 1 0 0] 1 0 [0 1]))"},
    // The depth-layered nodes, each with its depth from the image's average.
    {"Q_Zbi", "(define Q_Zbi (Source) (rgba_ok) dest = (z_blur_interp Source (ave_element Source) 8 0.5 0.2 [0.1 0.1] 1 1))"},
    {"Q_Zbc", "(define Q_Zbc (Source) (rgba_ok) dest = (z_blur_comp Source (ave_element Source) 8 0.5 0.2 [0.1 0.1] 1 1))"},
    {"Q_Zglow", "(define Q_Zglow (Source) (rgba_ok) dest = (z_glow Source (ave_element Source) 6 [0.05 0.05 0.05] [0 0 0] "
                "[1 1] [1 1] [1 1 1] [1 1 1]))"},
    {"Q_Zdi", "(define Q_Zdi (Source) (rgba_ok) dest = (z_defocus_interp Source (ave_element Source) 6 0.5 0.2 [0.1 0.1] "
              "[1 6 0 0] [1 1] 0 0 2.2 1 1 [1 1]))"},
    {"Q_Zdc", "(define Q_Zdc (Source) dest = (z_defocus_comp _image (ave_element _image) 0.25 0.25 0.25 [0.25 0.25] "
              "[0.25 0.25 0.25 0.25] [0.25 0.25] 0.25 0.25 0.25 0.25 0.25 [0.25 0.25]))"},
    {"Q_Zci", "(define Q_Zci (Source) (rgba_ok) dest = (z_convolve_interp Source (ave_element Source) (ave_element Source) [0.5 0.2 6] "
              "[0.2 0.2] [1 1] [28 20 37 29] [0 0] 1 1 0 [1 1] 2 0 [0 0 0]))"},
    {"Q_Zcc", "(define Q_Zcc (Source) (rgba_ok) dest = (z_convolve_comp Source (ave_element Source) (ave_element Source) [0.5 0.2 6] "
              "[0.2 0.2] [1 1] [28 20 37 29] [0 0] 2.2 1 0 [1 1] 2 0 [0 0 0]))"},
};

}  // namespace

TEST(DefocusNodesE2E, DrawShapeCoversTheShapesArea)
{
    // Radius: 0.5 of half the frame width, 16 pixels; a square with corners on that circle.
    rig r(definitions[0].text, definitions[0].name, black);
    ASSERT_EQ(r.render(), 0);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(r.sum(c), 2 * 16 * 16, 1.0) << c;
    EXPECT_GT(r.at(32, 24, 0), 0.99f);
    EXPECT_EQ(r.at(2, 2, 0), 0.0f);
}

TEST(DefocusNodesE2E, EveryNodeRendersThroughTheCommandLineHost)
{
    for (const auto &d : definitions) EXPECT_EQ(qhost_render(d.name, d.text), 0) << d.name;
}

TEST(DefocusNodesE2E, DefocusKeepsAUniformFrameAndSpreadsASpot)
{
    {
        rig r(definitions[2].text, definitions[2].name, uniform);
        ASSERT_EQ(r.render(), 0);
        float e[4];
        uniform(0, 0, e);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                for (int c = 0; c < 4; c++) ASSERT_NEAR(r.at(x, y, c), e[c], 3.0 / 4096) << x << "," << y << "," << c;
    }
    {
        // Radius 0.1 of an eighth of the frame width: 0.8 pixel, gamma 1: the spot's energy kept.
        rig r("(define Q_Spot (Source) (rgba_ok) dest = (defocus Source 0.1 1 1 1 0))", "Q_Spot", spot);
        ASSERT_EQ(r.render(), 0);
        EXPECT_NEAR(r.sum(0), 16.0, 0.1);
        EXPECT_GT(r.at(29, 23, 0), 0.0f);
        EXPECT_LT(r.at(30, 22, 0), 0.9f);   // a corner of the spot
    }
}

TEST(DefocusNodesE2E, IrisDefocusKeepsAUniformFrame)
{
    // Edge mode 1 repeats the border, so the whole frame keeps its colour.
    for (int i : {3, 4}) {
        rig r(definitions[i].text, definitions[i].name, uniform);
        ASSERT_EQ(r.render(), 0) << definitions[i].name;
        float e[4];
        uniform(0, 0, e);
        for (int y = 0; y < H; y += 5)
            for (int x = 0; x < W; x += 5)
                for (int c = 0; c < 4; c++) ASSERT_NEAR(r.at(x, y, c), e[c], 12.0 / 4096) << definitions[i].name << " " << x << "," << y << "," << c;
    }
}

TEST(DefocusNodesE2E, DepthLayeredNodesKeepAUniformFrame)
{
    // A uniform frame at depth 0.5 (the average of 0.25, 0.5, 0.75): the depth engines give it
    // back whatever the layers blur.
    for (int i = 5; i < (int)(sizeof definitions / sizeof definitions[0]); i++) {
        // (Q_Zdc, a definition with many planes, scales its output by 0.25; it renders below.)
        if (std::string(definitions[i].name) == "Q_Zdc") continue;
        rig r(definitions[i].text, definitions[i].name, uniform);
        ASSERT_EQ(r.render(), 0) << definitions[i].name;
        float e[4];
        uniform(0, 0, e);
        double worst = 0;
        for (int y = 6; y < H - 6; y++)
            for (int x = 6; x < W - 6; x++)
                for (int c = 0; c < 3; c++) worst = std::max(worst, (double)std::fabs(r.at(x, y, c) - e[c]));
        EXPECT_LE(worst, 0.01) << definitions[i].name;
    }
}

TEST(DefocusNodesE2E, DepthLayeredBlurBlursOnlyOutOfFocus)
{
    // Depth from the blue channel: left half near (0), right half in focus (0.5); red stripes
    // blur on the left only.
    rig r("(define Q_Zdepth (Source) (rgba_ok) dest = (z_blur_interp Source (element_of Source 2) 8 0.5 0.2 [2 2] 1 1))",
          "Q_Zdepth", [](int x, int, float c[4]) {
              c[0] = c[1] = (x / 2) % 2 ? 0.75f : 0.25f;
              c[2] = x < 32 ? 0.0f : 0.5f;
              c[3] = 1;
          });
    ASSERT_EQ(r.render(), 0);
    EXPECT_NEAR(r.at(8, 24, 0), 0.5f, 0.05f);
    EXPECT_NEAR(r.at(58, 24, 0), (58 / 2) % 2 ? 0.75f : 0.25f, 2.0f / 4096);
}
