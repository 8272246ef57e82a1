// qhost widgets: one frame of a plug-in's effect with every widget of the effect drawn over it.
//   qhost widgets DEFINITION-FILE... [--effect N] [--in IN.png] [--param NAME=VALUE ...] --overlay OUT.png
// qhost drag: a drag of the widget whose handle lies under --from, at layer pixel positions
// (x across, y down), then every control of the effect as NAME=V1[,V2...], one per line.
//   qhost drag DEFINITION-FILE... [--effect N] [--in IN.png] [--param NAME=VALUE ...]
//              --from X,Y --to X,Y
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "events.h"
#include "hostsim.h"
#include "qhost_common.h"
#include "qhost_png.h"

namespace {

// A layer pixel position: digits alone, after a minus left of or above the layer ("-0" is
// neither, and is refused as --time -0 is).
bool parse_coordinate(const std::string &text, int *v)
{
    const bool minus = !text.empty() && text[0] == '-';
    long long n = 0;
    if (!qhost::whole_number(text.substr(minus ? 1 : 0), n) || n > (minus ? 32768 : 32767) || (minus && n == 0))
        return false;
    *v = (int)(minus ? -n : n);
    return true;
}

// X,Y in whole pixels.
bool parse_point(const std::string &text, int *x, int *y)
{
    const size_t comma = text.find(',');
    return comma != std::string::npos && parse_coordinate(text.substr(0, comma), x) &&
        parse_coordinate(text.substr(comma + 1), y);
}

struct options {
    qhost::command_line c;
    const char *overlay = nullptr;
    int png_level = qhost::DEFAULT_PNG_LEVEL;
    int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
};

// A layer's pixel as an 8-bit straight A, R, G, B quadruple.
void pixel8(const hostsim::layer &l, int x, int y, uint32_t argb[4])
{
    const uint8_t *row = static_cast<const uint8_t *>(l.world.data) + (size_t)y * (size_t)l.world.row_bytes;
    if (l.world.host_format == PIXEL_FORMAT_ARGB64) {
        const uint16_t *px = reinterpret_cast<const uint16_t *>(row) + 4 * (size_t)x;
        for (int c = 0; c < 4; c++)
            argb[c] = qhost::host16_to_8(px[c]);
    } else {
        for (int c = 0; c < 4; c++)
            argb[c] = row[4 * (size_t)x + (size_t)c];
    }
}

// The render shown in the window, as its premultiplied words.
void layer_to_window(const hostsim::layer &l, hostsim::comp_window &w)
{
    for (int y = 0; y < w.height(); y++)
        for (int x = 0; x < w.width(); x++) {
            uint32_t px[4];
            pixel8(l, x, y, px);
            uint32_t v = px[0] << 24;
            for (int c = 0; c < 3; c++)
                v |= ((px[1 + c] * px[0] + 127) / 255) << (16 - 8 * c);
            w.pixels[(size_t)y * w.width() + x] = v;
        }
}

// The window's premultiplied words as a straight 8-bit layer, the form the PNG writer takes.
std::unique_ptr<hostsim::layer> window_to_layer(const hostsim::comp_window &w)
{
    auto l = hostsim::make_unfilled_layer(w.width(), w.height(), PIXEL_FORMAT_ARGB32);
    if (!l)
        return l;
    for (int y = 0; y < w.height(); y++) {
        uint8_t *row = static_cast<uint8_t *>(l->world.data) + (size_t)y * (size_t)l->world.row_bytes;
        for (int x = 0; x < w.width(); x++) {
            const uint32_t v = w.pixels[(size_t)y * w.width() + x];
            const uint32_t a = v >> 24;
            uint8_t *px = row + 4 * (size_t)x;
            px[0] = (uint8_t)a;
            for (int c = 0; c < 3; c++) {
                const uint32_t pm = (v >> (16 - 8 * c)) & 0xff;
                px[1 + c] = (uint8_t)(a ? std::min(255u, (pm * 255 + a / 2) / a) : 0);
            }
        }
    }
    return l;
}

using body_fn = int (*)(qhost::session &, const hostsim::layer &input, const options &);

// Runs the command on a set-up instance of the plug-in; the picture becomes its input.
int run(const char *command, const options &o, body_fn body)
{
    qhost::session s(*hostsim::find_profile("after_effects"));
    if (const qhost::refusal refused = qhost::start_effect(s, command, o.c))
        return qhost::refuse(command, refused);
    return body(s, *s.sim.inst(s.inst).input, o);
}

int overlay_body(qhost::session &s, const hostsim::layer &input, const options &o)
{
    const int width = input.world.width, height = input.world.height;
    // The frame and the widgets drawn over it make the picture: an error in either counts.
    const qhost::engine_reports before = qhost::engine_reports_now(s.sim);
    std::unique_ptr<hostsim::layer> output;
    if (const qhost::refusal failed = qhost::render_frame(s, "widgets", 0, "no overlay", output))
        return qhost::refuse("widgets", failed);
    hostsim::comp_window window(width, height);
    layer_to_window(*output, window);
    const qhost::engine_reports before_draw = qhost::engine_reports_now(s.sim);
    hostsim::send_draw(s.sim, s.inst, window);
    qhost::show_host_messages(s.sim, before_draw);
    auto picture = window_to_layer(window);
    if (!picture)
        return qhost::fail("widgets", "not enough memory for the overlay");
    std::string error;
    if (!qhost::write_png(o.overlay, *picture, o.png_level, error))
        return qhost::fail("widgets", error);
    return qhost::frame_status(s.sim, before, "widgets", "the overlay");
}

int drag_body(qhost::session &s, const hostsim::layer &input, const options &o)
{
    hostsim::host_sim &sim = s.sim;
    const int inst = s.inst;
    hostsim::comp_window window(input.world.width, input.world.height);
    const qhost::engine_reports before = qhost::engine_reports_now(sim);
    // Over the handle first, as a pointer arrives there.
    hostsim::send_cursor(sim, inst, window, o.from_x, o.from_y);
    event_extra e{};
    hostsim::send_click(sim, inst, window, o.from_x, o.from_y, &e);
    // Nothing to drag: the controls are printed as they stand, and the run fails.
    const bool grabbed = e.evt_out_flags & EVENT_OUT_HANDLED;
    if (!grabbed) {
        std::fprintf(stderr, "qhost drag: no widget handle at %d,%d; nothing was dragged\n", o.from_x, o.from_y);
    } else {
        // Two intermediate steps, the end, and the end again as the last-time drag.
        for (int k = 1; k <= 2; k++)
            hostsim::send_drag(sim, inst, window, o.from_x + (o.to_x - o.from_x) * k / 3,
                               o.from_y + (o.to_y - o.from_y) * k / 3, false);
        hostsim::send_drag(sim, inst, window, o.to_x, o.to_y, false);
        hostsim::send_drag(sim, inst, window, o.to_x, o.to_y, true);
    }
    qhost::show_host_messages(sim, before);
    const auto &list = sim.published();
    for (size_t i = 1; i < list.size(); i++) {
        const std::string v = hostsim::control_value_text(sim.value(inst, (int)i));
        if (!v.empty())
            std::printf("%s=%s\n", qhost::terminal_text(list[i].name).c_str(), qhost::terminal_text(v).c_str());
    }
    return grabbed ? 0 : 1;
}

// The options of both commands: wrong use for anything they do not take.
qhost::refusal parse(const char *command, int argc, char **argv, options &o)
{
    const bool drag = std::string(command) == "drag";
    // The engine hit-tests every widget; a host cannot pick one by its number.
    for (int i = 0; i < argc; i++)
        if (std::string(argv[i]) == "--widget")
            return {drag ? "--widget is not taken: the widget dragged is the one whose handle lies under --from"
                         : "--widget is not taken: every widget of the plug-in's first effect is drawn",
                    qhost::EXIT_WRONG_USE};
    std::vector<std::string> with_value = {"--in", "--param", "--effect"};
    for (const char *option :
         drag ? std::vector<const char *>{"--from", "--to"} : std::vector<const char *>{"--overlay", "--png-level"})
        with_value.push_back(option);
    if (qhost::refusal r = qhost::read_command_line(command, argc, argv, with_value, {}, o.c))
        return r;
    if (!drag) {
        o.overlay = o.c.value("--overlay");
        if (!o.overlay)
            return {"--overlay OUT.png is required", qhost::EXIT_WRONG_USE};
        if (const std::string e = qhost::png_output_name_error(o.overlay); !e.empty())
            return {"--overlay " + e, qhost::EXIT_WRONG_USE};
        return qhost::png_level_option(o.c, o.png_level);
    }
    const char *from = o.c.value("--from"), *to = o.c.value("--to");
    if (!from || !to)
        return {"--from X,Y and --to X,Y are required", qhost::EXIT_WRONG_USE};
    for (const auto &[name, text, x, y] :
         {std::tuple{"--from", from, &o.from_x, &o.from_y}, std::tuple{"--to", to, &o.to_x, &o.to_y}})
        if (!parse_point(text, x, y))
            return {std::string(name) + " takes X,Y (whole pixels from -32768 to 32767), got " + qhost::quoted_text(text),
                    qhost::EXIT_WRONG_USE};
    return {};
}

}  // namespace

int qhost_widgets(int argc, char **argv)
{
    options o;
    if (const qhost::refusal wrong = parse("widgets", argc, argv, o))
        return qhost::refuse("widgets", wrong);
    return run("widgets", o, overlay_body);
}

int qhost_drag(int argc, char **argv)
{
    options o;
    if (const qhost::refusal wrong = parse("drag", argc, argv, o))
        return qhost::refuse("drag", wrong);
    return run("drag", o, drag_body);
}
