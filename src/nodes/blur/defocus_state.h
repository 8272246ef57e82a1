#pragma once

// Engine-wide state of the defocus nodes, in one record: the aperture table of the defocus node
// (one quadrant of the aperture, cached by its key across channels, nodes and frames).

#include <cstddef>
#include <cstdint>

struct defocus_shape_table {
    // Key: radii as the node passes them, inverse headroom, subpixel flag, plane size, shape.
    float key_rx, key_ry, key_inv_headroom;
    int32_t key_subpixel, key_w, key_h, key_shape;
    int32_t keyed;           // 0 until the first fill
    int32_t nx, ny;          // columns and rows of the quadrant
    int16_t *coverage;       // ny x nx, 4096 = whole pixel
    int32_t *spans;          // ny: last column of the run of whole pixels, -1 none
    float *normalisers;      // ny x nx
};

struct depth_layer;

struct defocus_state_rec {
    defocus_shape_table shape_table;
    // The depth-layer engine's layer table (far to near), rebuilt by every split and freed at
    // the end of each engine run.
    depth_layer *layers;
    int32_t layer_count;
    // The defocus node's padded running row sums, kept at their largest size across channels
    // and frames.
    uint32_t *padded_sums;
    size_t padded_sums_values;
    // The plane's samples in rows of the same padding, for the partly covered pixels.
    uint16_t *padded_samples;
    size_t padded_samples_values;
};

extern defocus_state_rec defocus_state;

// Frees the tables and resets the record (engine teardown and reset).
void free_defocus_state();
