#pragma once

// A node-body rig: a render geometry (temporary raster, render environment, frame width and pixel
// aspect) and hand-built nodes with constant arguments and image arguments whose planes the test
// fills; runs an image node's body and reads its planes back. No host and no definition reader:
// the long image and the temporary images come from the heap through stand-in handle callbacks.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "genotype/genotype.h"
#include "nodes/common/node_env.h"
#include "runtime/render_records.h"
#include "support/rig_context.h"

struct node_rig {
    Globals globals{};
    genotype geno{};
    std::deque<node> nodes;                       // stable addresses
    std::deque<std::vector<int16_t>> storage;     // every plane the rig handed out
    rig_context context;                          // what the rig's nodes compute for

    node_rig();
    ~node_rig();
    node_rig(const node_rig &) = delete;
    node_rig &operator=(const node_rig &) = delete;

    // The temporary raster (and render rectangle) of w x h pixels at the composition origin
    // (x0, y0); frame_width is the frame width the radius rule reads (w when 0); a pixel aspect
    // other than 1 switches the vertical correction on.
    void geometry(int w, int h, int frame_width = 0, double pixel_aspect = 1.0, int x0 = 0, int y0 = 0);
    int width() const { return w_; }
    int height() const { return h_; }

    // A constant of elnum elements; unused slots repeat the last element, as constant folding
    // leaves them (a three-element constant gets 4096 in slot 3).
    node *constant(int elnum, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0);
    // An image argument: an evaluated image node with elnum planes (zero until filled).
    node *image(int elnum);
    node *image(int elnum, const std::function<int(int c, int x, int y)> &value);
    // A call of a registered image node function with its planes; the combination is chosen from
    // the argument element counts (throws when none matches).
    node *call(const char *name, std::vector<node *> args);

    // Runs the node's body (its image function).
    void run(node *n);

    plane plane_of(const node *n, int c) const;
    int at(const node *n, int c, int x, int y) const;
    void set(node *n, int c, int x, int y, int v);
    void fill(node *n, int c, const std::function<int(int x, int y)> &value);
    std::vector<int16_t> samples(const node *n, int c) const;

  private:
    int w_ = 0, h_ = 0;
    int16_t *new_plane();
    void give_planes(node *n, int count);
};
