#pragma once

// The lightning bolt model: a polyline of points, each with a relative width, grown between two
// end points by recursive midpoint displacement with seeded random numbers, tapered so that only
// a growing part of it shows, smoothed when it is wide, and forked into side branches two levels
// deep. The bolts of one frame hang under an empty root bolt and are drawn together as ribbon
// polygons through the edge-list rasteriser.
//
// Bolt space: x to the right and y upwards, in pixels of the node's plane, origin at the plane's
// centre; one plane row is `aspect` units tall.

#include <cstddef>
#include <cstdint>

struct plane;
struct edge_struct;

struct bolt_point {
    float x, y, w;
};

struct bolt {
    int32_t full_count;      // points before the taper cut them
    int32_t count;           // points kept
    int32_t capacity;
    bolt_point *points;
    int32_t child_count;
    int32_t child_capacity;
    bolt **children;
    int32_t first_drawn;     // earlier points are hidden
    float width;             // W in pixels
    float grow_start, grow_end, end_pointiness;
};

// What a lightning node sets before it grows its bolts; every operation of the model reads it.
// One record per node call (passed along), so nothing of one node's bolts leaks into another's.
struct lightning_params {
    double W = 0;              // bolt width in pixels
    double vary = 0;           // width variation
    double e = 0;              // end pointiness of new main bolts
    double s0 = 0, s1 = 1;     // visible part
    double c0 = 0, c1 = 0;     // wrinkle at short and long scale
    double branchiness = 0;
    double branch_angle = 0;   // in units of pi
    double branch_length = 0;  // fraction of the parent's length
    uint32_t seed = 0;
    uint32_t state = 0;        // random state of the bolt being grown
    double aspect = 1;         // pixel aspect ratio (bolt-space height of a row)
    // Derived by set_bolt_length_params.
    double A = 0, S = 0, P = 0, per_length_branchiness = 0;
    double width_rate = 0;
    bool branch_cap_noted = false;
    // Branch places tried; a try that makes no branch (too short, too thin) costs as much as
    // one that does, so tries are held to the render's point budget too.
    int64_t branch_tries = 0;
    bool tries_cap_noted = false;
};

bolt *new_bolt();
void free_bolt(bolt *b);
void append_bolt_point(const bolt_point &p, bolt *b);
void add_child_bolt(bolt *child, bolt *parent);

void set_bolt_length_params(lightning_params &lp, double D, double phase);
void split_bolt_segment(lightning_params &lp, bolt *b, bolt_point A, bolt_point B, int depth, uint32_t index);
void finish_bolt(bolt *b, double W, double s0, double s1, double e);
void smooth_bolt_points(bolt *b, double strength);
void add_bolt_branches(lightning_params &lp, bolt *B, int depth, uint32_t idx, int a, int b, double scale, double c);
size_t count_drawn_bolt_points(const bolt *b);
// Writes the ribbon polygon of the bolt, then of each child depth first, into edges[0..); returns
// the number written (twice the drawn points).
size_t add_bolt_ribbon_edges(const bolt *b, edge_struct *edges);
// Fills every bolt of the tree into the plane (every pixel rewritten; nothing when aborted).
void draw_bolt_tree(const bolt *root, const plane &p, double aspect);

// Width rate of a bolt about to be grown with width w.
inline double bolt_width_rate(const lightning_params &lp, double w)
{
    return 0.2 * lp.vary / (w > 0.0001 ? w : 0.0001);
}

// Points made in this frame so far, against the frame's budget.
bool over_point_budget();
void count_made_points(int32_t n);

// One seeded draw: four hash steps on x, the low 30 bits as a real in [0, 1).
double bolt_draw(uint32_t &x);

// Owns a root bolt for the length of a node call.
struct bolt_root {
    bolt *root;
    bolt_root() : root(new_bolt()) {}
    ~bolt_root() { free_bolt(root); }
    bolt_root(const bolt_root &) = delete;
    bolt_root &operator=(const bolt_root &) = delete;
};

// Branch launches per call above which a bolt gets no more (a level-7 note says so once).
constexpr int64_t MAX_BRANCHES_PER_BOLT = 65536;
// Smoothing passes at most: wider bolts are as smooth as they get long before.
constexpr int MAX_SMOOTHING_PASSES = 256;
