#pragma once

// Fix lines to host rows: dividing by alpha (postdiv) and writing one row segment of a result
// into the host's pixel type (dest_converter), with the optional output dither.

#include <cstdint>

#include "convert/raster.h"

// Divides the colour channels of count values by their alpha into the destination lines.
// veclen 2 and 4 take the alpha from their last line; 1 and 3 from the source layer's alpha
// (columns x .. x + count - 1 of row y, fetched into matte_line); without a source layer those
// pass through unchanged. Source and destination may be the same lines.
void postdiv(int32_t *const *source, int32_t *const *dest, int veclen, int x, int y, int count,
             int32_t *matte_line);

// Converts count destination pixels starting at dest from the lines of an elnum-element
// result; each value fills n >= 1 consecutive pixels. use_lut selects the output table for the
// colour channels; y (the host row) only seeds the dither. A two-element result is written
// with its own alpha (mode 1) whatever alpha mode is asked for.
void dest_converter(int32_t *const *lines, uint8_t *dest, int elnum,
                    const raster_description *raster, int count, int n, int alpha_mode,
                    int use_lut, int y);

// The dither seed of one host row and channel: (frame + 1) * instance seed * (y + 1) *
// (channel + 1) in 32-bit unsigned arithmetic, from the conversion state.
uint32_t dither_line_seed(int y, int channel);

// A pass-through of an input layer's row into a destination of the same type, without the fix
// lines: with elnum 4 and alpha mode 1 it writes exactly what get_fix_line_from_raster (4 lines)
// followed by dest_converter (n 1) would; with elnum 3 and alpha mode 2 the colour of that and
// the source's own alpha samples (what copy_alpha_to_dest_row from the same layer adds). Returns
// true when written; false, without writing, when that does not provably hold: other element
// counts or modes, different types or one without alpha, either lookup table, premultiplied
// input, output dither, or a row not wholly inside the source raster.
bool pass_row_through(const uint8_t *pixels, const raster_description *source, int x0, int y,
                      uint8_t *dest, const raster_description *raster, int count, int elnum,
                      int alpha_mode, int use_lut);

// Whether rows of `source` written into `raster` convert each slot from the same slot alone,
// so that a result computed one channel at a time can go from the layer's pixels straight to
// the host's: what pass_row_through asks of the two layers for elnum 4 and alpha mode 1 (the
// same type with alpha, no lookup table, no premultiplied input, no dither).
bool rows_convert_alone(const raster_description *source, const raster_description *raster, int elnum,
                        int alpha_mode, int use_lut);

// Rows mapped through tables: when every slot of the result is a function of the same slot of
// one 8-bit input layer alone (and rows_convert_alone holds), its whole row is one 256-entry
// table per slot. Whether the destination is of an 8-bit type and the processor looks bytes up
// in 512-bit vectors (byte_table_vectors()).
bool byte_tables_apply(const raster_description *raster);

// Writes count pixels: sample k of the source's pixel at column x0 + i of row y becomes
// tables[k][sample] in pixel i of dest. Returns false, without writing, when the row is not
// wholly inside the source raster or would be written over itself.
bool map_row_through(const uint8_t *pixels, const raster_description *source, int x0, int y, uint8_t *dest,
                     int count, const uint8_t (*tables)[256]);
