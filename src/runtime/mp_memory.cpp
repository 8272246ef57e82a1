#include "runtime/mp_memory.h"

#include "convert/convert_state.h"
#include "convert/raster.h"
#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/runtime_state.h"

#include <algorithm>
#include <cstring>

namespace {

// A null address is an internal error of the caller: reported at level 9, then code 1.
void require_address(const void *address, const char *message)
{
    if (!address) {
        report_message(9, "%s", message);
        raise_abort(ABORT_USAGE);
    }
}

void forked_mp_memcpy()
{
    runtime_globals &rt = runtime_state;
    size_t start = 0, count = 0;
    work_share_size(rt.mp_bytes, &start, &count);
    if (count)
        std::memcpy(rt.mp_dest + start, rt.mp_src + start, count);
}

void forked_mp_memset()
{
    runtime_globals &rt = runtime_state;
    size_t start = 0, count = 0;
    work_share_size(rt.mp_bytes, &start, &count);
    if (count)
        std::memset(rt.mp_dest + start, rt.mp_value, count);
}

void forked_clear_dest_margins()
{
    runtime_globals &rt = runtime_state;
    if (rt.margin_rows <= 0 || rt.margin_columns <= 0)
        return;
    int start = 0, count = 0;
    work_share(rt.margin_rows, &start, &count);
    size_t row_bytes = (size_t)rt.margin_columns * rt.margin_bytes_per_pixel;
    for (int k = 0; k < count; ++k) {
        unsigned char *row = rt.margin_pixels + rt.margin_bytes_per_pixel * (size_t)rt.margin_first_column +
                             rt.margin_stride * (size_t)(rt.margin_first_row + start + k);
        std::memset(row, 0, row_bytes);
    }
}

size_t raster_stride(const raster_description &r)
{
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
    if (r.row_pad_samples == 0) {
        mp_memset(base ? base + (size_t)first * row_bytes : nullptr, 0, (size_t)(end - first) * row_bytes);
        return;
    }
    for (int row = first; row < end; ++row)
        mp_memset(base ? base + stride * (size_t)row : nullptr, 0, row_bytes);
}

// One side margin: `columns` columns from `first_column` on, over `rows` rows from `first_row`.
void fork_margin_clear(unsigned char *base, size_t stride, size_t bpp, int first_row, int rows, int first_column,
                       int columns)
{
    require_address(base, "mp_memset: internal error, NULL dest!");
    runtime_globals &rt = runtime_state;
    rt.margin_pixels = base;
    rt.margin_stride = stride;
    rt.margin_bytes_per_pixel = bpp;
    rt.margin_first_row = first_row;
    rt.margin_first_column = first_column;
    rt.margin_columns = columns;
    rt.margin_rows = rows;
    Q_fork(forked_clear_dest_margins);
}

} // namespace

void mp_memcpy(void *dest, const void *src, size_t bytes)
{
    require_address(dest, "mp_memcpy: internal error, NULL dest!");
    require_address(src, "mp_memcpy: internal error, NULL source!");
    if (bytes < MP_MEMCPY_THRESHOLD) {
        std::memcpy(dest, src, bytes);
        return;
    }
    runtime_globals &rt = runtime_state;
    rt.mp_dest = (unsigned char *)dest;
    rt.mp_src = (const unsigned char *)src;
    rt.mp_bytes = bytes;
    Q_fork(forked_mp_memcpy);
}

void mp_memset(void *dest, int value, size_t bytes)
{
    if (bytes == 0)
        return;
    require_address(dest, "mp_memset: internal error, NULL dest!");
    if (bytes < MP_MEMSET_THRESHOLD) {
        std::memset(dest, value, bytes);
        return;
    }
    runtime_globals &rt = runtime_state;
    rt.mp_dest = (unsigned char *)dest;
    rt.mp_bytes = bytes;
    rt.mp_value = value;
    Q_fork(forked_mp_memset);
}

void clear_dest_rows(void *dest_pixels, int first_pixel, int pixel_count)
{
    if (pixel_count <= 0)
        return;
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
    if (h == 0 || band_rows <= 0)
        return;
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

void store_fix_line_to_plane(const int32_t *line, int16_t *plane, int count)
{
    for (int j = 0; j < count; ++j)
        plane[j] = (int16_t)std::clamp(line[j], -32767, 32767);
}

void store_line_to_images(node *n, int x, int y, int offset)
{
    (void)x;
    (void)y;
    if (!n)
        return;
    int channels = std::min<int>(n->elnum, n->image_count);
    channels = std::min(channels, (int)MAX_NODE_IMAGE_COUNT);
    int count = line_length.load();
    for (int c = 0; c < channels; ++c)
        if (n->node_images[c] && n->line[c])
            store_fix_line_to_plane(n->line[c], n->node_images[c] + offset, count);
}
