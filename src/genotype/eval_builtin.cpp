// The engine's own nodes (see eval_builtin.h).
#include "genotype/eval_builtin.h"

#include <cmath>
#include <cstring>

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "genotype/host_services.h"
#include "runtime/render_records.h"
#include "runtime/messages.h"
#include "runtime/saturate.h"
#include "genotype/builtin_family.h"

namespace {

// A value in 20.12 fixed point, rounded; beyond the range (a frame number past 524287, say) it
// saturates.
int32_t round_fixed(double v) { return trunc_to_i32(v < 0 ? v - 0.5 : v + 0.5); }

// Writes the same 20.12 value into all four components of the node's constant.
void set_all(node *n, int32_t v)
{
    for (int c = 0; c < 4; c++)
        n->constant_val[c] = v;
}

// Sets the first two components and zeroes the last two, for nodes that yield a pair.
void set_pair(node *n, int32_t a, int32_t b)
{
    n->constant_val[0] = a;
    n->constant_val[1] = b;
    n->constant_val[2] = 0;
    n->constant_val[3] = 0;
}

// Reads the first component of argument j as one number. It takes the argument's value array when
// there is one, otherwise the first pixel of component 0 of its line. It gives 0 when j is past
// arg_number or neither exists.
int32_t arg_first_value(const node *n, int j)
{
    if (j >= n->arg_number)
        return 0;
    if (n->arg_values[j])
        return n->arg_values[j][0];
    if (n->arg_lines[j] && n->arg_lines[j][0])
        return n->arg_lines[j][0][0];
    return 0;
}

// True only when argument j has a node and that node is flagged constant.
bool arg_is_constant(const node *n, int j)
{
    const node *a = n->arg_nodes[j];
    return a && (a->node_flags & NODE_CONSTANT_P);
}

}  // namespace

// Fills each of the node's component lines, up to elnum and never more than four, from argument 0.
// When the argument is constant or has no line, every pixel gets its value, or 0 without one.
// Otherwise the line is moved, and the move is skipped when source and destination are the same
// buffer.
void copy_node_line(node *n)
{
    const int len = line_length.load(std::memory_order_relaxed);
    const bool constant = arg_is_constant(n, 0);
    for (int c = 0; c < n->elnum && c < 4; c++) {
        int32_t *dst = n->line[c];
        if (constant || !n->arg_lines[0]) {
            const int32_t v = n->arg_values[0] ? n->arg_values[0][c] : 0;
            for (int i = 0; i < len; i++)
                dst[i] = v;
        } else {
            const int32_t *src = n->arg_lines[0][c];
            if (src != dst)
                std::memmove(dst, src, (size_t)len * sizeof(int32_t));
        }
    }
}

// 4096 is 1.0 in 20.12, so the scale is one in both axes.
void get_transform_scale(node *n) { set_pair(n, 4096, 4096); }

// Takes the smaller of half the working width less 2 and the height term, then halves it in fixed
// point. For example, temp_width 644, temp_height 484, aspect 1 and scale 1 give X=320 and Y=482.
// So m=320 and the result is 1310720>>1 = 655360, that is 160.0. An aspect of zero is treated as 1
// to avoid dividing by zero.
void get_max_fnoise_freq(node *n)
{
    const double X = (double)((render_env.temp_width - 4) >> 1);
    const double ratio = render_env.frame_aspect != 0 ? render_env.frame_aspect : 1.0;
    const double Y = (2.0 * render_env.temp_height - 4) / (2.0 * ratio) * render_env.pixel_y_scale_inv;
    const double m = X < Y ? X : Y;
    set_all(n, ((int32_t)std::trunc(m * 4096.0)) >> 1);
}

// Downsample factors in fixed point, rounded; 0.5 becomes 2048.
void get_pixel_coords_scale(node *n)
{
    set_pair(n, round_fixed(render_env.info.downsample_x * 4096.0),
             round_fixed(render_env.info.downsample_y * 4096.0));
}

// Shifting before halving keeps an odd size's half pixel: a width of 1921 gives 7868416>>1 =
// 3934208, that is 960.5.
void get_frame_half_dims(node *n)
{
    set_pair(n, (render_env.frame_width << 12) >> 1, (render_env.frame_height << 12) >> 1);
}

void get_frame_height(node *n) { set_all(n, render_env.frame_height << 12); }
void get_frame_width(node *n) { set_all(n, render_env.frame_width << 12); }
void get_aspect_ratio(node *n) { set_all(n, render_env.aspect_ratio_fixed); }
// Like the nodes around it, this rounds through round_fixed, so values beyond the 20.12 range
// saturate instead of wrapping.
void get_frames_per_second(node *n) { set_all(n, round_fixed(render_env.frames_per_second * 4096.0)); }
void get_percent_time(node *n) { set_all(n, round_fixed(render_env.percent_time * 4096.0)); }
void get_time(node *n) { set_all(n, round_fixed(render_env.frame_time * 4096.0)); }
void get_total_frames(node *n) { set_all(n, round_fixed(render_env.total_frames * 4096.0)); }
void get_frame_number(node *n) { set_all(n, round_fixed(render_env.frame_number * 4096.0)); }

// Reads another effect parameter at a frame offset from the current one and yields it in fixed
// point. The parameter is chosen by the 1-based param_index of argument 0's node, bounded by the
// genotype's nparams and MAX_GENOTYPE_PARAMS. Without Globals in_data or such a parameter, the
// result is zeroed after an error message.
void get_curve_val(node *n)
{
    Globals *gl = current_globals();
    in_data *in = gl ? gl->in_data : nullptr;
    const node *a = n->arg_nodes[0];
    param *p = nullptr;
    genotype *g = gl ? gl->effect_genotype : nullptr;
    if (g && a && a->param_index >= 1 && a->param_index <= g->nparams &&
        a->param_index <= MAX_GENOTYPE_PARAMS)
        p = g->params[a->param_index - 1];
    // The component count is clamped to 1..4, so the loops below stay inside constant_val and the
    // four floats.
    const int elnum = n->elnum < 1 ? 1 : (n->elnum > 4 ? 4 : n->elnum);
    if (!in || !p) {
        report_message(MSG_ERROR, "get_curve_value_at_rel_frame: NULL in_data(%d) or param(%d)", in ? 1 : 0,
                       p ? 1 : 0);
        for (int c = 0; c < elnum; c++)
            n->constant_val[c] = 0;
        return;
    }
    const double rel = arg_first_value(n, 1) / 4096.0;
    const int32_t step = host_local_step(in);
    // The host time is frame number plus offset, times the local step. Frame 10, rel_frame -4096
    // (-1.0) and step 100 give 900.
    const int32_t when = trunc_to_i32((render_env.frame_number + rel) * step);

    // The control is read at the other time through the ordinary refresh, from an in-data of its
    // own and without the command's parameter array, so that the host is asked. Other host calls
    // may run during that check-out: the render's state is kept aside around it.
    in_data at = *in;
    // Only the copy's time fields change; the render's own in_data keeps its current time.
    at.current_time = when;
    at.time_step = step;
    float saved[4];
    // The control's present value is kept so the current-time value can be put back after the
    // refresh overwrites it.
    std::memcpy(saved, p->value, sizeof saved);
    param_def **saved_params = gl->params;
    const int saved_line_length = line_length.load();
    gl->in_data = &at;
    gl->params = nullptr;
    genotype_host_services().call_outside_render([&] { return genotype_host_services().refresh_param(p); });
    // Globals, params and line_length are restored before anything reads the refreshed value.
    gl->in_data = in;
    gl->params = saved_params;
    line_length.store(saved_line_length);
    float value[4];
    std::memcpy(value, p->value, sizeof value);
    // The value at the other time is taken out first, then the control gets its saved value back.
    std::memcpy(p->value, saved, sizeof saved);
    for (int c = 0; c < elnum; c++)
        n->constant_val[c] = round_fixed(value[c] * 4096.0);
}

// Eases v from 0 to 4096 (0..1), quadratic in the first c and last d of the range and linear
// between. With a nonzero it returns the slope instead of the value. Negative v gives 0 (slope
// 4096); v above 4096 gives 4096. c and d are half the slownesses, and when their sum passes 4096
// they are scaled in proportion. With both slownesses at 2048: c=d=1024 and f=3072. At v=2048 the
// value is (2048-512)*4096/3072=2048, and the slope is 16777216/3072=5461, about 1.33.
int32_t slow_in_out_value(int32_t v, int32_t in_slowness, int32_t out_slowness, int32_t a)
{
    if (v < 0)
        return a ? 4096 : 0;
    if (v > 4096)
        return 4096;
    int64_t c = in_slowness >> 1, d = out_slowness >> 1;
    if (c < 0)
        c = 0;
    if (d < 0)
        d = 0;
    if (c + d > 4096) {
        const int64_t sum = c + d;
        c = c * 4096 / sum;
        d = d * 4096 / sum;
    }
    // c + d is at most 4096 here, so f is at least 2048.
    const int64_t f = ((c + d) >> 1) - c - d + 4096;
    if (v < c) {
        const int64_t div = (c * f) >> 12;
        if (div == 0)   // a slowness of a few thousandths: the ease is too short to show
            return a ? (int32_t)(16777216 / f) : 0;
        if (a)
            return (int32_t)(((int64_t)v << 12) / div);
        // v*v is cut to whole 4096ths before dividing. At v=c=1024 this gives 1048576/768>>1 =
        // 682, the same as the linear part there, so the curve is continuous.
        return (int32_t)((((int64_t)v * v) & ~(int64_t)4095) / div >> 1);
    }
    if (v > 4096 - d) {
        const int64_t w = 4096 - v;
        const int64_t div = (d * f) >> 12;
        if (div == 0)
            return a ? (int32_t)(16777216 / f) : 4096;
        if (a)
            return (int32_t)((w << 12) / div);
        return (int32_t)(4096 - (((w * w) & ~(int64_t)4095) / div >> 1));
    }
    if (a)
        return (int32_t)(16777216 / f);
    return (int32_t)(((int64_t)(v - (c >> 1)) << 12) / f);
}

// Uses only the first component of each argument; argument 3 nonzero asks for the slope.
void slow_in_out(node *n)
{
    n->constant_val[0] = slow_in_out_value(arg_first_value(n, 0), arg_first_value(n, 1),
                                           arg_first_value(n, 2), arg_first_value(n, 3));
}

// Returns -1 when argument 0 is a variable node and argument 1 is missing, not constant, or has
// any nonzero component. It returns 0 otherwise, including whenever argument 0 is not a variable.
int32_t no_pass_vars_pass_arg(node *n)
{
    const node *a0 = n->arg_nodes[0];
    const node *a1 = n->arg_number > 1 ? n->arg_nodes[1] : nullptr;
    if (a0 && a0->kind == NODE_VARIABLE) {
        if (!a1 || !(a1->node_flags & NODE_CONSTANT_P))
            return -1;
        for (int c = 0; c < 4; c++)
            if (a1->constant_val[c] != 0)
                return -1;
    }
    return 0;
}

// Picks frame1 (argument 0) or frame2 (argument 1) for each row by the row's parity. For example,
// row 3 starts at 1; a dominance of 0 leaves it, and an even frame height of 480 flips it to 0, so
// frame1 is used. Dominance is cut to whole units, so 1.5 (6144) counts as 1 and also flips the
// choice. Without a var_table the row counts as even.
void interlace_line(node *n)
{
    const int len = line_length.load(std::memory_order_relaxed);
    const int32_t d = arg_first_value(n, 0) & ~4095;
    int p = n->var_table ? (n->var_table->row & 1) : 0;
    if (d == 4096)
        p ^= 1;
    if ((render_env.info.frame_height & 1) == 0)
        p ^= 1;
    for (int c = 0; c < n->elnum && c < 4; c++) {
        int32_t *dst = n->line[c];
        if (arg_is_constant(n, p) || !n->arg_lines[p]) {
            const int32_t v = n->arg_values[p] ? n->arg_values[p][c] : 0;
            for (int i = 0; i < len; i++)
                dst[i] = v;
        } else {
            const int32_t *src = n->arg_lines[p][c];
            if (src != dst)
                std::memmove(dst, src, (size_t)len * sizeof(int32_t));
        }
    }
}

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each combo row gives per-argument component counts, the result's count and the body, so
// copy-like nodes get one row per size 1..4. Only get_curve_val and the frame-number, time and
// percent-time nodes are marked time varying and uncached. force_no_cache is marked uncached only.
constexpr node_decl eval_builtin_rows[] = {
    {.name = "slow_in_out", .arg_number = 4, .weight = 1, .category = 1, .value = 0.0f,
     .args = {{"value", ARG_KIND_PLAIN}, {"in_slowness", ARG_KIND_PLAIN}, {"out_slowness", ARG_KIND_PLAIN},
              {"derivative_p", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1}, 1, slow_in_out}}},
    {.name = "get_curve_val", .arg_number = 2, .weight = 0, .category = 0, .value = 0.0f,
     .args = {{"param", ARG_KIND_PLAIN}, {"rel_frame", ARG_KIND_PLAIN}},
     .combos = {{{1, 1}, 1, get_curve_val},
                {{2, 1}, 2, get_curve_val},
                {{3, 1}, 3, get_curve_val},
                {{4, 1}, 4, get_curve_val}},
     .fun_flags = FUN_TIME_VARYING | FUN_NO_CACHE},
    {.name = "get_frame_number", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_frame_number}},
     .fun_flags = FUN_TIME_VARYING | FUN_NO_CACHE},
    {.name = "get_total_frames", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_total_frames}}},
    {.name = "get_time", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_time}},
     .fun_flags = FUN_TIME_VARYING | FUN_NO_CACHE},
    {.name = "get_percent_time", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_percent_time}},
     .fun_flags = FUN_TIME_VARYING | FUN_NO_CACHE},
    {.name = "get_frames_per_second", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_frames_per_second}}},
    {.name = "get_aspect_ratio", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_aspect_ratio}}},
    {.name = "get_frame_width", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_frame_width}}},
    {.name = "get_frame_height", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_frame_height}}},
    {.name = "get_frame_half_dims", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 2, get_frame_half_dims}}},
    {.name = "get_pixel_coords_scale", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 2, get_pixel_coords_scale}}},
    {.name = "get_max_fnoise_freq", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 1, get_max_fnoise_freq}}},
    {.name = "get_transform_scale", .arg_number = 0, .weight = 0, .category = 0, .value = 0.0f,
     .combos = {{{}, 2, get_transform_scale}}},
    {.name = "force_no_cache", .arg_number = 1, .weight = 0, .category = 1, .value = 0.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 2, copy_node_line},
                {{3}, 3, copy_node_line},
                {{4}, 4, copy_node_line}},
     .fun_flags = FUN_NO_CACHE,
     .pass_arg = copy_pass_arg},
    {.name = "no_pass_vars", .arg_number = 2, .weight = 0, .category = 1, .value = 0.0f,
     .args = {{"value", 0}, {"log_res_factor", 0}},
     .combos = {{{1, 1}, 1, copy_node_line},
                {{2, 1}, 2, copy_node_line},
                {{3, 1}, 3, copy_node_line},
                {{4, 1}, 4, copy_node_line}},
     .pass_arg = no_pass_vars_pass_arg},
    {.name = "copy", .arg_number = 1, .weight = 0, .category = 1, .value = 0.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 2, copy_node_line},
                {{3}, 3, copy_node_line},
                {{4}, 4, copy_node_line}},
     .pass_arg = copy_pass_arg},
};

// interlace needs both frames to have the same component count and yields one component, matching
// interlace_line's row choice between two lines.
constexpr node_decl eval_builtin_rows_2[] = {
    {.name = "interlace", .arg_number = 3, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"frame1", ARG_KIND_IMAGE}, {"frame2", ARG_KIND_IMAGE}, {"dominance", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1}, 1, interlace_line},
                {{2, 2, 1}, 1, interlace_line},
                {{3, 3, 1}, 1, interlace_line},
                {{4, 4, 1}, 1, interlace_line}}},
};

}  // namespace

// The two tables are wrapped as the node lists this file publishes.
const node_decls eval_builtin_decls{eval_builtin_rows};
const node_decls eval_builtin_decls_2{eval_builtin_rows_2};
