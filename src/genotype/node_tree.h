#pragma once

// Node-tree analysis: resolving references, reachability, reference counts with the 'if' arms,
// temporary-image slots, change marks and cache invalidation, live marks. Run when a definition
// is read and again by the render driver for every render.

#include "genotype/genotype.h"

// The index of the node that finally stands for node i, or -1 on a cycle.
int snap_node_tree_references(genotype *g, int index);
void mark_node_reachable(genotype *g, int index);
void count_node_references(genotype *g);
void visit_node_references(node *n, int parent_id);
void clear_if_bits_below(node *n, uint32_t mask);

// Places the slots of the whole tree: resets the counters, walks from node 0, warns when the
// 'if' depth is left unbalanced and stores the two totals in the genotype. Aborts (code 1,
// after a level-8 message) when a total would pass MAX_IMAGE_SLOTS.
void assign_genotype_image_slots(genotype *g);
// The same, but a total past the tables fails (false, after a level-8 message) instead.
bool place_genotype_image_slots(genotype *g);
void assign_node_image_slots(node *n, int depth);

void mark_changed_nodes(genotype *g, int first_time);
void invalidate_node_caches(node *n);
void mark_live_nodes(node *n, int parent_live);
bool depends_on_input(const node *n);

// Clears walk_mark on every node.
void clear_walk_marks(genotype *g);
