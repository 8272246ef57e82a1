#pragma once

// Small helpers the blur family's bodies share: argument slots and the planes' geometry.

#include <algorithm>
#include <cstdint>

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "runtime/messages.h"
#include "runtime/render_records.h"

namespace blur_nodes {

// Slot s of argument k's value (four 32-bit slots, 4096 = 1.0); 0 when the argument is missing.
inline int32_t slot(const node *n, int k, int s)
{
    return (k < n->arg_number && n->arg_values[k]) ? n->arg_values[k][s] : 0;
}
inline int arg_elnum(const node *n, int k) { return (k < n->arg_number && n->arg_nodes[k]) ? n->arg_nodes[k]->elnum : 1; }

// The node planes' size: the temporary raster's of a render, rows packed.
struct plane_geometry {
    int32_t width, height;
    int64_t samples;
};
inline plane_geometry plane_geometry_of(const render_context &ctx)
{
    const int32_t w = ctx.temp_width, h = ctx.temp_height;
    return plane_geometry{w, h, (int64_t)(w > 0 ? w : 0) * (h > 0 ? h : 0)};
}

void blur_into_plane(const render_context &ctx, int16_t *p, int32_t rx, int32_t ry, int32_t edge, int32_t passes,
                     int32_t subpixel, int32_t gain);
// The blur of src written to dst (the planes may be one), as a copy and blur_into_plane would.
void blur_plane_into(const render_context &ctx, const int16_t *src, int16_t *dst, int32_t rx, int32_t ry, int32_t edge,
                     int32_t passes, int32_t subpixel, int32_t gain);

}  // namespace blur_nodes
