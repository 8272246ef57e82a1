#pragma once

// Exact-area polygon filling into a float coverage raster. Every edge adds signed, area-weighted
// contributions to the cells it crosses; a running sum along each row then turns them into the
// covered fraction of every pixel. The outline/star shape generator draws into such a buffer;
// both draw_shape and the defocus iris use it.

#include <cstdint>

struct render_context;

struct polygon_buffer {
    float *data;          // width x height cells, row-major
    int32_t width, height;
    float prev_x, prev_y;   // the last vertex given
    float first_x, first_y; // the first vertex of the current contour
    float scale;            // weight of every edge contribution
    int32_t owns_data;
    int32_t has_vertex;     // clearing it starts a new contour
};

// Zeroes the record; uses the given cells (not owned) or allocates width x height floats.
void init_polygon_buffer(polygon_buffer *b, int32_t width, int32_t height, float *cells, bool clear);
// A record writing into the source's cells without owning them.
polygon_buffer clone_polygon_buffer(const polygon_buffer *source);
void free_polygon_buffer(polygon_buffer *b);
// Appends a vertex to the current contour, adding the edge from the previous vertex to the rows
// first_row <= r < end_row (0 <= first_row <= end_row <= height).
void add_polygon_vertex(polygon_buffer *b, int32_t first_row, int32_t end_row, float x, float y);
// Running sums of the rows first_row <= r < end_row.
void polygon_row_sums(polygon_buffer *b, int32_t first_row, int32_t end_row);
// The row sums of the whole buffer, forked when it is large enough.
void polygon_buffer_row_sums(polygon_buffer *b);

// One outline shape (a polygon blended towards a star and towards its curved form, optionally
// twisted), with an optional second contour (the ring) of negative weight.
struct shape_job {
    float step_angle;        // 2 pi / sides
    int32_t sides;
    float start_angle;
    float stretch_rotation;  // after stretching to the radii; 0 none
    float pointiness;
    float roundness;
    float swirl;
    int32_t buffer_width, buffer_height;
    float radius_x, radius_y;
    float ring_radius_x, ring_radius_y;  // 0 = no ring
    float centre_x, centre_y;
    int32_t orientation;     // always 1
    polygon_buffer *target;
};

// The sides an argument asks of an outline shape drawn over the render's temporary raster, at
// most its longer side (and at least 64 on small rasters): beyond that no pixel tells the sides
// apart, and each side costs every band of rows a pass. A level-7 note names the node when capped.
int32_t capped_shape_sides(const render_context &ctx, int64_t sides, const char *node_name);
// Samples per side of an outline shape: an even count.
int32_t shape_side_steps(int32_t sides, float radius_x, float radius_y, float pointiness, float roundness, float swirl);
// Draws the shape into the rows first_row <= r < end_row of the target and sums those rows, its
// vertical extent squashed by the render's pixel shape. False when an abort request stopped it
// (the rows are then not summed).
bool rasterize_shape_band(const render_context &ctx, const shape_job &job, int32_t first_row, int32_t end_row);
// Every worker draws its band of the target's rows.
void forked_rasterize_shape(const render_context &ctx, const shape_job &job);
