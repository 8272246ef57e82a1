#pragma once

// Clearing a host raster outside the rendered rectangle, split over the worker pool.

struct raster_description;

// Zeroes pixel_count pixels of the destination raster from pixel first_pixel on.
void clear_dest_rows(void *dest_pixels, int first_pixel, int pixel_count);
// Zeroes every pixel of the destination raster outside the render rectangle.
void clear_dest_margins(void *dest_pixels);
// The same for a given raster and rectangle (x, y, w, h in layer coordinates).
void clear_raster_margins(const raster_description &raster, int x, int y, int w, int h, void *pixels);
