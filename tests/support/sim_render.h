#pragma once

// One definition rendered through the engine's shared library by the simulated host: one
// plug-in, one instance, an input layer the test fills and an output layer of the same size.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hostsim.h"

// The settings of the whole-engine test programs: no update checks, workers on, square pixels.
inline constexpr const char *sim_test_settings =
    "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n";

// Red, green, blue, alpha of the input at (x, y).
using sim_colour_fn = std::function<void(int x, int y, float rgba[4])>;

struct sim_render {
    hostsim::host_sim sim;
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;
    std::unique_ptr<hostsim::layer> output;
    std::string name;
    bool check_leaks = true;   // expect every handle freed when the plug-in is set down

    // Loads the definition as plug-in `name` on the usual profile and sets up one instance; the
    // steps' failures are reported to the running test.
    sim_render(const std::string &definition, const std::string &name);
    ~sim_render();   // sets the plug-in down unless the test did (inst < 0)
    sim_render(const sim_render &) = delete;
    sim_render &operator=(const sim_render &) = delete;

    // Gives the instance a new input layer (rows padded) and a matching output layer; the input.
    hostsim::layer &set_input(uint32_t format, int width, int height);
    // Float input of the given size coloured by `colour`.
    void set_float_input(int width, int height, const sim_colour_fn &colour);
    hostsim::layer &input() { return *sim.inst(inst).input; }

    // Frame set-up then render; the first nonzero host code. The output is first filled with a
    // marker so that pixels the engine leaves alone show.
    int32_t render(bool mark_output = true);
    // Channel c (0 red .. 3 alpha) of float output pixel (x, y).
    float at(int x, int y, int c) const;
};
