// qhost widgets: one frame of a definition with every widget of the effect drawn over it.
//   qhost widgets DEFINITION-FILE [--in IN.png] [--param NAME=VALUE ...] --overlay OUT.png
// qhost drag: a drag of one widget at layer pixel positions (x across, y down), then every
// control of the effect as NAME=V1[,V2...], one per line.
//   qhost drag DEFINITION-FILE [--in IN.png] [--param NAME=VALUE ...] --widget N --from X,Y --to X,Y
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "events.h"
#include "hostsim.h"

namespace {

int fail(const char *command, const std::string &text)
{
    std::fprintf(stderr, "qhost %s: %s\n", command, text.c_str());
    return 1;
}

std::string plugin_name_of(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

bool parse_point(const std::string &text, int *x, int *y)
{
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    char *end = nullptr;
    const long a = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + comma)
        return false;
    const long b = std::strtol(text.c_str() + comma + 1, &end, 10);
    if (*end != 0 || end == text.c_str() + comma + 1 || a < -32768 || a > 32767 || b < -32768 || b > 32767)
        return false;
    *x = (int)a;
    *y = (int)b;
    return true;
}

struct options {
    const char *definition = nullptr;
    const char *in_path = nullptr;
    const char *overlay = nullptr;
    std::vector<std::string> params;
    int widget = -1;
    int from_x = 0, from_y = 0, to_x = 0, to_y = 0;
    bool have_from = false, have_to = false;
};

// The picture under the widgets: 8-bit, as premultiplied words of the window's layout.
struct picture {
    int width = 0, height = 0;
    std::vector<uint32_t> argb;
};

bool load_picture(const char *path, picture &p, std::string &error)
{
    cairo_surface_t *s = cairo_image_surface_create_from_png(path);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot read ") + path + " as a PNG picture";
        cairo_surface_destroy(s);
        return false;
    }
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const cairo_format_t f = cairo_image_surface_get_format(s);
    if (w <= 0 || h <= 0 || w > 30000 || h > 30000 || (f != CAIRO_FORMAT_ARGB32 && f != CAIRO_FORMAT_RGB24)) {
        error = std::string(path) + ": unsupported picture";
        cairo_surface_destroy(s);
        return false;
    }
    p.width = w;
    p.height = h;
    p.argb.resize((size_t)w * h);
    const uint8_t *data = cairo_image_surface_get_data(s);
    for (int y = 0; y < h; y++)
        std::memcpy(&p.argb[(size_t)y * w], data + (size_t)y * stride, (size_t)w * 4);
    if (f == CAIRO_FORMAT_RGB24)
        for (uint32_t &v : p.argb)
            v |= 0xff000000u;
    cairo_surface_destroy(s);
    return true;
}

// A ramp with a checker, when no picture is given.
picture test_pattern()
{
    picture p;
    p.width = 320;
    p.height = 240;
    p.argb.resize((size_t)p.width * p.height);
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const bool check = ((x / 20) + (y / 20)) & 1;
            const uint32_t r = (uint32_t)(x * 255 / (p.width - 1)), g = (uint32_t)(y * 255 / (p.height - 1));
            p.argb[(size_t)y * p.width + x] = 0xff000000u | (r << 16) | (g << 8) | (check ? 200u : 60u);
        }
    return p;
}

// The host's 8-bit layers hold A, R, G, B bytes, straight (not premultiplied).
void picture_to_layer(const picture &p, hostsim::layer &l)
{
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++) {
            const uint32_t v = p.argb[(size_t)y * p.width + x];
            const uint32_t a = v >> 24;
            uint8_t *px = l.pixels.data() + (size_t)y * l.world.row_bytes + 4 * (size_t)x;
            px[0] = (uint8_t)a;
            for (int c = 0; c < 3; c++) {
                const uint32_t pm = (v >> (16 - 8 * c)) & 0xff;
                px[1 + c] = (uint8_t)(a ? (pm * 255 + a / 2) / a : 0);
            }
        }
}

void layer_to_window(const hostsim::layer &l, hostsim::comp_window &w)
{
    for (int y = 0; y < w.height(); y++)
        for (int x = 0; x < w.width(); x++) {
            const uint8_t *px = l.pixels.data() + (size_t)y * l.world.row_bytes + 4 * (size_t)x;
            const uint32_t a = px[0];
            uint32_t v = a << 24;
            for (int c = 0; c < 3; c++)
                v |= ((px[1 + c] * a + 127) / 255) << (16 - 8 * c);
            w.pixels[(size_t)y * w.width() + x] = v;
        }
}

bool write_window(const hostsim::comp_window &w, const char *path, std::string &error)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w.width(), w.height());
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        error = "out of memory for the overlay";
        return false;
    }
    cairo_surface_flush(s);
    uint8_t *data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < w.height(); y++)
        std::memcpy(data + (size_t)y * stride, &w.pixels[(size_t)y * w.width()], (size_t)w.width() * 4);
    cairo_surface_mark_dirty(s);
    const cairo_status_t st = cairo_surface_write_to_png(s, path);
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS) {
        error = std::string("cannot write ") + path;
        return false;
    }
    return true;
}

// Runs the command on a set-up instance of the definition; the picture becomes its input.
int run(const char *command, const options &o, int (*body)(hostsim::host_sim &, int, const picture &,
                                                            hostsim::layer &, const options &))
{
    std::ifstream f(o.definition, std::ios::binary);
    if (!f)
        return fail(command, std::string("cannot read definition file ") + o.definition);
    std::stringstream text;
    text << f.rdbuf();
    picture pic;
    std::string error;
    if (o.in_path) {
        if (!load_picture(o.in_path, pic, error))
            return fail(command, error);
    } else {
        pic = test_pattern();
    }
    const hostsim::host_profile *profile = hostsim::find_profile("after_effects");
    hostsim::host_sim sim(*profile);
    if (!sim.engine_loaded())
        return fail(command, sim.engine_error());
    auto plugin = hostsim::make_plugin(plugin_name_of(o.definition), {text.str()});
    sim.set_descriptor(plugin->desc);
    if (sim.global_setup() != 0)
        return fail(command, "the engine refused the plug-in");
    if (sim.params_setup() != 0 || sim.published().empty()) {
        sim.global_setdown();
        return fail(command, std::string("the definition in ") + o.definition + " could not be read");
    }
    const int inst = sim.new_instance();
    hostsim::instance &ins = sim.inst(inst);
    ins.input = hostsim::make_layer(pic.width, pic.height, PIXEL_FORMAT_ARGB32);
    picture_to_layer(pic, *ins.input);
    ins.values[0].u.layer.world = ins.input->world;
    for (const std::string &p : o.params) {
        const std::string e = hostsim::set_control_from_text(sim, inst, p);
        if (!e.empty()) {
            sim.sequence_setdown(inst);
            sim.global_setdown();
            return fail(command, e);
        }
    }
    auto output = hostsim::make_layer(pic.width, pic.height, PIXEL_FORMAT_ARGB32);
    const int r = body(sim, inst, pic, *output, o);
    sim.sequence_setdown(inst);
    sim.global_setdown();
    return r;
}

int overlay_body(hostsim::host_sim &sim, int inst, const picture &pic, hostsim::layer &output, const options &o)
{
    hostsim::instance &ins = sim.inst(inst);
    auto frame_call = [&](int32_t command, layer_world *out_world) {
        in_data in = sim.make_in_data(inst);
        in.extent_hint = {0, 0, (int16_t)pic.height, (int16_t)pic.width};
        return sim.call_with(command, in, inst, ins.pointers.data(), out_world, nullptr);
    };
    int32_t r = frame_call(CMD_FRAME_SETUP, nullptr);
    if (r == 0)
        r = frame_call(CMD_RENDER, &output.world);
    if (r != 0)
        return fail("widgets", "the render failed (error " + std::to_string(r) + ")");
    hostsim::comp_window window(pic.width, pic.height);
    layer_to_window(output, window);
    hostsim::send_draw(sim, inst, window);
    std::string error;
    if (!write_window(window, o.overlay, error))
        return fail("widgets", error);
    return 0;
}

int drag_body(hostsim::host_sim &sim, int inst, const picture &pic, hostsim::layer &, const options &o)
{
    hostsim::comp_window window(pic.width, pic.height);
    // Over the handle first, as a pointer arrives there.
    hostsim::send_cursor(sim, inst, window, o.from_x, o.from_y);
    event_extra e{};
    hostsim::send_click(sim, inst, window, o.from_x, o.from_y, &e);
    if (!(e.evt_out_flags & EVENT_OUT_HANDLED))
        std::fprintf(stderr, "qhost drag: no widget handle at %d,%d\n", o.from_x, o.from_y);
    // Two intermediate steps, the end, and the end again as the last-time drag.
    for (int k = 1; k <= 2; k++)
        hostsim::send_drag(sim, inst, window, o.from_x + (o.to_x - o.from_x) * k / 3,
                           o.from_y + (o.to_y - o.from_y) * k / 3, false);
    hostsim::send_drag(sim, inst, window, o.to_x, o.to_y, false);
    hostsim::send_drag(sim, inst, window, o.to_x, o.to_y, true);
    const auto &list = sim.published();
    for (size_t i = 1; i < list.size(); i++) {
        const std::string v = hostsim::control_value_text(sim.value(inst, (int)i));
        if (!v.empty())
            std::printf("%s=%s\n", list[i].name, v.c_str());
    }
    return 0;
}

int parse(const char *command, int argc, char **argv, options &o)
{
    if (argc < 1)
        return fail(command, "a definition file is required");
    o.definition = argv[0];
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool takes = a == "--in" || a == "--param" || a == "--overlay" || a == "--widget" || a == "--from" ||
                           a == "--to";
        if (!takes)
            return fail(command, "unknown option \"" + a + "\"");
        if (i + 1 >= argc)
            return fail(command, a + " needs a value");
        const char *v = argv[++i];
        if (a == "--in")
            o.in_path = v;
        else if (a == "--param")
            o.params.push_back(v);
        else if (a == "--overlay")
            o.overlay = v;
        else if (a == "--widget") {
            char *end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (*end != 0 || end == v || n < 0 || n > 1000)
                return fail(command, std::string("--widget takes a widget number, got \"") + v + "\"");
            o.widget = (int)n;
        } else if (a == "--from") {
            if (!parse_point(v, &o.from_x, &o.from_y))
                return fail(command, std::string("--from takes X,Y, got \"") + v + "\"");
            o.have_from = true;
        } else {
            if (!parse_point(v, &o.to_x, &o.to_y))
                return fail(command, std::string("--to takes X,Y, got \"") + v + "\"");
            o.have_to = true;
        }
    }
    return 0;
}

}  // namespace

int qhost_widgets(int argc, char **argv)
{
    options o;
    if (parse("widgets", argc, argv, o))
        return 1;
    if (!o.overlay)
        return fail("widgets", "--overlay OUT.png is required");
    return run("widgets", o, overlay_body);
}

int qhost_drag(int argc, char **argv)
{
    options o;
    if (parse("drag", argc, argv, o))
        return 1;
    if (o.widget < 0 || !o.have_from || !o.have_to)
        return fail("drag", "--widget N, --from X,Y and --to X,Y are required");
    return run("drag", o, drag_body);
}
