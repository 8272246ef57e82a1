// qhost render: one frame of a plug-in's effect over a PNG image (or a generated test pattern),
// written as a PNG of the same depth.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qhost_common.h"
#include "qhost_png.h"

namespace {

int fail(const std::string &text) { return qhost::fail("render", text); }

double ms_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int qhost_render(int argc, char **argv)
{
    std::vector<std::string> files, params;
    const char *in_path = nullptr, *out_path = nullptr, *effect = nullptr, *profile_name = "after_effects";
    double time = 0;
    int png_level = qhost::DEFAULT_PNG_LEVEL;
    bool time_it = false;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        const bool takes_value = a == "--in" || a == "--out" || a == "--param" || a == "--time" ||
                                 a == "--effect" || a == "--profile" || a == "--png-level";
        if (takes_value && i + 1 >= argc)
            return fail(a + " needs a value");
        if (a == "--in")
            in_path = argv[++i];
        else if (a == "--out")
            out_path = argv[++i];
        else if (a == "--param")
            params.push_back(argv[++i]);
        else if (a == "--effect")
            effect = argv[++i];
        else if (a == "--profile")
            profile_name = argv[++i];
        else if (a == "--time") {
            char *end = nullptr;
            time = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || !std::isfinite(time) || time < 0 || time > 1e6)
                return fail(std::string("--time takes a frame number, got \"") + argv[i] + "\"");
        } else if (a == "--png-level") {
            const std::string v = argv[++i];
            if (v.size() != 1 || v[0] < '0' || v[0] > '9')
                return fail("--png-level takes 0 to 9, got \"" + v + "\"");
            png_level = v[0] - '0';
        } else if (a == "--time-it")
            time_it = true;
        else if (a.compare(0, 2, "--") == 0)
            return fail("unknown option \"" + a + "\" (qhost render --help lists them)");
        else
            files.push_back(a);
    }
    if (files.empty())
        return fail("a definition file is required");
    if (!out_path)
        return fail("--out OUT.png is required");
    std::string error = qhost::png_output_name_error(out_path);
    if (!error.empty())
        return fail("--out " + error);
    const hostsim::host_profile *profile = hostsim::find_profile(profile_name);
    if (!profile)
        return fail(std::string("unknown host profile ") + profile_name);
    // A write past the file-size limit fails with an error instead of ending the process, so
    // that the temporary output is cleaned away.
    std::signal(SIGXFSZ, SIG_IGN);

    const auto read_start = std::chrono::steady_clock::now();
    std::unique_ptr<hostsim::layer> input = in_path ? qhost::read_png(in_path, error) : qhost::test_pattern();
    if (!input)
        return fail(error);
    const double read_ms = ms_since(read_start);

    qhost::session s(*profile);
    error = s.open(files);
    const int width = input->world.width, height = input->world.height;
    const uint32_t format = input->world.host_format;
    if (error.empty())
        error = s.add_instance(std::move(input));
    if (error.empty() && effect)
        error = qhost::select_effect(s.sim, s.inst, effect);
    std::vector<std::string> notes;
    for (size_t i = 0; i < params.size() && error.empty(); i++)
        error = qhost::set_param(s.sim, s.inst, params[i], notes);
    for (const std::string &n : notes)
        std::fprintf(stderr, "qhost render: note: %s\n", n.c_str());
    if (!error.empty())
        return fail(error);

    hostsim::instance &ins = s.sim.inst(s.inst);
    // The engine writes every pixel of the output.
    auto output = hostsim::make_unfilled_layer(width, height, format);
    if (!output)
        return fail("not enough memory for the output layer");

    // Frame set-up, then the render, of the frame at `time` over the whole image.
    const qhost::engine_reports before = qhost::engine_reports_now(s.sim);
    const auto engine_start = std::chrono::steady_clock::now();
    auto frame_call = [&](int32_t command, layer_world *out_world) {
        in_data in = s.sim.make_in_data(s.inst);
        in.current_time = (int32_t)std::llround(time * in.time_step);
        in.width = width;
        in.height = height;
        in.extent_hint = {0, 0, (int16_t)height, (int16_t)width};
        return s.sim.call_with(command, in, s.inst, ins.pointers.data(), out_world, nullptr);
    };
    int32_t r = frame_call(CMD_FRAME_SETUP, nullptr);
    if (r == 0)
        r = frame_call(CMD_RENDER, &output->world);
    const double engine_ms = ms_since(engine_start);
    qhost::show_host_messages(s.sim, before);
    if (r != 0)
        return fail("the render failed (error " + std::to_string(r) + ")");

    const auto write_start = std::chrono::steady_clock::now();
    if (!qhost::write_png(out_path, *output, png_level, error))
        return fail(error);
    const double write_ms = ms_since(write_start);
    // Beside a picture written to standard output, the times go to standard error.
    if (time_it)
        std::fprintf(qhost::is_standard_output(out_path) ? stderr : stdout,
                     "read %.1f ms, engine %.1f ms, write %.1f ms (%dx%d, %d-bit)\n", read_ms, engine_ms, write_ms,
                     width, height, format == PIXEL_FORMAT_ARGB64 ? 16 : 8);
    return qhost::frame_status(s.sim, before, "render", "the picture");
}
