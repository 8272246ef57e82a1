/*
 * A rig that builds single nodes by hand around a W x H frame, runs them, and reads their output
 * planes. The constructor makes sure node functions are registered, installs the rig's globals and
 * resets warp state, then fills the raster and render descriptions for an unscaled frame of that
 * size. image, flat and constant create leaf nodes, and call wires them as arguments into a named
 * function node. Images are evaluated with run, and the per-line path with run_line. Planes and
 * rectangles are stored in the rig, and nodes point into that storage.
 */
#include "warp/image_rig.h"

#include <stdexcept>
#include <string>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "host/globals.h"
#include "nodes/warp/warp_state.h"

image_rig::image_rig(int w, int h) : W(w), H(h)
{
    // Registration is done only when no functions are known yet, so building many rigs does not
    // register twice.
    if (registered_fun_count() == 0)
        register_node_functions();
    init_globals_record(&globals);
    host_context.current_globals = &globals;
    reset_warp_state();
    raster_description t{};
    t.row_pixels = w;
    t.rows = h;
    t.width = w;
    t.height = h;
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
    render_env.render_width = w;
    render_env.render_height = h;
    render_env.frame_width = w;
    render_env.frame_height = h;
    render_env.temp_width = w;
    render_env.temp_height = h;
    render_env.temp_pixel_count = w * h;
    render_env.short_image_size = 2 * w * h;
    render_env.temp_offset_x = render_env.temp_offset_y = 0;
    // Height over width, so a 200 x 160 frame gives 0.8.
    render_env.frame_aspect = (float)h / (float)w;
    render_env.pixel_y_scale = render_env.pixel_y_scale_inv = 1.0f;
    render_env.pixel_aspect_ratio = 1.0;
    render_env.pixel_aspect_not_one = 0;
    render_env.pixel_y_scale_large = 0;
    render_env.downsample_x = render_env.downsample_y = 1.0;
    render_env.engine_step = 1;
}

image_rig::~image_rig()
{
    // Clears the pointer to this rig's globals record so nothing reads it after the rig is gone.
    host_context.current_globals = nullptr;
    reset_warp_state();
}

node *image_rig::image(const std::vector<plane_data> &channels)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_FUNCTION;
    n->elnum = (int8_t)channels.size();
    n->image_count = (int8_t)channels.size();
    n->node_flags = NODE_CACHE_VALID;
    n->pass_arg = -1;
    for (size_t c = 0; c < channels.size(); c++) {
        planes.push_back(channels[c]);
        // The node keeps a pointer into the rig's copy of each channel, not into the caller's
        // vector.
        n->node_images[c] = planes.back().data();
    }
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    return n;
}

node *image_rig::flat(int elnum, int16_t value)
{
    return image(std::vector<plane_data>((size_t)elnum, plane_data((size_t)W * H, value)));
}

node *image_rig::constant(int elnum, int32_t a, int32_t b, int32_t c, int32_t d)
{
    nodes.emplace_back();
    node *n = &nodes.back();
    n->kind = NODE_CONSTANT;
    n->elnum = (int8_t)elnum;
    n->node_flags = NODE_CONSTANT_P;
    n->pass_arg = -1;
    const int32_t v[4] = {a, b, c, d};
    for (int k = 0; k < 4; k++) {
        // Unused channels are padded: three-element constants get 4096 in the fourth, and any
        // other count repeats its last value, so constant(1, 7) gives {7, 7, 7, 7}.
        n->constant_val[k] = k < elnum ? v[k] : (elnum == 3 ? 4096 : v[elnum - 1]);
        n->line[k] = &n->constant_val[k];
    }
    return n;
}

node *image_rig::call(const char *name, std::vector<node *> args)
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
    for (size_t j = 0; j < args.size(); j++) {
        n->arg_nodes[j] = args[j];
        n->arg_lines[j] = args[j]->line;
        n->arg_values[j] = args[j]->constant_val;
    }
    int match = -1;
    // The first combination whose argument element counts all match the arguments is chosen, and
    // it sets the result's element count and evaluator.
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
    n->combo_fun = n->eval_fun = f->combo_funs[match];
    if (f->is_image_fun) {
        n->image_fun = f->combo_funs[match];
        n->image_count = (int8_t)fun_image_count(f, n->elnum);
        for (int c = 0; c < n->image_count; c++) {
            // Output planes start as a marker value so that samples the node never writes can be
            // spotted.
            planes.emplace_back((size_t)W * H, (int16_t)0x5A5A);
            n->node_images[c] = planes.back().data();
        }
    }
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    return n;
}

void image_rig::give_rects(node *n, roi_rect own)
{
    rects.push_back(own);
    n->roi_rect = &rects.back();
    for (int j = 0; j < n->arg_number; j++) {
        // Each argument gets a zeroed rectangle whose last field is 1, so the node can write the
        // region it needs from that argument.
        rects.push_back(roi_rect{0, 0, 0, 0, 1});
        n->arg_nodes[j]->roi_rect = &rects.back();
    }
}

void image_rig::run(node *n) { n->image_fun(n); }

std::vector<std::vector<int32_t>> image_rig::run_line(node *n, int len)
{
    // Output lines start as a marker, and line_length tells the evaluator how many samples to
    // write.
    std::vector<std::vector<int32_t>> out(4, std::vector<int32_t>((size_t)len, 0x5A5A5A5A));
    for (int c = 0; c < 4; c++)
        n->line[c] = out[c].data();
    line_length.store(len);
    n->eval_fun(n);
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    // Four lines are handed out, but only the node's element count of channels is returned.
    out.resize((size_t)n->elnum);
    return out;
}

plane_data image_rig::plane(const node *n, int c) const
{
    // Returns a copy of W * H samples, so later runs do not change a plane already read.
    return plane_data(n->node_images[c], n->node_images[c] + (size_t)W * H);
}
