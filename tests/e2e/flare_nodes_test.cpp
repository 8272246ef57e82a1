// The lens-flare nodes rendered through the engine's shared library with the authored libraries
// in the configuration directory, and through the command-line host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/engine_environment.h"
#include "hostsim.h"

namespace {

// The authored libraries go into the private configuration directory.
engine_environment *const env_record = add_render_environment("corvid-flares");

// The 96 x 64 frame holds both the bright patch at (70, 20) and the flare light, whose frame y of
// 40 counted up becomes raster row 64 - 1 - 40 = 23.
constexpr int W = 96, H = 64;

// One plug-in built from a single definition, with one instance: the constructor runs the host's
// setup steps in order, fills the instance's input and makes the output; the destructor tears down
// the sequence before the global state.
struct rig {
    hostsim::host_sim sim;
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;
    std::unique_ptr<hostsim::layer> output;

    explicit rig(const std::string &definition) : sim(*hostsim::find_profile("after_effects"))
    {
        // Each setup call must return 0, and the instance must exist before its sequence is set
        // up.
        plugin = hostsim::make_plugin("Q_Flare", {definition});
        sim.set_descriptor(plugin->desc);
        EXPECT_EQ(sim.global_setup(), 0);
        EXPECT_EQ(sim.params_setup(), 0);
        inst = sim.new_instance();
        EXPECT_EQ(sim.sequence_setup(inst), 0);
        auto &in = sim.inst(inst);
        in.input = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB128, 16);
        // Black with one bright 3 x 3 patch around (70, 20).
        for (int y = 0; y < H; y++) {
            // Rows are addressed through row_bytes because a row may be longer than 4 floats times
            // W.
            float *row = reinterpret_cast<float *>(in.input->pixels.data() + (size_t)y * in.input->world.row_bytes);
            for (int x = 0; x < W; x++) {
                const float v = std::abs(x - 70) <= 1 && std::abs(y - 20) <= 1 ? 1.0f : 0.0f;
                // Channel 0 is alpha, kept at 1 so the picture is opaque; channels 1 to 3 carry
                // the patch value.
                row[4 * x] = 1.0f;
                for (int c = 1; c < 4; c++)
                    row[4 * x + c] = v;
            }
        }
        // The first parameter's world is pointed at the input layer so the effect reads it as
        // Source.
        in.values[0].u.layer.world = in.input->world;
        output = hostsim::make_layer(W, H, PIXEL_FORMAT_ARGB128, 8);
    }
    ~rig()
    {
        sim.sequence_setdown(inst);
        sim.global_setdown();
    }
    int32_t render()
    {
        // Frame setup must succeed before the render, and its error code is returned unchanged.
        if (int32_t r = sim.call(CMD_FRAME_SETUP, inst, true))
            return r;
        return sim.call(CMD_RENDER, inst, true, &output->world);
    }
    float at(int x, int y, int c) const
    {
        // The `1 + c` skips alpha, so c = 0 reads red, and y counts rows from the top.
        return reinterpret_cast<const float *>(output->pixels.data() + (size_t)y * output->world.row_bytes)[4 * x + 1 + c];
    }
};

std::string definition(const std::string &body)
{
    // The body yields a three-channel colour, which is widened to four channels with alpha 1.
    return "(define Q_Flare (Source) (rgba_ok) dest = (v3_to_v4 " + body + " 1))";
}

// A light at frame (30, 40) (y up: raster row 23) with the pivot at the frame centre.
const char *const lens_flare_call =
    "(lens_flare %d [30 40] [0 0] 1 1 1 0 [1 1 1] [1 1 1] [1 1 1] 1 1 1 1)";

std::string with_type(const char *pattern, int type)
{
    // The pattern has a single %d, and 512 bytes hold the longest call built here.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, pattern, type);
    return buffer;
}

TEST(FlareRender, EveryAuthoredTypeDrawsALightAtTheHotspot)
{
    // Types 0 to 6 are each built in a fresh rig.
    for (int type = 0; type < 7; type++) {
        rig r(definition(with_type(lens_flare_call, type)));
        ASSERT_EQ(r.render(), 0) << type;
        EXPECT_GT(r.at(30, 23, 0), 0.5f) << type;
        // The far corner must come out darker than the hotspot, so the light has to fall off with
        // distance.
        EXPECT_LT(r.at(W - 1, H - 1, 0), r.at(30, 23, 0)) << type;
    }
}

TEST(FlareRender, TheMaskDimsTheFlare)
{
    // The mask is the source times 0, all black, so nothing of the flare may show at the hotspot.
    rig r(definition("(lens_flare_mask (* (remove_alpha Source) 0) 0 [30 40] [0 0] 1 1 1 0 [1 1 1] [1 1 1] [1 1 1] 1 1 1 1)"));
    ASSERT_EQ(r.render(), 0);
    EXPECT_EQ(r.at(30, 23, 0), 0.0f);
}

TEST(FlareRender, AutomaticFlaresFindTheBrightPatch)
{
    for (const char *max_flares : {"1", "3"}) {
        // The dot with weights summing to 1 gives the mean brightness, which picks out the white
        // patch, and it is tried with 1 and with 3 flares.
        rig r(definition(std::string("(lens_flare_auto (dot (remove_alpha Source) [0.3333 0.3333 0.3334]) 0 0 [0 0] 1 1 [1 1] 0 [1 1 1] [1 1 1] [1 1 1] [0 0] ") +
                         max_flares + " [1 1 1 1])"));
        ASSERT_EQ(r.render(), 0) << max_flares;
        EXPECT_GT(r.at(70, 20, 1), 0.5f) << max_flares;
        EXPECT_LT(r.at(5, 60, 1), 0.2f) << max_flares;
    }
}

TEST(FlareRender, GlareInBothModesLightsAroundThePatch)
{
    for (const char *mode : {"1", "0"}) {
        for (int type = 0; type < 5; type++) {
            char body[256];
            // The mode takes values 1 and 0 and the type ranges over 0 to 4; a black area far from
            // the patch must stay exactly black.
            std::snprintf(body, sizeof body, "(glare (remove_alpha Source) 0.5 0 [0.3 0.3] 1 1 %d %s 0 1 1 1 0)", type, mode);
            rig r(definition(body));
            ASSERT_EQ(r.render(), 0) << body;
            EXPECT_GT(r.at(70, 20, 0), 0.0f) << body;
            EXPECT_EQ(r.at(2, 60, 0), 0.0f) << body;
        }
    }
}

// A threshold so far below zero that 4096 - t leaves 32 bits renders in both modes (the
// sanitizer build checks the arithmetic).
TEST(FlareRender, GlareWithTheLowestThresholdRenders)
{
    for (const char *mode : {"1", "0"}) {
        const std::string body =
            std::string("(glare (remove_alpha Source) -524287 0 [0.3 0.3] 1 1 0 ") + mode + " 0 1 1 1 0)";
        rig r(definition(body));
        EXPECT_EQ(r.render(), 0) << body;
    }
}

// The drops' coordinate field shown as red and green: a dark image leaves the coordinates as
// they are; the bright patch ripples them near it and nowhere beyond the outer radius.
TEST(FlareRender, DropsRippleTheCoordinatesAroundTheBrightPatch)
{
    // The gain scales the red channel that drives the drops: with 0 the field is left undisturbed,
    // with 1 the patch ripples it, and output red and green show its two coordinates.
    auto drops_def = [](const char *gain) {
        const std::string d = std::string("(drops (* (dot (remove_alpha Source) [1 0 0]) ") + gain +
                              ") xy 0.5 [6 1] 0 0 [0 0.3] [0.05 0.05] 10)";
        return "(define Q_Flare (Source) (rgba_ok) dest = (v4 (element_of " + d + " 0) (element_of " + d +
               " 1) 0 1))";
    };
    rig dark(drops_def("0"));
    ASSERT_EQ(dark.render(), 0);
    rig lit(drops_def("1"));
    ASSERT_EQ(lit.render(), 0);
    EXPECT_NE(dark.at(10, 10, 0), dark.at(80, 10, 0));   // the field itself varies
    int moved = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (std::fabs(dark.at(x, y, 0) - lit.at(x, y, 0)) > 1e-4f || std::fabs(dark.at(x, y, 1) - lit.at(x, y, 1)) > 1e-4f)
                moved++;
    EXPECT_GT(moved, 20);
    // The pixel (5, 60) lies far from the patch, so the two fields must match exactly there.
    EXPECT_FLOAT_EQ(dark.at(5, 60, 0), lit.at(5, 60, 0));
    EXPECT_FLOAT_EQ(dark.at(5, 60, 1), lit.at(5, 60, 1));
}

TEST(FlareCommandLine, TheRichestTypeRendersTheSameWithAndWithoutWorkers)
{
    // The definition file of type 6 is written once and rendered twice, each time in its own
    // configuration directory, once with multi_process_enable set to 0 and once set to 1.
    const std::string dir = env_record->made.root;
    const std::string def = dir + "/Q_Flare.txt";
    std::ofstream(def) << definition(with_type(lens_flare_call, 6)) << "\n";
    std::string png[2];
    for (int enable = 0; enable < 2; enable++) {
        png[enable] = qhost_render_in_own_config(QHOST_PROGRAM, dir + "/workers" + std::to_string(enable), def,
                                                 "enable_update_checks: 0\nmulti_process_enable: " +
                                                     std::to_string(enable) + "\nforce_pixel_aspect_ratio: 0\n", {"q_lensflares.text", "q_glares.text"});
        // A PNG file needs more than its 8-byte signature to hold a picture.
        ASSERT_GT(png[enable].size(), 8u);
    }
    // The two encoded files must be identical byte for byte.
    EXPECT_TRUE(png[0] == png[1]);
}

}  // namespace

namespace {

// Every node of the family through the command-line host over its test pattern, with the
// libraries of the configuration directory.
TEST(FlareCommandLine, EveryNodeRendersThroughQhost)
{
    const std::string dir = env_record->made.root;
    const char *const bodies[] = {
        "(lens_flare_mask (remove_alpha Source) 3 [30 40] [0 0] 1 1 1 0 [1 1 1] [1 1 1] [1 1 1] 1 1 1 1)",
        ("(lens_flare_auto (dot (remove_alpha Source) [0.3 0.5 0.2]) 0.1 6 [0 0] 1 1 [1 1] 0 [1 1 1] [1 1 1] [1 1 1]"
         " [0 0] 4 [1 1 1 1])"),
        "(glare (remove_alpha Source) 0.6 0 [0.2 0.2] 1 1 4 1 0 1 1 1 1)",
        "(glare (remove_alpha Source) 0.6 0 [0.2 0.2] 1 1 1 0 0 1 1 1 0)",
        "(v3 (element_of (drops (dot (remove_alpha Source) [1 0 0]) xy 0.5 [6 1] 0 0 [0 0.3] [0.05 0.05] 10) 0) 0 0)",
    };
    int i = 0;
    for (const char *body : bodies) {
        // Each body gets its own definition file and picture, numbered by i, which is advanced
        // only after both names are built.
        const std::string def = dir + "/Q_Node" + std::to_string(i) + ".txt";
        std::ofstream(def) << definition(body) << "\n";
        const std::string out = dir + "/node" + std::to_string(i++) + ".png";
        // Paths are wrapped in single quotes so that the shell passes each one as a single
        // argument.
        const std::string command = std::string("'") + QHOST_PROGRAM + "' render '" + def + "' --out '" + out + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_GT(read_file(out).size(), 8u) << body;
    }
}

}  // namespace
