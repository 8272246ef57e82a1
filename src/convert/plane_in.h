#pragma once

// Host pixels to fix planes: an input layer converted as a whole image into 16-bit planes laid
// out like the temporary raster, with zero margins where the layer does not reach.

#include <cstddef>
#include <cstdint>

#include "convert/raster.h"

struct fill_shorts_job;
struct source_conv_job;

// Worker index of workers: its band of the rows where the job's layer and the temporary raster
// overlap, converted (premultiplied when the premultiply switch is on, colour through the
// input LUT when use_lut).
void source_converter_band(const source_conv_job &job, int index, int workers);

// Starts a conversion pass and runs the job's bands on the pool.
void run_source_converter(const source_conv_job &job);

// One row function: n pixels from pixels + offset into samples index .. index + n - 1 of each
// plane it writes.
typedef void (*source_row_function)(const uint8_t *pixels, int16_t *const *planes, int n,
                                    std::ptrdiff_t offset, std::ptrdiff_t index);

// The row function for a type, plane count and variant; null when there is none. A bgra16
// raster whose alpha is not read (alpha kind 1) is converted like the other types without alpha.
source_row_function source_row_function_for(int ptype, int vlen, bool premultiply, bool lut);

// Converts rows first_row .. end_row - 1 with their left and right margins set to 0.
void source_converter_rows(const raster_description *raster, const uint8_t *pixels,
                           int16_t *const *planes, int vlen, int first_row, int end_row,
                           source_row_function row_function);

// Byte offset of layer pixel (x, y) from the layer's first pixel, with the position clamped
// into the allocated buffer.
std::ptrdiff_t raster_pixel_offset_clamped(const raster_description *raster, int x, int y);

// Stores the job's value into its samples, shared out over the worker pool.
void fill_shorts(const fill_shorts_job &j);
void fill_shorts_band(const fill_shorts_job &j, int index, int workers);
