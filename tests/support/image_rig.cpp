/*
 * Drives image nodes directly over a node_rig of W x H. Warp state is reset both on construction
 * and on destruction; inputs come from image or flat, backed by planes this rig owns; call nodes
 * get marked planes, give_rects assigns rectangles, then run or run_line evaluates. std::deque
 * keeps the addresses of pushed planes and rectangles stable, which the raw pointers stored in
 * nodes depend on.
 */
#include "support/image_rig.h"

#include <algorithm>

#include "genotype/defuns.h"
#include "nodes/common/warp_state.h"

image_rig::image_rig(int w, int h) : W(w), H(h)
{
    reset_warp_state();
    host.geometry(w, h);
    render_env.pixel_y_scale_large = 0;
    render_env.downsample_x = render_env.downsample_y = 1.0;
}

image_rig::~image_rig() { reset_warp_state(); }

node *image_rig::image(const std::vector<plane_data> &channels)
{
    node *n = host.image((int)channels.size());
    for (size_t c = 0; c < channels.size(); c++) {
        planes.push_back(channels[c]);
        // The node points into the rig's own copy, which stays in place as more planes are pushed.
        n->node_images[c] = planes.back().data();
    }
    return n;
}

node *image_rig::flat(int elnum, int16_t value)
{
    return image(std::vector<plane_data>((size_t)elnum, plane_data((size_t)W * H, value)));
}

node *image_rig::call(const char *name, std::vector<node *> args)
{
    node *n = host.call(name, std::move(args));
    n->eval_fun = n->combo_fun;
    for (int c = 0; c < n->image_count; c++)
        std::fill(n->node_images[c], n->node_images[c] + (size_t)W * H, (int16_t)0x5A5A);
    return n;
}

void image_rig::give_rects(node *n, roi_rect own)
{
    host.context.refresh();
    rects.push_back(own);
    n->roi_rect = &rects.back();
    for (int j = 0; j < n->arg_number; j++) {
        // Each argument gets a rectangle that is zero except for its last field, 1.
        rects.push_back(roi_rect{0, 0, 0, 0, 1});
        n->arg_nodes[j]->roi_rect = &rects.back();
    }
}

void image_rig::run(node *n)
{
    host.context.refresh();
    n->image_fun(n);
}

std::vector<std::vector<int32_t>> image_rig::run_line(node *n, int len)
{
    // Result lines start as 0x5A5A5A5A so unwritten entries stand out.
    std::vector<std::vector<int32_t>> out(4, std::vector<int32_t>((size_t)len, 0x5A5A5A5A));
    for (int c = 0; c < 4; c++)
        n->line[c] = out[c].data();
    line_length.store(len);
    host.context.refresh();
    n->eval_fun(n);
    for (int c = 0; c < 4; c++)
        n->line[c] = &n->constant_val[c];
    // Only the node's elnum lines are returned.
    out.resize((size_t)n->elnum);
    return out;
}

