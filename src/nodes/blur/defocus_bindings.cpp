// The defocus and shape-drawing nodes' bodies and hooks, bound to the registry's keys.
#include "genotype/defuns.h"
#include "nodes/blur/defocus_nodes.h"
#include "nodes/blur/draw_shape.h"

#include <iterator>

namespace {

const body_binding bodies[] = {
    {"draw_shape", defocus_nodes::draw_shape},
    {"defocus", defocus_nodes::defocus},
    {"defocus_adv", defocus_nodes::defocus_adv},
    {"defocus_prism_adv", defocus_nodes::defocus_prism_adv},
};

const needed_rect_binding needed_rects[] = {
    {"defocus", defocus_nodes::defocus_needed_rect},
    {"defocus_adv", defocus_nodes::defocus_adv_needed_rect},
    {"defocus_prism_adv", defocus_nodes::defocus_prism_adv_needed_rect},
};

}  // namespace

extern const family_bindings defocus_bindings = {"defocus", bodies, std::size(bodies), needed_rects, std::size(needed_rects), nullptr, 0};
