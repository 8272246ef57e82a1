// The lightning bolt model: growth, taper, smoothing, branches and ribbon polygons.

#include "nodes/light/bolt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nodes/common/node_env.h"
#include "nodes/common/noise_hash.h"
#include "nodes/common/polygon_fill.h"
#include "nodes/light/grow_array.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/runtime_state.h"

namespace {

constexpr double PI = 3.14159265358979323846;

struct direction {
    double x, y;
};

// Unit vector from a to b; zero when they coincide.
direction unit_between(const bolt_point &a, const bolt_point &b)
{
    const double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    const double l = std::sqrt(dx * dx + dy * dy);
    // The negated test also yields a zero vector when the length is NaN.
    if (!(l > 0))
        return {0, 0};
    return {dx / l, dy / l};
}

// Writes the closed outline of the drawn points as 2m edges and returns that count. The first m
// vertices go down one side and the last m come back up the other.
size_t write_ribbon(const bolt *b, edge_struct *edges)
{
    const int m = b->count - b->first_drawn;
    if (m <= 0)
        return 0;
    if (m == 1)
        std::printf("warning! bolt with 1 point.\n");
    const bolt_point *Q = b->points + b->first_drawn;
    // The index is clamped, so the first and last points reuse the direction of their only
    // segment. A single point gets a zero direction and its ribbon collapses onto the point.
    auto dir = [&](int j) -> direction {
        if (m == 1)
            return {0, 0};
        if (j < 0)
            j = 0;
        if (j >= m - 1)
            j = m - 2;
        return unit_between(Q[j], Q[j + 1]);
    };
    // Vertex i of the closed ribbon: down the left side, back up the right.
    heap_array<float> vx((size_t)2 * m), vy((size_t)2 * m);
    for (int j = 0; j < m; j++) {
        const direction p = dir(j - 1), d = dir(j);
        // On a straight run, p = d, so k = w/2 and the offset is w * (d.y, -d.x), giving a ribbon
        // 2w wide. Example: d = (1, 0) and w = 3 put the vertices 3 above and 3 below. At a right
        // angle k = w, and the offset w * √2 reaches the corner.
        const double k = Q[j].w * (1 - 0.5 * (p.x * d.x + p.y * d.y));
        const double ox = k * (p.y + d.y), oy = -k * (p.x + d.x);
        vx[(size_t)j] = (float)(Q[j].x - ox);
        vy[(size_t)j] = (float)(Q[j].y - oy);
        vx[(size_t)(2 * m - 1 - j)] = (float)(Q[j].x + ox);
        vy[(size_t)(2 * m - 1 - j)] = (float)(Q[j].y + oy);
    }
    for (int i = 0; i < 2 * m; i++) {
        // The modulo joins the last vertex back to the first, which closes the polygon.
        const int e = (i + 1) % (2 * m);
        edges[i] = edge_struct{vx[(size_t)i], vy[(size_t)i], vx[(size_t)e], vy[(size_t)e], 0, 0, 1, 0, 0};
    }
    return (size_t)2 * m;
}

}  // namespace

bool over_point_budget()
{
    return runtime_state.lightning_point_count > runtime_state.lightning_point_budget;
}

void count_made_points(int32_t n)
{
    const int64_t made = (int64_t)runtime_state.lightning_point_count + n;
    // The sum is taken in 64 bits and capped at INT32_MAX, so the stored count cannot wrap.
    runtime_state.lightning_point_count = (int)std::min<int64_t>(made, INT32_MAX);
}

// The state is advanced in place, so successive calls with the same variable give successive
// draws.
double bolt_draw(uint32_t &x)
{
    x = hash_mix(x);
    return unit_fraction(x);
}

bolt *new_bolt()
{
    return static_cast<bolt *>(zalloc_or_abort(1, sizeof(bolt)));
}

// A null bolt is accepted. The children are freed recursively before their array, the points and
// the bolt itself.
void free_bolt(bolt *b)
{
    if (!b)
        return;
    for (int32_t i = 0; i < b->child_count; i++)
        free_bolt(b->children[i]);
    std::free(b->children);
    std::free(b->points);
    std::free(b);
}

void append_bolt_point(const bolt_point &p, bolt *b)
{
    grow_for_one_more(b->points, b->count, b->capacity, 16, 128);
    b->points[b->count++] = p;
}

void add_child_bolt(bolt *child, bolt *parent)
{
    grow_for_one_more(parent->children, parent->child_count, parent->child_capacity, 8, 32);
    parent->children[parent->child_count++] = child;
}

void set_bolt_length_params(lightning_params &lp, double D, double phase)
{
    // The floor of 0.001 keeps the divisions finite. Example: D = 100, c1 = 0.3 and c0 = 0.1 give
    // A = 30 and S = 0.002.
    const double d = D > 0.001 ? D : 0.001;
    lp.A = d * lp.c1;
    lp.S = std::max(0.0, lp.c1 - lp.c0) / d;
    lp.P = phase * d * 0.5;
    lp.per_length_branchiness = lp.branchiness / d;
}

void split_bolt_segment(lightning_params &lp, bolt *b, bolt_point A, bolt_point B, int depth, uint32_t index)
{
    const double dx = (double)B.x - A.x, dy = (double)B.y - A.y;
    // The recursion stops at depth 11 or at a length of 2 or less (squared length ≤ 4), so one
    // call appends at most 2048 points. Only A is appended, which leaves the final end point to
    // the caller.
    if (depth >= 11 || dx * dx + dy * dy <= 4.0) {
        append_bolt_point(A, b);
        return;
    }
    const double L = std::sqrt(dx * dx + dy * dy);
    // Example: with A = 30, c0 = 0.1, S = 0.002 and L = 100, both A / L and c0 + S * L are 0.3.
    const double r = std::min(lp.A / L, lp.c0 + lp.S * L);
    // The segment's heap number in the binary tree of the recursion picks its draws.
    uint32_t x = lp.state + (1u << depth) + index;
    const double u1 = bolt_draw(x);
    const double u2 = bolt_draw(x);
    // The third draw is made only when the width varies.
    const double u3 = lp.vary > 0 ? bolt_draw(x) : 0;
    // The displacement runs along (dy, -dx), which is perpendicular to the segment and scaled by
    // L, so its amplitude is 0.5 * r * L.
    const double nrm = 0.5 * r * std::sin(2 * PI * (lp.P / L + u1));
    const double t = 0.5 + 0.33 * lp.c0 * (u2 - 0.5);
    bolt_point M;
    M.x = (float)(A.x + t * dx + nrm * dy);
    M.y = (float)(A.y + t * dy - nrm * dx);
    const double mean = ((double)A.w + B.w) / 2;
    if (lp.vary <= 0)
        M.w = (float)mean;
    else
        M.w = (float)std::clamp(mean + std::sin(2 * PI * (lp.P / L + u3)) * lp.width_rate * L, 1 - lp.vary, 1 + lp.vary);
    split_bolt_segment(lp, b, A, M, depth + 1, 2 * index);
    split_bolt_segment(lp, b, M, B, depth + 1, 2 * index + 1);
}

void finish_bolt(bolt *b, double W, double s0, double s1, double e)
{
    b->width = (float)W;
    b->grow_start = (float)s0;
    b->grow_end = (float)s1;
    b->end_pointiness = (float)e;
    const int32_t n = b->count;
    b->full_count = n;
    int64_t m = n;
    if (s1 < 1.0) {
        // Example: s1 = 0.5 with n = 10 keeps 5 points. A result of one point becomes 0, so no
        // single-point bolt is left.
        m = (int64_t)std::trunc(s1 * n + 0.5);
        if (m == 1)
            m = 0;
        m = std::clamp<int64_t>(m, 0, n);
        b->count = (int32_t)m;
    }
    double k1f = std::trunc(s0 * n);
    if (!(k1f >= 0))
        k1f = 0;
    int64_t k1 = k1f >= (double)m ? m : (int64_t)k1f;
    // When at most one point would remain to draw, k1 = m and nothing of this bolt is drawn.
    if (k1 >= m - 1)
        k1 = m;
    b->first_drawn = (int32_t)k1;
    // A negative pointiness would reach past the kept points: the full width ends at m at most.
    double k2f = std::trunc((double)m * (1 - e));
    if (k2f > (double)m)
        k2f = (double)m;
    if (!(k2f >= (double)k1))
        k2f = (double)k1;
    const int64_t k2 = (int64_t)k2f;
    bolt_point *p = b->points;
    for (int64_t i = 0; i < k1; i++)
        p[i].w = 0;
    if (m > 2) {
        // With more than two points, the first drawn point and the last kept point are thinned to
        // a third.
        if (k1 < m)
            p[k1].w *= 0.33f;
        p[m - 1].w *= 0.33f;
    }
    for (int64_t i = k1; i < k2; i++)
        p[i].w = (float)(p[i].w * W);
    // The last m - k2 points taper from 0 at the tip, with the factor rising by W / (m * e) per
    // point. Example: m = 10 and e = 0.5 give k2 = 5, so p[9] is scaled by 0, p[8] by W/5 and so
    // on up to p[5] by 4W/5. With e = 0, k2 = m and the divide is never reached.
    if (m > k2) {
        const double step = W / ((double)m * e);
        double f = 0;
        for (int64_t i = m - 1; i >= k2; i--) {
            p[i].w = (float)(p[i].w * f);
            f += step;
        }
    }
    // Bolts wider than 3 are smoothed with (W - 3) / 2 passes.
    if (W > 3)
        smooth_bolt_points(b, (W - 3) / 2);
}

void smooth_bolt_points(bolt *b, double s)
{
    const int32_t n = b->count;
    if (n <= 2 || !(s > 0))
        return;
    const double whole = std::trunc(s);
    // The end points never move. Each pass reads a copy of the previous positions.
    const int passes = whole > MAX_SMOOTHING_PASSES ? MAX_SMOOTHING_PASSES : (int)whole;
    heap_array<bolt_point> before((size_t)n);
    bolt_point *p = b->points;
    auto pass = [&](double side, double centre) {
        std::memcpy(before.data, p, (size_t)n * sizeof(bolt_point));
        for (int32_t i = 1; i < n - 1; i++) {
            p[i].x = (float)(side * before[i - 1].x + centre * before[i].x + side * before[i + 1].x);
            p[i].y = (float)(side * before[i - 1].y + centre * before[i].y + side * before[i + 1].y);
            p[i].w = (float)(side * before[i - 1].w + centre * before[i].w + side * before[i + 1].w);
        }
    };
    for (int k = 0; k < passes; k++)
        pass(1.0 / 3, 1.0 / 3);
    const double f = s - whole;
    // The fraction blends with weights f/3, 1 - 2f/3 and f/3, which sum to 1. Example: s = 2.5
    // gives two full passes and then weights 1/6, 2/3 and 1/6. When the pass count is capped, the
    // fraction is dropped.
    if (f > 0 && whole <= MAX_SMOOTHING_PASSES)
        pass(f / 3, 1 - 2 * f / 3);
}

void add_bolt_branches(lightning_params &lp, bolt *B, int depth, uint32_t idx, int a, int b, double scale, double c)
{
    if (!B || B->count <= 0 || check_abort())
        return;
    // Point indexes read here lie within the grown points (the taper only shortens count).
    const int32_t grown = std::max(B->full_count, B->count);
    if (a < 0 || b < 0 || a >= grown || b >= grown)
        return;
    const uint32_t level = lp.seed + (uint32_t)depth + 1;
    // c plus a hashed fraction, truncated: c = 1.4 gives one branch or two.
    const double nbf = std::trunc(c + unit_fraction(seeded_hash(level, idx * 128u)));
    if (!(nbf >= 1))
        return;
    int64_t nb = nbf > (double)MAX_BRANCHES_PER_BOLT ? MAX_BRANCHES_PER_BOLT : (int64_t)nbf;
    if (nbf > (double)MAX_BRANCHES_PER_BOLT && !lp.branch_cap_noted) {
        report_message(MSG_WARNING, "lightning: %.0f branches asked of one bolt; making at most %lld.", nbf,
                       (long long)MAX_BRANCHES_PER_BOLT);
        lp.branch_cap_noted = true;
    }
    const bolt_point Pa = B->points[a], Pb = B->points[b];
    const direction u = unit_between(Pa, Pb);
    const double L = std::hypot((double)Pb.x - Pa.x, (double)Pb.y - Pa.y);
    const double Lmax = lp.branch_length * L * scale;
    for (int64_t t = 0; t < nb; t++) {
        if (over_point_budget())
            return;
        // Every branch place tried counts against the point budget, even one that is skipped
        // later, which bounds the work when most places fail.
        if (++lp.branch_tries > runtime_state.lightning_point_budget) {
            if (!lp.tries_cap_noted)
                report_message(MSG_WARNING, "lightning: over %d branch places tried; the rest are left out.",
                               runtime_state.lightning_point_budget);
            lp.tries_cap_noted = true;
            return;
        }
        const uint32_t h = seeded_hash(level, idx * 128u + (uint32_t)t + 59u);
        const double pf = std::trunc(unit_fraction(h) * (b - a) + a);
        // Places beyond the kept count are skipped because the taper trimmed them.
        if (!(pf >= 0) || pf >= B->count)
            continue;
        const int pos = (int)pf;
        const double f = (double)pos / B->full_count;
        // The branch width falls linearly with the branch's place along the full length.
        const double wb = B->width * (1 - f);
        if (wb < 0.01)
            continue;
        // The growth window is rescaled to the branch, so it starts and ends where the parent's
        // does.
        const double s0 = std::clamp((B->grow_start - f) / (1 - f), 0.0, 1.0);
        const double s1 = std::clamp((B->grow_end - f) / (1 - f), 0.0, 1.0);
        uint32_t x = h;
        const double u_len = bolt_draw(x);
        const double u_ang = bolt_draw(x);
        // The new state gives each branch its own subdivision draws.
        lp.state = hash_mix(x);
        const bolt_point Pp = B->points[pos];
        // A branch reaches at most the remaining length from Pa, times the drawn fraction, and at
        // most Lmax. Branches shorter than 2 are skipped.
        const double lb = std::min(Lmax, (L * scale - std::hypot((double)Pp.x - Pa.x, (double)Pp.y - Pa.y)) * u_len);
        if (!(lb >= 2))
            continue;
        const double th = lp.branch_angle * PI * (u_ang - 0.5);
        const double ct = std::cos(th), st = std::sin(th);
        const bolt_point E{(float)(Pp.x + lb * (u.x * ct + u.y * st)), (float)(Pp.y + lb * (u.y * ct - u.x * st)), 1.0f};
        const bolt_point start{Pp.x, Pp.y, 1.0f};
        lp.width_rate = bolt_width_rate(lp, wb);
        bolt *branch = new_bolt();
        add_child_bolt(branch, B);
        split_bolt_segment(lp, branch, start, E, 0, 0);
        append_bolt_point(E, branch);
        count_made_points(branch->count);
        finish_bolt(branch, wb, s0, s1, 1.0);
        // Only top-level branches get sub-branches, with their count set by their own length, so
        // the tree is at most two levels below the root.
        if (depth == 0)
            add_bolt_branches(lp, branch, 1, idx * 128u + (uint32_t)t, 0, branch->full_count - 1, 1.0,
                              lb * lp.per_length_branchiness);
    }
}

size_t count_drawn_bolt_points(const bolt *b)
{
    size_t n = b->count > b->first_drawn ? (size_t)(b->count - b->first_drawn) : 0;
    for (int32_t i = 0; i < b->child_count; i++)
        n += count_drawn_bolt_points(b->children[i]);
    return n;
}

// Each bolt's edges follow its parent's in the array. The returned count is the offset at which
// the next subtree's edges begin.
size_t add_bolt_ribbon_edges(const bolt *b, edge_struct *edges)
{
    size_t n = write_ribbon(b, edges);
    for (int32_t i = 0; i < b->child_count; i++)
        n += add_bolt_ribbon_edges(b->children[i], edges + n);
    return n;
}

void draw_bolt_tree(const bolt *root, const plane &p, double aspect)
{
    if (check_abort())
        return;
    // Two edges per drawn point, matching the 2m that write_ribbon writes for each bolt.
    const size_t n = 2 * count_drawn_bolt_points(root);
    heap_array<edge_struct> records(n);
    heap_array<edge_struct *> pointers(n);
    const size_t made = n ? add_bolt_ribbon_edges(root, records.data) : 0;
    const double half_w = p.width / 2.0, half_h = p.height / 2.0;
    const double a = aspect != 0 ? aspect : 1;
    for (size_t i = 0; i < made; i++) {
        edge_struct &e = records[i];
        // Bolt coordinates are centred on 0 with y pointing up. x is shifted to the plane's
        // centre, and y is divided by the aspect and flipped.
        e.x0 = (float)(e.x0 + half_w);
        e.x1 = (float)(e.x1 + half_w);
        e.y0 = (float)(half_h - e.y0 / a);
        e.y1 = (float)(half_h - e.y1 / a);
        pointers[i] = &e;
    }
    if (check_abort())
        return;
    prepare_edge_list(pointers.data, made);
    if (check_abort())
        return;
    fill_edge_list(pointers.data, made, p, false);
}
