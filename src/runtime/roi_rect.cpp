// The rectangle-of-interest record operations: edges held within -ROI_LIMIT..ROI_LIMIT.
#include "runtime/render_records.h"

namespace {

// Clamps into -ROI_LIMIT..ROI_LIMIT before the cast to 16 bits.
int16_t clamp_edge(long v)
{
    const long lim = ROI_LIMIT;
    return (int16_t)(v < -lim ? -lim : (v > lim ? lim : v));
}

long abs_long(long v) { return v < 0 ? -v : v; }

}  // namespace

void set_roi_unbounded(roi_rect *r)
{
    if (!r)
        return;
    // Every edge at the limit; roi_rect_is_unbounded needs only one of them there.
    r->left = r->top = -ROI_LIMIT;
    r->right = r->bottom = ROI_LIMIT;
    r->empty = 0;
}

roi_rect *make_roi_rect(roi_rect *r, int left, int top, int right, int bottom)
{
    if (!r)
        return nullptr;
    const int16_t l = clamp_edge(left), t = clamp_edge(top), rr = clamp_edge(right),
                  b = clamp_edge(bottom);
    // Edges that cross after clamping give an empty rectangle with all edges zero.
    if (l > rr || t > b) {
        r->left = r->right = r->top = r->bottom = 0;
        r->empty = 1;
    } else {
        r->left = l;
        r->top = t;
        r->right = rr;
        r->bottom = b;
        r->empty = 0;
    }
    return r;
}

void expand_roi_rect(roi_rect *r, int ml, int mt, int mr, int mb)
{
    if (!r)
        return;
    // An empty rectangle with all four margins positive stays empty; with any other margins its
    // zeroed edges are moved like those of any rectangle.
    if (r->empty && ml > 0 && mt > 0 && mr > 0 && mb > 0)
        return;
    // A margin at or beyond the limit makes the rectangle unbounded instead of moving its edges.
    if (abs_long(ml) >= ROI_LIMIT || abs_long(mt) >= ROI_LIMIT || abs_long(mr) >= ROI_LIMIT ||
        abs_long(mb) >= ROI_LIMIT) {
        set_roi_unbounded(r);
        return;
    }
    // Positive margins move the edges outward and negative ones move them inward: left and top go
    // down, right and bottom go up.
    r->left = clamp_edge((long)r->left - ml);
    r->top = clamp_edge((long)r->top - mt);
    r->right = clamp_edge((long)r->right + mr);
    r->bottom = clamp_edge((long)r->bottom + mb);
}

roi_rect *offset_roi_rect(roi_rect *r, int dx, int dy)
{
    if (!r)
        return nullptr;
    // An unbounded rectangle is not moved, so its limit edges stay at the limit.
    if (roi_rect_is_unbounded(r))
        return r;
    r->left = clamp_edge((long)r->left + dx);
    r->right = clamp_edge((long)r->right + dx);
    r->top = clamp_edge((long)r->top + dy);
    r->bottom = clamp_edge((long)r->bottom + dy);
    return r;
}

int roi_rect_is_unbounded(const roi_rect *r)
{
    if (!r || r->empty)
        return 0;
    return r->left == -ROI_LIMIT || r->top == -ROI_LIMIT || r->right == ROI_LIMIT ||
           r->bottom == ROI_LIMIT;
}

void intersect_roi_rect(const roi_rect *a, roi_rect *b)
{
    if (!a || !b || b->empty)
        return;
    if (a->empty) {
        b->empty = 1;
        return;
    }
    if (a->left > b->left) b->left = a->left;
    if (a->top > b->top) b->top = a->top;
    if (a->right < b->right) b->right = a->right;
    if (a->bottom < b->bottom) b->bottom = a->bottom;
    // With no overlap, b is marked empty while its edges keep the crossed values.
    b->empty = (b->left > b->right || b->top > b->bottom) ? 1 : 0;
}

void union_roi_rect(const roi_rect *a, roi_rect *b)
{
    if (!a || !b || a->empty)
        return;
    if (b->empty) {
        *b = *a;
        return;
    }
    if (a->left < b->left) b->left = a->left;
    if (a->top < b->top) b->top = a->top;
    if (a->right > b->right) b->right = a->right;
    if (a->bottom > b->bottom) b->bottom = a->bottom;
    b->empty = 0;
}
