#pragma once

// Fix planes to host pixels: a cached image result (16-bit planes laid out like the temporary
// raster) written straight into the host's destination buffer on every worker.

#include <cstddef>
#include <cstdint>

struct dest_img_job;
struct raster_description;
struct dither_planes_job;

// Worker index of workers: its band of the job's render rectangle rows, through the body for
// the destination type, plane count and variant (unpremultiplying when the unpremultiply
// switch is on and the alpha mode is not 3; the output LUT when use_lut), with an explicit
// scratch buffer for the source alpha line (at least 4 * render width rounded up to 16, plus
// 4 * render width bytes; a smaller one is replaced by a buffer of the call's own).
void dest_img_converter_band(const dest_img_job &job, int index, int workers, uint8_t *scratch,
                             size_t scratch_size);

// Starts a conversion pass and runs the job's bands on the pool, each with its worker's scratch.
void run_dest_img_converter(const dest_img_job &job);

// The columns x .. x + count - 1 of row y of the render rectangle of conv.dest_img (the job a
// result written out row by row as its planes fill uses) alone, on the calling thread: what the
// band holding y writes there. Nothing for rows outside it.
void dest_img_converter_span(int y, int x, int count);
// The same span from row lines (lines[c][i] is column x + i of element c) as the planes they
// would be stored in would hold them, for a root written to the host without being stored.
void dest_img_converter_span_lines(const int32_t *const *lines, int y, int x, int count);

// Rows of that job written from an input layer's pixels one channel at a time: whether the job
// writes every slot of a span from the same slot of its lines alone (four planes, alpha mode 1,
// no unpremultiplying, and rows_convert_alone for `source`); what the job writes for count
// values of lines, into out (count pixels) instead of the host's row; and the host address of
// column x of row y when columns x .. x + count - 1 of that row are all converted by the job,
// else null.
bool dest_img_rows_convert_alone(const raster_description *source);
void dest_img_span_lines_into(const int32_t *const *lines, int count, uint8_t *out);
uint8_t *dest_img_span_address(int y, int x, int count);

// The alpha step of alpha mode 2 for destination row y (row_start: the pixel at the
// destination raster's x origin): the source layer's alpha where it has pixels, its alpha level
// elsewhere, across the raster's whole width. Nothing when the source layer's copy is off,
// suppressed or absent.
void fill_dest_alpha_outside_rows(uint8_t *row_start, int y);

// The plane dither: adds the output dither, scaled by the job's amount, in place to worker
// index's band of the rows the job names; run_dither_planes runs every band on the pool.
void dither_planes_band(const dither_planes_job &job, int index, int workers);
void run_dither_planes(const dither_planes_job &job);
