// Object outline tracing: forked marking and show passes, and the eight-direction contour walk.

#include "nodes/light/outline_trace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/polygon_fill.h"
#include "nodes/light/grow_array.h"
#include "runtime/abort.h"
#include "runtime/fork.h"

namespace {

// Directions 0..7: down, down-left, left, up-left, up, up-right, right, down-right.
constexpr int STEP_X[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Opposite directions differ by 4, so (d + 4) % 8 is the way back to the previous step.
constexpr int STEP_Y[8] = {1, 1, 0, -1, -1, -1, 0, 1};

struct window {
    // A half-open window, in pixels.
    int x0, x1, y0, y1;   // columns x0..x1-1, rows y0..y1-1
};

struct mark_job {
    plane target;
    // A snapshot, so that marks written into the target never change the neighbours that other
    // pixels or bands read.
    const int16_t *before;   // the plane as it was before the pass, rows `stride` apart
    window win;
    int32_t t;
    double cx, cy;
    bool all;
};

void forked_mark_outline_pixels(const mark_job &j)
{
    // Each worker handles its share of the window's rows.
    const band b = worker_band(j.win.y1 - j.win.y0);
    const ptrdiff_t st = j.target.stride;
    for (int y = j.win.y0 + b.first; y < j.win.y0 + b.first + b.count; y++) {
        // An abort is checked once every 128 rows.
        if (y % 128 == 0 && check_abort())
            return;
        const int16_t *src = j.before + (ptrdiff_t)y * st;
        int16_t *out = j.target.row(y);
        for (int x = j.win.x0; x < j.win.x1; x++) {
            const int32_t v = src[x];
            if (v <= j.t) {
                out[x] = 0;
                continue;
            }
            // The window leaves out the one-pixel plane border, so every neighbour read stays
            // inside the plane.
            const int32_t L = src[x - 1], R = src[x + 1], U = src[x - st], D = src[x + st];
            const int32_t UL = src[x - st - 1], UR = src[x - st + 1], DL = src[x + st - 1], DR = src[x + st + 1];
            const int32_t t = j.t;
            // Interior pixels, with all four direct neighbours above t, are left unchanged.
            if (L > t && R > t && U > t && D > t)
                continue;
            // A boundary pixel is marked only if one whole side, a direct neighbour and its two
            // diagonals, is above t.
            const bool side = (L > t && UL > t && DL > t) || (R > t && UR > t && DR > t) ||
                              (U > t && UL > t && UR > t) || (D > t && DL > t && DR > t);
            if (!side)
                continue;
            int32_t marked = v | OUTLINE_MARK;
            // Without all, a pixel is eligible only when the gradient (R−L, D−U) points away from
            // (cx, cy), that is, when its dot product with the vector to the centre is negative.
            if (j.all || ((double)(R - L) * (j.cx - x) + (double)(D - U) * (j.cy - y) < 0))
                marked |= ELIGIBLE_MARK;
            out[x] = (int16_t)marked;
        }
    }
}

struct show_job {
    plane target;
    int32_t t;
    double cx, cy, r, aspect;
    bool all;
};

void forked_show_outline_pixels(const show_job &j)
{
    const band b = worker_band(j.target.height);
    for (int y = b.first; y < b.first + b.count; y++) {
        int16_t *row = j.target.row(y);
        for (int x = 0; x < j.target.width; x++) {
            const int32_t v = row[x];
            if (v & OUTLINE_MARK) {
                if (j.all) {
                    row[x] = 4096;
                    continue;
                }
                const double dx = x - j.cx, dy = (j.cy - y) * j.aspect;
                // dy is scaled by aspect, so the radius test is a circle in aspect-corrected
                // units.
                if (dx * dx + dy * dy < j.r * j.r) {
                    row[x] = (int16_t)((v & ELIGIBLE_MARK) ? 4096 : 1500);
                    continue;
                }
            }
            // The mark bits are masked off before the threshold test. Other above-threshold pixels
            // show as 750.
            row[x] = (int16_t)((v & MARK_FREE_BITS) > j.t ? 750 : 0);
        }
    }
}

struct clamp_job {
    plane target;
};

// Clamping every sample into [0, MARK_FREE_BITS] lets the mark bits be ORed in, and masked off
// again, without disturbing the values.
void forked_clear_mark_bits(const clamp_job &j)
{
    const band b = worker_band(j.target.height);
    for (int y = b.first; y < b.first + b.count; y++) {
        int16_t *row = j.target.row(y);
        for (int x = 0; x < j.target.width; x++)
            row[x] = (int16_t)std::clamp<int32_t>(row[x], 0, MARK_FREE_BITS);
    }
}

// trunc(v) kept within [lo, hi] (v may be far outside int range).
int clamp_trunc(double v, int lo, int hi)
{
    // NaN fails v >= lo and so returns lo. Huge values such as 1e20 return hi before trunc is
    // called.
    if (!(v >= lo))
        return lo;
    if (v >= hi)
        return hi;
    return (int)std::trunc(v);
}

}  // namespace

outline_list *new_outline_list()
{
    // Zeroed memory, so the list starts with count and capacity 0 and no outlines array.
    return static_cast<outline_list *>(zalloc_or_abort(1, sizeof(outline_list)));
}

void free_outline_list(outline_list *l)
{
    // Accepts null.
    if (!l)
        return;
    for (int32_t i = 0; i < l->count; i++) {
        std::free(l->outlines[i]->points);
        std::free(l->outlines[i]);
    }
    std::free(l->outlines);
    std::free(l);
}

void trace_outline(int x0, int y0, const plane &p, double cx, double cy, double r, object_outline *o, bool all,
                   double aspect)
{
    double best = 1e30;
    int first_pass_points = 0;
    // Visiting a pixel clears its mark bits. The second pass from the same start can therefore
    // only follow the contour the other way, collecting the part that the first pass left behind.
    for (int pass = 0; pass < 2; pass++) {
        int x = x0, y = y0, d = 4;
        for (;;) {
            int16_t *at = p.row(y) + x;
            const int32_t v = *at;
            // Only eligible pixels become points. Without all, they must also lie inside the
            // radius, and the nearest one becomes the marker, with d2 stored as the point's third
            // field.
            if (!(v & ELIGIBLE_MARK)) {
                o->skipped++;
            } else if (all) {
                grow_for_one_more(o->points, o->count, o->capacity, 256, 512);
                o->points[o->count++] = outline_point{(float)x, (float)y, 0};
            } else {
                const double dx = cx - x, dy = (cy - y) * aspect;
                const double d2 = dx * dx + dy * dy;
                if (d2 < r * r) {
                    grow_for_one_more(o->points, o->count, o->capacity, 256, 512);
                    if (d2 < best) {
                        o->marker = o->count;
                        best = d2;
                    }
                    o->points[o->count++] = outline_point{(float)x, (float)y, (float)d2};
                }
            }
            *at = (int16_t)(v & MARK_FREE_BITS);
            int next = -1;
            // k = 2..9 tries directions d+2 through d+7, then d and d+1, which covers all eight,
            // starting two steps past the way back.
            for (int k = 2; k <= 9; k++) {
                const int dir = (d + k) % 8;
                const int nx = x + STEP_X[dir], ny = y + STEP_Y[dir];
                if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height)
                    continue;
                if (p.row(ny)[nx] & OUTLINE_MARK) {
                    next = dir;
                    break;
                }
            }
            if (next < 0)
                break;
            x += STEP_X[next];
            y += STEP_Y[next];
            d = (next + 4) % 8;
        }
        if (pass == 0)
            first_pass_points = o->count;
    }
    // With all, the marker is the middle of the leading run of points on the start row.
    if (all) {
        int run = 0;
        while (run < o->count && o->points[run].y == (float)y0)
            run++;
        o->marker = run / 2;
    }
    // The first pass's points are reversed, so the list runs from one end of the contour to the
    // other, and a marker in that part is remapped to match.
    if (o->count > first_pass_points) {
        std::reverse(o->points, o->points + first_pass_points);
        if (o->marker < first_pass_points)
            o->marker = first_pass_points - 1 - o->marker;
    }
    // The start pixel is visited by both passes. On the second visit its marks are already cleared
    // and it counts as skipped, so one skip is taken back.
    o->skipped -= 1;
}

outline_list *find_object_outlines(const plane &p, double cx, double cy, int32_t t, double r, bool all, bool show,
                                   double aspect)
{
    const int w = p.width, h = p.height;
    // An empty plane yields an empty list, or null in show mode.
    if (!p.data || w <= 0 || h <= 0)
        return show ? nullptr : new_outline_list();
    // Values at or above 2.0, and negative ones, would carry the mark bits.
    Q_fork_with(forked_clear_mark_bits, clamp_job{p});

    // Without all, the window is clipped to the circle's bounding box, with the vertical extent
    // scaled by aspect.
    window win{1, w - 1, 1, h - 1};
    if (!all) {
        win.x0 = std::max(1, clamp_trunc(cx - r, -1, w));
        win.x1 = std::min(w - 1, clamp_trunc(cx + r, -1, w));
        win.y0 = std::max(1, clamp_trunc(cy - aspect * r, -1, h));
        win.y1 = std::min(h - 1, clamp_trunc(cy + aspect * r, -1, h));
    }
    if (win.x1 > win.x0 && win.y1 > win.y0) {
        const size_t samples = (size_t)p.stride * (size_t)h;
        // The copy includes the stride padding, so the snapshot's rows are stride apart like the
        // plane's.
        heap_array<int16_t> before(samples);
        std::memcpy(before.data, p.data, samples * sizeof(int16_t));
        Q_fork_with(forked_mark_outline_pixels, mark_job{p, before.data, win, t, cx, cy, all});
    }
    // Show mode replaces the plane with display values and returns no list.
    if (show) {
        Q_fork_with(forked_show_outline_pixels, show_job{p, t, cx, cy, r, aspect, all});
        return nullptr;
    }
    outline_holder held;
    held.list = new_outline_list();
    outline_list *list = held.list;
    for (int y = win.y0; y < win.y1; y++)
        for (int x = win.x0; x < win.x1; x++) {
            // Each pixel that is still marked starts a new outline. Tracing clears the marks of
            // the contour it walks, so each contour is taken once.
            if (!(p.row(y)[x] & OUTLINE_MARK))
                continue;
            // In the list before it is traced, so an abort while it grows leaves nothing unowned.
            grow_for_one_more(list->outlines, list->count, list->capacity, 8, 64);
            object_outline *o = static_cast<object_outline *>(zalloc_or_abort(1, sizeof(object_outline)));
            list->outlines[list->count++] = o;
            trace_outline(x, y, p, cx, cy, r, o, all, aspect);
            if (o->count > 0) {
                list->total_points += o->count;
            } else {
                list->count--;
                std::free(o->points);
                std::free(o);
            }
        }
    // Cleared before the return, so that the holder no longer refers to the list handed to the
    // caller.
    held.list = nullptr;
    return list;
}
