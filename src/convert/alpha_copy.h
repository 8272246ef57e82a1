#pragma once

// Alpha copy: in alpha mode 2 a result takes its alpha from the source layer.

#include <cstdint>

#include "convert/raster.h"

// Writes the alpha of count source pixels into the alpha slots of count destination pixels;
// nothing else of either pixel changes. Both types must be one of rgbaf, bgra16, rgba16,
// bgra8, rgba8; others are reported. Alpha is rescaled between the types' scales (8-bit
// 0..255, rgba16 0..32768, bgra16 0..65535, float 0..1), clamped where the destination is
// an integer type.
void alpha_copy_func(uint8_t *dest, int dest_ptype, const uint8_t *source, int source_ptype,
                     int count);

// Writes an alpha level (1.0 = full) into the alpha slots of count pixels of the type; types
// without an alpha slot get nothing.
void fill_alpha_level(uint8_t *dest, int dest_ptype, float level, int count);

// Columns left..right of host row y: dest_row points at the pixel of column left. Where the
// columns lie over the source layer its alpha is copied, elsewhere the layer's alpha level is
// written. Without a source description the whole segment gets full alpha.
void copy_alpha_to_dest_row(uint8_t *dest_row, int left, int right, int y,
                            const raster_description *dest_raster, const uint8_t *source_pixels,
                            const raster_description *source_raster);
