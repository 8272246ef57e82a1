// Effect evaluation: the image nodes of the selected effect, each into its planes, then the
// output pass that writes the host's destination pixels.
#include <cmath>
#include <algorithm>
#include <cstring>

#include "convert/convert_state.h"
#include "convert/plane_out.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/genotype_state.h"
#include "genotype/render_context.h"
#include "host/lifecycle.h"
#include "host/param_io.h"
#include "host/render_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/saturate.h"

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

}  // namespace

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
        report_message(MSG_ERROR, "perform_effect: %s has no combination for its inputs; nothing rendered.",
                       printable(g->name).c_str());
        return -1;
    }
    if (!render_env.render_info_ptr) {
        report_message(MSG_ERROR, "perform_effect: doing nothing, dest_raster_info or render_info or "
                          "temp_raster_info is null.");
        return -1;
    }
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
    const double frame = render_env.fields_on ? render_env.frame_number * 2 : render_env.frame_number;
    render_env.frame_seed_offset = (int32_t)((uint32_t)trunc_to_i32(frame) *
                                               (uint32_t)render_env.temp_pixel_count);
    // The bodies see this render through the context bound to the effect's nodes; a host call
    // that renders in the middle of it binds its own and gives this one back.
    const render_context ctx = make_render_context();
    Globals *gl = current_globals();
    render_context_binding bind(gl ? gl->effect_genotype : nullptr, ctx);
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
