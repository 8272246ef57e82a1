#pragma once

// The convergence trees of zap_to: leaves picked on the outlines around a centre C, joined
// pairwise into binary trees whose inner nodes move towards C, and the bolts grown along their
// paths. Positions are relative to C while a tree is built, in bolt space afterwards.

#include <cstdint>

#include "nodes/light/bolt.h"

struct outline_list;

struct tree_node {
    double x, y;
    double w;              // squared distance to C while building; 1.0 once a bolt point
    tree_node *parent, *child_a, *child_b, *sibling;
    double gap;            // squared distance to the sibling
    int32_t stopped;       // never again chosen to start a join
    int32_t taken;         // inside the subtree being joined (scratch)
    double path;           // tree path from C down to the node
    double edge;           // distance to the parent (to C for a root)
    double near_end, far_end;
    double fraction;       // position along the node's longest path, 0 at C, 1 at the far leaf
    bolt *bolt_through;
    int32_t first, last;   // the node's segment in that bolt
    int32_t leaves;
};

// Places a parent between children a and b towards (qx, qy): the join rule reaches half the
// children's distance, the placement rule at least half the distance to the target.
void place_between(tree_node &parent, const tree_node &a, const tree_node &b, double qx, double qy, bool placement);
// The join of two leaves into `parent`, placed towards C (the origin).
void join_pair(tree_node &a, tree_node &b, tree_node &parent);
// Joins the n leaves at the front of `nodes` (room for `room` nodes) into trees; returns the
// nodes used. Nodes on opposite sides of C are never joined (from three leaves on).
int build_convergence_tree(tree_node *nodes, int n, int room);
// Re-places the inner nodes below a parent between their children.
void relax_subtree(tree_node *X, tree_node *P);
// Measures the trees and grows their bolts into the root.
void grow_tree_bolts(lightning_params &lp, tree_node *nodes, int count, bolt *root, const tree_node &C);
// Up to N leaf positions (plane pixels, squared distance in w) picked on the outlines.
int pick_leaf_points(const lightning_params &lp, outline_list *l, tree_node *nodes, int64_t N, double J);
