#pragma once

// Host rows to fix lines: the pixel loop reads each input layer's row segment into one 32-bit
// line per channel (4096 = 1.0).

#include <cstddef>
#include <cstdint>

#include "convert/raster.h"

// Clips columns x0..x1 (x0 <= x1) of layer row y against the raster: column counts before,
// inside and after it (summing to x1 - x0 + 1), the index of the first inside pixel counted
// from the pixel base without padding, and the bytes of row padding preceding row y. When the
// row misses the raster, before is the whole span and the two positions are left unchanged.
void clip_raster_row(const raster_description *raster, int x0, int x1, int y, int *before,
                     int *inside, int *after, std::ptrdiff_t *first_pixel,
                     std::ptrdiff_t *row_pad_offset);

// The first byte of the pixel at column x0 of row y in pixels laid out as the raster says, when
// the count pixels from there lie wholly inside it; else null.
const uint8_t *raster_row_inside(const uint8_t *pixels, const raster_description *raster, int x0, int y,
                                 int count);

// Fills values 0..x1-x0 of lines 0..elnum-1 from columns x0..x1 of layer row y; columns and
// rows outside the raster, and every column when pixels is null, read as 0. elnum 4 gives
// red, green, blue, alpha; 3 red, green, blue; 1 the alpha (4096 for types without alpha).
void get_fix_line_from_raster(const uint8_t *pixels, const raster_description *raster, int x0,
                              int x1, int y, int32_t *const *lines, int elnum);

// Converts count >= 1 pixels of one row starting at first into the lines (each already at the
// first pixel's value). Reads the premultiply switch, the input-LUT switch and the block-path
// switch of the conversion state at every call. A type or element count without a converter
// is reported and the lines are left as they were. A bgra16 raster whose alpha is not read
// (alpha kind 1) reads as opaque, like the types without alpha.
void native_to_fix_line_conv(const raster_description *raster, const uint8_t *first,
                             int32_t *const *lines, int count, int elnum);
