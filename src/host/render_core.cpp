// The render core: the frame's render environment, effect selection and node preparation, the
// evaluation, the margins, and the host error code of the outcome.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_frames.h"
#include "genotype/eval_state.h"
#include "genotype/genotype_state.h"
#include "genotype/node_tree.h"
#include "runtime/settings.h"
#include "host/globals.h"
#include "host/lifecycle.h"
#include "host/render_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "convert/raster_clear.h"
#include "runtime/report.h"

namespace {

// Halves away from zero, saturating at the 32-bit range (NaN gives 0): the fixed-point aspect
// forms of an extreme ratio must not overflow the conversion.
int32_t round_half_away(double v) { return trunc_to_i32(v < 0 ? v - 0.5 : v + 0.5); }

// Clears the valid mark on every node, so each node's stored planes count as stale and are
// evaluated again. A null genotype, or one without nodes, is left as it is.
void clear_cache_flags(genotype *g)
{
    if (!g || !g->nodes)
        return;
    for (int i = 0; i < g->node_count; i++)
        g->nodes[i].node_flags &= (uint8_t)~NODE_CACHE_VALID;
}

// True when any function node's function keeps images across frames. render_effect_frame then
// tracks whether successive frames form one run.
bool has_history_node(const genotype *g)
{
    if (!g || !g->nodes)
        return false;
    for (int i = 0; i < g->node_count; i++) {
        const node &n = g->nodes[i];
        if (n.kind == NODE_FUNCTION && n.fun_info && (n.fun_info->fun_flags & FUN_KEPT_IMAGES))
            return true;
    }
    return false;
}

void set_aspect_values(float y_scale)
{
    render_env.pixel_aspect_not_one = y_scale != 1.0f;
    render_env.pixel_y_scale = y_scale;
    render_env.pixel_y_scale_inv = 1.0f / y_scale;
    render_env.pixel_aspect_ratio = y_scale;
    render_env.pixel_y_scale_fixed = round_half_away(y_scale * 4096.0);
    render_env.pixel_y_scale_inv_fixed = round_half_away(render_env.pixel_y_scale_inv * 4096.0);
    const double fa = render_env.frame_aspect;
    render_env.aspect_ratio_fixed = round_half_away(fa * y_scale * 4096.0);
    render_env.aspect_ratio_inv_fixed = fa * y_scale != 0 ? round_half_away(4096.0 / (fa * y_scale)) : 0;
    render_env.pixel_y_scale_large = y_scale > 1.6f;
}

// After an abort nothing half-changed may reach the next render: the per-pass switches go back
// to their resting values and the cached images, which may be half written, are dropped.
void settle_after_abort(genotype *g)
{
    clear_cache_flags(g);
    render_env.in_output_pass = 0;
    render_env.skip_other_field = 0;
    // Stepping goes back to 1, full resolution, so an abort in a reduced stretch does not leave
    // the next render reduced.
    render_env.engine_step = 1;
    eval_state.mipmap_eval = 0;
    eval_state.force_x_line = 0;
    eval_state.saved_pixel_step = 0;
    render_state.store_plane_count = 4;
    render_state.output_pass = render_state.output_rows = 0;
    render_state.roi_pass = 0;
    checkin_all_cached_frames();
}

// Bytes of one per-worker scratch line for a row of `pixels` values.
size_t scratch_line(int64_t pixels)
{
    // Four bytes per pixel, rounded up to a multiple of 16: 10 pixels give 40 + 15 = 55, masked
    // down to 48.
    int64_t b = 4 * pixels + 15;
    return (size_t)(b & ~(int64_t)15);
}

}  // namespace

// A zero scale is refused with a message, and the previous aspect values stay in force.
void set_pixel_aspect_ratio(float y_scale)
{
    if (y_scale == 0) {
        report_message(MSG_ERROR, "set_pixel_aspect_ratio: y_scale should not be 0.");
        return;
    }
    set_aspect_values(y_scale);
}

// Precedence: a forced setting above 0.001 wins. Next comes the host's pixel aspect, when all six
// ratio terms are non-zero and the result lies strictly between 0.0001 and 10000. Otherwise pixels
// are square.
void update_pixel_aspect_ratio(in_data *in)
{
    if (config_settings.forced_pixel_aspect_ratio > 0.001) {
        set_pixel_aspect_ratio((float)config_settings.forced_pixel_aspect_ratio);
        return;
    }
    if (in && in->pixel_aspect_ratio.num != 0 && in->pixel_aspect_ratio.den != 0 &&
        in->downsample_x.num != 0 && in->downsample_x.den != 0 && in->downsample_y.num != 0 &&
        in->downsample_y.den != 0) {
        const double par = host_ratio(in->pixel_aspect_ratio);
        // The in-data ratios only gate this branch; d comes from render_env.info, which must
        // already describe this in-data. For downsampling 1/2 by 1/2, d is 1. With a pixel aspect
        // of 10/11, HOST_FUSION gives 0.909 and other hosts give 1.1.
        const double d = render_env.info.downsample_x / render_env.info.downsample_y;
        const double r = host_context.host_id == HOST_FUSION ? d * par : d / par;
        if (r > 0.0001 && r < 10000) {
            set_pixel_aspect_ratio((float)r);
            return;
        }
    }
    // The same values set_aspect_values(1.0f) would give.
    render_env.pixel_aspect_not_one = 0;
    render_env.pixel_y_scale_large = 0;
    render_env.pixel_y_scale = render_env.pixel_y_scale_inv = 1.0f;
    render_env.pixel_aspect_ratio = 1.0;
    render_env.pixel_y_scale_fixed = render_env.pixel_y_scale_inv_fixed = 4096;
    const double fa = render_env.frame_aspect;
    render_env.aspect_ratio_fixed = round_half_away(fa * 4096.0);
    render_env.aspect_ratio_inv_fixed = fa != 0 ? round_half_away(4096.0 / fa) : 0;
}

// Returns 0 without rendering when there is no record or in-data, or nothing to draw. Otherwise
// the result is 0, HOST_ERR_BAD_CALLBACK_PARAM, or the host abort code.
int render_effect_frame(in_data *in, out_data *out, layer_world *layers[4], layer_world *output,
                        int present_mask, int smart)
{
    (void)out;
    (void)present_mask;
    Globals *gl = current_globals();
    if (!gl || !in)
        return 0;
    render_info &ri = render_env.info;
    const short_rect &eh = in->extent_hint;
    if (eh.top == 0 && eh.left == 0 && eh.bottom == 0 && eh.right == 0 &&
        (ri.render_width == 0 || ri.render_height == 0))
        return 0;
    gl->in_data = in;
    render_state.utils = in->utils;
    void *dest = output ? output->data : nullptr;

    const raster_description &temp = conv.temp_raster_info;
    // A temporary raster of no size has nothing to hold the planes: stop here rather than render
    // with the sizes of an earlier frame.
    if (temp.width <= 0 || temp.height <= 0) {
        report_message(MSG_ERROR, "set_display_dim_globals: dim should never be 0.");
        if (dest)
            clear_dest_margins(dest);
        return HOST_ERR_BAD_CALLBACK_PARAM;
    }
    const int64_t pixels = (int64_t)temp.width * temp.height;
    // Keeps 2 * pixels, plus 128 for each temp slot, within INT32_MAX, so the 32-bit sizes set
    // below cannot overflow.
    if (pixels > (INT32_MAX - 128 * TEMP_IMAGE_SLOTS) / 2) {
        raise_out_of_memory((size_t)(pixels * 2));
    }

    // A new raster or frame size makes every temporary image unusable, so all are freed. A moved
    // origin alone keeps the images but drops every cache mark.
    if (temp.width != render_env.temp_width || temp.height != render_env.temp_height ||
        ri.frame_width != gl->last_frame_width || ri.frame_height != gl->last_frame_height) {
        gl->last_frame_width = (int16_t)ri.frame_width;
        gl->last_frame_height = (int16_t)ri.frame_height;
        free_all_temp_images();
    } else if (temp.x_origin != gl->last_temp_origin_x || temp.y_origin != gl->last_temp_origin_y) {
        clear_cache_flags(gl->effect_genotype);
    }
    gl->last_temp_origin_x = (int16_t)temp.x_origin;
    gl->last_temp_origin_y = (int16_t)temp.y_origin;

    gl->state_flags &= (uint8_t)~STATE_PREVIEW;
    if (host_context.host_id == HOST_COMBUSTION && output && output->width >= 119 && output->width <= 137)
        gl->state_flags |= STATE_PREVIEW;
    if (host_context.host_id == HOST_MOTION && in->downsample_x.num == 1 && in->downsample_y.num == 1 &&
        (in->downsample_x.den == 13 || in->downsample_x.den == 5) &&
        (in->downsample_y.den == 13 || in->downsample_y.den == 5))
        gl->state_flags |= STATE_PREVIEW;

    // Preview and full renders keep separate histories. With last_time 100 and a step of 10, a
    // time above 100 and below 119 continues the run. Any other time restarts it from now.
    if (has_history_node(gl->effect_genotype)) {
        temp_set *set = &gl->temp_sets[(gl->state_flags & STATE_PREVIEW) ? 1 : 0];
        gl->current_temp_set = set;
        const double step = in->local_time_step;
        if (!(in->current_time > set->last_time && in->current_time < set->last_time + 1.9 * step)) {
            set->valid = 0;
            set->run_start = in->current_time;
        }
        set->last_time = in->current_time;
        render_env.run_start_time = set->run_start;
    } else {
        render_env.run_start_time = 0;
    }

    // At this point frame_aspect is still the previous frame's; the combined forms are recomputed
    // below once it is set.
    update_pixel_aspect_ratio(in);

    const double dsx = ri.downsample_x, dsy = ri.downsample_y;
    // Sizes are clamped to at least 1. Render sizes truncate, while frame sizes round: width 1001
    // at 0.5 gives a render width of 500 and a frame width of 501.
    auto at_least_1 = [](int64_t v) { return (int32_t)(v < 1 ? 1 : (v > INT32_MAX ? INT32_MAX : v)); };
    render_env.render_width = at_least_1((int64_t)std::trunc(ri.render_width * dsx));
    render_env.render_height = at_least_1((int64_t)std::trunc(ri.render_height * dsy));
    render_env.frame_width = at_least_1((int64_t)std::trunc(in->width * dsx + 0.5));
    render_env.frame_height = at_least_1((int64_t)std::trunc(in->height * dsy + 0.5));
    render_env.temp_width = temp.width;
    render_env.temp_height = temp.height;
    render_env.temp_pixel_count = (int32_t)pixels;
    render_env.short_image_size = (int32_t)(2 * pixels);
    // For 1920 by 1080, frame_aspect is 0.5625, the fixed form 2304 and the inverse fixed form
    // 7282.
    render_env.frame_aspect = (float)render_env.frame_height / (float)render_env.frame_width;
    render_env.frame_aspect_fixed = round_half_away(render_env.frame_aspect * 4096.0);
    render_env.frame_aspect_inv_fixed =
        round_half_away((double)render_env.frame_width / render_env.frame_height * 4096.0);
    {
        const double a = render_env.frame_aspect * render_env.pixel_y_scale;
        render_env.aspect_ratio_fixed = round_half_away(a * 4096.0);
        render_env.aspect_ratio_inv_fixed = a != 0 ? round_half_away(4096.0 / a) : 0;
    }
    // Temp origin offset from the render origin in 1/4096 units: x_origin -16 with render_x 0
    // gives -65536.
    render_env.temp_offset_x = (int32_t)(((int64_t)temp.x_origin - ri.render_x) * 4096);
    render_env.temp_offset_y = (int32_t)(((int64_t)temp.y_origin - ri.render_y) * 4096);
    render_env.downsample_x = dsx;
    render_env.downsample_y = dsy;

    // A parent record follows the choice, so both render the same genotype.
    select_effect_i(gl->selected_effect, 1);
    if (gl->parent) {
        gl->parent->selected_effect = gl->selected_effect;
        if (gl->selected_effect >= 0)
            gl->parent->effect_genotype = gl->parent->genotypes[gl->selected_effect];
    }
    gl->rendered_effect = gl->selected_effect;
    genotype *g = gl->effect_genotype;
    if (!g)
        return HOST_ERR_BAD_CALLBACK_PARAM;

    if (!smart)
        apply_special_params(in, 0);

    // For mode 2 into alpha kind 2, the background input (0 when its index is outside 0..3)
    // becomes the source layer. That needs pixels of the same alpha kind that are not the
    // destination buffer itself.
    const int mode = gl->alpha_mode_override ? gl->alpha_mode_override : g->rgba_mode;
    conv.source_layer = source_layer_info{};
    render_env.background_alpha_available = 0;
    if (mode == 2 && conv.dest_raster_info.alpha_kind == 2) {
        const int bg = g->background_input >= 0 && g->background_input < 4 ? g->background_input : 0;
        const source_image &s = conv.source_images[bg];
        if (s.pixels && s.raster.alpha_kind == 2 && s.pixels != dest) {
            conv.source_layer.pixels = s.pixels;
            conv.source_layer.raster = &s.raster;
            conv.source_layer.copy_on = 1;
            render_env.background_alpha_available = 1;
        }
    }

    init_source_images(layers, present_mask, 0);
    update_node_combos(g, 1);

    render_env.reset_float = 0.0f;
    render_env.engine_step = 1;
    // Fields are off for field 0 and always under HOST_MOTION. A field render turns node caching
    // off and rebuilds the node counts for uncached evaluation.
    if (in->field == 0 || host_context.host_id == HOST_MOTION) {
        render_env.fields_on = 0;
    } else {
        render_env.fields_on = 1;
        render_env.field_is_upper = in->field == 1;
        if (genotype_state.node_caching) {
            genotype_state.node_caching = 0;
            genotype_state.cache_root_result = 0;
            count_node_references(g);
            g->output_elnum = 0xff;   // forces the image counts, slots and planes to be redone
            update_node_combos(g, 1);
        }
    }

    // A non-positive step becomes 1, so the divisions cannot fail. time_scale 2400, step 100 and
    // time 1200 give 24 fps, frame 12 and frame_time 0.5. A total of 4800 gives percent 12/47.
    int32_t step = host_local_step(in);
    if (step <= 0)
        step = 1;
    render_env.frames_per_second = (float)((double)in->time_scale / step);
    render_env.frame_number = (float)((double)in->current_time / step);
    render_env.total_frames = (float)((double)in->total_time / step);
    render_env.frame_time = render_env.frames_per_second != 0
                                ? render_env.frame_number / render_env.frames_per_second
                                : 0.0f;
    if (render_env.total_frames - 1 > 0) {
        float p = render_env.frame_number / (render_env.total_frames - 1);
        render_env.percent_time = p < 0 ? 0 : (p > 1 ? 1 : p);
    } else {
        render_env.percent_time = render_env.frame_number <= 0 ? 0.0f : 1.0f;
    }

    reset_abort_poll();
    set_host_abort_code(0);

    // A smart render reselects the effect and reloads g from the record.
    if (smart) {
        select_effect_i(gl->selected_effect, 1);
        if (gl->parent && gl->selected_effect >= 0) {
            gl->parent->selected_effect = gl->selected_effect;
            gl->parent->effect_genotype = gl->parent->genotypes[gl->selected_effect];
        }
        g = gl->effect_genotype;
    }
    update_node_combos(g, 1);

    // Scratch size is the larger of five temp lines and one render line plus 4 bytes per pixel
    // plus 16. Width 100 for both gives 2000 against 816, so 2000.
    if (gl->unpremultiply_output && mode != 3) {
        const size_t need_temp = 5 * scratch_line(render_env.temp_width);
        const size_t need_render = scratch_line(ri.render_width) + 4 * (size_t)(ri.render_width > 0 ? ri.render_width : 0) + 16;
        grow_worker_scratch(need_temp > need_render ? need_temp : need_render);
    }

    int result = 0;
    // An exception settles the engine and passes on. An abort found after return settles likewise
    // and yields the host code, or HOST_ERR_INTERRUPT_CANCEL when that is 0.
    try {
        result = render_step(dest) != 0 ? HOST_ERR_BAD_CALLBACK_PARAM : 0;
    } catch (...) {
        settle_after_abort(g);
        throw;
    }
    if (abort_requested()) {
        settle_after_abort(g);
        const int code = get_host_abort_code();
        result = code ? code : HOST_ERR_INTERRUPT_CANCEL;
    }
    // Reached on success, failure and abort alike.
    gl->state_flags |= STATE_RENDERED;
    if (dest)
        clear_dest_margins(dest);
    if (!gl->params && (g->flags_c & GFC_CACHE_ALT_FRAMES))
        checkin_all_cached_frames();
    if (render_state.first_render_pending) {
        render_state.first_render_pending = 0;
        write_diagnostic_report(in, conv.dest_raster_info.width, conv.dest_raster_info.height);
    }
    return result;
}
