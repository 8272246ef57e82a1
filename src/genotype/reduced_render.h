#pragma once

// Work at a reduced resolution: a node evaluates part of its work (and the subtree it reads) on
// a render 2^s times smaller in both directions. reduced_render_context derives that render's
// context; a reduced_render_scope runs a stretch of a render at it.

#include <cstdint>
#include <optional>

#include "convert/raster.h"
#include "genotype/render_context.h"
#include "runtime/render_records.h"

struct node;

// The context of `full` reduced by 2^shift (shift kept to 1..16): the temporary raster, the
// render description, the frame sizes and origin offsets shrink (sizes rounding up, positions
// toward minus infinity), the vertical factors follow the reduced frame, fields are off and
// engine_step is the factor. The render rectangle keeps a margin of one step on the left and
// of the row step below, within the full raster's extent.
render_context reduced_render_context(const render_context &full, int shift);

// For its life, the render is the reduced form of the one the per-render records describe: the
// records the engine below reads say so, and the node given (when not null) and what it reads
// are bound to the reduced context. Everything goes back exactly as it was on every exit, an
// abort included. Main thread only; a render already reduced cannot be reduced again (fatal).
class reduced_render_scope {
public:
    reduced_render_scope(node *n, int shift);
    ~reduced_render_scope();
    reduced_render_scope(const reduced_render_scope &) = delete;
    reduced_render_scope &operator=(const reduced_render_scope &) = delete;

    const render_context &context() const { return reduced_; }

private:
    // The records' values the scope replaces, as they were.
    struct saved_records {
        raster_description temp_raster;
        render_info info;
        int32_t temp_width, temp_height, temp_pixel_count, short_image_size;
        int32_t fields_on;
        int32_t render_width, render_height;
        int32_t frame_width, frame_height;
        int32_t temp_offset_x, temp_offset_y;
        int32_t aspect_ratio_fixed, aspect_ratio_inv_fixed;
        int32_t engine_step;
        int32_t pixel_step;
        double x_downsample;
        int32_t raster_width;
    };
    saved_records saved_;
    render_context reduced_;
    std::optional<render_context_binding> binding_;
};
