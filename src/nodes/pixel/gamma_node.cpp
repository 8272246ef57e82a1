// The gamma image node: the base argument evaluated into the node's planes, then every plane
// mapped through the engine's gamma table for its channel's power.

#include "genotype/genotype.h"
#include "nodes/common/node_env.h"
#include "convert/raster.h"
#include "nodes/common/line_body.h"
#include "nodes/common/gamma_tables.h"
#include "nodes/pixel/pixel_gamma.h"
#include "nodes/pixel/pixel_ops.h"
#include "runtime/mp_memory.h"
#include "nodes/pixel/pixel_family.h"

void apply_gamma_to_planes(int16_t *const *planes, int count, const int32_t *powers, size_t samples)
{
    for (int c = 0; c < count; c++) {
        if (powers[c] == 4096) continue;
        make_gamma_table((float)(powers[c] / 4096.0), 1.0f);
        apply_gamma_table(planes[c], samples);
    }
}

namespace pixel_ops {

void gamma(node *n)
{
    pix::require_node_images(n);
    node *base = n->arg_nodes[0];
    eval_node_into_images(base, n->node_images, n->image_index, 1);
    const size_t samples = node_env::context(n).plane_samples;
    // A base with fewer channels than the result serves the others by its last channel.
    const int base_elnum = base ? base->elnum : 1;
    for (int c = base_elnum; c < n->elnum; c++)
        mp_memcpy(n->node_images[c], n->node_images[base_elnum - 1], samples * sizeof(int16_t));
    // The power is used as a constant: its constant slot per channel.
    const int32_t *power = n->arg_values[1];
    apply_gamma_to_planes(n->node_images, n->elnum, power, samples);
}

}  // namespace pixel_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl gamma_node_rows[] = {
    {.name = "gamma", .arg_number = 2, .weight = 2, .category = 4, .value = 0.0f,
     .args = {{"base", ARG_KIND_IMAGE}, {"power", ARG_KIND_PLAIN}},
     .combos = {{{1, 1}, 1, pixel_ops::gamma},
                {{1, 3}, 3, pixel_ops::gamma},
                {{3, 1}, 3, pixel_ops::gamma},
                {{3, 3}, 3, pixel_ops::gamma},
                {{4, 1}, 4, pixel_ops::gamma},
                {{4, 4}, 4, pixel_ops::gamma}},
     .image = image_fun(1, 0, 0, 0),
     .pass_arg = pixel_ops::divide_pass_arg},
};

}  // namespace

const node_decls gamma_node_decls{gamma_node_rows};
