// The smart-render protocol: dynamic flags, the pre-render that tells the host which input
// pixels and frames are needed and what the output will cover, and the smart render itself.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/effect_table.h"
#include "genotype/eval_frames.h"
#include "host/commands.h"
#include "host/lifecycle.h"
#include "host/param_io.h"
#include "host/render_state.h"
#include "runtime/messages.h"

namespace {

// True once any node is a function.
bool has_function_nodes(const genotype *g)
{
    for (int i = 0; g && g->nodes && i < g->node_count; i++)
        if (g->nodes[i].kind == NODE_FUNCTION)
            return true;
    return false;
}

bool reads_other_frames(const genotype *g) { return g && (g->flags_a & GFA_OTHER_FRAMES); }

// The table inputs past the first that a node reading other frames takes as its clip: bit j for
// input j. (Those nodes read only a clip argument that is an input itself.)
int further_inputs_read_at_other_frames(const genotype *g, const effect_table *t)
{
    int mask = 0;
    for (int i = 0; reads_other_frames(g) && g->nodes && i < g->node_count; i++) {
        const node &nd = g->nodes[i];
        if (nd.kind != NODE_FUNCTION || !nd.fun_info || !(nd.fun_info->fun_flags & FUN_OTHER_FRAMES))
            continue;
        for (int a = 0; a < nd.arg_number && a < MAX_ARG_NUMBER; a++) {
            const int at = nd.arg_index[a];
            // Checks the raw arg_index, so only an image argument that is itself an input variable
            // counts.
            if (!(nd.fun_info->arg_kinds[a] & ARG_KIND_IMAGE) || at <= 0 || at >= g->node_count)
                continue;
            const node &arg = g->nodes[at];
            if (arg.kind != NODE_VARIABLE || arg.var_index < VAR_INPUT1 || arg.var_index >= VAR_INPUT1 + 4)
                continue;
            const int j = effect_input_slot(t, g, arg.var_index - VAR_INPUT1);
            // Slot 0 is left out; the caller adds bit 0 on its own.
            if (j > 0 && j < MAX_INPUTS)
                mask |= 1 << j;
        }
    }
    return mask;
}

// A nonzero override wins over the genotype's rgba_mode; mode 2 is used when there is no genotype.
int alpha_mode_of(const Globals *gl, const genotype *g)
{
    return gl->alpha_mode_override ? gl->alpha_mode_override : (g ? g->rgba_mode : 2);
}

// Inclusive rect to a host rect with exclusive right and bottom: {10,20,109,219} becomes
// {10,20,110,220}. An empty rect becomes all zeros.
void to_host_rect(long_rect *h, const roi_rect &r)
{
    if (r.empty) {
        *h = long_rect{0, 0, 0, 0};
        return;
    }
    h->left = r.left;
    h->top = r.top;
    h->right = r.right + 1;
    h->bottom = r.bottom + 1;
}

// Host {0,0,100,50} becomes right 99, bottom 49.
roi_rect from_host_rect(const long_rect &h)
{
    roi_rect r;
    make_roi_rect(&r, h.left, h.top, h.right - 1, h.bottom - 1);
    return r;
}

// The genotype's own input that reads table input j (its source image), -1 when none does.
int used_position(const genotype *g, const effect_table *t, int j)
{
    // The first genotype input that maps to table input j wins.
    for (int k = 0; g && k < g->input_count && k < MAX_GENOTYPE_INPUTS; k++)
        if (effect_input_slot(t, g, k) == j)
            return k;
    return -1;
}

// Skips the root at index 0. Starts empty, so a variable that no node reads gives an empty rect.
roi_rect union_of_var_rects(const genotype *g, int var)
{
    roi_rect u{0, 0, 0, 0, 1};
    for (int n = 1; n < g->node_count; n++) {
        const node &nd = g->nodes[n];
        if (nd.kind == NODE_VARIABLE && nd.var_index == var && nd.roi_rect && !nd.roi_rect->empty)
            union_roi_rect(nd.roi_rect, &u);
    }
    return u;
}

// An input that no genotype input reads stays empty. Without function nodes, every input needs
// exactly the request. Otherwise the needed rects are recomputed for each input, and each input
// gets the union of its readers' rects.
void compute_input_needed_rects(genotype *g, const roi_rect &request, roi_rect needed[4])
{
    Globals *gl = current_globals();
    const effect_table *t = gl->effect_table;
    const int n = count_effect_inputs(t);
    for (int i = 0; i < 4; i++)
        needed[i] = roi_rect{0, 0, 0, 0, 1};
    if (!has_function_nodes(g)) {
        for (int i = 0; i < 4; i++)
            needed[i] = request;
        return;
    }
    for (int i = 0; i < n; i++) {
        const int k = used_position(g, t, i);
        if (k < 0)
            continue;
        compute_needed_rects(g, &request);
        needed[i] = union_of_var_rects(g, VAR_INPUT1 + k);
    }
}

// Maps each input's rect through the tree to find the output area. roi_pass is 1 while the hooks
// run on these rects and is cleared after. A reader reaching ROI_LIMIT adds the whole accumulated
// and layer areas. The input's own rect is always added. With nothing found, the result is the
// accumulated area.
roi_rect compute_result_rect(genotype *g, const roi_rect rects[4], const roi_rect &accumulated,
                             const roi_rect &layer)
{
    Globals *gl = current_globals();
    if (!genotype_has_image_nodes(g) || (g->flags_a & GFA_RENDERS_EVERYWHERE))
        return accumulated;
    const effect_table *t = gl->effect_table;
    const int n = count_effect_inputs(t);
    roi_rect result{0, 0, 0, 0, 1};
    render_state.roi_pass = 1;
    for (int i = 0; i < n; i++) {
        const int k = used_position(g, t, i);
        if (k < 0 || rects[i].empty || !input_shapes_output(g, t, i))
            continue;
        compute_needed_rects(g, &rects[i]);
        const roi_rect T = union_of_var_rects(g, VAR_INPUT1 + k);
        if (!T.empty) {
            if (T.right == ROI_LIMIT || T.bottom == ROI_LIMIT) {
                union_roi_rect(&accumulated, &result);
                union_roi_rect(&layer, &result);
            } else {
                union_roi_rect(&T, &result);
            }
        }
        union_roi_rect(&rects[i], &result);
    }
    render_state.roi_pass = 0;
    if (result.empty)
        result = accumulated;
    return result;
}

// Picks the host channel mask for table input i from its name; solid is unused. base is returned
// only when the input has no name. Foreground gets RGB only beside a Matte input with present
// nonzero. Matte follows the first genotype's mask flags, else alpha. Any unlisted name asks for
// all four channels.
int input_channel_mask_by_name(int i, int solid, int present, int base)
{
    (void)solid;
    Globals *gl = current_globals();
    const effect_table *t = gl->effect_table;
    const char *N = t ? t->input_names[i] : nullptr;
    const char *P = t && t->plugin_name ? t->plugin_name : "";
    const genotype *g0 = gl->genotypes[0];
    if (std::strcmp(P, "Q_MatteOps") == 0 && i == 0)
        return CHANNEL_MASK_RGB;
    if (!N)
        return base;
    auto is = [&](const char *s) { return std::strcmp(N, s) == 0; };
    if (is("Foreground")) {
        bool matte = false;
        for (int k = 0; k < count_effect_inputs(t); k++)
            if (std::strcmp(t->input_names[k], "Matte") == 0)
                matte = true;
        return matte && present != 0 ? CHANNEL_MASK_RGB : CHANNEL_MASK_ARGB;
    }
    if (is("Matte") && g0 && (g0->flags_b & GFB_MASK_RGBA))
        return CHANNEL_MASK_ARGB;
    if (is("Matte") && g0 && (g0->flags_b & GFB_MASK_COLOR))
        return CHANNEL_MASK_RGB;
    if (is("Match") || is("Track") || is("Lens") || is("Bumps") || is("EdgeGen") || is("ZBuffer") ||
        is("Centers") || is("DepthA") || is("DepthB") ||
        ((std::strncmp(N, "ToObj", 5) == 0 || std::strncmp(N, "FromObj", 7) == 0) && i != 0))
        return CHANNEL_MASK_RGB;
    if (is("Mask") || is("Q_Mask") || is("Matte"))
        return CHANNEL_MASK_ALPHA;
    (void)base;
    return CHANNEL_MASK_ARGB;
}

// The base mask starts at RGB and rises to ARGB when the genotype can subtract alpha, or when a
// used 4-lane input is not solid. It also rises when the result is empty or the input's needed
// rect fails the edge tests against it.
void choose_input_channels(genotype *g, const roi_rect &result, const roi_rect needed[4], const int32_t solid[4],
                           int present, smart_pre_render_record *q)
{
    Globals *gl = current_globals();
    const effect_table *t = gl->effect_table;
    const int n = count_effect_inputs(t);
    int m = CHANNEL_MASK_RGB;
    for (int i = 0; i < n; i++) {
        const int k = used_position(g, t, i);
        if (k < 0)
            continue;
        if (g->flags_c & GFC_CAN_SUBTRACT_ALPHA) {
            m = CHANNEL_MASK_ARGB;
            continue;
        }
        const int c = input_elnum_by_name(g, g->input_names[k], t ? t->plugin_name : "");
        if (c == 4 && !solid[i]) {
            m = CHANNEL_MASK_ARGB;
        } else if (c >= 1 && c <= 4 && !needed[i].empty) {
            if (result.empty || needed[i].left < result.left || needed[i].top < result.top ||
                needed[i].right > result.right || needed[i].bottom < result.bottom)
                m = CHANNEL_MASK_ARGB;
        }
    }
    q->base_channel_mask = m;
    for (int i = 0; i < n; i++)
        if (used_position(g, t, i) >= 0)
            q->channel_masks[i] = input_channel_mask_by_name(i, solid[i], present, m);
    int out_solid = 0;
    // The background index falls back to 0 when out of range.
    const int bg = g->background_input >= 0 && g->background_input < 4 ? g->background_input : 0;
    if (gl->alpha_mode_override == 3) {
        out_solid = 1;
    } else if (gl->var_elnum[GVAR_OUTPUT] == 3) {
        if (g->rgba_mode == 3 || (g->rgba_mode == 2 && (solid[bg] || needed[bg].empty)))
            out_solid = 1;
    } else if (g->rgba_mode == 2) {
        out_solid = needed[bg].empty || solid[bg];
    }
    q->output_solid = out_solid;
    // A solid output sets the alpha-mode override to 3, which alpha_mode_of returns from then on.
    if (out_solid)
        gl->alpha_mode_override = 3;
}

int popup_value_at_time(Globals *gl, in_data *in)
{
    if (count_table_effects(gl->effect_table) <= 1)
        return 0;
    param_def *d = checkout_host_param(gl->popup_param_index, in, nullptr);
    if (!d)
        return 0;
    // The host popup counts from 1: value 3 selects 2, and 0 or 1 select 0.
    const int v = d->u.popup.value - 1;
    return v > 0 ? v : 0;
}

// The frame step of the time effects: never below 1.
int32_t frame_step(const in_data *in)
{
    const int32_t step = host_local_step(in);
    return step <= 0 ? 1 : step;
}

}  // namespace

// Reports dynamic flags without changing state. The globals' in_data and params are swapped in for
// the query and restored before returning. The alpha flag is written only for hosts at version
// 12.12 or newer.
int32_t cmd_query_dynamic_flags(const plugin_descriptor *, in_data *in, out_data *out, param_def **params,
                                layer_world *)
{
    if (!in)
        return 0;
    const bool newer = in->version_major > 12 || (in->version_major == 12 && in->version_minor >= 12);
    Globals *gl = get_globals(in, 0);
    // When no globals are found with flag 0, a second try is made with flag 1.
    if (!gl)
        gl = get_globals(in, 1);
    host_context.current_globals = gl;
    if (!gl || !gl->genotypes[0])
        return 0;
    in_data *saved_in = gl->in_data;
    param_def **saved_params = gl->params;
    gl->in_data = in;
    gl->params = params;
    if (newer)
        apply_special_params(in, 1);
    genotype *g = gl->effect_genotype ? gl->effect_genotype : gl->genotypes[0];
    if (out) {
        out->out_flags &= ~(OUT_FLAG_WIDE_TIME_INPUT | OUT_FLAG_NON_PARAM_VARY);
        if (reads_other_frames(g))
            out->out_flags |= OUT_FLAG_WIDE_TIME_INPUT;
        if (g->flags_a & GFA_TIME_VARYING)
            out->out_flags |= OUT_FLAG_NON_PARAM_VARY;
        if (newer) {
            if (gl->premultiply_input || alpha_mode_of(gl, g) == 2)
                out->out_flags2 &= ~OUT_FLAG2_REVEALS_ZERO_ALPHA;
            else
                out->out_flags2 |= OUT_FLAG2_REVEALS_ZERO_ALPHA;
        }
    }
    gl->in_data = saved_in;
    gl->params = saved_params;
    return 0;
}

// Pre-render pass. It selects the effect for the present inputs, resolves the nodes, and checks
// out each input with the rect the tree needs. Inputs of another size are aligned, and the
// other-frame inputs are checked out too. Finally it tells the host the output and maximum result
// areas. The calloc'd record goes to the host with std::free as its deleter.
int32_t cmd_smart_pre_render(const plugin_descriptor *, in_data *in, out_data *, void *extra)
{
    pre_render_extra *x = static_cast<pre_render_extra *>(extra);
    Globals *gl = in ? get_globals(in, 0) : nullptr;
    if (!gl || !x || !x->input || !x->output || !x->cb || !x->cb->checkout_layer)
        return 0;
    require_effect_table(gl);
    host_context.current_globals = gl;
    gl->in_data = in;
    gl->params = nullptr;
    render_state.utils = in->utils;
    effect_table *t = gl->effect_table;
    const int n = count_effect_inputs(t) > 0 ? count_effect_inputs(t) : 1;

    const int popup = popup_value_at_time(gl, in);
    int present = 1;
    // Bit 0 is always present. Input i is present when every table column uses it. Otherwise it is
    // present when its layer parameter, checked out at the current time, has pixels or row bytes.
    // Layer parameters start at first_layer_param_index for input 1.
    for (int i = 1; i < n; i++) {
        bool all = true;
        for (const effect_column *c = t ? t->columns : nullptr; c; c = c->next)
            if (!(c->mask & (1u << i)))
                all = false;
        if (all) {
            present |= 1 << i;
            continue;
        }
        param_def rec{};
        if (in->inter && in->inter->checkout_param &&
            in->inter->checkout_param(in->effect_ref, gl->first_layer_param_index + i - 1, in->current_time,
                                      host_local_step(in), in->time_scale, &rec) == 0) {
            if (rec.u.layer.world.data || rec.u.layer.world.row_bytes > 0)
                present |= 1 << i;
            if (in->inter->checkin_param)
                in->inter->checkin_param(in->effect_ref, &rec);
        }
    }
    int effect = select_effect_for_inputs(popup, present);
    select_effect_i(effect, 0);
    if (gl->parent && effect >= 0) {
        gl->parent->selected_effect = (int16_t)effect;
        gl->parent->effect_genotype = gl->parent->genotypes[effect];
    }
    genotype *g = gl->effect_genotype;
    if (!g)
        return 0;

    render_info &ri = render_env.info;
    ri = render_info{};
    ri.frame_width = in->width;
    ri.frame_height = in->height;
    ri.downsample_x = ri.pixscale = host_ratio(in->downsample_x);
    ri.downsample_y = host_ratio(in->downsample_y);
    ri.res = 1;
    render_env.render_info_ptr = &ri;
    // Downsample 0.5 at width 1920 gives trunc(960.5) = 960, never below 1. The render size stays
    // 10000 until the end of the pre-render.
    render_env.frame_width = std::max(1, (int)std::trunc(ri.downsample_x * in->width + 0.5));
    render_env.frame_height = std::max(1, (int)std::trunc(ri.downsample_y * in->height + 0.5));
    render_env.render_width = render_env.render_height = 10000;
    update_pixel_aspect_ratio(in);
    gl->mode_flags |= MODE_RENDER_GEOMETRY;
    apply_special_params(in, 0);
    // This order matters: links, combos, then setup_node_params, which sets the constant and
    // reached flags that compute_needed_rects reads.
    link_node_args(g);
    update_node_combos(g, 0);
    setup_node_params();

    const render_request &req = x->input->output_request;
    roi_rect request = from_host_rect(req.rect);
    roi_rect needed[4];
    compute_input_needed_rects(g, request, needed);
    const int rw = request.empty ? 0 : request.right - request.left + 1;
    const int rh = request.empty ? 0 : request.bottom - request.top + 1;
    // A needed rect reaching 9999 or 32766 is replaced. The request is grown on each side by half
    // its size, at least 100 pixels, then joined with the whole layer. A 200x100 request grows by
    // 100 on every side.
    for (int i = 0; i < 4; i++) {
        if (needed[i].empty || !(needed[i].right == 9999 || needed[i].right >= 32766))
            continue;
        roi_rect r = request;
        const int mx = (int)std::trunc(std::max(0.5 * rw, 100.0));
        const int my = (int)std::trunc(std::max(0.5 * rh, 100.0));
        expand_roi_rect(&r, mx, my, mx, my);
        roi_rect layer;
        make_roi_rect(&layer, 0, 0, in->width - 1, in->height - 1);
        union_roi_rect(&layer, &r);
        needed[i] = r;
    }
    // 0 when premultiplying, 1 when the host asks, otherwise 1 unless the alpha mode is 2.
    int preserve;
    if (gl->premultiply_input)
        preserve = 0;
    else if (req.preserve_rgb_of_zero_alpha)
        preserve = 1;
    else
        preserve = alpha_mode_of(gl, g) != 2;

    init_source_images(nullptr, 0, 1);

    smart_pre_render_record *q = static_cast<smart_pre_render_record *>(std::calloc(1, sizeof *q));
    if (!q)
        return HOST_ERR_OUT_OF_MEMORY;
    for (int i = 0; i < 4; i++) {
        q->input_max_result[i] = q->input_result[i] = roi_rect{0, 0, 0, 0, 1};
        q->channel_masks[i] = CHANNEL_MASK_ARGB;
    }
    int ref_w0 = 0, ref_h0 = 0;
    // Each input is checked out under its own index as the id. current_globals is set again after
    // each host callback, so later code sees these globals whatever the callback left there.
    for (int i = 0; i < n; i++) {
        render_request r{};
        to_host_rect(&r.rect, needed[i]);
        r.field = 0;
        r.channel_mask = CHANNEL_MASK_ARGB;
        r.preserve_rgb_of_zero_alpha = (uint8_t)preserve;
        checkout_result res{};
        const int err = x->cb->checkout_layer(in->effect_ref, i, i, &r, in->current_time, in->time_step,
                                              in->time_scale, &res);
        host_context.current_globals = gl;
        if (err) {
            std::free(q);
            return err;
        }
        q->solid[i] = res.solid;
        q->input_result[i] = from_host_rect(res.result_rect);
        q->input_max_result[i] = from_host_rect(res.max_result_rect);
        // Probing runs while input 0 is handled, so the shifted needed rects of inputs 1 and up
        // are the ones they are checked out with. Example: first width 1920, probed width 1280,
        // gives x_offset 960 - 640 = 320.
        if (i == 0) {
            ref_w0 = res.ref_width;
            ref_h0 = res.ref_height;
            if (n > 1) {
                // Inputs of other sizes are centred on the first: probe their size.
                const int W0 = (int)std::trunc(ri.downsample_x * ref_w0);
                const int H0 = (int)std::trunc(ri.downsample_y * ref_h0);
                for (int k = 1; k < n; k++) {
                    if (needed[k].empty)
                        continue;
                    render_request probe{};
                    const int cx = (request.left + request.right) / 2, cy = (request.top + request.bottom) / 2;
                    probe.rect = long_rect{cx, cy, cx + 1, cy + 1};
                    probe.channel_mask = CHANNEL_MASK_ARGB;
                    checkout_result pr{};
                    const int e2 = x->cb->checkout_layer(in->effect_ref, k, CHECKOUT_ID_ALIGN_PROBE + 2 * k, &probe,
                                                         in->current_time, in->time_step, in->time_scale, &pr);
                    host_context.current_globals = gl;
                    if (e2) {
                        std::free(q);
                        return e2;
                    }
                    const int Wi = (int)std::trunc(ri.downsample_x * pr.ref_width);
                    const int Hi = (int)std::trunc(ri.downsample_y * pr.ref_height);
                    q->x_offset[k] = W0 / 2 - Wi / 2;
                    q->y_offset[k] = H0 / 2 - Hi / 2;
                    if (!roi_rect_is_unbounded(&needed[k]))
                        offset_roi_rect(&needed[k], -q->x_offset[k], -q->y_offset[k]);
                }
            }
        }
    }

    // The inputs checked out at other frames, of those whose pixels are needed: the first whenever
    // the effect reads other frames, a further one only when a node reading them takes it as its clip.
    int at_other_frames = 0;
    if (reads_other_frames(g)) {
        at_other_frames = further_inputs_read_at_other_frames(g, t) | (needed[0].empty ? 0 : 1);
        for (int j = 0; j < n && j < MAX_INPUTS; j++)
            if (needed[j].empty)
                at_other_frames &= ~(1 << j);
    }
    if (at_other_frames) {
        // Times are counted in frame steps: current time 300 with step 100 gives frame 3.
        const int32_t step = frame_step(in);
        const float cur = (float)in->current_time / step;
        const float T = (float)in->total_time / step;
        int first = 0, end = 0, fields = 0;
        time_effect_frame_range(g, &first, &end, T, &fields, cur);
        // No node reads past this frame: a longer clip gets no check-outs that would go unread,
        // and every one that is made has an id of its own.
        end = std::min(end, LAST_READ_FRAME + 1);
        if (in->field == 0)
            fields = 0;
        // Without fields, frame k is taken at k plus the fractional frame: cur 3.25 takes 3.25,
        // 4.25 and so on. With fields, whole frames are taken and a second field is taken at k +
        // 0.5.
        const double phase = fields ? 0.0 : cur - std::floor(cur);
        const int32_t step2 = host_local_step(in);
        // Every frame of the range of table input j, each by the id its reads at render look for;
        // a further input is read over the same frames as the first.
        for (int j = 0; j < n && j < MAX_INPUTS; j++) {
            if (!(at_other_frames & (1 << j)))
                continue;
            for (int k = first; k < end; k++) {
                const double tk = k + phase;
                render_request r{};
                to_host_rect(&r.rect, needed[j]);
                r.channel_mask = CHANNEL_MASK_ARGB;
                r.preserve_rgb_of_zero_alpha = (uint8_t)preserve;
                checkout_result res{};
                const int err = x->cb->checkout_layer(in->effect_ref, j, frame_checkout_id(j, tk), &r,
                                                      (int32_t)std::trunc(tk * step2), in->time_step, in->time_scale,
                                                      &res);
                host_context.current_globals = gl;
                gl->in_data = in;
                if (err) {
                    std::free(q);
                    return err;
                }
                if (fields) {
                    const double t2 = k + 0.5;
                    x->cb->checkout_layer(in->effect_ref, j, frame_checkout_id(j, t2), &r,
                                          (int32_t)std::trunc(t2 * step2), in->time_step, in->time_scale, &res);
                    host_context.current_globals = gl;
                    gl->in_data = in;
                }
            }
        }
    }

    // Origin 0, width 1920 and downsample 0.5 span 0 to 959.
    const double dx = ri.downsample_x, dy = ri.downsample_y;
    roi_rect layer;
    make_roi_rect(&layer, (int)std::trunc(dx * in->output_origin_x), (int)std::trunc(dy * in->output_origin_y),
                  (int)std::trunc(dx * (in->output_origin_x + in->width) - 1),
                  (int)std::trunc(dy * (in->output_origin_y + in->height) - 1));
    roi_rect accumulated{0, 0, 0, 0, 1};
    for (int i = 0; i < n; i++)
        if (input_shapes_output(g, t, i))
            union_roi_rect(&q->input_max_result[i], &accumulated);
    // The whole layer counts when not preserving and the effect renders everywhere, or when
    // NODE_FLAGS_EFFECT_2 is set.
    if ((!preserve && (g->flags_a & GFA_RENDERS_EVERYWHERE)) || (gl->node_flags & NODE_FLAGS_EFFECT_2))
        union_roi_rect(&layer, &accumulated);
    // Inputs past the first are shifted back by their offset into output coordinates, the reverse
    // of the shift applied to their needed rects.
    for (int i = 1; i < n; i++)
        if (!needed[i].empty && !roi_rect_is_unbounded(&q->input_result[i]))
            offset_roi_rect(&q->input_result[i], q->x_offset[i], q->y_offset[i]);
    roi_rect result = compute_result_rect(g, q->input_result, accumulated, layer);
    // The result is clipped to the request, and later to the maximum result. The maximum is
    // clipped to the accumulated area unless expand_borders is set.
    intersect_roi_rect(&request, &result);
    roi_rect max_result = compute_result_rect(g, q->input_max_result, accumulated, layer);
    if (gl->expand_borders == 0)
        intersect_roi_rect(&accumulated, &max_result);
    intersect_roi_rect(&max_result, &result);

    // The effect is chosen again from the inputs that can give pixels at all, so the genotype used
    // for channels may differ from the one that computed the rects.
    int second = 1;
    for (int k = 1; k < n; k++)
        if (!q->input_max_result[k].empty)
            second |= 1 << k;
    effect = select_effect_for_inputs(popup, second);
    select_effect_i(effect, 0);
    if (gl->parent && effect >= 0) {
        gl->parent->selected_effect = (int16_t)effect;
        gl->parent->effect_genotype = gl->parent->genotypes[effect];
    }
    g = gl->effect_genotype ? gl->effect_genotype : g;

    if (!result.empty)
        choose_input_channels(g, result, needed, q->solid, present, q);
    q->output_result = result;
    q->output_max_result = max_result;
    to_host_rect(&x->output->result_rect, result);
    to_host_rect(&x->output->max_result_rect, max_result);
    x->output->solid = (uint8_t)q->output_solid;
    x->output->pre_render_data = q;
    x->output->delete_pre_render_data = std::free;
    // The frame size replaces the 10000 used during the pre-render.
    render_env.render_width = render_env.frame_width;
    render_env.render_height = render_env.frame_height;
    return 0;
}

// Smart render. It checks out the pixels of inputs the pre-render left non-empty, or of every
// input when there is no record, then the output. It then sets up the source images and renders
// the frame.
int32_t cmd_smart_render(const plugin_descriptor *, int32_t, in_data *in, out_data *out, void *extra)
{
    smart_render_extra *x = static_cast<smart_render_extra *>(extra);
    Globals *gl = in ? get_globals(in, 0) : nullptr;
    if (!gl || !x || !x->cb || !x->input)
        return 0;
    require_effect_table(gl);
    host_context.current_globals = gl;
    gl->in_data = in;
    gl->params = nullptr;
    gl->smart_render_extra = x;
    render_state.utils = in->utils;
    const smart_pre_render_record *q = static_cast<const smart_pre_render_record *>(x->input->pre_render_data);
    const int n = count_effect_inputs(gl->effect_table) > 0 ? count_effect_inputs(gl->effect_table) : 1;
    layer_world *layers[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int i = 0; i < n; i++) {
        if (q && q->input_result[i].empty)
            continue;
        const int err = x->cb->checkout_layer_pixels(in->effect_ref, i, &layers[i]);
        if (err)
            return err;
    }
    // Globals are fetched again after the input checkouts, and the in_data and params they carry
    // are reset.
    gl = get_globals(in, 0);
    if (!gl)
        return 0;
    host_context.current_globals = gl;
    gl->in_data = in;
    gl->params = nullptr;
    layer_world *output = nullptr;
    const int err = x->cb->checkout_output(in->effect_ref, &output);
    if (err)
        return err;
    // Bit 0 is always set; a further input counts only when it has a non-empty maximum result and
    // checked-out pixels.
    int mask = 1, data = 0;
    for (int k = 1; k < n; k++)
        if (q && !q->input_max_result[k].empty)
            mask |= 1 << k;
    for (int k = 0; k < n; k++)
        if (layers[k] && layers[k]->data && (mask & (1 << k)))
            data |= 1 << k;
    const int present = get_present_input_bits(data | 1, layers);
    for (auto &s : conv.source_images)
        s = source_image{};
    clear_frame_cache();
    smart_pre_render_record empty_record{};
    // Without a pre-render record, a local record with every rect empty stands in; it lives until
    // the render call returns.
    if (!q) {
        for (int i = 0; i < 4; i++)
            empty_record.input_result[i] = empty_record.input_max_result[i] = roi_rect{0, 0, 0, 0, 1};
        q = &empty_record;
    }
    setup_source_images(in, layers, q, gl->selected_effect, 1);
    setup_input_layers(in, output, layers, q);
    return render_effect_frame(in, out, layers, output, present, 1);
}
