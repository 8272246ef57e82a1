// qhost render: one frame of a plug-in's effect over a PNG image (or a generated test pattern),
// written as a PNG of the same depth.
#include <chrono>
#include <cmath>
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

// What qhost render takes of its command line; wrong use for anything it does not take.
struct render_options {
    qhost::command_line c;
    const char *out_path = nullptr;
    const hostsim::host_profile *profile = nullptr;
    double time = 0;
    int png_level = qhost::DEFAULT_PNG_LEVEL;
    bool time_it = false;

    qhost::refusal read(int argc, char **argv)
    {
        if (qhost::refusal r = qhost::read_command_line(
                "render", argc, argv, {"--in", "--out", "--param", "--time", "--effect", "--profile", "--png-level"},
                {"--time-it"}, c))
            return r;
        time_it = c.value("--time-it") != nullptr;
        out_path = c.value("--out");
        if (!out_path)
            return {"--out OUT.png is required", qhost::EXIT_WRONG_USE};
        if (const std::string e = qhost::png_output_name_error(out_path); !e.empty())
            return {"--out " + e, qhost::EXIT_WRONG_USE};
        const char *profile_name = c.value("--profile") ? c.value("--profile") : "after_effects";
        profile = hostsim::find_profile(profile_name);
        if (!profile)
            return {"unknown host profile " + qhost::quoted_text(profile_name) + " (qhost render --help lists them)",
                    qhost::EXIT_WRONG_USE};
        if (const char *t = c.value("--time")) {
            long long frame = 0;
            if (!qhost::whole_number(t, frame) || frame < 0 || frame > 1000000)
                return {"--time takes a frame number from 0 to 1000000, got " + qhost::quoted_text(t),
                        qhost::EXIT_WRONG_USE};
            time = (double)frame;
        }
        return qhost::png_level_option(c, png_level);
    }
};

}  // namespace

int qhost_render(int argc, char **argv)
{
    render_options o;
    if (const qhost::refusal wrong = o.read(argc, argv))
        return qhost::refuse("render", wrong);
    qhost::session s(*o.profile);
    double read_ms = 0;
    const qhost::refusal refused = qhost::start_effect(s, "render", o.c, &read_ms);
    if (refused)
        return qhost::refuse("render", refused);
    // Frame set-up, then the render, of the frame at --time over the whole image.
    const qhost::engine_reports before = qhost::engine_reports_now(s.sim);
    const auto engine_start = std::chrono::steady_clock::now();
    std::unique_ptr<hostsim::layer> output;
    const qhost::refusal failed = qhost::render_frame(s, "render", o.time, "no picture", output);
    const double engine_ms = ms_since(engine_start);
    if (failed)
        return qhost::refuse("render", failed);

    std::string error;
    const auto write_start = std::chrono::steady_clock::now();
    if (!qhost::write_png(o.out_path, *output, o.png_level, error))
        return fail(error);
    const double write_ms = ms_since(write_start);
    // Beside a picture written to standard output, the times go to standard error.
    if (o.time_it)
        std::fprintf(qhost::is_standard_output(o.out_path) ? stderr : stdout,
                     "read %.1f ms, engine %.1f ms, write %.1f ms (%dx%d, %d-bit)\n", read_ms, engine_ms, write_ms,
                     output->world.width, output->world.height,
                     output->world.host_format == PIXEL_FORMAT_ARGB64 ? 16 : 8);
    return qhost::frame_status(s.sim, before, "render", "the picture");
}
