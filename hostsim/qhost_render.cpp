// qhost render: one frame of a definition over a PNG image (or a generated test pattern),
// written as a PNG of the same depth.
//   qhost render DEFINITION-FILE [--in IN.png] --out OUT.png [--param NAME=VALUE ...] [--time T]
#include <png.h>

#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim.h"

namespace {

struct image {
    int width = 0, height = 0;
    int depth = 8;                       // 8 or 16 bits per channel
    std::vector<uint16_t> rgba;          // 4 values per pixel, 0..255 or 0..65535
};

int fail(const std::string &text)
{
    std::fprintf(stderr, "qhost render: %s\n", text.c_str());
    return 1;
}

bool read_png(const char *path, image &img, std::string &error)
{
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char sig[8];
    if (std::fread(sig, 1, 8, f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(f);
        error = std::string(path) + " is not a PNG file";
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        error = "out of memory reading the PNG";
        return false;
    }
    std::vector<png_bytep> rows;
    std::vector<unsigned char> data;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        error = std::string(path) + " is damaged or truncated";
        return false;
    }
    png_init_io(png, f);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, 30000, 30000);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    const int color = png_get_color_type(png, info);
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    const int depth = bit_depth == 16 ? 16 : 8;
    png_set_filler(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
    if (depth == 16)
        png_set_swap(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (row_bytes != (size_t)w * 4 * (depth / 8)) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        error = std::string(path) + ": unsupported PNG layout";
        return false;
    }
    data.resize(row_bytes * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; y++)
        rows[y] = data.data() + y * row_bytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    img.width = (int)w;
    img.height = (int)h;
    img.depth = depth;
    img.rgba.resize((size_t)w * h * 4);
    for (size_t i = 0; i < img.rgba.size(); i++) {
        if (depth == 16) {
            uint16_t v;
            std::memcpy(&v, data.data() + 2 * i, 2);
            img.rgba[i] = v;
        } else {
            img.rgba[i] = data[i];
        }
    }
    return true;
}

bool write_png(const char *path, const image &img, std::string &error)
{
    FILE *f = std::fopen(path, "wb");
    if (!f) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<unsigned char> data((size_t)img.width * img.height * 4 * (img.depth / 8));
    std::vector<png_bytep> rows((size_t)img.height);
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = std::string("cannot write ") + path;
        return false;
    }
    for (size_t i = 0; i < img.rgba.size(); i++) {
        if (img.depth == 16)
            std::memcpy(data.data() + 2 * i, &img.rgba[i], 2);
        else
            data[i] = (unsigned char)img.rgba[i];
    }
    const size_t row_bytes = (size_t)img.width * 4 * (img.depth / 8);
    for (int y = 0; y < img.height; y++)
        rows[(size_t)y] = data.data() + (size_t)y * row_bytes;
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)img.width, (png_uint_32)img.height, img.depth, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (img.depth == 16)
        png_set_swap(png);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    const bool ok = std::fclose(f) == 0;
    if (!ok)
        error = std::string("cannot write ") + path;
    return ok;
}

// A colour ramp with a checker and a soft alpha edge.
image test_pattern()
{
    image img;
    img.width = 320;
    img.height = 240;
    img.rgba.resize((size_t)img.width * img.height * 4);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            uint16_t *p = &img.rgba[((size_t)y * img.width + x) * 4];
            const bool check = ((x / 20) + (y / 20)) & 1;
            p[0] = (uint16_t)(x * 255 / (img.width - 1));
            p[1] = (uint16_t)(y * 255 / (img.height - 1));
            p[2] = check ? 200 : 60;
            p[3] = 255;
        }
    return img;
}

// Host layers hold A, R, G, B; 16-bit layers use 0..32768.
void image_to_layer(const image &img, hostsim::layer &l)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            const uint16_t *p = &img.rgba[((size_t)y * img.width + x) * 4];
            const uint16_t argb[4] = {p[3], p[0], p[1], p[2]};
            uint8_t *row = l.pixels.data() + (size_t)y * l.world.row_bytes;
            for (int c = 0; c < 4; c++) {
                if (img.depth == 16) {
                    const uint16_t v = (uint16_t)((argb[c] * 32768u + 32767u) / 65535u);
                    std::memcpy(row + 8 * x + 2 * c, &v, 2);
                } else {
                    row[4 * x + c] = (uint8_t)argb[c];
                }
            }
        }
}

void layer_to_image(const hostsim::layer &l, image &img)
{
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            uint16_t *p = &img.rgba[((size_t)y * img.width + x) * 4];
            const uint8_t *row = l.pixels.data() + (size_t)y * l.world.row_bytes;
            uint16_t argb[4];
            for (int c = 0; c < 4; c++) {
                if (img.depth == 16) {
                    uint16_t v;
                    std::memcpy(&v, row + 8 * x + 2 * c, 2);
                    argb[c] = (uint16_t)(((v > 32768 ? 32768u : v) * 65535u + 16384u) / 32768u);
                } else {
                    argb[c] = row[4 * x + c];
                }
            }
            p[0] = argb[1];
            p[1] = argb[2];
            p[2] = argb[3];
            p[3] = argb[0];
        }
}

std::string simplified(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != '_' && c != ' ')
            out += (char)std::tolower((unsigned char)c);
    return out;
}

bool parse_numbers(const std::string &text, std::vector<double> &values)
{
    std::stringstream ss(text);
    std::string part;
    values.clear();
    while (std::getline(ss, part, ',')) {
        char *end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (end == part.c_str() || *end != 0 || !std::isfinite(v))
            return false;
        values.push_back(v);
    }
    return !values.empty();
}

int32_t fixed16(double v)
{
    const double f = std::round(v * 65536.0);
    return (int32_t)(f > 2147483647.0 ? 2147483647.0 : (f < -2147483648.0 ? -2147483648.0 : f));
}

// Sets a published control by name from NAME=VALUE; an error text when it cannot.
std::string set_param(hostsim::host_sim &sim, int inst, const std::string &assignment)
{
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        return "--param needs NAME=VALUE, got \"" + assignment + "\"";
    const std::string name = simplified(assignment.substr(0, eq)), value = assignment.substr(eq + 1);
    const auto &list = sim.published();
    for (size_t i = 1; i < list.size(); i++) {
        if (simplified(list[i].name) != name)
            continue;
        param_def &d = sim.value(inst, (int)i);
        std::vector<double> v;
        switch (d.param_type) {
        case PARAM_POPUP: {
            if (parse_numbers(value, v)) {
                const int k = (int)v[0];
                if (k < 1 || k > d.u.popup.num_choices)
                    return "pop-up " + assignment.substr(0, eq) + " has items 1 to " + std::to_string(d.u.popup.num_choices);
                d.u.popup.value = k;
                return "";
            }
            std::stringstream items(d.u.popup.names ? d.u.popup.names : "");
            std::string item;
            for (int k = 1; std::getline(items, item, '|'); k++)
                if (simplified(item) == simplified(value)) {
                    d.u.popup.value = k;
                    return "";
                }
            return "pop-up " + assignment.substr(0, eq) + " has no item \"" + value + "\"";
        }
        case PARAM_CHECKBOX:
            if (!parse_numbers(value, v))
                return "check box " + assignment.substr(0, eq) + " takes 0 or 1";
            d.u.checkbox.value = v[0] != 0;
            return "";
        case PARAM_COLOR:
            if (!parse_numbers(value, v) || v.size() != 3)
                return "colour " + assignment.substr(0, eq) + " takes R,G,B from 0 to 1";
            d.u.color.value.red = (uint8_t)std::lround(std::fmin(std::fmax(v[0], 0.0), 1.0) * 255);
            d.u.color.value.green = (uint8_t)std::lround(std::fmin(std::fmax(v[1], 0.0), 1.0) * 255);
            d.u.color.value.blue = (uint8_t)std::lround(std::fmin(std::fmax(v[2], 0.0), 1.0) * 255);
            return "";
        case PARAM_POINT:
            if (!parse_numbers(value, v) || v.size() != 2)
                return "point " + assignment.substr(0, eq) + " takes X,Y in pixels";
            d.u.point.x_value = fixed16(v[0]);
            d.u.point.y_value = fixed16(v[1]);
            return "";
        case PARAM_ANGLE:
            if (!parse_numbers(value, v))
                return "angle " + assignment.substr(0, eq) + " takes degrees";
            d.u.angle.value = fixed16(v[0]);
            return "";
        case PARAM_SLIDER_FIXED:
            if (!parse_numbers(value, v))
                return "slider " + assignment.substr(0, eq) + " takes a number";
            d.u.slider.value = fixed16(v[0]);
            return "";
        default:
            return "control " + assignment.substr(0, eq) + " cannot be set from the command line";
        }
    }
    return "the definition has no control named \"" + assignment.substr(0, eq) + "\"";
}

std::string plugin_name_of(const std::string &path)
{
    std::string base = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

int qhost_render(int argc, char **argv)
{
    if (argc < 1)
        return fail("usage: qhost render DEFINITION-FILE [--in IN.png] --out OUT.png [--param NAME=VALUE ...] [--time T]");
    const char *definition_file = argv[0];
    const char *in_path = nullptr, *out_path = nullptr;
    double time = 0;
    std::vector<std::string> params;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if ((a == "--in" || a == "--out" || a == "--param" || a == "--time") && i + 1 >= argc)
            return fail(a + " needs a value");
        if (a == "--in")
            in_path = argv[++i];
        else if (a == "--out")
            out_path = argv[++i];
        else if (a == "--param")
            params.push_back(argv[++i]);
        else if (a == "--time") {
            char *end = nullptr;
            time = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != 0 || !std::isfinite(time) || time < 0 || time > 1e6)
                return fail(std::string("--time takes a frame number, got \"") + argv[i] + "\"");
        } else
            return fail("unknown option \"" + a + "\"");
    }
    if (!out_path)
        return fail("--out OUT.png is required");

    std::ifstream f(definition_file, std::ios::binary);
    if (!f)
        return fail(std::string("cannot read definition file ") + definition_file);
    std::stringstream text;
    text << f.rdbuf();

    image img;
    std::string error;
    if (in_path) {
        if (!read_png(in_path, img, error))
            return fail(error);
    } else {
        img = test_pattern();
    }

    const hostsim::host_profile *profile = hostsim::find_profile("after_effects");
    if (!profile)
        return fail("no host profile");
    hostsim::host_sim sim(*profile);
    if (!sim.engine_loaded())
        return fail(sim.engine_error());
    auto plugin = hostsim::make_plugin(plugin_name_of(definition_file), {text.str()});
    sim.set_descriptor(plugin->desc);
    int32_t r = sim.global_setup();
    if (r != 0)
        return fail("the engine refused the plug-in (error " + std::to_string(r) + ")");
    r = sim.params_setup();
    if (r != 0 || sim.published().size() <= 0) {
        sim.global_setdown();
        return fail(std::string("the definition in ") + definition_file + " could not be read (error " +
                    std::to_string(r) + "); see the messages above");
    }
    const int inst = sim.new_instance();
    r = sim.sequence_setup(inst);
    if (r != 0) {
        sim.global_setdown();
        return fail("the instance could not be set up (error " + std::to_string(r) + ")");
    }
    for (const std::string &p : params) {
        const std::string e = set_param(sim, inst, p);
        if (!e.empty()) {
            sim.sequence_setdown(inst);
            sim.global_setdown();
            return fail(e);
        }
    }
    const uint32_t format = img.depth == 16 ? PIXEL_FORMAT_ARGB64 : PIXEL_FORMAT_ARGB32;
    hostsim::instance &ins = sim.inst(inst);
    ins.input = hostsim::make_layer(img.width, img.height, format);
    image_to_layer(img, *ins.input);
    ins.values[0].u.layer.world = ins.input->world;
    auto output = hostsim::make_layer(img.width, img.height, format);

    // Frame set-up, then the render, of the frame at `time` over the whole image.
    auto frame_call = [&](int32_t command, layer_world *out_world) {
        in_data in = sim.make_in_data(inst);
        in.current_time = (int32_t)std::llround(time * in.time_step);
        in.width = img.width;
        in.height = img.height;
        in.extent_hint = {0, 0, (int16_t)img.height, (int16_t)img.width};
        return sim.call_with(command, in, inst, ins.pointers.data(), out_world, nullptr);
    };
    r = frame_call(CMD_FRAME_SETUP, nullptr);
    if (r == 0)
        r = frame_call(CMD_RENDER, &output->world);
    sim.sequence_setdown(inst);
    sim.global_setdown();
    if (r != 0)
        return fail("the render failed (error " + std::to_string(r) + ")");
    image result = img;
    layer_to_image(*output, result);
    if (!write_png(out_path, result, error))
        return fail(error);
    return 0;
}
