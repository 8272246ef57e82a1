#pragma once

// Copies and fills of image memory split over the worker pool, the clearing of the destination
// outside the rendered rectangle, and the row callback that stores fix lines into 16-bit planes.

#include <cstddef>
#include <cstdint>

struct node;
struct raster_description;

// Smaller copies and fills stay on the calling thread. With the pool's spinning hand-off these
// sit where splitting starts to pay (8 slots, bench_runtime: a forked 40 KiB copy ~1.1x one
// memcpy, 128 KiB ~0.6x; a forked 60 KiB fill ~0.95x one memset, 128 KiB ~0.5x).
enum : size_t {
    MP_MEMCPY_THRESHOLD = 40960,
    MP_MEMSET_THRESHOLD = 61440,
};

void mp_memcpy(void *dest, const void *src, size_t bytes);
void mp_memset(void *dest, int value, size_t bytes);

// Zeroes pixel_count pixels of the destination raster from pixel first_pixel on.
void clear_dest_rows(void *dest_pixels, int first_pixel, int pixel_count);
// Zeroes every pixel of the destination raster outside the render rectangle.
void clear_dest_margins(void *dest_pixels);
// The same for a given raster and rectangle (x, y, w, h in layer coordinates).
void clear_raster_margins(const raster_description &raster, int x, int y, int w, int h, void *pixels);

// Row callback of the pixel loop: channel c of the node's line goes to its plane c from
// `offset` on, clamped to -32767..32767.
void store_line_to_images(node *n, int x, int y, int offset);
// One line of `count` fix values into a plane, clamped to -32767..32767.
void store_fix_line_to_plane(const int32_t *line, int16_t *plane, int count);
