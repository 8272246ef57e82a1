// The pixel loop: collects the per-pixel nodes of a tree, forks one body per worker, and in each
// worker evaluates runs of rows with private node copies and line buffers.
#include "genotype/eval_pixel_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/alpha_copy.h"
#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/line_out.h"
#include "convert/plane_out.h"
#include "genotype/defuns.h"
#include "runtime/render_records.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "platform/printable.h"

eval_state_rec eval_state;

void reset_eval_state()
{
    std::free(eval_state.mip.buffer);
    eval_state = eval_state_rec{};
    eval_state.frame_cache.current = -1;
}

render_rect_loop_scope::render_rect_loop_scope(bool render_rect_only) : saved_(render_env.skip_other_field)
{
    render_env.skip_other_field = render_rect_only ? 1 : 0;
}

render_rect_loop_scope::~render_rect_loop_scope() { render_env.skip_other_field = saved_; }

namespace {

constexpr int32_t UNSET_KEY = -32000;

// Lines are allocated with their length rounded up to a multiple of 4 entries.
size_t rounded_length(int32_t length) { return ((size_t)length + 3u) & ~(size_t)3u; }

// A block of 32-bit values from the heap, freed with its owner; an allocation failure is the
// engine's out-of-memory abort.
struct int_block {
    int32_t *data = nullptr;
    int_block() = default;
    int_block(const int_block &) = delete;
    int_block &operator=(const int_block &) = delete;
    ~int_block() { std::free(data); }
    int32_t *make(size_t count)
    {
        std::free(data);
        data = nullptr;
        if (count == 0)
            return nullptr;
        if (count > SIZE_MAX / sizeof(int32_t))
            raise_abort(ABORT_OUT_OF_MEMORY);
        data = static_cast<int32_t *>(alloc_or_abort(count * sizeof(int32_t)));
        return data;
    }
};

int64_t round_half_away(double v) { return (int64_t)(v < 0 ? v - 0.5 : v + 0.5); }

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool is_expression_var(const node *n) { return n && n->kind == NODE_VARIABLE; }

int input_channel_count(int k)
{
    const Globals *gl = current_globals();
    int c = gl ? gl->var_elnum[GVAR_INPUT_0 + k] : 4;
    return c < 1 ? 1 : (c > 4 ? 4 : c);
}

struct needs {
    bool x = false, y = false;
    bool input[4] = {false, false, false, false};
    void add_var(int index)
    {
        switch (index) {
        case VAR_X: x = true; break;
        case VAR_Y: y = true; break;
        case VAR_XY: x = y = true; break;
        default:
            if (index >= VAR_INPUT1 && index < VAR_INPUT1 + 4)
                input[index - VAR_INPUT1] = true;
        }
    }
};

// Per worker: everything the body allocates, released on every exit (an abort included).
struct worker_buffers {
    int_block var_lines;
    int_block node_lines;
    int_block root_lines;
    int_block postdiv_lines;
    std::unique_ptr<node[]> copies;
    std::vector<node *> nodes;
    std::vector<int32_t *> misc_blocks;
    std::vector<node *> restore_lines;   // shared nodes whose line pointers were changed
    ~worker_buffers()
    {
        for (int32_t *b : misc_blocks)
            std::free(b);
        for (node *n : restore_lines) {
            for (int c = 0; c < 4; c++)
                n->line[c] = &n->constant_val[c];
            n->misc_ptr = nullptr;
        }
    }
};

}  // namespace

int32_t *new_noise_cache()
{
    int32_t *block = static_cast<int32_t *>(alloc_or_abort(NOISE_CACHE_WORDS * sizeof(int32_t)));
    std::memset(block, 0, NOISE_CACHE_WORDS * sizeof(int32_t));
    block[0] = UNSET_KEY;
    block[1] = UNSET_KEY;
    block[9] = 1;
    for (int e = 0; e < NOISE_CACHE_GROUPS * NOISE_CACHE_ENTRIES; e++) {
        int32_t *entry = block + NOISE_CACHE_HEAD_WORDS + e * NOISE_CACHE_ENTRY_WORDS;
        entry[0] = UNSET_KEY;
        entry[1] = UNSET_KEY;
    }
    return block;
}

namespace {

struct span {
    int left, top, length, rows;
    int raster_left, raster_top, raster_width;
    bool ok;
};

span worker_span()
{
    span s{};
    const render_info &ri = render_env.info;
    const raster_description &temp = conv.temp_raster_info;
    int left, top, right, bottom, rx, ry, rw, rh;
    if (render_env.in_output_pass) {
        const raster_description &dest = conv.dest_raster_info;
        if (ri.render_width < 1 || ri.render_height < 1)
            return s;   // an empty render rectangle renders nothing
        left = ri.render_x;
        top = ri.render_y;
        right = ri.render_x + ri.render_width - 1;
        bottom = ri.render_y + ri.render_height - 1;
        rx = dest.x_origin;
        ry = dest.y_origin;
        rw = dest.width;
        rh = dest.height;
    } else if (eval_state.mipmap_eval) {
        const Globals *gl = current_globals();
        rx = temp.x_origin;
        ry = temp.y_origin;
        rw = temp.width;
        rh = temp.height;
        if (gl && gl->use_alt_rect) {
            left = temp.alt_x_origin;
            top = temp.alt_y_origin;
            right = left + temp.alt_width - 1;
            bottom = top + temp.alt_height - 1;
        } else {
            left = rx;
            top = ry;
            right = rx + rw - 1;
            bottom = ry + rh - 1;
        }
    } else {
        rx = temp.x_origin;
        ry = temp.y_origin;
        rw = temp.width;
        rh = temp.height;
        if (render_env.skip_other_field) {
            if (ri.render_width < 1 || ri.render_height < 1)
                return s;
            left = ri.render_x;
            top = ri.render_y;
            right = ri.render_x + ri.render_width - 1;
            bottom = ri.render_y + ri.render_height - 1;
        } else {
            left = rx;
            top = ry;
            right = rx + rw - 1;
            bottom = ry + rh - 1;
        }
    }
    if (rw < 1 || rh < 1 || right < left || bottom < top)
        return s;
    left = clamp_int(left, rx, rx + rw - 1);
    right = clamp_int(right, rx, rx + rw - 1);
    top = clamp_int(top, ry, ry + rh - 1);
    bottom = clamp_int(bottom, ry, ry + rh - 1);
    int length = right - left + 1;
    int rows = bottom - top + 1;
    if (length > rw || rows > rh) {
        report_message(MSG_WARNING, "Clip/res problem: downsampled size=%dx%d, rinfo says %dx%d.\n", length,
                       rows, rw, rh);
        length = std::min(length, rw);
        rows = std::min(rows, rh);
    }
    if (length < 1 || rows < 1)
        return s;
    s.left = left;
    s.top = top;
    s.length = length;
    s.rows = rows;
    s.raster_left = temp.x_origin;
    s.raster_top = temp.y_origin;
    s.raster_width = (int)plane_row_stride(temp);
    s.ok = true;
    return s;
}

// The previous-result image: the destination row also goes into the history planes.
void store_previous_result(node *root, const span &s, int row)
{
    Globals *gl = current_globals();
    if (!gl || !gl->current_temp_set)
        return;
    temp_set *set = gl->current_temp_set;
    if (set->count <= 0)
        return;
    const raster_description &temp = conv.temp_raster_info;
    const int width = temp.width;
    const int y = row - temp.y_origin;
    if (y < 0 || y >= temp.height || width <= 0)
        return;
    const int x0 = s.left - temp.x_origin;
    const int len = line_length.load(std::memory_order_relaxed);
    // Planes are at least as large as the temporary raster (the hand-out makes sure of it).
    if ((int64_t)set->alloc_width * set->alloc_height < (int64_t)width * temp.height)
        return;
    for (int c = 0; c < set->count && c < root->elnum; c++) {
        int16_t *plane = set->planes[c];
        if (!plane)
            continue;
        int16_t *line = plane + (int64_t)y * width;
        if (!(x0 == 0 && len == width))
            std::memset(line, 0, (size_t)width * sizeof(int16_t));
        const int32_t *src = root->line[c];
        for (int i = 0; i < len && x0 + i < width; i++) {
            if (x0 + i < 0)
                continue;
            int32_t v = src[i];
            line[x0 + i] = (int16_t)(v < -8191 ? -8191 : (v > 8191 ? 8191 : v));
        }
    }
}

// Rows of per-pixel nodes are evaluated in strips of about this many pixels, so that the lines
// of a strip stay in the first-level cache from the input's conversion to the stored result.
constexpr int STRIP_PIXELS = 512;

// Whether every node of the row evaluation computes each pixel from the same pixel of its
// arguments, or reads its planes at row_offset, so that a strip gives what the row gives.
bool nodes_take_strips(node *const *nodes, int count)
{
    for (int i = 0; i < count; i++) {
        const node *n = nodes[i];
        if (n->eval_fun == fetch_image_node_line)
            continue;
        if (n->kind != NODE_FUNCTION || n->misc_ptr || !n->eval_fun || n->eval_fun != n->combo_fun ||
            !n->fun_info || n->fun_info->is_image_fun || !n->fun_info->pointwise)
            return false;
    }
    return true;
}

// The strip width for rows of `length` pixels: equal strips of a multiple of 16 pixels, the last
// one moved back to end at the row's end (its first pixels are computed twice, with the same
// values). Every worker derives the same width, which is the pass's line_length.
int strip_width(int length)
{
    const int strips = (length + STRIP_PIXELS - 1) / STRIP_PIXELS;
    if (strips <= 1)
        return length;
    const int width = ((length + strips - 1) / strips + 15) & ~15;
    return width < length ? width : length;
}

// The input whose four channels the row evaluation maps one per channel: every node is per
// channel with four elements, and every argument that varies along the row is that input's
// variable or an earlier node of the evaluation. -1 when there is none.
int per_channel_input(node *const *nodes, int count)
{
    int input = -1;
    for (int i = 0; i < count; i++) {
        const node *n = nodes[i];
        // (A node reading planes evaluates by fetching them; the root may own planes it is
        // stored in, and still evaluates by its own function.)
        if (n->kind != NODE_FUNCTION || !n->fun_info || !n->fun_info->per_channel || n->elnum != 4 || !n->eval_fun ||
            n->eval_fun != n->combo_fun)
            return -1;
        for (int j = 0; j < std::min<int>(n->arg_number, NODE_MAX_ARGS); j++) {
            const node *a = n->arg_nodes[j];
            if (!a || (a->node_flags & NODE_CONSTANT_P))
                continue;
            if (a->elnum != 4)
                return -1;
            if (is_expression_var(a)) {
                const int k = a->var_index - VAR_INPUT1;
                if (a->image_count > 0 || k < 0 || k >= 4 || (input >= 0 && k != input))
                    return -1;
                input = k;
            } else if (a->snap_index < 0 || a->snap_index >= i || nodes[a->snap_index] != a) {
                return -1;
            }
        }
    }
    return input;
}

// The lane form of a per-channel node over the input and constants: its operator, and for each
// argument the input or its constant per channel. Constants of one element or four only: those
// of three take the bodies whose alpha follows its own rule.
bool lane_form(const node *n, lane_job *job)
{
    const fun_info *f = n->fun_info;
    if (!f || f->lanes == LANE_NONE || f->arg_number < 1 || f->arg_number > 2)
        return false;
    for (int j = 0; j < f->arg_number; j++) {
        const node *a = n->arg_nodes[j];
        if (!a)
            return false;
        if (a->node_flags & NODE_CONSTANT_P) {
            if (a->elnum != 1 && a->elnum != 4)
                return false;
            for (int c = 0; c < 4; c++)
                job->constant[j][c] = n->arg_values[j][std::min(c, a->elnum - 1)];
        } else {
            job->input[j] = true;   // per_channel_input found it the input's variable
        }
    }
    job->op = f->lanes;
    return true;
}

// The per-slot tables of a tree that maps an 8-bit input one channel at a time: the 256 sample
// values, as pixels of every slot alike, read, evaluated and written (by `write`, into a row of
// `width` pixels) by the same functions as the rows, a strip at a time, so each entry is the
// row path's result for that sample.
template <class Write>
void build_row_maps(const raster_description &source, int32_t *const *input_lines, node *const *nodes, int count,
                    int width, Write write, uint8_t (*tables)[256])
{
    std::vector<uint8_t> in((size_t)width * 4), out((size_t)width * 4);
    for (int first = 0; first < 256; first += width) {
        for (int i = 0; i < width; i++)
            std::memset(&in[(size_t)i * 4], std::min(first + i, 255), 4);
        native_to_fix_line_conv(&source, in.data(), input_lines, width, 4);
        for (int i = 0; i < count; i++)
            nodes[i]->eval_fun(nodes[i]);
        write(out.data());
        for (int v = first; v < std::min(first + width, 256); v++)
            for (int slot = 0; slot < 4; slot++)
                tables[slot][v] = out[(size_t)(v - first) * 4 + slot];
    }
}

}  // namespace

int output_alpha_mode(int elnum)
{
    const Globals *gl = current_globals();
    int mode = 0;
    if (gl && gl->alpha_mode_override)
        mode = gl->alpha_mode_override;
    else if (gl && gl->effect_genotype)
        mode = gl->effect_genotype->rgba_mode;
    else
        mode = RGBA_MODE_DEFAULT;
    if (mode == 2 && !render_env.background_alpha_available)
        mode = 3;
    if (elnum == 4)
        mode = 1;
    return mode;
}

node *maybe_pass_through_args(node *n)
{
    int guard = 0;
    while (n && n->pass_arg >= 0 && !(n->node_flags & NODE_CONSTANT_P)) {
        if (n->pass_arg >= n->arg_number || !n->arg_nodes[n->pass_arg]) {
            report_message(MSG_WARNING, "maybe_pass_through_args: node %s, pass_arg %d >= arg_number %d",
                           printable(n->node_name).c_str(), (int)n->pass_arg, (int)n->arg_number);
            break;
        }
        n = n->arg_nodes[n->pass_arg];
        if (++guard > 100000)
            break;   // a cycle in a damaged tree
    }
    return n;
}

int32_t **expression_var_ptr_from_index(expression_var_table *t, int index)
{
    if (index == VAR_X || index == VAR_XY)
        return &t->xy_lines[0];
    if (index == VAR_Y)
        return &t->xy_lines[1];
    if (index >= VAR_INPUT1 && index < VAR_INPUT1 + 4)
        return t->input_lines[index - VAR_INPUT1];
    report_message(MSG_ERROR, "expression_var_ptr_from_index: bad index %d.", index);
    return nullptr;
}

void collect_eval_nodes(node *n, int evaluating_root)
{
    if (!n || n->walk_mark || (n->node_flags & NODE_CONSTANT_P))
        return;
    if (n->image_count <= 0 && n->kind != NODE_FUNCTION)
        return;
    if (n->kind == NODE_FUNCTION && !(evaluating_root == 0 && n->image_count > 0)) {
        const fun_info *f = n->fun_info;
        const bool image_fun = f && f->is_image_fun;
        const int counted = std::min<int>(n->counted_args, NODE_MAX_ARGS);
        for (int j = 0; j < counted; j++) {
            if (n->pass_arg >= 0 && j != n->pass_arg)
                continue;
            if (evaluating_root == 1 && image_fun && j == f->share_arg)
                continue;
            collect_eval_nodes(n->arg_nodes[j], 0);
        }
    }
    if (n->pass_arg < 0) {
        if (eval_state.eval_nodes_count > EVAL_NODES_MAX - 1) {
            report_message(MSG_ERROR, "eval_nodes_array overflow");
            raise_abort(ABORT_USAGE);
        }
        eval_state.eval_nodes_array[eval_state.eval_nodes_count++] = n;
        if (n->image_count > 0) {
            if (evaluating_root == 0)
                n->eval_fun = render_env.engine_step == 1 ? fetch_image_node_line
                                                           : fetch_image_node_line_strided;
            else if (n->kind == NODE_FUNCTION && !(n->fun_info && n->fun_info->is_image_fun))
                n->eval_fun = n->combo_fun;
        }
    }
    n->walk_mark = 1;
}

void store_line_into_long_image(node *n, int x, int y, int index)
{
    (void)x;
    (void)y;
    int32_t *dst = eval_state.long_target;
    if (!dst || !n)
        return;
    const int len = line_length.load(std::memory_order_relaxed);
    dst += index;
    if (n->node_flags & NODE_CONSTANT_P) {
        const int32_t v = n->line[0] ? n->line[0][0] : n->constant_val[0];
        for (int i = 0; i < len; i++)
            dst[i] = v;
    } else {
        std::memcpy(dst, n->line[0], (size_t)len * sizeof(int32_t));
    }
}

void dither_planes(int16_t *const *planes, int elnum)
{
    const raster_description &temp = conv.temp_raster_info;
    const render_info &ri = render_env.info;
    dither_planes_job job{};
    job.planes = planes;
    job.count = elnum;
    job.first_column = ri.render_x - temp.x_origin;
    job.width = ri.render_width;
    job.first_row = ri.render_y - temp.y_origin;
    job.end_row = job.first_row + ri.render_height;
    job.amount = conv.dest_raster_info.dither_amount;
    run_dither_planes(job);
}

bool prepare_dest_img_job(node *s, dest_img_job &job)
{
    const render_info &ri = render_env.info;
    if (ri.render_width < 1 || ri.render_height < 1)
        return false;
    job = dest_img_job{};
    job.planes = s->node_images;
    job.vlen = s->elnum;
    job.dest_raster = &conv.dest_raster_info;
    job.dest_pixels = static_cast<uint8_t *>(render_env.dest_pixels);
    job.alpha_mode = output_alpha_mode(s->elnum);
    job.use_lut = conv.luts.output_lut_enabled;
    job.render_left = ri.render_x;
    job.render_top = ri.render_y;
    job.render_width = ri.render_width;
    job.render_height = ri.render_height;
    job.res = ri.res > 0 ? ri.res : 1;
    job.phase = ri.pixel_phase;
    return true;
}

namespace {
void pixel_loop_rows(node *root, row_store_fun store, int evaluating_root, const span &s, band_runs *rows);

// How a worker makes its rows, chosen once before them from shared state, so that every worker
// chooses alike. A row the chosen shortcut does not take (not wholly inside the input layer, too
// short for the lanes, written over itself) is evaluated.
enum class row_path {
    evaluate,  // the tree on lines, in strips, each stored or written to the host's row
    tables,    // an 8-bit input layer's row through one byte table per slot
    lanes,     // an input layer's row through one operator in vector lanes
    pass,      // an input layer's row written out as it is
};

// What a worker's rows read and write, set up once by pixel_loop_rows before its rows.
struct row_loop {
    const span *s;
    row_store_fun store;
    node *const *nodes;   // the worker's nodes in evaluation order, the root last
    int count;
    node *root;
    const Globals *gl;
    expression_var_table *table;
    const needs *need;
    const int *channels;
    int32_t *const (*in_lines)[4];
    int32_t *x_line;
    int width;   // of a strip
    int64_t dy, ytop;
    int64_t base, step_base, step_stride;
    // The host's row, when there is no callback.
    uint8_t *host_pixels;
    const raster_description *dest;
    int genotype_mode, use_lut;
    bool keep_previous;
    int32_t *const *postdiv_lines;
    int32_t *matte_line;
    // The shortcuts' input layer and what they write through.
    bool to_host;
    int input;
    const uint8_t (*map_tables)[256];
    const lane_job *lanes;

    template <row_path P> void run(band_runs *runs);
    // Writes the row by shortcut P; false, without writing, when the row is not one it takes.
    template <row_path P> bool through(int row) const;
    void evaluate(int r, int row);
    void write_strip(int left, int row);
};
}  // namespace

// Rows taken at a time by a worker: enough to keep the shared counters out of the way, few enough
// that the last runs even out the workers' finishing times.
constexpr int ROWS_PER_RUN = 4;

void eval_node_tree_pixel_loop(node *root, row_store_fun store, int evaluating_root)
{
    if (!root) {
        report_message(MSG_ERROR, "eval_node_tree_pixel_loop: node is NULL");
        raise_abort(ABORT_USAGE);
    }
    if (root->elnum <= 0) {
        report_message(MSG_ERROR, "eval_node_tree_pixel_loop: node elnum <= 0.");
        raise_abort(ABORT_USAGE);
    }

    if (render_env.in_output_pass) {
        node *s = maybe_pass_through_args(root);
        const float dither = conv.dest_raster_info.dither_amount;
        if (s && s->image_count > 0 && (s->node_flags & NODE_CACHE_VALID) &&
            !(s->shared_image && dither > 0)) {
            if (dither > 0)
                dither_planes(s->node_images, s->elnum);
            dest_img_job job;
            if (!prepare_dest_img_job(s, job))
                return;
            run_dest_img_converter(job);
            return;
        }
    }

    eval_state.eval_nodes_count = 0;
    if (!root->walk_mark && !(root->node_flags & NODE_CONSTANT_P)) {
        collect_eval_nodes(root, evaluating_root);
        const int count = eval_state.eval_nodes_count;
        for (int i = 0; i < count; i++)
            eval_state.eval_nodes_array[i]->walk_mark = 0;
        for (int i = 0; i < count; i++) {
            node *n = eval_state.eval_nodes_array[i];
            for (int j = 0; j < std::min<int>(n->arg_number, NODE_MAX_ARGS); j++)
                if (n->arg_nodes[j])
                    n->arg_nodes[j]->snap_index = -1;
        }
        for (int i = 0; i < count; i++)
            eval_state.eval_nodes_array[i]->snap_index = (int16_t)i;
    }
    ensure_engine_threads();
    // One conversion-gap message per pass, not one per row and worker.
    reset_conversion_gap_reports();
    const span s = worker_span();
    if (!s.ok)
        return;
    // Rows are independent of each other and of the worker that computes them, so a worker done
    // with its band helps the others with theirs: a slow or preempted one holds up only its run.
    band_runs rows(s.rows, ROWS_PER_RUN);
    Q_fork_call([&] { pixel_loop_rows(root, store, evaluating_root, s, &rows); });
}

namespace {

// The per-worker body: private nodes and lines, then runs of rows.
void pixel_loop_rows(node *root, row_store_fun store, int evaluating_root, const span &s, band_runs *rows)
{

    const int count = eval_state.eval_nodes_count;
    node *const *array = eval_state.eval_nodes_array;
    const Globals *gl = current_globals();
    const genotype *g = gl ? gl->effect_genotype : nullptr;

    // Strips, when every pixel is computed from its own column alone and the rows go where a
    // span can go: the callback takes spans, or the host's row without dither, division by
    // alpha or the previous-result planes. Decided from shared state only, so that every
    // worker sets the same line_length.
    const bool strips =
        count > 0 && render_env.engine_step <= 1 && !eval_state.mipmap_eval &&
        !(conv.dest_raster_info.dither_amount > 0) &&
        (store ? store == eval_state.span_callback
               : !(gl && gl->unpremultiply_output) && !(g && (g->flags_a & GFA_KEPT_IMAGES))) &&
        nodes_take_strips(array, count);
    const int width = strips ? strip_width(s.length) : s.length;
    line_length.store(width, std::memory_order_relaxed);

    int index = 0, workers = 1;
    get_processor_info(&index, &workers);
    if (s.rows <= 0)
        return;
    const bool private_copies = workers > 1 && fork_in_progress();

    const size_t row_rlen = rounded_length(s.length);   // the variables' lines hold whole rows
    const size_t rlen = rounded_length(width);

    // Variables needed.
    needs need;
    node *followed = maybe_pass_through_args(root);
    if (eval_state.force_x_line)
        need.x = true;
    if (is_expression_var(followed))
        need.add_var(followed->var_index);
    for (int i = 0; i < count; i++) {
        node *n = array[i];
        if (n->kind != NODE_FUNCTION)
            continue;
        if (!(n->image_count <= 0 || (i == count - 1 && evaluating_root == 1)))
            continue;
        const int counted = std::min<int>(n->counted_args, NODE_MAX_ARGS);
        for (int j = 0; j < counted; j++) {
            node *a = n->arg_nodes[j];
            if (!is_expression_var(a))
                continue;
            if (a->var_index >= VAR_INPUT1 && a->image_count > 0)
                continue;
            need.add_var(a->var_index);
        }
    }

    worker_buffers buf;
    expression_var_table table;
    std::memset(&table, 0, sizeof table);

    size_t var_count = (need.x ? 1 : 0) + (need.y ? 1 : 0);
    int channels[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; k++)
        if (need.input[k]) {
            channels[k] = input_channel_count(k);
            var_count += (size_t)channels[k];
        }
    int32_t *vars = buf.var_lines.make(var_count * row_rlen);
    {
        int32_t *p = vars;
        table.xy_lines[0] = p;
        if (need.x)
            p += row_rlen;
        if (need.y) {
            table.xy_lines[1] = p;
            p += row_rlen;
        }
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < channels[k]; c++) {
                table.input_lines[k][c] = p;
                p += row_rlen;
            }
    }

    // Nodes: private copies when several workers run at once.
    node *eval_root = nullptr;
    if (count > 0) {
        buf.nodes.resize((size_t)count);
        if (private_copies) {
            buf.copies.reset(new node[(size_t)count]);
            for (int i = 0; i < count; i++) {
                buf.copies[i] = *array[i];
                node *c = &buf.copies[i];
                for (int k = 0; k < 4; k++)
                    c->line[k] = &c->constant_val[k];
                buf.nodes[(size_t)i] = c;
            }
            for (int i = 0; i < count; i++) {
                node *c = buf.nodes[(size_t)i];
                for (int j = 0; j < std::min<int>(c->arg_number, NODE_MAX_ARGS); j++) {
                    node *a = c->arg_nodes[j];
                    if (!a || a->snap_index < 0 || a->snap_index >= count ||
                        array[a->snap_index] != a)
                        continue;
                    node *ac = buf.nodes[(size_t)a->snap_index];
                    c->arg_nodes[j] = ac;
                    c->arg_lines[j] = ac->line;
                    c->arg_values[j] = ac->constant_val;
                }
            }
        } else {
            for (int i = 0; i < count; i++) {
                buf.nodes[(size_t)i] = array[i];
                buf.restore_lines.push_back(array[i]);
            }
        }
        for (int i = 0; i < count; i++) {
            node *n = buf.nodes[(size_t)i];
            n->var_table = &table;
            if (n->kind == NODE_FUNCTION) {
                for (int j = 0; j < std::min<int>(n->arg_number, NODE_MAX_ARGS); j++) {
                    node *a = n->arg_nodes[j];
                    if (is_expression_var(a) && a->image_count <= 0) {
                        int32_t **p = expression_var_ptr_from_index(&table, a->var_index);
                        if (p)
                            n->arg_lines[j] = p;
                    }
                }
            }
            if (n->misc_ptr) {
                report_message(MSG_ERROR, "make_nodes_array_caches: warning misc_ptr was set.");
                n->misc_ptr = nullptr;
            }
            if (n->kind == NODE_FUNCTION && !(n->node_flags & NODE_CONSTANT_P) && n->fun_info &&
                n->fun_info->category == 4096) {
                int32_t *cache = new_noise_cache();
                buf.misc_blocks.push_back(cache);
                n->misc_ptr = cache;
            }
        }
        if (s.length > 1) {
            size_t total = 0;
            for (int i = 0; i < count; i++)
                total += (size_t)std::max<int>(buf.nodes[(size_t)i]->elnum, 1) * rlen;
            int32_t *p = buf.node_lines.make(total);
            for (int i = 0; i < count; i++) {
                node *n = buf.nodes[(size_t)i];
                for (int c = 0; c < std::max<int>(n->elnum, 1) && c < 4; c++) {
                    n->line[c] = p;
                    p += rlen;
                }
            }
        }
        eval_root = buf.nodes[(size_t)count - 1];
    } else {
        node *r = followed;
        if (private_copies) {
            buf.copies.reset(new node[1]);
            buf.copies[0] = *r;
            r = &buf.copies[0];
            for (int k = 0; k < 4; k++)
                r->line[k] = &r->constant_val[k];
        } else {
            buf.restore_lines.push_back(r);
        }
        r->var_table = &table;
        if (is_expression_var(r)) {
            int32_t **p = expression_var_ptr_from_index(&table, r->var_index);
            if (p)
                for (int c = 0; c < std::min<int>(r->elnum, 4); c++)
                    r->line[c] = p[c];
        } else if (s.length > 1) {
            int32_t *p = buf.root_lines.make((size_t)std::max<int>(r->elnum, 1) * rlen);
            for (int c = 0; c < std::max<int>(r->elnum, 1) && c < 4; c++) {
                r->line[c] = p;
                for (int i = 0; i < s.length; i++)
                    p[i] = r->constant_val[c];
                p += rlen;
            }
        }
        eval_root = r;
    }

    // Postdivide lines.
    const bool to_host = store == nullptr;
    int32_t *postdiv_lines[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t *matte_line = nullptr;
    if (to_host && gl && gl->unpremultiply_output && gl->alpha_mode_override != 3 &&
        !(g && g->rgba_mode == 3)) {
        int32_t *p = buf.postdiv_lines.make(5 * rlen + 4);
        for (int c = 0; c < 4; c++) {
            postdiv_lines[c] = p;
            p += rlen;
        }
        matte_line = p;
    }

    // Coordinates, 24-bit fixed point.
    const render_info &ri = render_env.info;
    double frame_px = (double)ri.frame_width * ri.downsample_x;
    if (!(frame_px > 0))
        frame_px = render_env.frame_width > 0 ? render_env.frame_width : 1;
    const double aspect = render_env.pixel_y_scale;
    const int64_t DX = round_half_away(4096.0 * 8192.0 / frame_px);
    const int64_t DY = round_half_away(4096.0 * 8192.0 * aspect / frame_px);
    const int64_t YTOP = round_half_away(4096.0 * 4096.0 * render_env.frame_aspect * aspect);
    int32_t *const x_line = table.xy_lines[0];
    if (need.x) {
        int32_t *x = x_line;
        for (int i = 0; i < s.length; i++) {
            int64_t acc = (int64_t)(s.left + i) * DX + (DX >> 1) - 16777216 + 2048;
            x[i] = (int32_t)(acc >> 12);
        }
    }

    // Image rows.
    const int64_t base = (int64_t)(s.left - s.raster_left) +
                         (int64_t)(s.top - s.raster_top) * s.raster_width;
    int64_t step_base = base, step_stride = s.raster_width;
    if (render_env.engine_step > 1 && eval_state.saved_pixel_step > 0 &&
        ri.downsample_x > 0) {
        const double q = eval_state.saved_x_downsample /
                         (eval_state.saved_pixel_step * ri.downsample_x);
        step_base = (int64_t)std::floor((s.top - s.raster_top) * q + 0.5) *
                        eval_state.saved_raster_width +
                    (int64_t)std::floor((s.left - s.raster_left) * q + 0.5) +
                    (render_env.engine_step >> 1);
        step_stride = (int64_t)eval_state.saved_raster_width * render_env.engine_step;
    }

    // Destination geometry.
    const raster_description &dest = conv.dest_raster_info;
    uint8_t *host_pixels = static_cast<uint8_t *>(render_env.dest_pixels);
    const int genotype_mode = output_alpha_mode(eval_root->elnum);
    const bool keep_previous = to_host && render_env.in_output_pass && g &&
                               (g->flags_a & GFA_KEPT_IMAGES);
    const source_layer_info &bg = conv.source_layer;
    const int use_lut = conv.luts.output_lut_enabled;

    int32_t *in_lines[4][4];
    std::memcpy(in_lines, table.input_lines, sizeof in_lines);

    // An input layer written out as it is: rows whose conversion allows it go straight from
    // the layer into the host's row (pass_row_through), without the fix lines. Its colour with
    // the background's alpha qualifies when the background is that same layer.
    int pass_input = -1;
    if (to_host && host_pixels && count == 0 && is_expression_var(followed) &&
        followed->var_index >= VAR_INPUT1 && followed->var_index < VAR_INPUT1 + 4 && !postdiv_lines[0] &&
        !keep_previous) {
        const int k = followed->var_index - VAR_INPUT1;
        const source_image &in = conv.source_images[k];
        const bool whole = eval_root->elnum == 4 && genotype_mode == 1;
        const bool own_alpha = eval_root->elnum == 3 && genotype_mode == 2 &&
                               render_env.background_alpha_available && dest.alpha_kind != 3 && bg.raster &&
                               bg.pixels == in.pixels && std::memcmp(bg.raster, &in.raster, sizeof in.raster) == 0;
        if (channels[k] == eval_root->elnum && (whole || own_alpha))
            pass_input = k;
    }

    // A tree computed one channel at a time from one input layer's channels can take its rows
    // straight from the layer's pixels to the host's row, without lines: through one table per
    // slot when the layer is 8-bit (the tree's whole effect on a byte), else in vector lanes when
    // the tree is one operator with a lane form. Either way the rows would be written by
    // dest_converter or by the span writer of a root written out unstored. Every condition
    // comes from shared state, so all workers decide alike.
    const bool spans_to_host = store && store == eval_state.span_callback && eval_state.span_writes_host_only;
    int direct_input = -1;
    bool use_tables = false;
    uint8_t map_tables[4][256];
    lane_job lanes;
    if ((to_host ? host_pixels != nullptr : spans_to_host) && strips && count > 0 && !keep_previous &&
        !postdiv_lines[0] && !need.x && !need.y && eval_root->elnum == 4) {
        const int k = per_channel_input(array, count);
        const raster_description *in = &conv.source_images[k < 0 ? 0 : k].raster;
        if (k >= 0 && need.input[k] && channels[k] == 4 && conv.source_images[k].pixels &&
            (to_host ? rows_convert_alone(in, &dest, 4, genotype_mode, use_lut) : dest_img_rows_convert_alone(in))) {
            use_tables = byte_tables_apply(&dest);
            if (use_tables || (count == 1 && lane_form(array[0], &lanes)))
                direct_input = k;
            lanes.as_planes = !to_host;
        }
    }
    if (use_tables && direct_input >= 0)
        build_row_maps(conv.source_images[direct_input].raster, in_lines[direct_input], buf.nodes.data(), count,
                       width,
                       [&](uint8_t *out) {
                           if (to_host)
                               dest_converter(eval_root->line, out, 4, &dest, width, 1, genotype_mode, use_lut, s.top);
                           else
                               dest_img_span_lines_into(eval_root->line, width, out);
                       },
                       map_tables);

    row_path path = row_path::evaluate;
    int path_input = 0;
    if (direct_input >= 0) {
        path = use_tables ? row_path::tables : row_path::lanes;
        path_input = direct_input;
    } else if (pass_input >= 0) {
        path = row_path::pass;
        path_input = pass_input;
    }
    row_loop loop{&s, store, buf.nodes.data(), count, eval_root, gl, &table, &need, channels, in_lines,
                  x_line, width, DY, YTOP, base, step_base, step_stride, host_pixels, &dest, genotype_mode,
                  use_lut, keep_previous, postdiv_lines, matte_line, to_host, path_input, map_tables, &lanes};

    // Only the host's thread asks the host, and which rows it takes varies (it may find none
    // left): so every worker asks once before its rows, then every 64th row.
    if (check_abort())
        return;
    switch (path) {
    case row_path::evaluate: loop.run<row_path::evaluate>(rows); break;
    case row_path::tables: loop.run<row_path::tables>(rows); break;
    case row_path::lanes: loop.run<row_path::lanes>(rows); break;
    case row_path::pass: loop.run<row_path::pass>(rows); break;
    }
    // The private copies go with buf; shared nodes get their lines back at constant_val.
}

template <row_path P> void row_loop::run(band_runs *runs)
{
    band_runs::cursor at = runs->start();
    for (int r = 0, run_end = 0;; r++) {
        if (r == run_end) {
            int run = 0;
            if (!runs->next(at, &r, &run))
                break;
            run_end = r + run;
        }
        const int row = s->top + r;
        if ((row & 63) == 0 && check_abort())
            break;
        if constexpr (P != row_path::evaluate)
            if (through<P>(row))
                continue;
        evaluate(r, row);
    }
}

template <row_path P> bool row_loop::through(int row) const
{
    const source_image &in = conv.source_images[input];
    if constexpr (P == row_path::pass) {
        return pass_row_through(in.pixels, &in.raster, s->left, row,
                                host_pixels + raster_pixel_offset(*dest, s->left, row), dest, s->length,
                                root->elnum, genotype_mode, use_lut);
    } else {
        uint8_t *to = to_host ? host_pixels + raster_pixel_offset(*dest, s->left, row)
                              : dest_img_span_address(row, s->left, s->length);
        if (!to)
            return false;
        if constexpr (P == row_path::tables)
            return map_row_through(in.pixels, &in.raster, s->left, row, to, s->length, map_tables);
        else
            return lane_row_through(in.pixels, &in.raster, s->left, row, to, s->length, *lanes);
    }
}

void row_loop::evaluate(int r, int row)
{
    const int64_t yacc = (int64_t)row * dy + (dy >> 1) - ytop;
    const int32_t yv = (int32_t)((-(yacc + 2048)) >> 12);
    if (need->y) {
        int32_t *yl = table->xy_lines[1];
        for (int i = 0; i < s->length; i++)
            yl[i] = yv;
    }
    table->y_value = yv;
    table->row = row;
    // The row in strips of `width` pixels (one strip, the row, unless strips were chosen),
    // each converted in, evaluated and stored before the next.
    for (int o = 0;; o += width) {
        if (o > s->length - width)
            o = s->length - width;
        const int left = s->left + o;
        if (need->x)
            table->xy_lines[0] = x_line + o;
        for (int k = 0; k < 4; k++)
            if (need->input[k])
                get_fix_line_from_raster(conv.source_images[k].pixels, &conv.source_images[k].raster, left,
                                         left + width - 1, row, in_lines[k], channels[k]);
        const int32_t pixel_index = (int32_t)(uint32_t)((int64_t)row * render_env.frame_width + left);
        for (int i = 0; i < count; i++) {
            node *n = nodes[i];
            n->pixel_index = pixel_index;
            if (n->image_count > 0) {
                if (i == count - 1 || render_env.engine_step <= 1)
                    n->row_offset = (int32_t)(base + (int64_t)r * s->raster_width + o);
                else
                    n->row_offset = (int32_t)(step_base + (int64_t)r * step_stride);
            }
            if (n->eval_fun)
                n->eval_fun(n);
        }
        write_strip(left, row);
        if (o + width >= s->length)
            break;
    }
}

void row_loop::write_strip(int left, int row)
{
    if (store) {
        int x, y, idx;
        if (eval_state.mipmap_eval) {
            const raster_description &temp = conv.temp_raster_info;
            const bool alt = gl && gl->use_alt_rect;
            const int mx = alt ? temp.alt_x_origin : temp.x_origin;
            const int my = alt ? temp.alt_y_origin : temp.y_origin;
            x = left - mx;
            y = row - my;
            const int64_t stride = eval_state.mip.stride;
            idx = (int)(eval_state.mip.base_offset + stride + stride * y + x);
        } else {
            x = left - s->raster_left;
            y = row - s->raster_top;
            idx = (int)((int64_t)y * s->raster_width + x);
        }
        store(root, x, y, idx);
    } else if (host_pixels) {
        uint8_t *dest_row = host_pixels + raster_pixel_offset(*dest, left, row);
        if (keep_previous)
            store_previous_result(root, *s, row);
        int32_t *const *lines = root->line;
        if (postdiv_lines[0]) {
            postdiv(root->line, postdiv_lines, root->elnum, left, row, width, matte_line);
            lines = postdiv_lines;
        }
        dest_converter(lines, dest_row, root->elnum, dest, width, 1, genotype_mode, use_lut, row);
        const source_layer_info &bg = conv.source_layer;
        if (genotype_mode == 2 && render_env.background_alpha_available && dest->alpha_kind != 3)
            copy_alpha_to_dest_row(dest_row, left, left + width - 1, row, dest, bg.pixels, bg.raster);
    }
}

}  // namespace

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
