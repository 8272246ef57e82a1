#pragma once

// The lightning nodes: `zap` between two points, `zap_from` outwards from the outlines of the
// objects in an image, `zap_from_mask` likewise with a mask that gates bolts and scales their
// growth, and `zap_to`, whose bolts converge from the objects around a centre onto it. Each
// draws a coverage matte of its bolts (0..4096) into its one plane.

#include <cstdint>

#include "nodes/light/bolt.h"

struct node;
struct outline_list;
struct plane;
struct render_context;

namespace zap_nodes {

void zap(node *n);
void zap_from(node *n);
void zap_from_mask(node *n);
void zap_to(node *n);

}  // namespace zap_nodes

// Frame geometry the lightning nodes map their arguments with.
struct zap_frame {
    double F, Fh;        // display frame in render pixels
    double ox, oy;       // the plane's origin within the frame
    int w, h;            // the plane
    double a;            // pixel aspect ratio
};

// The frame of the context's render, for plane p of its temporary raster.
zap_frame current_zap_frame(const render_context &ctx, const plane &p);
// A point argument (normalised frame units, 4096 = 1.0) in bolt space, width 1.
bolt_point zap_point(const zap_frame &f, const int32_t *v);

// The parameters every lightning node reads alike (width, vary, pointiness, visible part, branch
// angle and length, seed and phase), from the argument values.
void set_common_zap_params(lightning_params &lp, const zap_frame &f, const int32_t *width_vary,
                           const int32_t *end_pointiness, const int32_t *start_len, const int32_t *branch_ang_len,
                           const int32_t *seed_phase);

// Grows n bolts from the outlines into the root; `mask` is optional.
void launch_bolts_from_outlines(lightning_params &lp, outline_list *outlines, int64_t n, bolt *root, const plane &p,
                                const plane *mask, double Lm, double lv, double sv);

// Largest tree and point counts of zap_to (larger requests draw this many, with a level-7 note).
constexpr int64_t ZAP_TO_MAX_TREES = 64;
constexpr int64_t ZAP_TO_MAX_POINTS = 256;
