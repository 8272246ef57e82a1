// The glow, glint, gradient, emboss, edge-distance and paint nodes, bound to the registry's keys.

#include <iterator>

#include "genotype/defuns.h"
#include "nodes/glow/glow_nodes.h"

namespace {

// Each entry pairs a registry key with one body function; the mono and three-channel variants of
// glow and glint are bound under separate keys.
const body_binding bodies[] = {
    {"glow_1", glow_nodes::glow_1},
    {"glow_3", glow_nodes::glow_3},
    {"glint_1", glow_nodes::glint_1},
    {"glint_3", glow_nodes::glint_3},
    {"rainbow_glint", glow_nodes::rainbow_glint},
    {"grad", glow_nodes::grad},
    {"edge_detect", glow_nodes::edge_detect},
    {"grad_direction", glow_nodes::grad_direction},
    {"grad_in_direction", glow_nodes::grad_in_direction},
    {"emboss", glow_nodes::emboss},
    {"edge_dist", glow_nodes::edge_dist},
    {"paint", glow_nodes::paint},
};

// Needed-rectangle functions are keyed by node name rather than by variant, so the single "glow"
// and "glint" entries serve both of their bodies; edge_detect, grad_direction and paint have no
// entry here.
const needed_rect_binding needed_rects[] = {
    {"glow", glow_nodes::glow_needed_rect},
    {"glint", glow_nodes::glint_needed_rect},
    {"rainbow_glint", glow_nodes::rainbow_glint_needed_rect},
    {"grad", glow_nodes::grad_needed_rect},
    {"grad_in_direction", glow_nodes::grad_in_direction_needed_rect},
    {"emboss", glow_nodes::emboss_needed_rect},
    {"edge_dist", glow_nodes::edge_dist_needed_rect},
};

}  // namespace

// The family record holds its name, the two tables with their element counts, and a null pointer
// with count 0 for the third table.
extern const family_bindings glow_bindings = {
    "glow", bodies, std::size(bodies), needed_rects, std::size(needed_rects), nullptr, 0,
};
