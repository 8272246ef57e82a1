// Effect evaluation: the image nodes of the selected effect, each into its planes, then the
// output pass that writes the host's destination pixels; and evaluation of any node into planes.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "convert/convert_state.h"
#include "convert/plane_in.h"
#include "convert/plane_out.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/genotype_state.h"
#include "host/lifecycle.h"
#include "host/param_io.h"
#include "host/render_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"

namespace {

bool reusable(const node *n)
{
    return genotype_state.node_caching && n->shared_image && (n->node_flags & NODE_CACHE_VALID) &&
           !(n->node_flags & NODE_CHANGED);
}

void mark_needed_nodes(node *n)
{
    if (!n || (n->node_flags & NODE_HOST_MARK))
        return;
    if (!(n->kind == NODE_FUNCTION || n->image_count > 0) || (n->node_flags & NODE_CONSTANT_P) ||
        reusable(n))
        return;
    n->node_flags |= NODE_HOST_MARK;
    const int args = std::min<int>(n->counted_args, NODE_MAX_ARGS);
    for (int j = 0; j < args; j++)
        mark_needed_nodes(n->arg_nodes[j]);
}

// The planes of a node that a row evaluation stores: as many as it has elements, at most the
// store tables' count.
int stored_plane_count(const node *n)
{
    return n->elnum < render_state.store_plane_count ? n->elnum : render_state.store_plane_count;
}

// Row callback: the node's lines into the planes named in store_planes.
void store_line_to_store_planes(node *n, int x, int y, int index)
{
    (void)x;
    (void)y;
    const int count = line_length.load(std::memory_order_relaxed);
    const int planes = stored_plane_count(n);
    for (int c = 0; c < planes && c < 4; c++)
        if (render_state.store_planes[c] && n->line[c])
            store_fix_line_to_plane(n->line[c], render_state.store_planes[c] + index, count);
}

// Row callback of a root written out as it is stored: the span goes to the planes, then from
// them to the host's row while it is still in the cache.
void store_line_and_write_row(node *n, int x, int y, int index)
{
    store_line_to_store_planes(n, x, y, index);
    dest_img_converter_span(y + conv.temp_raster_info.y_origin, x + conv.temp_raster_info.x_origin,
                            line_length.load(std::memory_order_relaxed));
}

// Row callback of a root written out without being stored: the host gets the bytes the stored
// planes would have given.
void write_row_unstored(node *n, int x, int y, int index)
{
    (void)index;
    dest_img_converter_span_lines(n->line, y + conv.temp_raster_info.y_origin, x + conv.temp_raster_info.x_origin,
                                  line_length.load(std::memory_order_relaxed));
}

// The bytes a raster's pixels span, for the overlap test below.
struct byte_span {
    const uint8_t *first = nullptr, *end = nullptr;
};

byte_span raster_bytes(const uint8_t *pixels, const raster_description &r)
{
    const std::ptrdiff_t row_bytes = raster_row_bytes(r);
    if (!pixels || r.rows <= 0 || row_bytes <= 0)
        return {};
    return {pixels, pixels + (std::ptrdiff_t)r.rows * row_bytes};
}

bool overlaps(byte_span a, byte_span b)
{
    return a.first && b.first && a.first < b.end && b.first < a.end;
}

// Whether the output pass would only convert root's planes into dest, so that the root can be
// written out while it is evaluated: a per-pixel root of its own planes (no image body, not an
// input layer), the last node to evaluate, no dither, a render rectangle, and a destination
// that shares no bytes with a layer the evaluation still reads.
bool root_written_as_stored(const Globals *gl, node *root, int index, void *dest)
{
    if (!dest || !root || root->image_count <= 0 || root->image_fun || root->kind == NODE_VARIABLE ||
        eval_state.mipmap_eval || !(conv.dest_raster_info.dither_amount <= 0))
        return false;
    for (int i = index + 1; i < gl->n_eval_image_nodes; i++)
        if (gl->eval_image_nodes[i] && (gl->eval_image_nodes[i]->node_flags & NODE_HOST_MARK))
            return false;
    const render_info &ri = render_env.info;
    if (ri.render_width < 1 || ri.render_height < 1)
        return false;
    const byte_span out = raster_bytes(static_cast<const uint8_t *>(dest), conv.dest_raster_info);
    if (!out.first)
        return false;
    for (const source_image &in : conv.source_images)
        if (overlaps(out, raster_bytes(in.pixels, in.raster)))
            return false;
    const source_layer_info &bg = conv.source_layer;
    return !(bg.raster && overlaps(out, raster_bytes(bg.pixels, *bg.raster)));
}

// Whether the root's planes can go unstored this render: what it reads changed since the last
// render, its planes are the root result's cache (no node takes it as an argument), and no
// history keeps them for the next frame.
bool root_cache_skippable(const genotype *g, const node *root)
{
    if (!(root->node_flags & NODE_CHANGED) || root != &g->nodes[0] || (g->flags_a & GFA_KEPT_IMAGES))
        return false;
    for (int i = 0; i < g->node_count; i++) {
        const node &m = g->nodes[i];
        for (int j = 0; j < std::min<int>(m.arg_number, NODE_MAX_ARGS); j++)
            if (m.arg_nodes[j] == root)
                return false;
    }
    return true;
}

void fill_samples(int16_t *plane, int64_t first, int64_t count, int16_t value)
{
    if (!plane || count <= 0)
        return;
    if (count >= 1024) {
        fill_shorts({plane, first, count, value});
        return;
    }
    for (int64_t i = 0; i < count; i++)
        plane[first + i] = value;
}

}  // namespace

void load_source_image_planes(int v, int n, const raster_description *source, int16_t *const *planes,
                              int use_lut)
{
    const raster_description &T = conv.temp_raster_info;
    const uint8_t *p = (v >= 0 && v < 4) ? conv.source_images[v].pixels : nullptr;
    const int64_t tw = plane_row_stride(T);
    const int64_t total = tw * (int64_t)T.height;
    int16_t fill[4];
    for (int c = 0; c < 4; c++) {
        const double f = source ? source->fill_values[c] * 4096.0 : 0.0;
        fill[c] = (int16_t)(f < 0 ? f - 0.5 : f + 0.5);
    }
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
    run_source_converter(job);
    const int64_t source_end = (int64_t)source->y_origin + source->height;   // one past
    const int64_t temp_end = (int64_t)T.y_origin + T.height;
    if (source_end < temp_end) {
        const int64_t first = (source_end - T.y_origin) * tw;
        const int64_t count = (temp_end - source_end) * tw;
        for (int c = 0; c < n; c++)
            fill_samples(planes[c], first, count, fill[c]);
    }
}

namespace {

// Evaluates the node row by row into planes through `store`, which takes spans of rows, with
// the store tables pointing at them for the pass (as they were before, also when the pass aborts).
void eval_rows_into_images(node *n, int16_t *const *planes, row_store_fun store)
{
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
    for (int c = 0; c < 4; c++)
        render_state.store_planes[c] = c < count ? planes[c] : nullptr;
    eval_node_tree_pixel_loop(n, store, 1);
}

}  // namespace

void eval_node_into_images(node *n, int16_t *const *planes, int first_slot, int copy_allowed)
{
    if (!n)
        return;
    const int count = stored_plane_count(n);
    if (copy_allowed && n->image_count > 0 && (n->node_flags & NODE_CACHE_VALID)) {
        const size_t bytes = (size_t)render_env.short_image_size;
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
    if (n->kind == NODE_VARIABLE && n->var_index >= VAR_INPUT1 && n->var_index < VAR_INPUT1 + 4) {
        const int v = n->var_index - VAR_INPUT1;
        if (!((n->node_flags & NODE_CACHE_VALID) && planes == n->node_images))
            load_source_image_planes(v, count, &conv.source_images[v].raster, planes,
                                     conv.luts.input_lut_enabled);
        return;
    }
    eval_rows_into_images(n, planes, store_line_to_store_planes);
}

int perform_effect(void *dest, bool *written)
{
    *written = false;
    periodic_check();
    Globals *gl = current_globals();
    genotype *g = gl ? gl->effect_genotype : nullptr;
    if (!g) {
        report_message(MSG_ERROR, "perform_effect: Globals->effect_genotype is NULL.");
        return -1;
    }
    if (!(gl->node_flags & NODE_FLAGS_IMAGE_LIST_BUILT)) {
        report_message(MSG_ERROR, "perform_effect: eval_image_nodes has not been set.");
        return -1;
    }
    if (g->output_elnum == COMBOS_INVALID) {
        report_message(MSG_ERROR, "perform_effect: %s has no combination for its inputs; nothing rendered.", g->name);
        return -1;
    }
    if (!render_env.render_info_ptr) {
        report_message(MSG_ERROR, "perform_effect: doing nothing, dest_raster_info or render_info or "
                          "temp_raster_info is null.");
        return -1;
    }
    const double frame = render_env.fields_on ? render_env.frame_number * 2 : render_env.frame_number;
    render_env.frame_seed_offset = (int32_t)((uint32_t)(int32_t)std::trunc(frame) *
                                               (uint32_t)render_env.temp_pixel_count);
    render_state.output_pass = 0;
    render_env.in_output_pass = 0;
    render_env.skip_other_field = 0;
    get_temp_image_array_i(g, render_env.temp_tables_changed, 0);
    for (int i = 0; i < g->node_count; i++) {
        g->nodes[i].walk_mark = 0;
        g->nodes[i].node_flags &= (uint8_t)~NODE_HOST_MARK;
    }
    node *const output_source = maybe_pass_through_args(&g->nodes[0]);
    mark_needed_nodes(output_source);
    for (int i = 0; i < gl->n_eval_image_nodes; i++) {
        node *n = gl->eval_image_nodes[i];
        if (!n || !(n->node_flags & NODE_HOST_MARK))
            continue;
        if (abort_requested())
            break;
        render_state.output_rows = 0;
        if (n == output_source && root_written_as_stored(gl, n, i, dest)) {
            // One pass over the frame: each row of the root goes on to the host's row, and to
            // its planes (the cache) unless what it reads changed since the last render: while
            // a parameter is being dragged every frame differs, and storing would only cost.
            // A render that repeats the frame stores it. The output pass has nothing left to do.
            const bool store = !root_cache_skippable(g, n);
            render_env.dest_pixels = dest;
            prepare_dest_img_job(n, conv.dest_img);
            eval_rows_into_images(n, n->node_images, store ? store_line_and_write_row : write_row_unstored);
            *written = !abort_requested();
            if (!store) {
                n->node_flags &= (uint8_t)~NODE_CACHE_VALID;
                continue;
            }
        } else if (n->image_fun) {
            n->image_fun(n);
        } else {
            eval_node_into_images(n, n->node_images, n->image_index, 0);
        }
        n->node_flags |= NODE_CACHE_VALID;
        if (n->shared_image)
            render_state.shared_images_owner = gl;
    }
    return 0;
}

int output_pass(void *dest, bool written)
{
    if (abort_requested())
        return 0;
    Globals *gl = current_globals();
    genotype *g = gl ? gl->effect_genotype : nullptr;
    if (!g || !g->nodes)
        return 0;
    render_env.dest_pixels = dest;
    render_state.output_rows = render_state.output_pass = 1;
    render_env.in_output_pass = 1;
    render_env.skip_other_field = 1;
    try {
        if (!written)
            eval_node_tree_pixel_loop(&g->nodes[0], nullptr, 0);
    } catch (...) {
        render_env.in_output_pass = 0;
        render_env.skip_other_field = 0;
        throw;
    }
    render_env.in_output_pass = 0;
    render_env.skip_other_field = 0;
    return 0;
}

void post_render_reset()
{
    Globals *gl = current_globals();
    genotype *g = gl ? gl->effect_genotype : nullptr;
    if (!g)
        return;
    for (int p = 0; p < g->nparams && p < MAX_GENOTYPE_PARAMS; p++) {
        param *pr = g->params[p];
        if (!pr)
            continue;
        if (pr->value_node) {
            for (int c = 0; c < 4; c++)
                pr->cached_value[c] = pr->value_node->constant_val[c] / 4096.0f;
        } else {
            refresh_param_once(pr);
            for (int c = 0; c < 4; c++)
                pr->cached_value[c] = pr->value[c];
        }
    }
    clear_fork_in_progress();
}

int render_step(void *dest)
{
    setup_node_params();
    bool written = false;
    int r = perform_effect(dest, &written);
    if (r != 0)
        return r;
    r = output_pass(dest, written);
    if (r == 0)
        post_render_reset();
    return r;
}
