/*
 * Drives one plug-in instance through the simulated host profile named after_effects. The
 * constructor builds the plug-in from a definition and runs global, parameter and sequence setup.
 * set_input makes the input and output layers, and render runs frame setup and then the render
 * into the output. The destructor sets the instance and the globals down and, when check_leaks is
 * set, expects no live handles.
 */
#include "support/sim_render.h"

#include <gtest/gtest.h>

#include <algorithm>

sim_render::sim_render(const std::string &definition, const std::string &name_)
    : sim(*hostsim::find_profile("after_effects")), name(name_)
{
    plugin = hostsim::make_plugin(name, {definition});
    sim.set_descriptor(plugin->desc);
    EXPECT_EQ(sim.global_setup(), 0) << name;
    EXPECT_EQ(sim.params_setup(), 0) << name;
    inst = sim.new_instance();
    EXPECT_EQ(sim.sequence_setup(inst), 0) << name;
}

sim_render::~sim_render()
{
    // A negative inst skips setdown and the leak check.
    if (inst < 0)   // the test set the plug-in down itself
        return;
    sim.sequence_setdown(inst);
    sim.global_setdown();
    if (check_leaks) {
        EXPECT_EQ(sim.handles().live, 0) << name;
    }
}

hostsim::layer &sim_render::set_input(uint32_t format, int width, int height)
{
    auto &in = sim.inst(inst);
    in.input = hostsim::make_layer(width, height, format, 16);
    in.values[0].u.layer.world = in.input->world;
    output = hostsim::make_layer(width, height, format, 8);
    return *in.input;
}

void sim_render::set_float_input(int width, int height, const sim_colour_fn &colour)
{
    hostsim::layer &in = set_input(PIXEL_FORMAT_ARGB128, width, height);
    for (int y = 0; y < height; y++) {
        float *row = reinterpret_cast<float *>(in.pixels.data() + (size_t)y * in.world.row_bytes);
        for (int x = 0; x < width; x++) {
            float c[4];
            colour(x, y, c);
            // Pixels are stored alpha first: the callback's c[3] goes to slot 0 and c[0..2] to
            // slots 1..3. at() reverses this mapping.
            row[4 * x] = c[3];
            for (int k = 0; k < 3; k++)
                row[4 * x + 1 + k] = c[k];
        }
    }
}

int32_t sim_render::render(bool mark_output)
{
    if (int32_t r = sim.call(CMD_FRAME_SETUP, inst, true))
        return r;
    if (mark_output)
        std::fill(output->pixels.begin(), output->pixels.end(), 0xEE);
    return sim.call(CMD_RENDER, inst, true, &output->world);
}

float sim_render::at(int x, int y, int c) const
{
    const float *row = reinterpret_cast<const float *>(output->pixels.data() + (size_t)y * output->world.row_bytes);
    return row[4 * x + (c == 3 ? 0 : c + 1)];
}
