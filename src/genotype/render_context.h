#pragma once

// The render context a node body is handed: what it may know of the render it computes for
// (the temporary raster its planes cover, the render and frame geometry, the pixel shape, the
// time, the reduced-resolution step). A value made by the render driver for one render and
// reached through the node (node::ctx) while that render binds it to the genotype's nodes; a
// nested render makes its own and binds it over the outer one for its length.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "convert/raster.h"
#include "runtime/render_records.h"

struct genotype;
struct node;

struct render_context {
    // The temporary raster every image node's planes cover, in pixels of this render, and its
    // origin in composition pixels.
    raster_description temp_raster;
    int32_t temp_width, temp_height, temp_pixel_count;
    int32_t temp_offset_x, temp_offset_y;
    size_t plane_samples;                // samples of one plane (0 before a render sized it)
    ptrdiff_t plane_stride;              // samples from one row of a plane to the next

    // The render description and the frame sizes after downsampling.
    render_info info;
    int32_t render_width, render_height;
    int32_t frame_width, frame_height;
    float frame_aspect;
    int32_t aspect_ratio_fixed, aspect_ratio_inv_fixed;
    double downsample_x, downsample_y;

    // The pixel shape.
    double pixel_aspect_ratio;
    float pixel_y_scale, pixel_y_scale_inv;
    int32_t pixel_y_scale_fixed, pixel_y_scale_inv_fixed;
    int32_t pixel_aspect_not_one;
    int32_t pixel_y_scale_large;

    // The time.
    float frame_number;
    int32_t fields_on, field_is_upper, second_field;
    int32_t frame_seed_offset;           // the static noises' seed of this frame
    float reset_float;

    int32_t engine_step;                 // 1, or the factor of a reduced-resolution evaluation
};

// The context of the render the per-render records describe now (the render driver calls it
// once the frame is set up).
render_context make_render_context();

// The context of the render a node computes for. Every render binds one to the nodes it
// evaluates; asking for it of a node no render bound is a fatal error (a bug of the caller).
inline const render_context &node_context(const node *n);
[[noreturn]] void unbound_node_context(const node *n);

// Binds a context to every node of a genotype, or to a node and the nodes it reads, for the
// binding's life, and gives the nodes back the context they had before when it ends (also when
// the render aborts).
class render_context_binding {
public:
    render_context_binding(genotype *g, const render_context &ctx);
    render_context_binding(node *root, const render_context &ctx);
    ~render_context_binding();
    render_context_binding(const render_context_binding &) = delete;
    render_context_binding &operator=(const render_context_binding &) = delete;

private:
    genotype *g_ = nullptr;
    node *root_ = nullptr;
    const render_context *bound_;
    const render_context *previous_ = nullptr;            // the subtree's context before
    std::vector<const render_context *> previous_nodes_;  // each genotype node's context before
};

#include "genotype/genotype.h"

inline const render_context &node_context(const node *n)
{
    if (!n || !n->ctx)
        unbound_node_context(n);
    return *n->ctx;
}
