#pragma once

// Fix planes to host pixels: a cached image result (16-bit planes laid out like the temporary
// raster) written straight into the host's destination buffer on every worker.

#include <cstddef>
#include <cstdint>

// The fork job: reads conv.dest_img, takes this worker's band of the render rectangle's rows
// and runs the body for the destination type, plane count and variant (unpremultiplying when
// the unpremultiply switch is on and the alpha mode is not 3; the output LUT when use_lut).
void forked_dest_img_converter();

// The same work for worker index of workers, with an explicit scratch buffer for the source
// alpha line (at least 4 * render width rounded up to 16, plus 4 * render width bytes; a
// smaller one is replaced by a buffer of the call's own).
void dest_img_converter_band(int index, int workers, uint8_t *scratch, size_t scratch_size);

// Row y of the render rectangle alone (nothing for rows outside it), on the calling thread:
// what the band holding y writes there. Lets a result be written out row by row as soon as its
// planes hold the row.
void dest_img_converter_row(int y);
// The same for the columns x .. x + count - 1 of row y alone.
void dest_img_converter_span(int y, int x, int count);

// Starts a conversion pass and forks forked_dest_img_converter.
void run_dest_img_converter();

// The alpha step of alpha mode 2 for destination row y (row_start: the pixel at the
// destination raster's x origin): the source layer's alpha where it has pixels, its alpha level
// elsewhere, across the raster's whole width. Nothing when the source layer's copy is off,
// suppressed or absent.
void fill_dest_alpha_outside_rows(uint8_t *row_start, int y);

// The plane dither job: adds the output dither, scaled by conv.dither_planes.amount, in place to
// this worker's band of the rows named in conv.dither_planes.
void forked_dither_planes();
void dither_planes_band(int index, int workers);
