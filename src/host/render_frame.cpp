// Frame set-up and the render command, the check-out of extra input layers during which other
// host calls may run, and the engine state snapshot that keeps those calls from disturbing a
// render.
#include <cmath>
#include <cstring>

#include "runtime/abort.h"
#include "runtime/engine_steps.h"
#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/effect_table.h"
#include "genotype/eval_state.h"
#include "host/commands.h"
#include "host/engine_state.h"
#include "host/lifecycle.h"
#include "host/render_state.h"
#include "runtime/messages.h"

namespace {

// The second lookup, get_globals(in, 1), is tried only with fall_back set and when the first finds
// nothing. A null in gives null.
Globals *find_record(in_data *in, bool fall_back)
{
    Globals *g = in ? get_globals(in, 0) : nullptr;
    if (!g && fall_back && in)
        g = get_globals(in, 1);
    return g;
}

// layers[i] points into records[i], which is a local copy the host fills in. data_mask always has
// bit 0 set, plus bit i for each input with pixel data.
struct checked_out_inputs {
    param_def records[MAX_INPUTS];
    layer_world *layers[MAX_INPUTS] = {nullptr, nullptr, nullptr, nullptr};
    int count = 0;
    int data_mask = 1;
};

// Needs a current record. An effect with no inputs still gets one when params[0] exists. Records
// are zeroed first, so an input the host leaves unfilled has null data and no mask bit. The
// checkout's return value is not used here.
void checkout_inputs(in_data *in, param_def **params, checked_out_inputs &c)
{
    Globals *gl = current_globals();
    c.count = count_effect_inputs(gl->effect_table);
    if (c.count == 0 && params && params[0])
        c.count = 1;
    for (int i = 0; i < c.count; i++) {
        std::memset(&c.records[i], 0, sizeof c.records[i]);
        checkout_layer_param(in, params, i, &c.records[i]);
        c.layers[i] = &c.records[i].u.layer.world;
        if (c.layers[i]->data)
            c.data_mask |= 1 << i;
    }
}

// Starts at input 1, because record 0 is a copy of params[0] that was never checked out from the
// host. Each record is zeroed whether or not the host can take it back.
void checkin_inputs(in_data *in, checked_out_inputs &c)
{
    for (int i = 1; i < c.count; i++) {
        if (in && in->inter && in->inter->checkin_param)
            in->inter->checkin_param(in->effect_ref, &c.records[i]);
        std::memset(&c.records[i], 0, sizeof c.records[i]);
    }
}

// The pop-up is 1-based and the result 0-based: 3 gives 2, while 0 or 1 give 0. A table of at most
// one effect, no pop-up index, or a missing parameter also gives 0.
int popup_index(Globals *gl, param_def **params)
{
    if (count_table_effects(gl->effect_table) <= 1)
        return 0;
    const int idx = gl->popup_param_index;
    if (!params || idx <= 0 || !params[idx])
        return 0;
    const int v = params[idx]->u.popup.value - 1;
    return v > 0 ? v : 0;
}

// Margins of the area the effect needs beyond each input layer.
void roi_pass(in_data *in, checked_out_inputs &c, int present, int effect, int margins[4], bool *unbounded)
{
    // The frame sits at -32767 and spans 65534 pixels, with a 32767 render size, so no frame edge
    // clips the areas the nodes ask for. The caller clears roi_pass if an exception ends this
    // early.
    Globals *gl = current_globals();
    genotype *g = gl->effect_genotype;
    render_state.roi_pass = 1;
    setup_source_images(in, c.layers, nullptr, effect, 0);
    render_info &ri = render_env.info;
    ri.frame_x = ri.frame_y = -32767;
    ri.frame_width = ri.frame_height = 65534;
    ri.downsample_x = ri.pixscale = host_ratio(in->downsample_x);
    ri.downsample_y = host_ratio(in->downsample_y);
    render_env.render_info_ptr = &ri;
    const int fw = (int)std::trunc(in->width * ri.downsample_x + 0.5);
    const int fh = (int)std::trunc(in->height * ri.downsample_y + 0.5);
    render_env.frame_width = fw < 1 ? 1 : fw;
    render_env.frame_height = fh < 1 ? 1 : fh;
    render_env.render_width = render_env.render_height = 32767;
    apply_special_params(in, 0);
    link_node_args(g);
    init_source_images(c.layers, present, 1);
    update_node_combos(g, 0);
    setup_node_params();
    // Source image k is the genotype's input k; its margins are those of the layer it reads.
    const int inputs = g->input_count < MAX_INPUTS ? g->input_count : (int)MAX_INPUTS;
    for (int k = 0; k < inputs; k++) {
        // An input with no slot, beyond the checked-out count, or not present is skipped and keeps
        // its earlier margins.
        const int i = effect_input_slot(gl->effect_table, g, k);
        if (i < 0 || i >= c.count || !(present & (1 << i)))
            continue;
        const raster_description &s = conv.source_images[k].raster;
        roi_rect L;
        make_roi_rect(&L, s.x_origin, s.y_origin, s.x_origin + s.width - 1, s.y_origin + s.height - 1);
        if (L.empty)
            continue;
        // Every layer is measured against the reach of the first input image: that is the area
        // the effect's main image needs around a frame of this layer's extent.
        compute_needed_rects(g, &L);
        // U starts empty and collects the needed rectangles of every node, from node 1 on, that
        // reads the first input.
        roi_rect U{0, 0, 0, 0, 1};
        for (int n = 1; n < g->node_count; n++) {
            const node &nd = g->nodes[n];
            if (nd.kind == NODE_VARIABLE && nd.var_index == VAR_INPUT1 && nd.roi_rect && !nd.roi_rect->empty)
                union_roi_rect(nd.roi_rect, &U);
        }
        roi_rect &m = gl->input_margins[i];
        if (U.empty) {
            m = roi_rect{0, 0, 0, 0, 1};
            margins[0] = margins[1] = margins[2] = margins[3] = 0;
        } else if (U.right > 16383 || U.bottom > 16383) {
            set_roi_unbounded(&m);
            margins[0] = margins[1] = margins[2] = margins[3] = 0;
            *unbounded = true;
        } else {
            // Each margin is how far U reaches past L, never negative. L 0..99 by 0..49 with U
            // -10..109 by 0..59 gives 10, 0, 10, 10. The array and unbounded are overwritten per
            // input, so the caller sees the last input's values.
            margins[0] = L.left - U.left > 0 ? L.left - U.left : 0;
            margins[1] = L.top - U.top > 0 ? L.top - U.top : 0;
            margins[2] = U.right - L.right > 0 ? U.right - L.right : 0;
            margins[3] = U.bottom - L.bottom > 0 ? U.bottom - L.bottom : 0;
            m.left = (int16_t)margins[0];
            m.top = (int16_t)margins[1];
            m.right = (int16_t)margins[2];
            m.bottom = (int16_t)margins[3];
            m.empty = 0;
            *unbounded = false;
        }
    }
    render_state.roi_pass = 0;
}

// The start both frame commands share: the record found, the input layers checked out and
// the effect that the present inputs and the pop-up choose (-1: none fits).
Globals *begin_frame_command(in_data *in, param_def **params, bool fall_back, checked_out_inputs &c,
                             int *present, int *effect)
{
    // The record becomes current before checkout_inputs, which reads it. MODE_RENDER_GEOMETRY
    // stays set until the event command clears it. While it is set, the widget geometry reports no
    // widget command.
    Globals *gl = find_record(in, fall_back);
    if (!gl)
        return nullptr;
    require_effect_table(gl);
    host_context.current_globals = gl;
    gl->in_data = in;
    gl->params = params;
    gl->mode_flags |= MODE_RENDER_GEOMETRY;
    render_state.utils = in->utils;
    checkout_inputs(in, params, c);
    *present = get_present_input_bits(c.data_mask, c.layers);
    *effect = select_effect_for_inputs(popup_index(gl, params), *present);
    return gl;
}

}  // namespace

// An instance of a plug-in whose definitions failed to read has no effect to render: a clear
// failure, never a read of the missing table.
void require_effect_table(const Globals *g)
{
    // Both the table and the genotype must exist; otherwise the failure is reported and
    // raise_abort(ABORT_USAGE) is called.
    if (g->effect_table && g->effect_genotype)
        return;
    report_message(MSG_ERROR, "No effect to render: the plug-in's definitions could not be read.");
    raise_abort(ABORT_USAGE);
}

// False for a null genotype or one without nodes. Frame set-up runs the region-of-interest pass
// only when this is true.
bool genotype_has_image_nodes(const genotype *g)
{
    for (int i = 0; g && g->nodes && i < g->node_count; i++)
        if (g->nodes[i].kind == NODE_FUNCTION && g->nodes[i].fun_info && g->nodes[i].fun_info->is_image_fun)
            return true;
    return false;
}

// A zero denominator yields the numerator: 1/2 gives 0.5, 3/0 gives 3.
double host_ratio(const fixed_ratio &r) { return r.den == 0 ? (double)r.num : (double)r.num / (double)r.den; }

// Clears the render mark and, if held, releases the mutex, so the host may enter the engine
// meanwhile. On return or exception alike, the mutex is retaken first. The record, the mark and
// the snapshot are then restored under it.
int call_host_outside_render(const std::function<int()> &call)
{
    Globals *gl = current_globals();
    const int32_t saved_in_render = host_state.in_render;
    engine_state_snapshot snapshot;
    save_engine_state(&snapshot);
    host_state.in_render = 0;
    // Only a command that entered through the entry point holds the mutex to give up.
    const bool held = host_state.host_call_depth > 0;
    if (held)
        unlock_engine_mutex();
    int result = 0;
    try {
        result = call();
    } catch (...) {
        if (held)
            lock_engine_mutex();
        host_context.current_globals = gl;
        host_state.in_render = saved_in_render;
        restore_engine_state(&snapshot);
        throw;
    }
    if (held)
        lock_engine_mutex();
    host_context.current_globals = gl;
    host_state.in_render = saved_in_render;
    restore_engine_state(&snapshot);
    return result;
}

// Input 0 is copied from params[0] with no host call. Input i reads host parameter
// first_layer_param_index + i - 1, so first index 5 and input 2 give 6. Another command may run
// during the checkout, so the record's table, in-data and params are set back afterwards. Without
// a callback, the record is untouched.
int checkout_layer_param(in_data *in, param_def **params, int i, param_def *record)
{
    if (i == 0) {
        if (params && params[0])
            std::memcpy(record, params[0], sizeof *record);
        return 0;
    }
    Globals *gl = current_globals();
    if (!gl || !in || !in->inter || !in->inter->checkout_param)
        return HOST_ERR_BAD_CALLBACK_PARAM;
    const int index = gl->first_layer_param_index + i - 1;
    effect_table *table = gl->effect_table;
    const int err = call_host_outside_render([&] {
        return in->inter->checkout_param(in->effect_ref, index, in->current_time, host_local_step(in),
                                         in->time_scale, record);
    });
    gl->effect_table = table;
    gl->in_data = in;
    gl->params = params;
    return err;
}

// Chooses the effect for the present inputs, falling back to the current one. It then measures the
// margins and gives the host the output size and origin.
int32_t cmd_frame_setup(const plugin_descriptor *, in_data *in, out_data *out, param_def **params,
                        layer_world *)
{
    checked_out_inputs c;
    int present = 0, effect = -1;
    Globals *gl = begin_frame_command(in, params, true, c, &present, &effect);
    if (!gl)
        return 0;
    if (effect < 0)
        effect = gl->selected_effect;

    select_effect_i(effect, 0);
    if (gl->parent && effect >= 0) {
        gl->parent->selected_effect = (int16_t)effect;
        gl->parent->effect_genotype = gl->parent->genotypes[effect];
    }
    int margins[4] = {0, 0, 0, 0};
    bool unbounded = false;
    if (genotype_has_image_nodes(gl->effect_genotype)) {
        try {
            roi_pass(in, c, present, effect, margins, &unbounded);
        } catch (...) {
            // The host gets its layers back and no pass mark stays behind.
            render_state.roi_pass = 0;
            checkin_inputs(in, c);
            throw;
        }
    }
    // With expand_borders 0 the output never grows.
    if (gl->expand_borders == 0)
        margins[0] = margins[1] = margins[2] = margins[3] = 0;

    const int w = c.layers[0] ? c.layers[0]->width : in->width;
    const int h = c.layers[0] ? c.layers[0]->height : in->height;
    // Horizontal margins are capped at the larger of the layer width and 360, vertical ones at the
    // larger of the height and 270. A width of 200 allows 360; a width of 1920 allows 1920.
    const int hx = w > 360 ? w : 360, hy = h > 270 ? h : 270;
    for (int k : {0, 2})
        if (margins[k] > hx) margins[k] = hx;
    for (int k : {1, 3})
        if (margins[k] > hy) margins[k] = hy;
    if (out) {
        // A 100 by 80 layer with margins 10, 5, 10, 5 gets origin (10, 5) and size 120 by 90.
        if (unbounded || (margins[0] == 0 && margins[1] == 0 && margins[2] == 0 && margins[3] == 0)) {
            out->origin_h = out->origin_v = 0;
            out->width = w;
            out->height = h;
        } else {
            out->origin_h = (int16_t)margins[0];
            out->origin_v = (int16_t)margins[1];
            out->width = w + margins[0] + margins[2];
            out->height = h + margins[1] + margins[3];
        }
    }
    // Replaces the wide frame the pass set with the in-data's extent at origin 0.
    checkin_inputs(in, c);
    render_info &ri = render_env.info;
    ri.frame_x = ri.frame_y = 0;
    ri.frame_width = in->width;
    ri.frame_height = in->height;
    return 0;
}

// Uses no fall-back lookup. Source images are cleared first, so none from an earlier frame remain.
// The layers go back to the host on return and on exception.
int32_t cmd_render(const plugin_descriptor *, in_data *in, out_data *out, param_def **params,
                   layer_world *output)
{
    checked_out_inputs c;
    int present = 0, effect = -1;
    Globals *gl = begin_frame_command(in, params, false, c, &present, &effect);
    if (!gl)
        return 0;
    gl->present_inputs = present;
    // The effect rendered stays the one frame set-up selected; this choice only says whose inputs
    // the source images describe.
    if (effect < 0)
        effect = gl->selected_effect;

    for (auto &s : conv.source_images)
        s = source_image{};
    int result = 0;
    try {
        setup_source_images(in, c.layers, nullptr, effect, 0);
        setup_input_layers(in, output, c.layers, nullptr);
        result = render_effect_frame(in, out, c.layers, output, present, 0);
    } catch (...) {
        checkin_inputs(in, c);
        throw;
    }
    checkin_inputs(in, c);
    return result;
}

// Copies each render-scoped group byte for byte. It then clears what a nested call must not
// inherit: the step goes to 1, the image tables are emptied and marked changed, the record loses
// its temp image owner, and the long image is dropped.
void save_engine_state(engine_state_snapshot *s)
{
    s->groups.resize((size_t)render_scoped_group_count());
    for (size_t i = 0; i < s->groups.size(); i++) {
        unsigned long size = 0;
        const auto *data = static_cast<const unsigned char *>(render_scoped_group((int)i, &size));
        s->groups[i].assign(data, data + size);
    }
    // The render description the records point at is the environment's own.
    s->env = render_env;
    render_snapshot_part &r = s->render;
    std::memcpy(r.sources, conv.source_images, sizeof r.sources);
    r.source_layer = conv.source_layer;
    std::memcpy(r.store_planes, render_state.store_planes, sizeof r.store_planes);
    r.store_plane_count = render_state.store_plane_count;
    r.output_pass = render_state.output_pass;
    r.output_rows = render_state.output_rows;
    r.roi_pass = render_state.roi_pass;
    r.images = render_state.images;
    r.shared = render_state.shared;
    r.shared_owner = render_state.shared_images_owner;
    std::memcpy(r.eval_nodes, eval_state.eval_nodes_array, sizeof r.eval_nodes);
    r.eval_count = eval_state.eval_nodes_count;
    r.dest = conv.dest_raster_info;
    r.temp = conv.temp_raster_info;
    r.frame_source = eval_state.frame_source_raster;
    r.long_handle = render_state.long_handle;
    r.long_image = render_state.long_image;
    r.long_width = render_state.long_width;
    r.long_height = render_state.long_height;
    r.long_owned = render_state.long_owned;
    r.mipmap_eval = eval_state.mipmap_eval;
    r.force_x_line = eval_state.force_x_line;

    // The nested call starts with empty tables and no long image of its own, at full resolution
    // even when this render is in the middle of a reduced stretch.
    render_env.engine_step = 1;
    render_state.images = temp_image_table{};
    render_state.shared = temp_image_table{};
    render_env.temp_tables_changed = 1;
    if (Globals *gl = current_globals())
        gl->temp_image_owner = nullptr;
    render_state.long_image = nullptr;
    render_state.long_owned = 0;
    render_state.long_handle = nullptr;
}

// A group is copied back only if its size is unchanged since the save.
void restore_engine_state(engine_state_snapshot *s)
{
    for (size_t i = 0; i < s->groups.size(); i++) {
        unsigned long size = 0;
        void *data = render_scoped_group((int)i, &size);
        if (data && size == s->groups[i].size())
            std::memcpy(data, s->groups[i].data(), size);
    }
    render_snapshot_part &r = s->render;
    render_env = s->env;
    render_env.temp_tables_changed = 1;
    std::memcpy(conv.source_images, r.sources, sizeof r.sources);
    conv.source_layer = r.source_layer;
    std::memcpy(render_state.store_planes, r.store_planes, sizeof r.store_planes);
    render_state.store_plane_count = r.store_plane_count;
    render_state.output_pass = r.output_pass;
    render_state.output_rows = r.output_rows;
    render_state.roi_pass = r.roi_pass;
    eval_state.mipmap_eval = r.mipmap_eval;
    eval_state.force_x_line = r.force_x_line;

    // Runs while the nested call's tables are still in place; this render's saved tables go back
    // only after it.
    free_all_temp_images();

    render_state.images = r.images;
    render_state.shared = r.shared;
    render_state.shared_images_owner = r.shared_owner;
    std::memcpy(eval_state.eval_nodes_array, r.eval_nodes, sizeof r.eval_nodes);
    eval_state.eval_nodes_count = r.eval_count;
    conv.dest_raster_info = r.dest;
    conv.temp_raster_info = r.temp;
    eval_state.frame_source_raster = r.frame_source;

    free_float_temp_buffer();
    reset_temp_image_tables();

    render_state.long_handle = r.long_handle;
    render_state.long_image = r.long_image;
    render_state.long_width = r.long_width;
    render_state.long_height = r.long_height;
    render_state.long_owned = r.long_owned;
}
