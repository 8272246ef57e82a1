#pragma once

// The render services the node bodies call: the temporary image tables whose 16-bit planes image
// nodes receive, the long image (one 32-bit scratch image), an instance's history planes, the
// source planes of the input layers, and the evaluation of any node into planes. One record,
// host thread only; forked jobs read the fields set before their fork.

#include <cstdint>

#include "genotype/eval_state.h"
#include "genotype/genotype.h"
#include "hostapi/effect_api.h"
#include "runtime/render_records.h"

struct raster_description;

enum {
    TEMP_IMAGE_SLOTS = 100,
    // The shared table is as large as the image table: the slot assignment keeps both within
    // MAX_IMAGE_SLOTS, and a cached root node alone may hold up to 27 planes (the depth-layered
    // nodes on four channels), which 20 shared slots could not.
    SHARED_IMAGE_SLOTS = TEMP_IMAGE_SLOTS,
    TEMP_SLOT_STAGGER = 128,       // bytes between the planes of successive slots
};

struct temp_image_table {
    host_handle handles[TEMP_IMAGE_SLOTS];
    int16_t *planes[TEMP_IMAGE_SLOTS];
};

struct render_state_rec {
    temp_image_table images;            // 100 slots
    temp_image_table shared;            // first 20 slots used
    Globals *shared_images_owner;

    // The long image: one 32-bit work image of width x height values.
    host_handle long_handle;
    int32_t *long_image;
    int32_t long_width, long_height;
    int32_t long_owned;

    int32_t first_render_pending = 1;
    int32_t roi_pass;

    // Output pass and row store.
    int32_t output_pass, output_rows;
    int16_t *store_planes[4];
    int32_t store_plane_count = 4;

    // Host utility callbacks for temporary images, from the in-data of the current record.
    const utility_callbacks *utils;
};

extern render_state_rec render_state;

// Process-start values (tests). Handles still held are not released.
void reset_render_state();

// Temporary images.
void free_all_temp_images();
void free_float_temp_buffer();
void reset_temp_image_tables();
host_handle new_temp_image_handle(int64_t size);
// Gives the genotype's nodes their temporary images (the temporary-image tables).
void get_temp_image_array_i(genotype *g, int reassign, int drop_caches);

// The render's 32-bit scratch image of at least width x height values, grown as needed and kept
// between renders; freed at teardown.
int32_t *get_float_temp_buffer(int width, int height);

// Input layer v's pixels as n planes laid out like the temporary raster: converted where the
// source raster covers it, its fill values elsewhere.
void load_source_image_planes(int v, int n, const raster_description *source, int16_t *const *planes,
                              int use_lut);

// Evaluates node n's value into the planes (one per element): an image node's own planes are
// copied or taken over when `copy_allowed`, any other node is evaluated row by row; the planes
// are the temporary raster's, and samples are limited to -32767..32767. `first_slot` is the
// node's first temporary-image slot.
void eval_node_into_images(node *n, int16_t *const *planes, int first_slot, int copy_allowed);

// Evaluates the node row by row into planes through `store`, which takes spans of rows, with
// the store tables pointing at them for the pass (as they were before, also when the pass aborts).
void eval_rows_into_images(node *n, int16_t *const *planes, row_store_fun store);

// Row callbacks of the store tables: the node's lines into the planes named in store_planes;
// the same and then the span on to the host's row while it is still in the cache (a root
// written out as it is stored); the span to the host's row alone, with the bytes the stored
// planes would have given (a root written out without being stored).
void store_line_to_store_planes(node *n, int x, int y, int index);
void store_line_and_write_row(node *n, int x, int y, int index);
void write_row_unstored(node *n, int x, int y, int index);
