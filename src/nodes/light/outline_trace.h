#pragma once

// Object outline tracing for the lightning nodes: thresholds a one-channel plane, marks the
// outline pixels of the objects in it (above the threshold, on the object's border) and traces
// each outline into an ordered list of points. In all mode every outline pixel counts; in circle
// mode only those within a radius of a centre that face the centre. A show flag turns the plane
// into a picture of the threshold and the marks instead.
//
// The plane is rewritten in place: afterwards it holds the thresholded image without marks.

#include <cstdint>

struct plane;

enum : int16_t {
    OUTLINE_MARK = 0x4000,     // outline pixel, not yet visited
    ELIGIBLE_MARK = 0x2000,    // may become an outline point
    MARK_FREE_BITS = 0x1fff,   // the value without marks
};

struct outline_point {
    float x, y;    // column, row
    float d2;      // squared distance to the centre (rows scaled by the pixel aspect); 0 in all mode
};

struct object_outline {
    int32_t count;
    int32_t capacity;
    outline_point *points;
    int32_t marker;     // circle mode: the point nearest the centre; all mode: middle of the top run
    int32_t skipped;    // visited outline pixels that were not eligible, less one
    int32_t launches;   // bolts to start here (set by the nodes)
};

struct outline_list {
    int32_t count;
    int32_t capacity;
    object_outline **outlines;
    int64_t total_points;
};

outline_list *new_outline_list();
void free_outline_list(outline_list *l);

// The search: centre (cx, cy) and radius r in plane pixels (circle mode only), threshold t on
// the plane's scale. Returns the outlines, or null when `show` is set (the plane then holds the
// picture: 4096 outline points, 1500 outline pixels not facing the centre, 750 above the
// threshold, 0 below). Values are first brought into 0..0x1fff so the marks never collide with
// them.
outline_list *find_object_outlines(const plane &p, double cx, double cy, int32_t t, double r, bool all, bool show,
                                   double aspect);

// Traces one outline from the pixel (x, y), appending its points.
void trace_outline(int x, int y, const plane &p, double cx, double cy, double r, object_outline *o, bool all,
                   double aspect);

// Owns an outline list for the length of a node call.
struct outline_holder {
    outline_list *list = nullptr;
    ~outline_holder() { free_outline_list(list); }
};
