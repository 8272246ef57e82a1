// The pixel operator and noise family: its runs of declarations and their places in the registry.

#include "nodes/pixel/pixel_family.h"

namespace {

// Each run gives a registry section, a position number within that section and a declarations
// object; within each section the numbers rise by 10, and the two point-noise runs sit at 20 and
// 40 with the cellular rows between them.
const node_run runs[] = {
    {SECTION_UNARY_MATH, 10, &unary_ops_decls},
    {SECTION_BINARY_MATH, 10, &arith_ops_decls},
    {SECTION_BINARY_MATH, 20, &gamma_node_decls},
    {SECTION_COMPOSITING, 10, &comp_ops_decls},
    {SECTION_VECTOR, 10, &vector_ops_decls},
    {SECTION_GEOMETRY_COLOR, 10, &geom_ops_decls},
    {SECTION_GEOMETRY_COLOR, 20, &color_ops_decls},
    {SECTION_GEOMETRY_COLOR, 30, &geom_ops_decls_2},
    {SECTION_GEOMETRY_COLOR, 40, &projection_ops_decls},
    {SECTION_GEOMETRY_COLOR, 50, &geom_ops_decls_3},
    {SECTION_NOISE, 10, &noise_images_decls},
    {SECTION_NOISE, 20, &noise_point_decls},
    {SECTION_NOISE, 30, &noise_cellular_decls},
    {SECTION_NOISE, 40, &noise_point_decls_2},
    {SECTION_NOISE, 50, &noise_gradient_decls},
};

}  // namespace

// Hands the runs to the registry under the family name "pixel".
const node_family pixel_family{"pixel", runs};
