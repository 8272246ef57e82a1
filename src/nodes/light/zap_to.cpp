// The lightning node zap_to: leaves picked on the outlines around a centre are joined pairwise
// into binary trees whose inner nodes move towards the centre, and one bolt grows along each path
// of a tree, from the centre outwards.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "genotype/genotype.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/noise_hash.h"
#include "nodes/common/polygon_fill.h"
#include "nodes/light/outline_trace.h"
#include "nodes/light/zap.h"
#include "nodes/light/zap_tree.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/tables.h"
#include "nodes/light/light_family.h"
#include "nodes/common/needed_rects.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Argument values are fixed point with 4096 standing for 1.0, so 2048 reads as 0.5.
double fixed(int32_t v) { return v / 4096.0; }

// 2^d on 32 bits, wrapping as unsigned arithmetic does (0 from d = 32 on).
uint32_t pow2(int d) { return d >= 0 && d < 32 ? 1u << d : 0u; }

// Squared distance, used wherever only comparisons are needed, so no square root is taken.
double dist2(const tree_node &a, const tree_node &b)
{
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

double dist(const tree_node &a, const tree_node &b) { return std::sqrt(dist2(a, b)); }

// The node's w becomes the bolt point's third value; growing sets w to 1.0 first, so the squared
// distance used while building never reaches a bolt.
bolt_point point_of(const tree_node &t) { return bolt_point{(float)t.x, (float)t.y, (float)t.w}; }

// Places a parent between children a and b towards (qx, qy): the join rule reaches half the
// children's distance, the placement rule at least half the distance to the target.
}  // namespace

// Starts at the children's midpoint m and moves towards q by r, landing on q when q is within r;
// this also avoids dividing by d = 0. Example: a=(0,10), b=(10,10), q=(0,0) gives m=(5,10),
// half=5, d≈11.18; the join rule puts the parent at about (2.76,5.53), while the placement rule
// uses r=5.59 and puts it halfway, at (2.5,5).
void place_between(tree_node &parent, const tree_node &a, const tree_node &b, double qx, double qy, bool placement)
{
    const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
    const double half = std::hypot(b.x - a.x, b.y - a.y) / 2;
    const double d = std::hypot(qx - mx, qy - my);
    const double r = placement ? std::max(half, d / 2) : half;
    if (r < d) {
        parent.x = mx + (qx - mx) * r / d;
        parent.y = my + (qy - my) * r / d;
    } else {
        parent.x = qx;
        parent.y = qy;
    }
}

namespace {

// Both children store their squared distance apart; build_convergence_tree lets a node steal one
// of them only when it is nearer than this gap.
void set_child_gap(tree_node &parent)
{
    const double g = dist2(*parent.child_a, *parent.child_b);
    parent.child_a->gap = g;
    parent.child_b->gap = g;
}

// Positions are relative to C while building, so the parent is placed towards the origin. Its w is
// then its new squared distance to C, which lets it be chosen as a join start itself.
void link_children(tree_node &parent, tree_node &a, tree_node &b)
{
    parent.child_a = &a;
    parent.child_b = &b;
    a.parent = b.parent = &parent;
    a.sibling = &b;
    b.sibling = &a;
    place_between(parent, a, b, 0, 0, false);
    parent.w = parent.x * parent.x + parent.y * parent.y;
    set_child_gap(parent);
}

}  // namespace

void join_pair(tree_node &a, tree_node &b, tree_node &parent) { link_children(parent, a, b); }

// Marks every node of the subtree, recursing into child_a and looping down child_b; leaves are
// recognised by a null child_a.
void mark_subtree_taken(tree_node *t)
{
    while (t) {
        t->taken = 1;
        if (!t->child_a)
            return;
        mark_subtree_taken(t->child_a);
        t = t->child_b;
    }
}


// Each round takes the free root farthest from C and joins it to the nearest allowed node, either
// under a new parent or by stealing a child from a root. The loop is bounded at 10n rounds, and it
// ends early when no root can start a join.
int build_convergence_tree(tree_node *nodes, int n, int room)
{
    if (n <= 1)
        return n;
    // Two leaves are always joined, without the same-side test used below.
    if (n == 2) {
        join_pair(nodes[0], nodes[1], nodes[2]);
        return 3;
    }
    int count = n;
    for (int64_t it = 0; it < 10 * (int64_t)n; it++) {
        // Abort is polled every 16 rounds; the nodes made so far stay valid.
        if (it % 16 == 0 && check_abort())
            return count;
        tree_node *chosen = nullptr;
        for (int i = 0; i < count; i++) {
            tree_node &t = nodes[i];
            // A requirement of w > 0 skips a leaf lying exactly on C.
            if (!t.parent && !t.stopped && t.w > 0 && (!chosen || t.w > chosen->w))
                chosen = &t;
        }
        if (!chosen)
            return count;
        // Taken flags are cleared, then set on the chosen subtree so it can never pair with its
        // own descendants.
        for (int i = 0; i < count; i++)
            nodes[i].taken = 0;
        mark_subtree_taken(chosen);
        tree_node *partner = nullptr;
        double best = 0;
        for (int i = 0; i < count; i++) {
            tree_node &k = nodes[i];
            if (k.taken)
                continue;
            const double d2 = dist2(k, *chosen);
            // A partner is either a root, or a child of a root whose current sibling lies farther
            // away (by more than 0.001) than the chosen node does.
            if (!(!k.parent || (k.gap > d2 + 0.001 && !k.parent->parent)))
                continue;
            if (!partner || d2 < best) {
                partner = &k;
                best = d2;
            }
        }
        // A dot product of zero or less means the two nodes are at least 90° apart as seen from C.
        // The chosen node is then stopped so it is not picked again.
        if (!partner || chosen->x * partner->x + chosen->y * partner->y <= 0) {
            chosen->stopped = 1;
            continue;
        }
        tree_node *parent;
        if (!partner->parent) {
            // With no room for a new parent, the chosen node stops instead.
            if (count >= room) {
                chosen->stopped = 1;
                continue;
            }
            parent = &nodes[count++];
        } else {
            // Stealing reuses the partner's root parent: both old children are detached, so the
            // former sibling becomes a free root again, and the parent may start joins once more.
            parent = partner->parent;
            parent->child_a->parent = nullptr;
            parent->child_b->parent = nullptr;
            parent->child_a->sibling = parent->child_b->sibling = nullptr;
            parent->stopped = 0;
        }
        link_children(*parent, *chosen, *partner);
    }
    return count;
}


// Works top-down: each inner node is re-placed towards its parent's already-moved position with
// the placement rule. It then recurses into child_a and continues down child_b. Leaves keep their
// positions.
void relax_subtree(tree_node *X, tree_node *P)
{
    while (X->child_a) {
        place_between(*X, *X->child_a, *X->child_b, P->x, P->y, true);
        relax_subtree(X->child_a, X);
        P = X;
        X = X->child_b;
    }
}

namespace {

// Sub-path measures below a node; the child with the longer far path becomes child_a.
void measure_children(tree_node &X)
{
    // After the swap, far_end follows the child_a chain and near_end the child_b chain.
    if (X.child_a->far_end < X.child_b->far_end)
        std::swap(X.child_a, X.child_b);
    X.near_end = X.child_b->near_end;
    X.far_end = X.child_a->far_end;
    X.leaves = X.child_a->leaves + X.child_b->leaves;
}

// Post-order: path is the length from C, and the children are measured before measure_children
// reads their ends.
void measure_subtree(tree_node &X, const tree_node &P)
{
    X.edge = dist(X, P);
    X.path = X.edge + P.path;
    if (X.child_a) {
        measure_subtree(*X.child_a, X);
        measure_subtree(*X.child_b, X);
        measure_children(X);
    } else {
        X.near_end = X.far_end = X.path;
        X.leaves = 1;
    }
}

// Pre-order, so the parent's fraction is set first. Example: Q.path=10, Q.fraction=0.5, X.path=15,
// X.far_end=20 gives span 10 and fraction 0.5+5·0.5/10=0.75.
void set_path_fractions(tree_node &X)
{
    if (!X.child_a) {
        X.fraction = 1.0;
        return;
    }
    const tree_node &Q = *X.parent;
    const double span = X.far_end - Q.path;
    // A subtree of no length has no position along its path: it takes its parent's.
    X.fraction = span > 0 ? Q.fraction + (X.path - Q.path) * (1 - Q.fraction) / span : Q.fraction;
    set_path_fractions(*X.child_a);
    set_path_fractions(*X.child_b);
}

struct grower {
    lightning_params &lp;
    double per_length_branchiness;

    // child_a continues the given bolt, while child_b starts a fresh bolt hung under it. index
    // doubles at each level, and pow2(depth)+index seeds each segment's split.
    void grow_subtree_bolts(tree_node &P, tree_node &X, bolt *given, bool fresh, int depth, uint32_t index)
    {
        // Nodes left unvisited keep a null bolt_through, because nodes are cleared per tree;
        // add_subtree_branches skips them.
        if (check_abort() || over_point_budget())
            return;
        X.w = 1.0;
        bolt *b = given;
        if (fresh) {
            b = new_bolt();
            add_child_bolt(b, given);
        }
        X.bolt_through = b;
        X.first = b->count;
        // A segment of at most one pixel adds no points, so last ends up at the bolt's previous
        // point.
        if (dist2(P, X) > 1.0) {
            // A continued bolt draws its last point again as the segment's start.
            if (!fresh && b->count > 0)
                b->count--;
            split_bolt_segment(lp, b, point_of(P), point_of(X), 0, pow2(depth) + index);
            append_bolt_point(point_of(X), b);
        }
        X.last = b->count - 1;
        if (X.child_a) {
            grow_subtree_bolts(X, *X.child_a, b, false, depth + 1, 2 * index);
            grow_subtree_bolts(X, *X.child_b, b, true, depth + 1, 2 * index + 1);
        }
        // Only the bolt created here is finished, after everything below it has been grown.
        // Continued bolts are finished by their creator.
        if (fresh) {
            // The visible range and e are rescaled to the part of the path after this branch
            // starts. Example: lp.s0=0.6, F=0.5 gives s0=0.2. If lp.e=0.3 and F=0.8, then e
            // becomes 1.5, so W is divided by 1.5 and e is set to 1. The floor on G avoids
            // dividing by zero at F=1.
            const double F = P.fraction, G = std::max(1 - F, 0.0001);
            const double s0 = std::clamp((lp.s0 - F) / G, 0.0, 1.0), s1 = std::clamp((lp.s1 - F) / G, 0.0, 1.0);
            double e = lp.e / G, W = lp.W;
            if (e > 1) {
                W = lp.W / e;
                e = 1;
            }
            finish_bolt(b, W, s0, s1, e);
            count_made_points(b->count);
        }
    }

    // The branch count is scaled by the node's edge length, and each node's seed mixes its leaf
    // count, the tree state and its position.
    void add_subtree_branches(tree_node &X, int depth, uint32_t index)
    {
        if (X.bolt_through) {
            const uint32_t idx = (uint32_t)X.leaves * 16u + lp.state + pow2(depth + 1) + index;
            add_bolt_branches(lp, X.bolt_through, 1, idx, X.first, X.last,
                              (X.near_end - X.parent->path) / std::max(X.edge, 0.01), X.edge * per_length_branchiness);
        }
        if (X.child_a) {
            add_subtree_branches(*X.child_a, depth + 1, 2 * index);
            add_subtree_branches(*X.child_b, depth + 1, 2 * index + 1);
        }
    }
};

}  // namespace

// The first pass measures every root, unjoined leaves included, and finds the longest far path, so
// branchiness per length is shared by the whole forest. The second pass grows the bolts.
void grow_tree_bolts(lightning_params &lp, tree_node *nodes, int count, bolt *root, const tree_node &C)
{
    double longest = 0;
    for (int i = 0; i < count; i++) {
        tree_node &R = nodes[i];
        if (R.parent)
            continue;
        R.edge = R.path = dist(C, R);
        if (!R.child_a) {
            R.near_end = R.far_end = R.path;
            R.leaves = 1;
            R.fraction = 1.0;
        } else {
            measure_subtree(*R.child_a, R);
            measure_subtree(*R.child_b, R);
            measure_children(R);
            // Example: path 20 to a far end at 80 gives a root fraction of 0.25.
            R.fraction = R.far_end > 0 ? R.path / R.far_end : 1.0;
            set_path_fractions(*R.child_a);
            set_path_fractions(*R.child_b);
        }
        longest = std::max(longest, R.far_end);
    }
    // Example: branchiness 5 with a longest path of 200 gives 0.025 per unit, so a root edge of 40
    // asks for 1.0 branches.
    grower g{lp, lp.branchiness / std::max(0.01, longest)};
    for (int i = 0; i < count; i++) {
        tree_node &R = nodes[i];
        if (R.parent)
            continue;
        lp.width_rate = bolt_width_rate(lp, lp.W);
        if (check_abort() || over_point_budget())
            return;
        R.w = 1.0;
        bolt *b = new_bolt();
        add_child_bolt(b, root);
        R.bolt_through = b;
        R.first = b->count;
        if (dist2(C, R) > 1.0) {
            split_bolt_segment(lp, b, point_of(C), point_of(R), 0, (uint32_t)i + 1);
            append_bolt_point(point_of(R), b);
        }
        R.last = b->count - 1;
        if (R.child_a) {
            g.grow_subtree_bolts(R, *R.child_a, b, false, 1, 2u * (uint32_t)i);
            g.grow_subtree_bolts(R, *R.child_b, b, true, 1, 2u * (uint32_t)i + 1);
        }
        // The root's bolt is finished last, with the unscaled visible range, once all its
        // continuations are in it.
        finish_bolt(b, lp.W, lp.s0, lp.s1, lp.e);
        count_made_points(b->count);
        if (check_abort() || over_point_budget())
            return;
        add_bolt_branches(lp, b, 1, (uint32_t)R.leaves * 16u + lp.state + (uint32_t)i + 2u, R.first, R.last,
                          R.near_end / std::max(R.edge, 0.01), R.edge * g.per_length_branchiness);
        if (R.child_a) {
            g.add_subtree_branches(*R.child_a, 1, 2u * (uint32_t)i);
            g.add_subtree_branches(*R.child_b, 1, 2u * (uint32_t)i + 1);
        }
    }
}

namespace {

// Hands out `n` launches over the outlines in proportion to their point counts.
void spread_by_points(outline_list *l, int64_t n)
{
    // Launch b goes to the first outline whose running point count exceeds b·step. Example: counts
    // 30 and 10 with n=4 give step 10, and launches 0–2 go to the first outline and launch 3 to
    // the second.
    if (n <= 0 || l->total_points <= 0)
        return;
    const double step = (double)l->total_points / (double)n;
    int32_t o = 0;
    int64_t running = l->outlines[0]->count;
    for (int64_t b = 0; b < n; b++) {
        while (o < l->count && !((double)running > (double)b * step))
            if (++o < l->count)
                running += l->outlines[o]->count;
        if (o >= l->count)
            return;
        l->outlines[o]->launches++;
    }
}

}  // namespace

// One outline takes all N launches. With more launches than outlines, each outline gets one and
// the rest follow point counts. Otherwise the N largest outlines get one each; the sort reorders
// l->outlines in place, which changes the o used in the seeds. Points move smoothly with the phase
// J through the sine.
int pick_leaf_points(const lightning_params &lp, outline_list *l, tree_node *nodes, int64_t N, double J)
{
    const int32_t nc = l ? l->count : 0;
    if (nc == 0 || N <= 0)
        return 0;
    for (int32_t o = 0; o < nc; o++)
        l->outlines[o]->launches = 0;
    if (nc == 1) {
        l->outlines[0]->launches = (int32_t)N;
    } else if (N > nc) {
        for (int32_t o = 0; o < nc; o++)
            l->outlines[o]->launches = 1;
        spread_by_points(l, N - nc);
    } else {
        if (N < nc)
            std::stable_sort(l->outlines, l->outlines + nc,
                             [](const object_outline *a, const object_outline *b) { return a->count > b->count; });
        for (int32_t o = 0; o < nc; o++)
            l->outlines[o]->launches = o < N ? 1 : 0;
    }
    int n = 0;
    for (int32_t o = 0; o < nc; o++) {
        const object_outline *ol = l->outlines[o];
        const int32_t c = ol->count;
        const int32_t k = std::min(ol->launches, c);
        if (k <= 0)
            continue;
        for (int32_t j = 0; j < k && n < N; j++) {
            uint32_t x = lp.state + 128u * (uint32_t)o + 123u + (uint32_t)j;
            const double u = bolt_draw(x);
            const double swing = std::sin(2 * PI * (u + J)) * 0.5 + 0.5;
            double at;
            if (k == 1) {
                // A single point falls within half the outline, starting a quarter before the
                // marker. Example: c=100, marker=10 gives p0=85 and at from 85 to 135, which wraps
                // to 85..99 and 0..35.
                double p0 = ol->marker - c / 4.0;
                if (p0 < 0)
                    p0 += c;
                at = swing * c / 2 + p0;
            } else {
                // With several points, each one sits in the middle 75% of its own slot. Example:
                // c=100, k=4 gives s=25, so point 1 lies in 28.125..46.875.
                const double s = (double)c / k;
                at = swing * 0.75 * s + 0.125 * s + j * s;
            }
            int64_t index = (int64_t)std::trunc(at);
            if (index >= c)
                index -= c;
            index = std::clamp<int64_t>(index, 0, c - 1);
            const outline_point &pt = ol->points[index];
            nodes[n].x = pt.x;
            nodes[n].y = pt.y;
            nodes[n].w = pt.d2;
            n++;
        }
    }
    return n;
}


namespace zap_nodes {

// Tree and point counts are the integer parts of v[3], so 3·4096 means 3, and negatives become 0.
// The radius is a fraction of half the frame.
void zap_to(node *n)
{
    require_node_planes(n, 1);
    compute_time_seed();
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const int32_t *const *v = n->arg_values;
    const plane img = node_env::node_plane(n, 0);
    const zap_frame f = current_zap_frame(node_env::context(n), img);
    lightning_params lp;
    set_common_zap_params(lp, f, v[4], v[5], v[6], v[9], v[10]);
    lp.c0 = lp.c1 = 0.3 * fixed(v[7][0]);
    lp.branchiness = 10 * fixed(v[8][0]);
    const double p = fixed(v[10][1]);
    set_bolt_length_params(lp, f.F / 2, p);
    const double J = 2 * p;
    const bolt_point Cp = zap_point(f, v[1]);
    const double R = fixed(v[2][0]) * f.F / 2;
    int64_t trees = std::max<int64_t>(0, v[3][0] >> 12), N = std::max<int64_t>(0, v[3][1] >> 12);
    if (trees > ZAP_TO_MAX_TREES || N > ZAP_TO_MAX_POINTS) {
        report_message(MSG_WARNING, "zap_to: %lld trees of %lld points asked; drawing at most %lld trees of %lld points.",
                       (long long)trees, (long long)N, (long long)ZAP_TO_MAX_TREES, (long long)ZAP_TO_MAX_POINTS);
        trees = std::min(trees, ZAP_TO_MAX_TREES);
        N = std::min(N, ZAP_TO_MAX_POINTS);
    }
    const int32_t t = v[11][0];
    const bool show = v[11][1] > 0;

    outline_holder outlines;
    outlines.list = find_object_outlines(img, f.w / 2.0 + Cp.x, f.h / 2.0 - Cp.y / f.a, t, R, false, show, f.a);
    // In show mode the node returns before any bolt is grown.
    if (show)
        return;
    bolt_root root;
    // Room is 2N, which covers the N leaves and the at most N−1 new parents.
    const int room = (int)(2 * N > 0 ? 2 * N : 1);
    heap_array<tree_node> nodes((size_t)room);
    tree_node C{};
    C.x = Cp.x;
    C.y = Cp.y;
    C.w = 1.0;
    for (int64_t i = 0; i < trees; i++) {
        if (check_abort() || over_point_budget())
            break;
        // Per-tree state from the seed and tree index, so each tree picks different leaf points.
        lp.state = seeded_hash(lp.seed, (uint32_t)i);
        // Clearing removes the previous tree's links, flags and bolt pointers.
        std::memset(nodes.data, 0, nodes.size * sizeof(tree_node));
        const int leaves = pick_leaf_points(lp, outlines.list, nodes.data, N, J);
        for (int k = 0; k < leaves; k++) {
            tree_node &L = nodes[(size_t)k];
            // Leaves go to bolt space relative to C, and w is recomputed as the squared distance
            // to C in place of the outline's d2.
            L.x = L.x - f.w / 2.0 - C.x;
            L.y = (L.y - f.h / 2.0) * -f.a - C.y;
            L.w = L.x * L.x + L.y * L.y;
        }
        const int count = build_convergence_tree(nodes.data, leaves, room);
        // Each root with children is placed towards C with the placement rule, then its subtrees
        // are relaxed under it.
        for (int k = 0; k < count; k++) {
            tree_node &T = nodes[(size_t)k];
            if (T.parent || !T.child_a)
                continue;
            place_between(T, *T.child_a, *T.child_b, 0, 0, true);
            relax_subtree(T.child_a, &T);
            relax_subtree(T.child_b, &T);
        }
        // Nodes are shifted back to absolute bolt space, because growing measures from C's own
        // position.
        for (int k = 0; k < count; k++) {
            nodes[(size_t)k].x += C.x;
            nodes[(size_t)k].y += C.y;
        }
        grow_tree_bolts(lp, nodes.data, count, root.root, C);
    }
    // Every tree's bolts are drawn at once, also after an abort.
    draw_bolt_tree(root.root, img, f.a);
}

}  // namespace zap_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The args order is the index order zap_to reads from arg_values; for example, seed_phase is
// v[10], with the phase in its second value.
constexpr node_decl zap_to_rows[] = {
    {.name = "zap_to", .arg_number = 12, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"to_obj", ARG_KIND_IMAGE}, {"center", ARG_KIND_PLAIN}, {"radius", ARG_KIND_PLAIN},
              {"bolts_points", ARG_KIND_PLAIN}, {"width_vary", ARG_KIND_PLAIN}, {"end_pointiness", ARG_KIND_PLAIN},
              {"start_len", ARG_KIND_PLAIN}, {"wrinkle_amp", ARG_KIND_PLAIN}, {"branchiness", ARG_KIND_PLAIN},
              {"branch_ang_len", ARG_KIND_PLAIN}, {"seed_phase", ARG_KIND_PLAIN}, {"threshold_show", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 1, 2, 2, 1, 2, 1, 1, 2, 2, 2}, 1, zap_nodes::zap_to}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS,
     .needed_rect = lens_flare_auto_needed_rect},
};

}  // namespace

const node_decls zap_to_decls{zap_to_rows};
