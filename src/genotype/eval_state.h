#pragma once

// Engine-wide variables of node-tree evaluation (the pixel loop, mipmaps, frames at other
// times), in one record. Written on the host's thread before each fork; the forked bodies only
// read them.

#include <cstddef>
#include <cstdint>

#include "convert/raster.h"
#include "genotype/genotype.h"
#include "hostapi/effect_api.h"

enum {
    EVAL_NODES_MAX = 200,
    MIPMAP_MAX_LEVELS = 15,
    FRAME_CACHE_SLOTS = 5,
    NOISE_CACHE_HEAD_WORDS = 10,
    NOISE_CACHE_GROUPS = 8,
    NOISE_CACHE_ENTRIES = 16,
    NOISE_CACHE_ENTRY_WORDS = 5,
    NOISE_CACHE_WORDS = NOISE_CACHE_HEAD_WORDS +
                        NOISE_CACHE_GROUPS * NOISE_CACHE_ENTRIES * NOISE_CACHE_ENTRY_WORDS,
};

// Row callback: (root, x, y, index of the row's first pixel in the raster being filled).
typedef void (*row_store_fun)(node *root, int x, int y, int index);

struct mipmap_state {
    int32_t width, height, elnum, levels_flag;
    int32_t x_levels, y_levels;
    int32_t x_levels_fixed, y_levels_fixed;
    int32_t max_x_coord, max_y_coord;
    int32_t level_width[MIPMAP_MAX_LEVELS], stored_width[MIPMAP_MAX_LEVELS];
    int32_t level_width_fixed[MIPMAP_MAX_LEVELS], x_offset[MIPMAP_MAX_LEVELS];
    int32_t level_height[MIPMAP_MAX_LEVELS], stored_height[MIPMAP_MAX_LEVELS];
    int32_t level_height_fixed[MIPMAP_MAX_LEVELS];
    int16_t *row_base[MIPMAP_MAX_LEVELS];
    int64_t sum_stored_width, sum_stored_height;
    int64_t stride;                 // samples per buffer row
    int16_t *buffer;
    size_t capacity;                // bytes
    // Coordinate transform, 12-bit fixed point.
    int32_t u0_x, u1_x, s8_x, s16_x, s64_x;
    int32_t u0_y, u1_y, s8_y, s16_y, s64_y;
    // Row callback geometry while the top level is evaluated.
    int32_t base_offset;
};

struct frame_cache_slot {
    int32_t checked_out;
    layer_world world;              // the checked-out pixels
    layer_world *world_ptr;         // smart render: the host's record
    param_def param;                // ordinary render: the check-out record
    int32_t time_key;
    int32_t input_slot;             // the table input checked out
    int32_t checkout_id;
};

struct frame_cache_rec {
    frame_cache_slot slots[FRAME_CACHE_SLOTS];
    int32_t count;                  // slots in use
    int32_t current;                // index of the current slot, -1 none
};

struct eval_state_rec {
    // The pixel loop.
    node *eval_nodes_array[EVAL_NODES_MAX];
    int32_t eval_nodes_count;
    // A row callback that stores any span of a row (x and the index name its first pixel,
    // line_length its width): rows of per-pixel nodes given to it may be evaluated in strips
    // that stay in the first-level cache. Null: none.
    row_store_fun span_callback;
    // Set while span_callback does nothing but write the row's lines to the host's row through
    // dest_img_converter_span_lines (a root written out without being stored).
    int32_t span_writes_host_only;
    int32_t mipmap_eval;
    int32_t force_x_line;
    // Reduced-resolution processing (set by enter_reduced_resolution): the full-resolution pixel
    // step, x downsample and temporary raster width.
    int32_t saved_pixel_step;
    double saved_x_downsample;
    int32_t saved_raster_width;

    mipmap_state mip;

    // Frames at other times.
    frame_cache_rec frame_cache;
    raster_description frame_source_raster;   // the layer of the frame checked out last
    // The long image the frame subtree is evaluated into.
    int32_t *long_target;
};

extern eval_state_rec eval_state;

// Back to the start-up values; frees the mipmap buffer (tests, teardown).
void reset_eval_state();
