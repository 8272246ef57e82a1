#pragma once

// The engine-wide variables of pixel conversion, in one record. The render set-up fills the
// descriptions and switches before converting; the conversion jobs take them from here.
// Everything here is written on the host's thread only, never while a fork runs.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/raster.h"
#include "runtime/fork.h"

enum { LUT_SIZE = 4096, LUT8_SIZE = 256 };

// Input and output lookup tables made from the files named by the settings keys
// "input_lut" and "output_lut".
struct lut_tables {
    int32_t input_lut_given;      // a path is set (cleared when the file cannot be used)
    int32_t output_lut_given;
    std::string input_lut_path;
    std::string output_lut_path;
    int32_t luts_loaded;          // setup_luts ran since the last free_lut_tables
    int32_t input_lut_enabled;    // "input LUT in use": the converters take the lut variants
    int32_t output_lut_enabled;   // "output LUT in use"
    std::vector<float> input_lut_curve;      // 4096 points, fractions of full scale
    std::vector<int32_t> input_lut_table8;   // 256: fix value of each 8-bit code
    std::vector<int32_t> input_lut_table12;  // 4096: fix value of each 12-bit code
    std::vector<int32_t> output_lut_entries; // the output file's entries as read
    int32_t output_lut_full_scale;
    std::vector<uint8_t> output_lut_table8;  // 4096: 8-bit code of each fix value 0..4095
    std::vector<int32_t> output_lut_table12; // 4096: 12-bit code of each fix value 0..4095
};

// One scratch buffer per worker slot, grown on the host's thread between forks, never shrunk.
struct worker_scratch_slices {
    std::vector<uint8_t> slice[MAX_WORKER_SLOTS];
};

// Parameters of the fix planes to host pixels job.
struct dest_img_job {
    const int16_t *const *planes;   // vlen planes laid out like temp_raster_info
    int32_t vlen;
    const raster_description *dest_raster;
    uint8_t *dest_pixels;           // pixel at the destination raster's origin
    int32_t alpha_mode;
    int32_t use_lut;                // output LUT in use
    int32_t render_left, render_top, render_width, render_height;  // render rectangle
    int32_t res;                    // render resolution: rows are banded in groups of res
    int32_t phase;                  // pixel phase; passed on, not read
};

// Parameters of the host pixels to fix planes job.
struct source_conv_job {
    const raster_description *raster;
    const uint8_t *pixels;          // pixel at the raster's origin
    int16_t *const *planes;         // vlen planes laid out like temp_raster_info
    int32_t vlen;
    int32_t use_lut;                // input LUT in use
};

struct fill_shorts_job {
    int16_t *samples;
    int64_t first;
    int64_t count;
    int16_t value;
};

// Parameters of the plane dither job (coordinates relative to the temporary raster).
struct dither_planes_job {
    int16_t *const *planes;
    int32_t count;
    int32_t first_column, width;
    int32_t first_row, end_row;
    float amount;
};

// Messages about missing conversion combinations are shown once per conversion pass
// (see reset_conversion_gap_reports), not once per row and worker.
enum { GAP_REPORT_SLOTS = 64 };

struct convert_state {
    // Per-render descriptions, filled by the render set-up.
    raster_description dest_raster_info;
    raster_description temp_raster_info;
    source_image source_images[4];
    source_layer_info source_layer;    // the alpha source

    // Engine switches and tables from start-up.
    int32_t sse;                          // take the 16-pixel block paths
    const int32_t *noise_perm_table;      // 256 entries; the dither is skipped while null

    lut_tables luts;
    worker_scratch_slices scratch;

    // The output job of a result written out row by row as its planes fill (the span writer
    // dest_img_converter_span reads it).
    dest_img_job dest_img;

    std::atomic<uint64_t> gap_reported[GAP_REPORT_SLOTS];
};

extern convert_state conv;

// Puts every field back to its start-up value (tables freed, switches off, descriptions zero).
void reset_convert_state();

// Switches of the current instance's Globals, read at every call (0 without a current record):
// input converters multiply colour by alpha, output converters divide colour by alpha.
int32_t conversion_premultiply();
int32_t conversion_unpremultiply();
// The current instance's dither seed (0 without a current record).
int32_t conversion_dither_seed();

// A fresh non-zero dither seed, different on every call of the process.
int32_t make_dither_seed();
// Gives an instance its own dither seed when it has none yet; the host calls it when it sets
// an instance up, so that instances do not share one noise pattern.
void set_dither_seed(struct Globals *instance);

// Makes every worker's scratch slice hold at least bytes (host thread, outside a fork).
void grow_worker_scratch(size_t bytes);
// The calling worker's scratch slice and its size.
uint8_t *worker_scratch(size_t *size);
// The calling worker's slice, grown first when it holds fewer than bytes. Only the worker that
// owns a slice grows it, so this is safe inside a fork; earlier pointers into that slice end.
uint8_t *worker_scratch_at_least(size_t bytes);

// Starts a new conversion pass: gaps are reported again once each.
void reset_conversion_gap_reports();
// Reports a formatted message at the level unless the same text was reported in this pass.
void report_gap_once(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
