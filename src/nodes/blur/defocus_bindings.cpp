// The defocus and shape-drawing nodes' bodies and hooks, bound to the registry's keys.
#include "genotype/defuns.h"
#include "nodes/blur/defocus_nodes.h"
#include "nodes/blur/draw_shape.h"
#include "nodes/blur/z_nodes.h"

#include <iterator>

namespace {

// Registry key to body pairs for this family; the count passed on is taken with std::size, so
// adding a row needs no other edit. The draw_shape and z_ bodies share the table with the defocus
// nodes.
const body_binding bodies[] = {
    {"draw_shape", defocus_nodes::draw_shape},
    {"defocus", defocus_nodes::defocus},
    {"defocus_adv", defocus_nodes::defocus_adv},
    {"defocus_prism_adv", defocus_nodes::defocus_prism_adv},
    {"z_blur_comp", defocus_nodes::z_blur_comp},
    {"z_blur_interp", defocus_nodes::z_blur_interp},
    {"z_glow", defocus_nodes::z_glow},
    {"z_defocus_comp", defocus_nodes::z_defocus_comp},
    {"z_defocus_interp", defocus_nodes::z_defocus_interp},
    {"z_convolve_comp", defocus_nodes::z_convolve_comp},
    {"z_convolve_interp", defocus_nodes::z_convolve_interp},
};

// The hooks that grow a requested rectangle by a node's reach, keyed apart from the bodies: the z_
// keys here carry no _comp or _interp suffix, so they are matched independently of the body keys
// above.
const needed_rect_binding needed_rects[] = {
    {"defocus", defocus_nodes::defocus_needed_rect},
    {"defocus_adv", defocus_nodes::defocus_adv_needed_rect},
    {"defocus_prism_adv", defocus_nodes::defocus_prism_adv_needed_rect},
    {"z_blur", defocus_nodes::z_blur_needed_rect},
    {"z_glow", defocus_nodes::z_glow_needed_rect},
    {"z_defocus", defocus_nodes::z_defocus_needed_rect},
    {"z_convolve", defocus_nodes::z_convolve_needed_rect},
};

}  // namespace

// The family's three tables with their counts; the trailing nullptr and 0 leave its last table
// empty.
extern const family_bindings defocus_bindings = {"defocus", bodies, std::size(bodies), needed_rects, std::size(needed_rects), nullptr, 0};
