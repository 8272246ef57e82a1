#pragma once

// Runs image-node bodies by hand: a render geometry of W x H (temporary raster, render
// description, frame sizes), image arguments as planes the test fills, constant arguments, and a
// call node with its own planes and rectangles of interest.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "genotype/genotype.h"
#include "runtime/render_records.h"
#include "support/node_rig.h"

using plane_data = std::vector<int16_t>;

struct image_rig {
    node_rig host;   // the geometry, the globals, the nodes and heap-backed host handles
    int W, H;
    Globals &globals = host.globals;
    std::deque<node> &nodes = host.nodes;
    std::deque<plane_data> planes;   // images the test hands in
    std::deque<roi_rect> rects;

    image_rig(int w, int h);
    ~image_rig();

    // An argument that already holds its images (copied into the caller's planes).
    node *image(const std::vector<plane_data> &channels);
    // A uniform image of `elnum` channels.
    node *flat(int elnum, int16_t value);
    node *constant(int elnum, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0)
    {
        return host.constant(elnum, a, b, c, d);
    }
    // A call of a registered function, its combination chosen from the argument element counts;
    // planes allocated as the registry asks (filled with 0x5A5A to find unwritten samples).
    node *call(const char *name, std::vector<node *> args);
    // Gives the node and its arguments rectangles of interest (the node's as given, the
    // arguments' empty).
    void give_rects(node *n, roi_rect own);

    void run(node *n);
    // A line body over one row of `len` pixels; the result lines are returned.
    std::vector<std::vector<int32_t>> run_line(node *n, int len);
    plane_data plane(const node *n, int c) const { return host.samples(n, c); }
    int16_t at(const node *n, int c, int x, int y) const { return (int16_t)host.at(n, c, x, y); }
};

// A plane of W x H from f(x, y).
template <class F>
plane_data make_plane(int W, int H, F f)
{
    plane_data p((size_t)W * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            p[(size_t)y * W + x] = (int16_t)f(x, y);
    return p;
}
