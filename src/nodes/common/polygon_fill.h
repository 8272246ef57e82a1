#pragma once

// The edge-list rasteriser: fills polygons, given as an unordered list of straight edges, into a
// one-channel 16-bit plane with exact-area anti-aliasing (every pixel gets the fraction of its
// area inside, 0..4096). The grid and the lightning nodes draw through it. A soft mode averages
// the pixel's coverage with that of the 2 x 2 square centred on it.
//
// Coverage is the clamped signed sum of the polygons: overlapping polygons of one orientation
// give 4096, one of the opposite orientation inside another cuts a hole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/abort.h"

struct plane;

struct edge_struct {
    float x0, y0;      // upper end (y0 <= y1 once prepared), plane pixels, y downwards
    float x1, y1;      // lower end
    int32_t start;     // half-row key of y0
    int32_t end;       // half-row key of y1
    int32_t dir;       // 1: the edge ran downwards (or was horizontal) as given; 0: it ran upwards
    float dxdy;        // (x1 - x0) / (y1 - y0); 1000000 when y1 = y0
    float dydx;        // (y1 - y0) / (x1 - x0); 1000000 when x1 = x0
};

// Half-row key of a coordinate: -2 above row 0, else floor(2y) (kept within int range).
int32_t half_row_key(float y);

// Sort order of prepared edges: by start key.
int compare_edges(const edge_struct *a, const edge_struct *b);

// Sets dxdy and dydx, each 1000000 when its divisor is exactly 0.
void set_edge_slopes(edge_struct *e);

// Orients every edge downwards (dir says which way it ran), gives it its keys and slopes and
// sorts the pointer array by start key. An edge with a coordinate that is not finite is kept out
// of the fill (its keys mark it as wholly above the plane).
void prepare_edge_list(edge_struct **edges, size_t count);

// Rows first_row .. end_row - 1 of the plane from prepared edges: the band of one worker. Stops
// early (rows left as they were) when an abort is seen.
void draw_edge_rows(edge_struct *const *edges, size_t count, const plane &p, int first_row, int end_row, bool soft);

// One row of coverage from the active edges into row_buf (len cells), wind (len cells) being
// scratch. Cells are 32 bits wide, so many edges in one pixel cannot overflow them.
void accumulate_edge_row(edge_struct *const *active, size_t count, int32_t *row_buf, int row, int len, int32_t *wind,
                         bool soft);

// Fills the whole plane from a prepared edge list on the worker pool: every pixel is rewritten.
void fill_edge_list(edge_struct *const *edges, size_t count, const plane &p, bool soft);

// Edge pointers stored into the workers' active lists (taken in, or moved as a list grows)
// since the process started: the rasteriser's bookkeeping work, for tests to count.
uint64_t active_edge_moves_total();

// A block from the checked allocation (out of memory reports and aborts), freed on scope exit.
template <class T>
struct heap_array {
    T *data = nullptr;
    size_t size = 0;

    heap_array() = default;
    explicit heap_array(size_t n) { reset(n); }
    ~heap_array() { std::free(data); }
    heap_array(const heap_array &) = delete;
    heap_array &operator=(const heap_array &) = delete;

    void reset(size_t n)
    {
        std::free(data);
        data = nullptr;
        size = 0;
        if (n > SIZE_MAX / sizeof(T))
            raise_out_of_memory(SIZE_MAX);
        data = static_cast<T *>(zalloc_or_abort(n, sizeof(T)));
        size = n;
    }
    T &operator[](size_t i) { return data[i]; }
    const T &operator[](size_t i) const { return data[i]; }
};
