#pragma once

// The draw_shape image node: an anti-aliased polygon, star or rounded polygon drawn into its
// output planes.

#include <cstdint>

struct node;
struct render_context;

namespace defocus_nodes {

struct shape_description {
    int32_t type;        // 0 outline shape, 1 star, else nothing
    float center_x, center_y;  // frame pixels, y upwards from the bottom row
    float size_x, size_y;      // fractions of half the frame width
    int32_t points;
    float pointiness, roundness, swirl;
    float rotate0, rotate1;    // degrees
    float weight;              // 1.0
};

void draw_shape(node *n);
void draw_shape_render(const render_context &ctx, int16_t **planes, int count, const shape_description &d);

}  // namespace defocus_nodes
