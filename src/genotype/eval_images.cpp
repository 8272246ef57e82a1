// Evaluation of any node into planes: the row callbacks that store a node's lines, the source
// planes of the input layers, and the copy of an image node's cached planes.
#include "genotype/render_images.h"

#include <cstring>

#include "convert/convert_state.h"
#include "convert/plane_in.h"
#include "convert/plane_out.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "runtime/mp_memory.h"

namespace {

// The planes of a node that a row evaluation stores: as many as it has elements, at most the
// store tables' count.
int stored_plane_count(const node *n)
{
    // The smaller of the node's element count and the store tables' count, e.g. elnum 3 with four
    // store planes gives 3.
    return n->elnum < render_state.store_plane_count ? n->elnum : render_state.store_plane_count;
}

// Writes `value` into `count` samples from `first`; a null plane or a count of zero or less writes
// nothing.
void fill_samples(int16_t *plane, int64_t first, int64_t count, int16_t value)
{
    if (!plane || count <= 0)
        return;
    // Runs of 1024 samples or more go to fill_shorts; shorter ones are filled by the loop below.
    if (count >= 1024) {
        fill_shorts({plane, first, count, value});
        return;
    }
    for (int64_t i = 0; i < count; i++)
        plane[first + i] = value;
}

}  // namespace

// x and y are unused: `index` alone places the line, as a sample offset into each store plane. A
// null store plane or null line is skipped.
void store_line_to_store_planes(node *n, int x, int y, int index)
{
    (void)x;
    (void)y;
    const int count = line_length.load(std::memory_order_relaxed);
    const int planes = stored_plane_count(n);
    // The store tables hold four planes, so at most four are written whatever the node's count.
    for (int c = 0; c < planes && c < 4; c++)
        if (render_state.store_planes[c] && n->line[c])
            store_fix_line_to_plane(n->line[c], render_state.store_planes[c] + index, count);
}

void store_line_and_write_row(node *n, int x, int y, int index)
{
    store_line_to_store_planes(n, x, y, index);
    // x and y are relative to the temporary raster, so its origin is added back before the span is
    // written.
    dest_img_converter_span(y + conv.temp_raster_info.y_origin, x + conv.temp_raster_info.x_origin,
                            line_length.load(std::memory_order_relaxed));
}

void write_row_unstored(node *n, int x, int y, int index)
{
    (void)index;
    // The node's lines go straight to the destination with nothing stored, which is why
    // eval_rows_into_images marks this callback as writing to the host only.
    dest_img_converter_span_lines(n->line, y + conv.temp_raster_info.y_origin, x + conv.temp_raster_info.x_origin,
                                  line_length.load(std::memory_order_relaxed));
}

void load_source_image_planes(int v, int n, const raster_description *source, int16_t *const *planes,
                              int use_lut)
{
    const raster_description &T = conv.temp_raster_info;
    // Only inputs 0 to 3 have pixels; any other v is treated as having none, so the planes get
    // fill values.
    const uint8_t *p = (v >= 0 && v < 4) ? conv.source_images[v].pixels : nullptr;
    const int64_t tw = plane_row_stride(T);
    const int64_t total = tw * (int64_t)T.height;
    int16_t fill[4];
    for (int c = 0; c < 4; c++) {
        // Fill values become 12-bit fixed point, rounded half away from zero, e.g. -0.25 gives
        // -1024.
        const double f = source ? source->fill_values[c] * 4096.0 : 0.0;
        fill[c] = (int16_t)(f < 0 ? f - 0.5 : f + 0.5);
    }
    // The ranges are inclusive on both ends; without any overlap every sample of the planes is
    // fill.
    const bool overlap = source && p && source->width > 0 && source->height > 0 &&
                         source->x_origin <= T.x_origin + T.width - 1 &&
                         source->x_origin + source->width - 1 >= T.x_origin &&
                         source->y_origin <= T.y_origin + T.height - 1 &&
                         source->y_origin + source->height - 1 >= T.y_origin;
    if (!overlap) {
        for (int c = 0; c < n; c++)
            fill_samples(planes[c], 0, total, fill[c]);
        return;
    }
    // Rows above the source are filled, e.g. source y_origin 10 and temp y_origin 4 fill 6 rows of
    // tw samples.
    if (source->y_origin > T.y_origin) {
        const int64_t rows = source->y_origin - T.y_origin;
        for (int c = 0; c < n; c++)
            fill_samples(planes[c], 0, rows * tw, fill[c]);
    }
    source_conv_job job{};
    job.raster = source;
    job.pixels = p;
    job.planes = planes;
    job.vlen = n;
    job.use_lut = use_lut;
    // The source converter writes the rows the source covers.
    run_source_converter(job);
    // For example, source rows 0..99 inside temp rows 0..119 give first = 100 * tw and count = 20
    // * tw.
    const int64_t source_end = (int64_t)source->y_origin + source->height;   // one past
    const int64_t temp_end = (int64_t)T.y_origin + T.height;
    if (source_end < temp_end) {
        const int64_t first = (source_end - T.y_origin) * tw;
        const int64_t count = (temp_end - source_end) * tw;
        for (int c = 0; c < n; c++)
            fill_samples(planes[c], first, count, fill[c]);
    }
}

void eval_rows_into_images(node *n, int16_t *const *planes, row_store_fun store)
{
    // The destructor puts back the store planes and span settings on every exit, unwinding
    // included, so an enclosing evaluation keeps its own.
    struct restore_store_planes {
        int16_t *saved[4];
        row_store_fun saved_spans = eval_state.span_callback;
        int32_t saved_host_only = eval_state.span_writes_host_only;
        restore_store_planes() { std::memcpy(saved, render_state.store_planes, sizeof saved); }
        ~restore_store_planes()
        {
            std::memcpy(render_state.store_planes, saved, sizeof saved);
            eval_state.span_callback = saved_spans;
            eval_state.span_writes_host_only = saved_host_only;
        }
    } restore;
    eval_state.span_callback = store;
    eval_state.span_writes_host_only = store == write_row_unstored;
    const int count = stored_plane_count(n);
    // Planes past the stored count are nulled so the row callback skips them.
    for (int c = 0; c < 4; c++)
        render_state.store_planes[c] = c < count ? planes[c] : nullptr;
    eval_node_tree_pixel_loop(n, store, 1);
}

void eval_node_into_images(node *n, int16_t *const *planes, int first_slot, int copy_allowed)
{
    if (!n)
        return;
    const int count = stored_plane_count(n);
    // A node with valid cached planes is copied plane by plane, short_image_size bytes each,
    // except where the destination already is that plane.
    if (copy_allowed && n->image_count > 0 && (n->node_flags & NODE_CACHE_VALID)) {
        const size_t bytes = (size_t)render_env.short_image_size;
        // The copy runs from the last plane down when the target slot lies after the node's own,
        // otherwise from the first up.
        if (first_slot > n->image_index) {
            for (int c = count - 1; c >= 0; c--)
                if (planes[c] != n->node_images[c])
                    mp_memcpy(planes[c], n->node_images[c], bytes);
        } else {
            for (int c = 0; c < count; c++)
                if (planes[c] != n->node_images[c])
                    mp_memcpy(planes[c], n->node_images[c], bytes);
        }
        return;
    }
    // An input variable loads its layer, unless these planes are already its own valid images.
    if (n->kind == NODE_VARIABLE && n->var_index >= VAR_INPUT1 && n->var_index < VAR_INPUT1 + 4) {
        const int v = n->var_index - VAR_INPUT1;
        if (!((n->node_flags & NODE_CACHE_VALID) && planes == n->node_images))
            load_source_image_planes(v, count, &conv.source_images[v].raster, planes,
                                     conv.luts.input_lut_enabled);
        return;
    }
    // Any other node is evaluated row by row into the planes.
    eval_rows_into_images(n, planes, store_line_to_store_planes);
}
