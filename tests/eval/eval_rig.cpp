/*
 * Builds hand-made node trees and the render environment around them, so engine functions can be
 * tested without a host. host_buffer owns pixel bytes plus the raster description that locates
 * them, and converts between stored samples and 0..1 doubles for each pixel type. eval_rig points
 * the engine's shared globals, genotype and render environment at itself, so only one rig should
 * be live at a time. frame must run before use_input, which copies the destination's size, and
 * before render. message_log swaps the engine's message handler for a recorder and restores it
 * when destroyed.
 */
#include "eval/eval_rig.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/genotype_state.h"
#include "runtime/settings.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"

namespace {

// Bytes per pixel for four samples: 4-byte floats for the float types, 2-byte samples for the
// 16-bit types, and 1 byte otherwise.
int bytes_of(int ptype)
{
    switch (ptype) {
    case PTYPE_RGBAF: case PTYPE_RGBF: return 16;
    case PTYPE_RGBA16: case PTYPE_BGRA16: case PTYPE_RGB16: return 8;
    default: return 4;
    }
}

// Four samples per pixel, so bytes × 2 equals bits per sample: 32, 16 or 8.
int bits_of(int ptype) { return bytes_of(ptype) * 2; }

// Slot of red, green, blue, alpha in the pixel's four slots.
void slots_of(int ptype, int s[4])
{
    // BGRA types store blue, green, red, alpha; every other type stores alpha first and then red,
    // green, blue.
    const bool bgra = ptype == PTYPE_BGRA8 || ptype == PTYPE_BGRA16;
    if (bgra) { s[0] = 2; s[1] = 1; s[2] = 0; s[3] = 3; }
    else { s[0] = 1; s[1] = 2; s[2] = 3; s[3] = 0; }
}

// The stored value that means 1.0. RGBA16 and RGB16 use 32768, while BGRA16 uses the full 16-bit
// range.
double full_scale(int ptype)
{
    switch (ptype) {
    case PTYPE_RGBA16: case PTYPE_RGB16: return 32768.0;
    case PTYPE_BGRA16: return 65535.0;
    case PTYPE_RGBAF: case PTYPE_RGBF: return 1.0;
    default: return 255.0;
    }
}

}  // namespace

std::string ptype_label(int ptype)
{
    switch (ptype) {
    case PTYPE_RGBA8: return "rgba8";
    case PTYPE_BGRA8: return "bgra8";
    case PTYPE_RGBA16: return "rgba16";
    case PTYPE_BGRA16: return "bgra16";
    case PTYPE_RGBAF: return "rgbaf";
    // Unlisted types still get a distinct label, such as "ptype9" for type 9.
    default: return "ptype" + std::to_string(ptype);
    }
}

void host_buffer::make(int type, int w, int h, int x0, int y0, int pad)
{
    ptype = type;
    width = w;
    height = h;
    pad_bytes = pad;
    const int bpp = bytes_of(type);
    // Each row holds w pixels plus pad bytes, so rows do not abut; addressing must go through
    // raster_pixel_offset rather than x + y × w.
    bytes.assign((size_t)(w * bpp + pad) * (size_t)h, 0);
    raster = raster_description{};
    raster.row_pixels = w;
    raster.rows = h;
    raster.x_origin = x0;
    raster.y_origin = y0;
    raster.width = w;
    raster.height = h;
    raster.ptype = type;
    raster.bits_per_sample = bits_of(type);
    raster.alpha_kind = 2;
    raster.bytes_per_pixel = bpp;
    raster.pixel_scale = 1;
    // The raster counts padding in samples. For example, 12 pad bytes are 12 samples at 8 bits but
    // 3 samples of a 32-bit float.
    raster.row_pad_samples = pad / (bits_of(type) / 8);
    raster.alpha_level = 1.0f;
}

uint8_t *host_buffer::pixel(int x, int y)
{
    return bytes.data() + raster_pixel_offset(raster, x, y);
}

void host_buffer::get(int x, int y, double rgba[4]) const
{
    int s[4];
    slots_of(ptype, s);
    const uint8_t *p = bytes.data() + raster_pixel_offset(raster, x, y);
    for (int c = 0; c < 4; c++) {
        double v;
        switch (bytes_of(ptype)) {
        // memcpy reads samples without assuming the byte buffer is aligned for float or uint16_t.
        case 16: { float f; std::memcpy(&f, p + 4 * s[c], 4); v = f; break; }
        case 8: { uint16_t u; std::memcpy(&u, p + 2 * s[c], 2); v = u; break; }
        default: v = p[s[c]];
        }
        rgba[c] = v / full_scale(ptype);
    }
}

void host_buffer::set(int x, int y, const double rgba[4])
{
    int s[4];
    slots_of(ptype, s);
    uint8_t *p = bytes.data() + raster_pixel_offset(raster, x, y);
    for (int c = 0; c < 4; c++) {
        // Floats are stored unrounded; integer types round to the nearest step.
        const double v = rgba[c] * full_scale(ptype);
        switch (bytes_of(ptype)) {
        case 16: { float f = (float)v; std::memcpy(p + 4 * s[c], &f, 4); break; }
        case 8: { uint16_t u = (uint16_t)std::lround(v); std::memcpy(p + 2 * s[c], &u, 2); break; }
        default: p[s[c]] = (uint8_t)std::lround(v);
        }
    }
}

void host_buffer::fill_pattern(unsigned seed)
{
    // Values on the engine's 12-bit grid are exactly representable both ways for every type.
    unsigned v = seed * 2654435761u + 1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            double rgba[4];
            for (int c = 0; c < 4; c++) {
                v = v * 1664525u + 1013904223u;
                // The top 12 bits of the state give a code from 0 to 4095, which each branch maps
                // onto a value the buffer stores exactly.
                const unsigned code = (v >> 20) & 4095u;
                switch (ptype) {
                case PTYPE_RGBA8: case PTYPE_BGRA8: rgba[c] = (code >> 4) / 255.0; break;
                case PTYPE_RGBA16: case PTYPE_RGB16: rgba[c] = code / 4096.0; break;
                // Replicating the 12 bits into 16 makes code 4095 equal 65535, so the value times
                // 65535 is a whole number.
                case PTYPE_BGRA16: rgba[c] = ((code << 4) | (code >> 8)) / 65535.0; break;
                default: rgba[c] = code / 4096.0;
                }
            }
            set(raster.x_origin + x, raster.y_origin + y, rgba);
        }
}

namespace {
// The log that record_message fills; only the most recently constructed message_log receives
// messages.
message_log *active_log;
int record_message(int level, const char *text)
{
    // A null text is recorded as an empty string rather than dereferenced.
    if (active_log)
        active_log->messages.emplace_back(level, text ? text : "");
    return 0;
}
message_handler previous_handler;
}  // namespace

message_log::message_log()
{
    active_log = this;
    // The handler that was installed before is kept, so the destructor can put it back.
    previous_handler = set_message_handler(record_message);
}

message_log::~message_log()
{
    set_message_handler(previous_handler);
    active_log = nullptr;
}

bool message_log::contains(const std::string &text) const
{
    // Matches on a substring of any message, not on the whole text.
    for (const auto &m : messages)
        if (m.second.find(text) != std::string::npos)
            return true;
    return false;
}

std::string message_log::all() const
{
    std::string out;
    for (const auto &m : messages)
        out += std::to_string(m.first) + ": " + m.second + "\n";
    return out;
}

void use_workers(int n)
{
    // The pool is stopped before the count is overridden, so ensure_engine_threads starts it again
    // with n slots.
    stop_worker_pool();
    override_processor_count(n);
    ensure_engine_threads();
    config_settings.multi_process_enable = 1;
}

eval_rig::eval_rig()
{
    // Node functions are registered once per process; later rigs reuse the table.
    if (registered_fun_count() == 0)
        register_node_functions();
    init_globals_record(&globals);
    globals.effect_genotype = &geno;
    geno.rgba_mode = RGBA_MODE_OK;
    // Engine code reaches the rig's globals through host_context, which the destructor clears
    // again.
    host_context.current_globals = &globals;
    reset_eval_state();
}

eval_rig::~eval_rig()
{
    host_context.current_globals = nullptr;
    render_env.in_output_pass = 0;
    render_env.dest_pixels = nullptr;
    // Dropping the source images keeps the next rig from reading an input buffer this rig owned.
    for (auto &s : conv.source_images)
        s = source_image{};
    reset_eval_state();
}

void eval_rig::frame(int dest_ptype, int w, int h)
{
    // 12 pad bytes per row make the destination's row stride differ from its width.
    dest.make(dest_ptype, w, h, 0, 0, 12);
    conv.dest_raster_info = dest.raster;
    raster_description t{};
    t.row_pixels = w;
    t.rows = h;
    t.width = w;
    t.height = h;
    // The temporary raster is always four 32-bit samples per pixel with no padding, whatever the
    // destination type.
    t.bits_per_sample = 32;
    t.bytes_per_pixel = 16;
    t.pixel_scale = 1;
    conv.temp_raster_info = t;
    render_info &ri = render_env.info;
    ri = render_info{};
    ri.frame_width = w;
    ri.frame_height = h;
    ri.render_width = ri.render2_width = w;
    ri.render_height = ri.render2_height = h;
    ri.pixscale = ri.downsample_x = ri.downsample_y = 1.0;
    ri.res = 1;
    render_env.render_info_ptr = &ri;
    render_env.frame_width = w;
    render_env.frame_height = h;
    render_env.temp_width = w;
    render_env.temp_height = h;
    render_env.temp_pixel_count = w * h;
    render_env.short_image_size = 2 * w * h;
    render_env.frame_aspect = (float)h / (float)w;
    render_env.pixel_y_scale = 1.0f;
    render_env.pixel_y_scale_inv = 1.0f;
    render_env.engine_step = 1;
    render_env.in_output_pass = 1;
    render_env.background_alpha_available = 0;
    render_env.dest_pixels = dest.bytes.data();
}

void eval_rig::use_input(int ptype, unsigned seed)
{
    // Takes dest's width and height, so frame must already have run.
    input.make(ptype, dest.width, dest.height, 0, 0, 8);
    input.fill_pattern(seed);
    conv.source_images[0].pixels = input.bytes.data();
    conv.source_images[0].raster = input.raster;
    // Declares four channels for the first input.
    globals.var_elnum[GVAR_INPUT_0] = 4;
}

node *eval_rig::var(int var_index, int elnum)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_VARIABLE;
    n->var_index = (int8_t)var_index;
    n->elnum = (int8_t)elnum;
    n->pass_arg = -1;
    // A variable's lines start out aimed at its own constant values, so reading a line yields one
    // value per channel until something redirects it.
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    return n;
}

node *eval_rig::constant(int elnum, int32_t a, int32_t b, int32_t c, int32_t d)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_CONSTANT;
    n->elnum = (int8_t)elnum;
    n->node_flags = NODE_CONSTANT_P;
    n->pass_arg = -1;
    const int32_t v[4] = {a, b, c, d};
    for (int k = 0; k < 4; k++) {
        // Channels past elnum repeat the last given value. For example, constant(1, 4096) holds
        // 4096 in all four channels.
        n->constant_val[k] = k < elnum ? v[k] : v[elnum - 1];
        n->line[k] = &n->constant_val[k];
    }
    return n;
}

node *eval_rig::call(const char *name, std::vector<node *> args)
{
    const fun_info *f = find_fun_info(name);
    if (!f)
        throw std::runtime_error(std::string("no node function ") + name);
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_FUNCTION;
    n->fun_info = f;
    n->arg_number = (int8_t)args.size();
    n->counted_args = (int8_t)args.size();
    n->pass_arg = -1;
    n->node_name = nullptr;
    for (size_t j = 0; j < args.size(); j++) {
        n->arg_nodes[j] = args[j];
        // The call reads its arguments through their line and value arrays, so later changes to an
        // argument's line pointers are seen by the call.
        n->arg_lines[j] = args[j]->line;
        n->arg_values[j] = args[j]->constant_val;
    }
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    int match = -1;
    // The first combination whose argument element counts all equal the arguments' elnum values is
    // chosen; if none matches, the call throws.
    for (int k = 0; k < f->combo_count && match < 0; k++) {
        bool ok = true;
        for (size_t j = 0; j < args.size(); j++)
            if (combo_arg_elnum(f->combo_codes[k], (int)j) != args[j]->elnum)
                ok = false;
        if (ok)
            match = k;
    }
    if (match < 0)
        throw std::runtime_error(std::string("no combination of ") + name);
    n->elnum = (int8_t)combo_result_elnum(f->combo_codes[match]);
    // combo_fun and eval_fun both start as the matched combination's function.
    n->combo_fun = n->eval_fun = f->combo_funs[match];
    return n;
}

void eval_rig::render(node *root)
{
    // Runs the engine's pixel loop over the tree, writing into whatever the render environment
    // points at, normally dest after frame.
    eval_node_tree_pixel_loop(root, nullptr, 0);
}
