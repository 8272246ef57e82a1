/*
 * Zeroes the parts of a host raster outside a rectangle. Stride and clip values come from the
 * raster's own description. Whole rows above and below the rectangle go through mp_memset. The
 * column margins beside it are forked over the worker pool with Q_fork_with, and each worker takes
 * its share of the band's rows from work_share. clear_dest_margins applies this to conv's
 * destination raster and the render rectangle in render_env.
 */
#include "convert/raster_clear.h"

#include <algorithm>
#include <cstring>

#include "convert/convert_state.h"
#include "convert/raster.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "runtime/render_records.h"

namespace {

// One side margin of a raster: `columns` columns from `first_column` on, over `rows` rows from
// `first_row`.
struct margin_job {
    unsigned char *pixels;
    size_t stride, bytes_per_pixel;
    int first_row, rows, first_column, columns;
};

void forked_clear_dest_margins(const margin_job &job)
{
    // An empty margin returns before any rows are shared out.
    if (job.rows <= 0 || job.columns <= 0)
        return;
    int start = 0, count = 0;
    work_share(job.rows, &start, &count);
    // Only the margin's columns are zeroed, so pixels of the rectangle on the same row are left as
    // they are.
    size_t row_bytes = (size_t)job.columns * job.bytes_per_pixel;
    for (int k = 0; k < count; ++k) {
        unsigned char *row = job.pixels + job.bytes_per_pixel * (size_t)job.first_column +
                             job.stride * (size_t)(job.first_row + start + k);
        std::memset(row, 0, row_bytes);
    }
}

size_t raster_stride(const raster_description &r)
{
    // A negative total gives 0. For example, 100 pixels of 4 bytes with 12 padding samples of 8
    // bits give 412 bytes.
    long stride = (long)r.row_pixels * r.bytes_per_pixel + (long)(r.bits_per_sample / 8) * r.row_pad_samples;
    return stride > 0 ? (size_t)stride : 0;
}

// Rows first .. end - 1 of the raster: one block without row padding, else row by row.
void clear_whole_rows(const raster_description &r, unsigned char *base, size_t stride, size_t row_pixels,
                      size_t bpp, int first, int end)
{
    if (first >= end)
        return;
    size_t row_bytes = row_pixels * bpp;
    // Without padding the rows are contiguous, so one call covers them all. For example, rows 2..4
    // of 400 bytes each start at byte 800 and span 1200 bytes.
    if (r.row_pad_samples == 0) {
        mp_memset(base ? base + (size_t)first * row_bytes : nullptr, 0, (size_t)(end - first) * row_bytes);
        return;
    }
    for (int row = first; row < end; ++row)
        mp_memset(base ? base + stride * (size_t)row : nullptr, 0, row_bytes);
}

void fork_margin_clear(unsigned char *base, size_t stride, size_t bpp, int first_row, int rows, int first_column,
                       int columns)
{
    // A null raster is reported as fatal and aborts before any worker is forked.
    if (!base) {
        report_message(MSG_FATAL, "mp_memset: internal error, NULL dest!");
        raise_abort(ABORT_USAGE);
    }
    Q_fork_with(forked_clear_dest_margins, margin_job{base, stride, bpp, first_row, rows, first_column, columns});
}

}  // namespace

void clear_dest_rows(void *dest_pixels, int first_pixel, int pixel_count)
{
    if (pixel_count <= 0)
        return;
    // The pixels are counted from dest_pixels with no row stride; a negative bytes_per_pixel
    // counts as 0 bytes.
    size_t bpp = (size_t)std::max(0, conv.dest_raster_info.bytes_per_pixel);
    mp_memset(dest_pixels ? (unsigned char *)dest_pixels + (size_t)first_pixel * bpp : nullptr, 0,
              (size_t)pixel_count * bpp);
}

void clear_raster_margins(const raster_description &r, int x, int y, int w, int h, void *pixels)
{
    unsigned char *base = (unsigned char *)pixels;
    size_t bpp = (size_t)std::max(0, r.bytes_per_pixel);
    size_t stride = raster_stride(r);
    size_t R = (size_t)std::max(0, r.row_pixels);
    int x0 = r.x_origin, y0 = r.y_origin, W = r.width, H = r.height;

    // The rectangle is clipped to the raster so that no clear leaves it.
    int top_rows = std::clamp(y - y0, 0, H);
    int bottom_first = std::clamp(y + h - y0, 0, H);
    clear_whole_rows(r, base, stride, R, bpp, 0, top_rows);
    clear_whole_rows(r, base, stride, R, bpp, bottom_first, H);

    int band_rows = bottom_first - top_rows;
    // If the rectangle lies wholly above or below the raster, both clamps give the same row, so
    // every row has been cleared already and there is no band.
    if (h == 0 || band_rows <= 0)
        return;
    // For example, with x0 5, W 200, x 25 and w 100, the left margin is columns 0..19 and the
    // right margin is 75 columns from 125.
    int left_columns = std::clamp(x - x0, 0, W);
    int right_first = std::clamp(x + w - x0, 0, W);
    if (left_columns >= 1)
        fork_margin_clear(base, stride, bpp, top_rows, band_rows, 0, left_columns);
    if (W - right_first > 0)
        fork_margin_clear(base, stride, bpp, top_rows, band_rows, right_first, W - right_first);
}

void clear_dest_margins(void *dest_pixels)
{
    const render_info &ri = render_env.info;
    clear_raster_margins(conv.dest_raster_info, ri.render_x, ri.render_y, ri.render_width, ri.render_height,
                         dest_pixels);
}
