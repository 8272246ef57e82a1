// The edge-list rasteriser: exact signed area per pixel from sorted straight edges.

#include "nodes/common/polygon_fill.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "runtime/fork.h"

namespace {

constexpr float NO_SLOPE = 1000000.0f;
// Keys beyond this stand for "far below the plane"; keeps 2y and the +1 of soft keys in range.
constexpr float KEY_LIMIT = 1.0e9f;

int32_t clamp_4096(int64_t v) { return (int32_t)(v < 0 ? 0 : v > 4096 ? 4096 : v); }
int16_t to_sample(int32_t v) { return (int16_t)(v < -32767 ? -32767 : v > 32767 ? 32767 : v); }

// Column index of x as the row walk reads it: -1 left of column 0, trunc(x) otherwise, and
// anything at or beyond `len + 1` folded to `len + 1` (every such column is outside the row).
int column_of(double x, int len)
{
    if (x < 0)
        return -1;
    if (x >= (double)len + 1)
        return len + 1;
    return (int)x;
}

// Pixel row of a key: plain passes read k >> 1, soft passes (k + 1) >> 1.
int key_row(int32_t key, int g) { return (key + g) >> 1; }

std::atomic<uint64_t> active_moves{0};

// A growable list of edge pointers from the checked allocation. It doubles when full, so taking
// in n edges costs O(n) copies however many of them are active at once.
struct active_list {
    heap_array<edge_struct *> slots;
    size_t count = 0;
    uint64_t moves = 0;   // pointers stored, by pushes and by growing

    ~active_list() { active_moves.fetch_add(moves, std::memory_order_relaxed); }

    void push(edge_struct *e)
    {
        moves++;
        if (count == slots.size) {
            heap_array<edge_struct *> bigger(slots.size < 16 ? 16 : 2 * slots.size);
            moves += count;
            std::copy(slots.data, slots.data + count, bigger.data);
            std::swap(slots.data, bigger.data);
            std::swap(slots.size, bigger.size);
        }
        slots[count++] = e;
    }
};

// Brings the active list to row r of a pass (g = 0 plain, 1 soft): drops edges that ended above
// the row and takes in the sorted edges that start by it.
void update_active(active_list &act, edge_struct *const *edges, size_t count, size_t &next, int r, int g, int w)
{
    size_t kept = 0;
    for (size_t i = 0; i < act.count; i++)
        if (key_row(act.slots[i]->end, g) >= r)
            act.slots[kept++] = act.slots[i];
    act.count = kept;
    while (next < count) {
        edge_struct *e = edges[next];
        if (key_row(e->start, g) > r)
            break;
        next++;
        if (key_row(e->end, g) < r)
            continue;
        if (e->x0 >= (float)(w + 1) && e->x1 >= (float)(w + 1))
            continue;
        act.push(e);
    }
}

// Replaces a[k] by a[k] + a[k + 1] for k < w: the coverage of two neighbouring soft squares.
void pair_sum(int32_t *a, int w)
{
    for (int k = 0; k < w; k++)
        a[k] = a[k] + a[k + 1];
}

struct fill_job {
    edge_struct *const *edges;
    size_t count;
    plane target;
    bool soft;
};

void forked_draw_edges(const fill_job &j)
{
    const band b = worker_band(j.target.height);
    if (b.count > 0)
        draw_edge_rows(j.edges, j.count, j.target, b.first, b.first + b.count, j.soft);
}

}  // namespace

int32_t half_row_key(float y)
{
    if (!(y >= 0))
        return -2;
    if (y >= KEY_LIMIT)
        return (int32_t)(2 * KEY_LIMIT);
    return (int32_t)std::trunc(y) + (int32_t)std::trunc(y + 0.5f);
}

int compare_edges(const edge_struct *a, const edge_struct *b)
{
    return a->start < b->start ? -1 : a->start > b->start ? 1 : 0;
}

void set_edge_slopes(edge_struct *e)
{
    const float dy = e->y1 - e->y0, dx = e->x1 - e->x0;
    e->dxdy = dy == 0 ? NO_SLOPE : dx / dy;
    e->dydx = dx == 0 ? NO_SLOPE : dy / dx;
}

void prepare_edge_list(edge_struct **edges, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        edge_struct *e = edges[i];
        if (!std::isfinite(e->x0) || !std::isfinite(e->y0) || !std::isfinite(e->x1) || !std::isfinite(e->y1)) {
            *e = edge_struct{0, -1, 0, -1, -2, -2, 1, NO_SLOPE, NO_SLOPE};
            continue;
        }
        if (e->y1 < e->y0) {
            std::swap(e->x0, e->x1);
            std::swap(e->y0, e->y1);
            e->dir = 0;
        } else {
            e->dir = 1;
        }
        e->start = half_row_key(e->y0);
        e->end = half_row_key(e->y1);
        // Slopes are set here, once, rather than by each worker as it takes the edge in: the
        // workers then only read the shared records.
        set_edge_slopes(e);
    }
    std::sort(edges, edges + count, [](const edge_struct *a, const edge_struct *b) { return compare_edges(a, b) < 0; });
}

void accumulate_edge_row(edge_struct *const *active, size_t count, int32_t *row_buf, int row, int len, int32_t *wind,
                         bool soft)
{
    std::fill(row_buf, row_buf + len, 0);
    if (count == 0)
        return;
    std::fill(wind, wind + len, 0);
    const int g = soft ? 1 : 0;
    const double d = 0.5 * g;
    const double r = row;
    int lo = len, hi = 0;
    for (size_t i = 0; i < count; i++) {
        const edge_struct &e = *active[i];
        const int srow = key_row(e.start, g), erow = key_row(e.end, g);
        if (srow > row || erow < row)
            continue;
        const int s = e.dir == 0 ? 1 : -1;
        const double x0 = (double)e.x0 + d, y0 = (double)e.y0 + d;
        const double dxdy = e.dxdy, dydx = e.dydx;
        double xs, ys, xe, ye;
        if (srow == row) {
            xs = x0;
            ys = y0;
        } else {
            ys = r;
            xs = x0 + (r - y0) * dxdy;
        }
        if (erow == row) {
            xe = (double)e.x1 + d;
            ye = (double)e.y1 + d;
        } else {
            ye = r + 1;
            xe = srow < row ? xs + dxdy : x0 + (r + 1 - y0) * dxdy;
        }

        // Crossing the row's bottom: the rest of the row right of the crossing is inside.
        if (erow > row) {
            const int k = column_of(xe, len);
            if (k >= 0 && k < len)
                row_buf[k] = (int32_t)std::trunc(row_buf[k] + s * 4096.0 * (k + 1 - xe));
            if (k + 1 < len) {
                wind[k + 1] += s;
                lo = std::min(lo, k + 1);
                hi = std::max(hi, k + 1);
            }
        }

        // Area between the part of the edge in this row and the row's top.
        double xa = xs, ya = ys, xb = xe, yb = ye;
        int sa = s;
        if (xb < xa) {
            std::swap(xa, xb);
            std::swap(ya, yb);
            sa = -s;
        }
        const int ka = column_of(xa, len), kb = column_of(xb, len);
        if (ka >= len)
            continue;
        if (ka == kb) {
            if (ka >= 0)
                row_buf[ka] += (int32_t)std::trunc(sa * 2048.0 * (ya + yb - 2 * r) * (xb - xa));
            continue;
        }
        const double y1 = ya + (ka + 1 - xa) * dydx;
        if (ka >= 0)
            row_buf[ka] += (int32_t)std::trunc(sa * 2048.0 * ((ya - r) + (y1 - r)) * (ka + 1 - xa));
        const int kend = std::min(kb, len);
        double yl = y1;
        for (int k = ka + 1; k < kend; k++) {
            const double yr = yl + dydx;
            row_buf[k] += (int32_t)std::trunc(sa * 2048.0 * ((yl - r) + (yr - r)));
            yl = yr;
        }
        const int kl = std::max(kend, ka + 1);
        if (kl < len) {
            const double at = ya + (kl - xa) * dydx;
            row_buf[kl] += (int32_t)std::trunc(sa * 2048.0 * ((at - r) + (yb - r)) * (xb - kl));
        }
    }
    const int below = std::min(lo, len);
    for (int i = 0; i < below; i++)
        row_buf[i] = clamp_4096(row_buf[i]);
    if (lo <= hi) {
        int64_t sum = 0;
        for (int i = lo; i <= hi; i++) {
            sum += 4096 * (int64_t)wind[i];
            row_buf[i] = clamp_4096(row_buf[i] + sum);
        }
        // Past the last crossing the running sum stays as it is.
        for (int i = hi + 1; i < len; i++)
            row_buf[i] = clamp_4096(row_buf[i] + sum);
    }
}

void draw_edge_rows(edge_struct *const *edges, size_t count, const plane &p, int first_row, int end_row, bool soft)
{
    const int w = p.width;
    if (w <= 0 || first_row >= end_row)
        return;
    heap_array<int32_t> wind((size_t)w + 1), plain((size_t)w + 1);
    heap_array<int32_t> half_a, half_b;
    active_list act;
    size_t next = 0;
    int32_t *h0 = nullptr, *h1 = nullptr;
    if (soft) {
        half_a.reset((size_t)w + 1);
        half_b.reset((size_t)w + 1);
        h0 = half_a.data;
        h1 = half_b.data;
        update_active(act, edges, count, next, first_row, 1, w);
        accumulate_edge_row(act.slots.data, act.count, h0, first_row, w + 1, wind.data, true);
        pair_sum(h0, w);
    }
    const int mask = count <= 200000 ? 63 : 0;
    for (int r = first_row; r < end_row; r++) {
        if ((r & mask) == 0 && check_abort())
            return;
        update_active(act, edges, count, next, r, 0, w);
        int16_t *out = p.row(r);
        if (!soft && act.count == 0) {
            std::fill(out, out + w, (int16_t)0);
            continue;
        }
        accumulate_edge_row(act.slots.data, act.count, plain.data, r, w, wind.data, false);
        if (!soft) {
            for (int k = 0; k < w; k++)
                out[k] = to_sample(plain[k]);
            continue;
        }
        update_active(act, edges, count, next, r + 1, 1, w);
        accumulate_edge_row(act.slots.data, act.count, h1, r + 1, w + 1, wind.data, true);
        pair_sum(h1, w);
        for (int k = 0; k < w; k++)
            out[k] = to_sample((h0[k] + h1[k] + 4 * plain[k]) >> 3);
        std::swap(h0, h1);
    }
}

void fill_edge_list(edge_struct *const *edges, size_t count, const plane &p, bool soft)
{
    if (!p.data || p.width <= 0 || p.height <= 0)
        return;
    Q_fork_with(forked_draw_edges, fill_job{edges, count, p, soft});
}

uint64_t active_edge_moves_total() { return active_moves.load(std::memory_order_relaxed); }
