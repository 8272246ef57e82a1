// Shared needed-rectangle hooks.

#include "nodes/common/needed_rects.h"

void set_unbounded_roi(roi_rect *r)
{
    // The same ±32767 limits that widen_roi_rect clamps to, so a widened rectangle never reaches
    // past an unbounded one.
    r->left = -32767;
    r->top = -32767;
    r->right = 32767;
    r->bottom = 32767;
    r->empty = 0;
}

void unite_roi_rect(const roi_rect *src, roi_rect *target)
{
    // The copy also takes the source's empty flag, so an empty target that unites with an empty
    // source stays empty.
    if (target->empty) {
        *target = *src;
        return;
    }
    if (src->left < target->left)
        target->left = src->left;
    if (src->top < target->top)
        target->top = src->top;
    if (src->right > target->right)
        target->right = src->right;
    if (src->bottom > target->bottom)
        target->bottom = src->bottom;
    target->empty = 0;
}

roi_rect widen_roi_rect(const roi_rect &r, int64_t px, int64_t py)
{
    roi_rect out = r;
    // Checked before any arithmetic: a reach of 32767 or more already covers the whole range from
    // any edge.
    if (px >= 32767 || py >= 32767) {
        set_unbounded_roi(&out);
        return out;
    }
    // A negative reach never shrinks the rectangle below the node's own.
    if (px < 0)
        px = 0;
    if (py < 0)
        py = 0;
    // The sums are taken in 64 bits and clamped before narrowing: a left edge of -32000 widened by
    // 1000 gives -33000, stored as -32767.
    auto lo = [](int64_t v) { return (int16_t)(v < -32767 ? -32767 : v); };
    auto hi = [](int64_t v) { return (int16_t)(v > 32767 ? 32767 : v); };
    out.left = lo((int64_t)r.left - px);
    out.top = lo((int64_t)r.top - py);
    out.right = hi((int64_t)r.right + px);
    out.bottom = hi((int64_t)r.bottom + py);
    return out;
}

int whole_image_needed_rect(node *n)
{
    // Arguments without a rectangle record are skipped, and the hook returns 0 in every case.
    for (int i = 0; i < 2 && i < n->arg_number; i++) {
        node *a = n->arg_nodes[i];
        if (a && a->roi_rect)
            set_unbounded_roi(a->roi_rect);
    }
    return 0;
}

int lens_flare_auto_needed_rect(node *n)
{
    if (n->arg_number < 1)
        return 0;
    node *a0 = n->arg_nodes[0];
    if (a0 && a0->roi_rect)
        set_unbounded_roi(a0->roi_rect);
    const roi_rect *own = n->roi_rect;
    if (!own || own->empty)
        return 0;
    // Constant arguments are skipped; each other one has its rectangle grown to cover the node's
    // own, and what other users already asked of it is kept.
    for (int i = 1; i < n->arg_number; i++) {
        node *a = n->arg_nodes[i];
        if (!a || (a->node_flags & NODE_CONSTANT_P) || !a->roi_rect)
            continue;
        unite_roi_rect(own, a->roi_rect);
    }
    return 0;
}
