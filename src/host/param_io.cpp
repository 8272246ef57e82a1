// Parameter check-out and conversion into engine units, and the write-back of engine values
// into the host's controls. Write-back is the exact inverse of the check-out conversion, so a
// value written and read back is the value written.
#include "host/param_io.h"
#include "genotype/params.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "genotype/genotype.h"
#include "host/commands.h"
#include "host/params_setup.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"

namespace {

// A zero denominator falls back to the numerator alone instead of dividing by zero. For example,
// 1/2 gives 0.5 and 3/0 gives 3.
double ratio_value(const fixed_ratio &r)
{
    return r.den == 0 ? (double)r.num : (double)r.num / (double)r.den;
}

// Any factor at or below 0.0001, including 0 and negative values, counts as 1. The screen modes
// divide by these factors, so this keeps them from dividing by zero. For example, 0 gives 1 and
// 0.5 stays 0.5.
double adjusted(double f) { return f > 0.0001 ? f : 1.0; }

int screen_mode(const param *p) { return p->mode_flags & MODE_SCREEN_MASK; }

// Reference size of point controls: the render's downsampled frame while a frame renders.
void reference_size(const Globals *g, const in_data *in, double *w, double *h)
{
    // With no in_data the reference frame is 720×486. This is the same frame that
    // make_param_controls uses to express point defaults in percent.
    if (!in) {
        *w = 720;
        *h = 486;
        return;
    }
    // While the render geometry flag is set, the frame is scaled by the downsample ratios and
    // rounded to the nearest pixel, never below 1. For example, 1920 wide at 1/2 gives 960, and 1
    // pixel at 1/3 rounds to 0 and is raised to 1.
    if (g && (g->mode_flags & MODE_RENDER_GEOMETRY)) {
        double rw = std::trunc(ratio_value(in->downsample_x) * in->width + 0.5);
        double rh = std::trunc(ratio_value(in->downsample_y) * in->height + 0.5);
        *w = rw < 1 ? 1 : rw;
        *h = rh < 1 ? 1 : rh;
    } else {
        *w = in->width;
        *h = in->height;
    }
}

// K of the normalised screen modes, from the render's factors as they are (not the adjusted
// ones); 0 when the denominator is 0.
double aspect_k(double pa, double w, double h)
{
    // K = pa · (dy · h) / (dx · w). For example, with pa 1, both factors 1 and a 1920×1080 frame,
    // K = 1080/1920 = 0.5625. The y axis of the normalised modes then spans -K..K.
    const double den = render_env.downsample_x * w;
    return den == 0 ? 0 : pa * (render_env.downsample_y * h) / den;
}

bool origin_applies(const in_data *in)
{
    // The source origin offset is never applied on Final Cut. It is also skipped when either
    // coordinate lies outside ±50000.
    return host_context.host_id != HOST_FINAL_CUT && in->pre_effect_source_origin_x >= -50000 &&
           in->pre_effect_source_origin_x <= 50000 && in->pre_effect_source_origin_y >= -50000 &&
           in->pre_effect_source_origin_y <= 50000;
}

bool valid_host_index(const in_data *in, int index)
{
    // With no in_data only the sign is checked, so any non-negative index passes.
    return index >= 0 && (!in || index < in->num_params);
}

bool dials_apply(const param *p)
{
    // Dials stand in for sliders only when dials are switched on for this host and the parameter
    // is in the angle-dial group.
    return host_state.use_dials && (p->group_flags & GROUP_ANGLE_DIAL);
}

// add_host_params sets the two signs to (1, -1) on Fusion and (-1, 1) elsewhere, so after it runs
// this product is -1 on every host.
int dial_sign() { return host_state.default_angle_sign * host_state.slider_angle_sign; }

// A parameter that no host control stands for is given, once, the controls a host would be given
// for it, valued as a host values a newly applied control: the default, a point's default (in
// percent of the layer) in pixels of the layer. False when this host would give it none.
bool make_own_controls(param *p, const in_data *in)
{
    // The build runs once per parameter. Later calls only report whether that build produced any
    // controls.
    if (p->own_controls_made)
        return p->own_control_count > 0;
    param_controls made;
    // Built with publishing false, so slider_controls prints nothing. The flag is set even when
    // nothing was made, so a host that gives this parameter no controls is not asked again.
    make_param_controls(p, p->param_id, false, &made);
    p->own_controls_made = 1;
    if (made.count <= 0)
        return false;
    // Each control definition is copied into storage the parameter owns. own_control then hands
    // out pointers into this array.
    param_def *defs = static_cast<param_def *>(alloc_or_abort(sizeof(param_def) * (size_t)made.count));
    for (int k = 0; k < made.count; k++) {
        param_def &d = defs[k];
        d = made.defs[k];
        if (d.param_type == PARAM_POPUP)
            d.u.popup.names = nullptr;   // the item texts stay with the builder; only the choice is read
        if (d.param_type == PARAM_POINT) {
            // x_default holds percent of the layer in 16.16, so scaling by width/100 gives 16.16
            // pixels. For example, 50% is 3276800, and ×1920/100 gives 62914560, which is 960
            // pixels. The 64-bit product keeps large layers from overflowing.
            d.u.point.x_value = (int32_t)((int64_t)d.u.point.x_default * in->width / 100);
            d.u.point.y_value = (int32_t)((int64_t)d.u.point.y_default * in->height / 100);
        }
    }
    p->own_controls = defs;
    p->own_control_count = (uint8_t)made.count;
    return true;
}

// The parameter's own control at `offset`, or null.
param_def *own_control(const param *p, int offset)
{
    // Out-of-range offsets, and parameters that never got their own controls, yield null.
    if (!p->own_controls || offset < 0 || offset >= p->own_control_count)
        return nullptr;
    return &p->own_controls[offset];
}

// The control at `offset` that stands for the parameter: the host's, checked out, for a published
// parameter, else its own. Every reading goes through here, so both convert alike.
param_def *param_control(const param *p, int offset, in_data *in, param_def **params)
{
    // A negative host index marks a parameter that was not published, so its own controls are read
    // instead.
    if (p->host_index < 0)
        return own_control(p, offset);
    return checkout_host_param(p->host_index + offset, in, params);
}

}  // namespace

param_def *checkout_host_param(int index, in_data *in, param_def **params)
{
    // With command parameters present, only that array is read. The host is asked for a check-out
    // only when no array was passed.
    if (!in || index < 0)
        return nullptr;
    if (params) {
        if (!valid_host_index(in, index) || !params[index])
            return nullptr;
        return params[index];
    }
    if (!in->inter || !in->inter->checkout_param)
        return nullptr;
    param_def &rec = host_state.checkout_record;
    // The single check-out record is shared by every caller and cleared before each check-out. A
    // pointer from a previous call therefore sees the new values.
    std::memset(&rec, 0, sizeof rec);
    // Values are checked out at the command's current time, with its time step and time scale.
    int err = in->inter->checkout_param(in->effect_ref, index, in->current_time, in->time_step,
                                        in->time_scale, &rec);
    if (err != 0) {
        report_message(MSG_ERROR, "Can't checkout param %d; err=%x\n", index, (unsigned)err);
        return nullptr;
    }
    // The values are copied by the caller at once; the host gets its record back now.
    if (in->inter->checkin_param) {
        // The check-in is handed a copy, so nothing the check-in does to its argument changes the
        // record returned.
        param_def copy = rec;
        in->inter->checkin_param(in->effect_ref, &copy);
    }
    return &rec;
}

float host_scalar_to_param_value(in_data *in, const param *p, int element, float host_value)
{
    // in is read without a check here, unlike in the inverse, which falls back to 720×486.
    const double W = in->width, H = in->height, v = host_value;
    const double pa = render_env.pixel_aspect_ratio;
    const double dx = adjusted(render_env.downsample_x), dy = adjusted(render_env.downsample_y);
    const double K = aspect_k(pa, W, H);
    const double s = p->scale;
    const bool y = element == 1;
    double r = v;
    switch (screen_mode(p)) {
    // Host y runs down and engine y runs up. For example, with H 486, host 100 becomes 386.
    case SCREEN_SCREEN: r = y ? H - v : v; break;
    // For example, with W 720, host x 360 becomes 0, so the layer's middle is the engine's 0.
    case SCREEN_CENTER: r = y ? -v - H / 2 : v - W / 2; break;
    case SCREEN_CENTER0: r = y ? -dy * v : dx * v; break;
    // x maps 0..W onto -1..1, and y is scaled by the pixel aspect over W as well, not over H. For
    // example, with W 720, host x 540 becomes 0.5.
    case SCREEN_NORMALIZE: r = y ? pa * (-v - H / 2) * 2 / W : (v - W / 2) * 2 / W; break;
    case SCREEN_NORMALIZE_SCALE: r = y ? -(pa * dy / dx) * v * 2 / W * s : v * 2 / W * s; break;
    case SCREEN_TO_NORM:
        // x maps 0..W onto -1..1 and y maps 0..H onto -K..K. A zero size gives the low end. For
        // example, with W 1920, host x 480 becomes -0.5.
        if (y)
            r = H == 0 ? -K : 2 * K * v / H - K;
        else
            r = W == 0 ? -1 : 2 * v / W - 1;
        break;
    case SCREEN_CENTER_TO_NORM:
        // Half the frame is one unit, measured from the host origin: with W 1920, host x 960
        // becomes 1.
        if (y)
            r = H == 0 ? 0 : K * v / (H / 2);
        else
            r = W == 0 ? 0 : v / (W / 2);
        break;
    default: break;
    }
    // The percent step comes after the screen mode here, and the inverse undoes it before the
    // mode, so the pair round-trips.
    if (p->layout_flags & LAYOUT_PERCENT)
        r /= 100;
    // Rounds half up: 2.5 gives 3 and -2.5 gives -2.
    if (p->ptype == PTYPE_INT)
        r = std::floor(r + 0.5);
    return (float)r;
}

bool host_slider_value_rounded(const param *p)
{
    const int mode = screen_mode(p);
    // Any mode whose number lies between SCREEN_SCREEN and SCREEN_CENTER_TO_NORM counts as
    // converted. This test therefore depends on those constants' numeric order.
    const bool converted =
        (mode >= SCREEN_SCREEN && mode <= SCREEN_CENTER_TO_NORM) || (p->layout_flags & LAYOUT_PERCENT);
    return p->ptype == PTYPE_INT && !converted && !dials_apply(p);
}

double param_value_to_host_scalar(in_data *in, const param *p, int element, double r)
{
    // With no in_data the 720×486 reference frame stands in, matching reference_size.
    const double W = in ? in->width : 720, H = in ? in->height : 486;
    const double pa = render_env.pixel_aspect_ratio;
    const double dx = adjusted(render_env.downsample_x), dy = adjusted(render_env.downsample_y);
    const double K = aspect_k(pa, W, H);
    const double s = p->scale;
    const bool y = element == 1;
    // The forward conversion divides by 100 after the screen mode, so the inverse multiplies
    // before undoing the mode.
    if (p->layout_flags & LAYOUT_PERCENT)
        r *= 100;
    double v = r;
    switch (screen_mode(p)) {
    case SCREEN_SCREEN: v = y ? H - r : r; break;
    case SCREEN_CENTER: v = y ? -r - H / 2 : r + W / 2; break;
    case SCREEN_CENTER0: v = y ? -r / dy : r / dx; break;
    case SCREEN_NORMALIZE:
        // A zero pixel aspect cannot be inverted on y, so y becomes 0.
        v = y ? (pa == 0 ? 0 : -(r * W / (2 * pa)) - H / 2) : r * W / 2 + W / 2;
        break;
    case SCREEN_NORMALIZE_SCALE: {
        // A zero width or scale, or a non-finite result, writes 0 rather than an infinity or NaN
        // into the host control.
        double f = 2 / W * s;
        if (W == 0 || f == 0)
            v = 0;
        else
            v = y ? -r / ((pa * dy / dx) * f) : r / f;
        if (!std::isfinite(v))
            v = 0;
        break;
    }
    case SCREEN_TO_NORM:
        // K of 0 (a zero denominator in aspect_k) leaves y at 0 instead of dividing by it.
        if (y)
            v = K == 0 ? 0 : (r + K) * H / (2 * K);
        else
            v = (r + 1) * W / 2;
        break;
    case SCREEN_CENTER_TO_NORM:
        if (y)
            v = K == 0 ? 0 : r * (H / 2) / K;
        else
            v = r * (W / 2);
        break;
    default: break;
    }
    return v;
}

void host_point_to_param_value(in_data *in, const param *p, double Wd, double Hd, float x, float y,
                               float *out_x, float *out_y)
{
    double X, Y;
    // The source origin is taken off and host y is flipped to y-up. For example, with Hd 486,
    // origin 0 and host y 86, Y is 400. In SCREEN_SCREEN mode that flipped pair is the result.
    if (origin_applies(in)) {
        X = x - in->pre_effect_source_origin_x;
        Y = Hd - y + in->pre_effect_source_origin_y;
    } else {
        X = x;
        Y = Hd - y;
    }
    const double pa = render_env.pixel_aspect_ratio;
    const double dx = adjusted(render_env.downsample_x), dy = adjusted(render_env.downsample_y);
    const double K = aspect_k(pa, Wd, Hd);
    const double s = p->scale;
    double rx = X, ry = Y;
    switch (screen_mode(p)) {
    // Unlike the scalar centre mode, y here is measured after the flip, so the layer centre maps
    // to (0, 0).
    case SCREEN_CENTER: rx = X - Wd / 2; ry = Y - Hd / 2; break;
    case SCREEN_CENTER0: rx = X * dx; ry = Y * dy; break;
    case SCREEN_NORMALIZE: rx = (X - Wd / 2) * 2 / Wd; ry = pa * (Y - Hd / 2) * 2 / Wd; break;
    case SCREEN_NORMALIZE_SCALE: rx = X * 2 / Wd * s; ry = -(pa * dy / dx) * Y * 2 / Wd * s; break;
    case SCREEN_TO_NORM:
        // With Wd 720 and X 180, rx is -0.5. A zero size falls to the low end, as in the scalar
        // form.
        rx = Wd == 0 ? -1 : 2 * X / Wd - 1;
        ry = Hd == 0 ? -K : 2 * K * Y / Hd - K;
        break;
    case SCREEN_CENTER_TO_NORM:
        rx = Wd == 0 ? 0 : X / (Wd / 2);
        ry = Hd == 0 ? 0 : K * Y / (Hd / 2);
        break;
    default: break;
    }
    *out_x = (float)rx;
    *out_y = (float)ry;
}

void param_value_to_host_point(in_data *in, const param *p, double Wd, double Hd, double rx,
                               double ry, double *x, double *y)
{
    const double pa = render_env.pixel_aspect_ratio;
    const double dx = adjusted(render_env.downsample_x), dy = adjusted(render_env.downsample_y);
    const double K = aspect_k(pa, Wd, Hd);
    const double s = p->scale;
    double X = rx, Y = ry;
    switch (screen_mode(p)) {
    case SCREEN_CENTER: X = rx + Wd / 2; Y = ry + Hd / 2; break;
    case SCREEN_CENTER0: X = rx / dx; Y = ry / dy; break;
    case SCREEN_NORMALIZE:
        X = rx * Wd / 2 + Wd / 2;
        // A zero pixel aspect puts y at the layer's vertical centre.
        Y = pa == 0 ? Hd / 2 : ry * Wd / (2 * pa) + Hd / 2;
        break;
    case SCREEN_NORMALIZE_SCALE: {
        // Each zero factor yields 0 instead of an infinite host position.
        double f = Wd == 0 ? 0 : 2 / Wd * s;
        X = f == 0 ? 0 : rx / f;
        double g = (pa * dy / dx) * f;
        Y = g == 0 ? 0 : -ry / g;
        break;
    }
    case SCREEN_TO_NORM:
        X = (rx + 1) * Wd / 2;
        Y = K == 0 ? 0 : (ry + K) * Hd / (2 * K);
        break;
    case SCREEN_CENTER_TO_NORM:
        X = rx * Wd / 2;
        Y = K == 0 ? 0 : ry * (Hd / 2) / K;
        break;
    default: break;
    }
    // The origin is added back and y flipped to host y-down, undoing the order used by
    // host_point_to_param_value.
    if (in && origin_applies(in)) {
        *x = X + in->pre_effect_source_origin_x;
        *y = Hd - Y + in->pre_effect_source_origin_y;
    } else {
        *x = X;
        *y = Hd - Y;
    }
}

int box_default(const param *p, int element)
{
    return trunc_to_i32(p->default_value[element]) != 0 ? 1 : 0;
}

int refresh_param(param *p)
{
    Globals *g = current_globals();
    // Returns 0 without touching the value when there is no parameter, no globals, or no in_data.
    if (!p || !g || !g->in_data)
        return 0;
    in_data *in = g->in_data;
    // An unpublished parameter that also gets no controls of its own keeps its value, except that
    // boxes are forced to 0 or 1.
    if (p->host_index < 0 && !make_own_controls(p, in)) {
        // A box this host shows nothing for reads as its box would be published: 0 or 1.
        if (p->ptype == PTYPE_BOOLEAN || p->ptype == PTYPE_HOLD_LEVEL)
            for (int e = 0; e < (p->nchannels < 4 ? p->nchannels : 4); e++)
                p->value[e] = (float)box_default(p, e);
        return 0;
    }
    param_def **params = g->params;
    double Wd, Hd;
    reference_size(g, in, &Wd, &Hd);
    // At most four elements are read, whatever nchannels says.
    const int elnum = p->nchannels < 4 ? p->nchannels : 4;

    if (dials_apply(p)) {
        for (int e = 0; e < elnum; e++) {
            param_def *d = param_control(p, e, in, params);
            if (!d)
                continue;   // the previous value stays
            // Engine value = offset + dial / 65536 × sign. For example, a 90° dial is 5898240;
            // with sign -1 and offset 0 that gives -90.
            p->value[e] = (float)(p->angle_offset + d->u.angle.value / 65536.0 * dial_sign());
        }
        // Returns 1 even when every dial control was missing.
        return 1;
    }
    switch (p->ptype) {
    case PTYPE_FLOAT:
    case PTYPE_INT: {
        param_def *first = param_control(p, 0, in, params);
        if (!first)
            break;
        const int mode = screen_mode(p);
        // On this host these screen modes are read as points even when the first control is not a
        // point control.
        const bool motion_point = host_context.host_id == HOST_MOTION &&
                                  (mode == SCREEN_SCREEN || mode == SCREEN_CENTER || mode == SCREEN_NORMALIZE);
        if (first->param_type == PARAM_POINT || motion_point) {
            // Point controls hold 16.16 pixels in the reference frame. Only elements 0 and 1 are
            // written.
            float hx = (float)(first->u.point.x_value / 65536.0);
            float hy = (float)(first->u.point.y_value / 65536.0);
            host_point_to_param_value(in, p, Wd, Hd, hx, hy, &p->value[0], &p->value[1]);
            break;
        }
        for (int e = 0; e < elnum; e++) {
            param_def *d = e == 0 ? first : param_control(p, e, in, params);
            if (!d)
                continue;
            // An angle control keeps its value in the angle field and any other control in the
            // slider field. Both are 16.16.
            int32_t fixed = d->param_type == PARAM_ANGLE ? d->u.angle.value : d->u.slider.value;
            float v = host_scalar_to_param_value(in, p, e, (float)(fixed / 65536.0));
            // Angle-group sliders take slider_angle_sign, which is -1 on every host but Fusion,
            // and set_param_channels applies it again on the way back.
            if (p->group_flags & GROUP_ANGLE)
                v *= (float)host_state.slider_angle_sign;
            p->value[e] = v;
        }
        break;
    }
    case PTYPE_COLOR: {
        param_def *d = param_control(p, 0, in, params);
        if (!d)
            break;
        // Each byte maps onto 0..1: 255 gives 1.0 and 128 gives about 0.502.
        p->value[0] = d->u.color.value.red / 255.0f;
        p->value[1] = d->u.color.value.green / 255.0f;
        p->value[2] = d->u.color.value.blue / 255.0f;
        break;
    }
    case PTYPE_POPUP:
        for (int e = 0; e < elnum; e++) {
            param_def *d = param_control(p, e, in, params);
            if (d)
                p->value[e] = (float)(d->u.popup.value - 1 > 0 ? d->u.popup.value - 1 : 0);
        }
        break;
    case PTYPE_BOOLEAN:
    case PTYPE_HOLD_LEVEL:
        for (int e = 0; e < elnum; e++) {
            param_def *d = param_control(p, e, in, params);
            if (d)
                p->value[e] = (float)d->u.checkbox.value;
        }
        break;
    default:
        break;
    }
    return 1;
}

void refresh_param_once(param *p)
{
    if (!p)
        return;
    // The stamp is taken from the command serial after the read, so each parameter is read at most
    // once per command.
    if (p->refresh_stamp < host_state.command_serial) {
        refresh_param(p);
        p->refresh_stamp = host_state.command_serial;
    }
}

float map_param_screen_value(const param *p, int axis, int divide, double W, double H, double PA,
                             double DX, double DY, float v)
{
    const double dxa = adjusted(DX), dya = adjusted(DY);
    // Here K = PA · H · DX / (W · DY), built from the values passed in as they are, and 0 when W ·
    // DY is 0.
    const double K = (W * DY) == 0 ? 0 : PA * (H * DX) / (W * DY);
    // divide chooses whether the screen and centre modes divide by the adjusted factors. The other
    // modes use them regardless.
    const double fx = divide ? dxa : 1, fy = divide ? dya : 1;
    const double s = p->scale;
    const bool y = axis == 1;
    double r = v;
    switch (screen_mode(p)) {
    case SCREEN_SCREEN: r = y ? v / fy : v / fx; break;
    case SCREEN_CENTER: r = y ? (v + H / 2) / fy : (v + W / 2) / fx; break;
    case SCREEN_CENTER0: r = y ? v / dya : v / dxa; break;
    // For example, with W 720, H 486, PA 1, both factors 1 and v 0.5, y is 243 + 180 = 423.
    case SCREEN_NORMALIZE: r = y ? H / 2 + (W / 2) * v / (dya * PA / dxa) : v * W / 2 + W / 2; break;
    case SCREEN_NORMALIZE_SCALE: r = y ? -(v / (dya * PA / dxa)) / (2 / W * s) : v / (2 / W * s); break;
    case SCREEN_TO_NORM: r = y ? (K == 0 ? 0 : (v + K) / (2 * K) * H) : (v + 1) / 2 * W; break;
    case SCREEN_CENTER_TO_NORM: r = y ? (K == 0 ? 0 : v / K * H / 2) : v * W / 2; break;
    default: break;
    }
    return (float)r;
}

int set_param_channels(param *p, int first, int count, const float *values)
{
    Globals *g = current_globals();
    if (!p || !g || !values)
        return 0;
    const int elnum = p->nchannels < 4 ? p->nchannels : 4;
    // A start outside the elements returns 0, and the count is cut to fit. For example, with 3
    // channels, first 1 and count 5, two channels are written. A count of 0 or less writes nothing
    // and returns 1.
    if (first < 0 || first >= elnum)
        return 0;
    if (count > elnum - first)
        count = elnum - first;
    in_data *in = g->in_data;
    double W, H;
    reference_size(g, in, &W, &H);
    param_def **params = g->params;
    // The host's control in the command's parameters, else the parameter's own one.
    auto control = [&](int offset) -> param_def * {
        if (p->host_index < 0)
            return own_control(p, offset);
        int index = p->host_index + offset;
        if (!params || !valid_host_index(in, index))
            return nullptr;
        return params[index];
    };
    // The changed flag is set only on a control whose value differs, and
    // set_hold_value_for_flicker clears all flags first.
    auto mark = [](param_def *d) { d->change_flags |= PARAM_CHANGED_VALUE; };

    if (p->ptype == PTYPE_COLOR) {
        // A colour is written only whole, channels 0 to 2. Anything else is reported and returns
        // 0.
        if (first != 0 || count != 3) {
            report_message(MSG_ERROR, "Trying to set %d channels of color %s starting with %d\n", count,
                           printable(p->name).c_str(), first);
            return 0;
        }
        bool changed = false;
        for (int e = 0; e < 3; e++) {
            changed |= p->value[e] != values[e];
            p->value[e] = values[e];
        }
        if (param_def *d = control(0)) {
            d->u.color.value.red = color_to_byte(values[0]);
            d->u.color.value.green = color_to_byte(values[1]);
            d->u.color.value.blue = color_to_byte(values[2]);
            if (changed)
                mark(d);
        }
        return 1;
    }

    // Whether the first control is a point is decided once, before the loop, for all elements
    // written.
    const bool point_control = [&] {
        param_def *d = control(0);
        return d && d->param_type == PARAM_POINT;
    }();
    for (int i = 0; i < count; i++) {
        const int e = first + i;
        const float v = values[i];
        const float old = p->value[e];
        if (dials_apply(p)) {
            p->value[e] = v;
            if (param_def *d = control(e)) {
                // The inverse of the check-out: engine angle = offset + dial angle * sign.
                double host = ((double)v - p->angle_offset) * dial_sign() * 65536.0;
                // Rounds half away from zero to the nearest 16.16 step.
                d->u.angle.value = trunc_to_i32(host + (host >= 0 ? 0.5 : -0.5));
                if (v != old)
                    mark(d);
            }
            continue;
        }
        switch (p->ptype) {
        case PTYPE_INT:
        case PTYPE_FLOAT: {
            // Int values are rounded before storing, and a change is judged on whole parts only,
            // so 2.2 after 2.0 marks nothing.
            float stored = p->ptype == PTYPE_INT ? (float)trunc_to_i32((double)v + 0.5) : v;
            const bool differs = p->ptype == PTYPE_INT ? trunc_to_i32(stored) != trunc_to_i32(old) : v != old;
            p->value[e] = stored;
            if (point_control) {
                param_def *d = control(0);
                // Elements past 1 keep their stored value, but a point has no host axis for them.
                if (e > 1)
                    break;
                double hx, hy;
                // Both axes are converted from the stored pair, but only the axis of this element
                // is written to the control.
                param_value_to_host_point(in, p, W, H, p->value[0], p->value[1], &hx, &hy);
                // Host points are in the reference pixels the check-out reads them in, rounded
                // to the nearest step on either side of 0 as a slider is: a point left of or above
                // the layer reads back as the whole pixel it was set to.
                if (e == 0)
                    d->u.point.x_value = trunc_to_i32(hx * 65536 + (hx >= 0 ? 0.5 : -0.5));
                else
                    d->u.point.y_value = trunc_to_i32(hy * 65536 + (hy >= 0 ? 0.5 : -0.5));
                if (differs)
                    mark(d);
            } else if (param_def *d = control(e)) {
                // The scalar inverse, then the angle sign that the check-out applied, so reading
                // back gives the stored value.
                double host = param_value_to_host_scalar(in, p, e, stored);
                if (p->group_flags & GROUP_ANGLE)
                    host *= host_state.slider_angle_sign;
                int32_t fixed = trunc_to_i32(host * 65536 + (host >= 0 ? 0.5 : -0.5));
                if (d->param_type == PARAM_ANGLE)
                    d->u.angle.value = fixed;
                else
                    d->u.slider.value = fixed;
                if (differs)
                    mark(d);
            }
            break;
        }
        case PTYPE_POPUP: {
            // Stored 0-based and written 1-based, so a choice of 2 becomes 3 on the host.
            int choice = trunc_to_i32((double)v + 0.5);
            p->value[e] = (float)choice;
            if (param_def *d = control(e)) {
                d->u.popup.value = choice + 1;
                if (choice != trunc_to_i32(old))
                    mark(d);
            }
            break;
        }
        case PTYPE_BOOLEAN:
        case PTYPE_HOLD_LEVEL: {
            // Any value but 0 turns the box on, and its stored value becomes exactly 1.
            int on = v != 0 ? 1 : 0;
            p->value[e] = (float)on;
            if (param_def *d = control(e)) {
                d->u.checkbox.value = on;
                if (on != trunc_to_i32(old))
                    mark(d);
            }
            break;
        }
        default:
            // Elements before this one have already been written when 0 is returned.
            report_message(MSG_ERROR, "Param %s: unknown ptype %d\n", printable(p->name).c_str(), p->ptype);
            return 0;
        }
    }
    return 1;
}

int32_t set_hold_value_for_flicker(const plugin_descriptor *desc, in_data *in, out_data *out,
                                   param_def **params, layer_world *output, void *extra)
{
    // Every return here is 0. On this path the effect shows only in controls, values and the
    // target node.
    Globals *g = in ? get_globals(in, 0) : nullptr;
    host_context.current_globals = g;
    if (!g)
        return 0;
    g->in_data = in;
    g->params = params;
    // Clearing every control's change flag first means only the writes made below are reported as
    // changed.
    if (params)
        for (int i = 0; i < in->num_params; i++)
            if (params[i])
                params[i]->change_flags = 0;
    const user_changed_param_extra *change = static_cast<const user_changed_param_extra *>(extra);
    genotype *first = g->genotypes[0];
    if (!change || !first)
        return 0;
    param *button = nullptr;
    const int nparams = first->nparams < MAX_GENOTYPE_PARAMS ? first->nparams : MAX_GENOTYPE_PARAMS;
    // Finds the first genotype parameter published at the changed control's index.
    for (int i = 0; i < nparams && !button; i++)
        if (first->params[i] && first->params[i]->host_index == change->param_index)
            button = first->params[i];
    if (!button || !(button->param_flags & PARAM_HOLD_LEVEL_SET))
        return 0;   // a widget show box, or a parameter without a hold-level button

    refresh_param_once(button);
    // Acts only when the button reads as on, after refreshing it for this command.
    if (!(button->value[0] > 0))
        return 0;
    node *target = button->value_node;
    genotype *eff = g->effect_genotype;
    // Setting the level needs a target node, a rendered frame and an effect genotype. Otherwise
    // the button is just switched back off.
    if (target && (g->state_flags & STATE_RENDERED) && eff) {
        param *hold = nullptr;
        const int n = eff->nparams < MAX_GENOTYPE_PARAMS ? eff->nparams : MAX_GENOTYPE_PARAMS;
        // The first parameter with the hold-level layout flag receives the saved level.
        for (int i = 0; i < n && !hold; i++)
            if (eff->params[i] && (eff->params[i]->layout_flags & LAYOUT_HOLD_LEVEL))
                hold = eff->params[i];
        if (!hold) {
            report_message(MSG_ERROR, "set_hold_value_for_flicker: did not find hold_level node. \n");
        } else if (hold->nchannels != render_env.saved_level_channels) {
            report_message(MSG_ERROR, "Set Hold Level: no saved level, first process a frame.");
        } else {
            float level[4];
            const int channels = hold->nchannels < 3 ? hold->nchannels : 3;
            for (int c = 0; c < channels; c++) {
                // Saved levels are in 4096ths, floored at 0.01. For example, 2048 gives 0.5 and 0
                // gives 0.01.
                float v = render_env.saved_level[c] / 4096.0f;
                level[c] = v < 0.01f ? 0.01f : v;
            }
            set_param_channels(hold, 0, channels, level);
            const int pi = target->param_index;
            // The node's parameter index counts from 1.
            if (pi >= 1 && pi <= n && eff->params[pi - 1]) {
                param *q = eff->params[pi - 1];
                refresh_param_once(q);
                int32_t last = 0;
                const int qe = q->nchannels < 4 ? q->nchannels : 4;
                // All four constants are filled, repeating the last channel. For example, values
                // 0.5, 0.25 and 1 give 2048, 1024, 4096, 4096. With no channels all four are 0.
                for (int k = 0; k < 4; k++) {
                    if (k < qe) {
                        double v = (double)q->value[k] * 4096;
                        last = trunc_to_i32(v + (v >= 0 ? 0.5 : -0.5));
                    }
                    target->constant_val[k] = last;
                }
            }
        }
    }
    const float zero = 0;
    // Writing 0 makes the button a one-shot. The write marks its control changed when it was on.
    set_param_channels(button, 0, 1, &zero);
    return 0;
}

namespace {
// The genotype engine reaches the host's parameter services through this table.
struct install_param_services {
    // Runs during static initialisation, so the engine's services are set before any command
    // arrives.
    install_param_services() { param_services = {set_param_channels, refresh_param_once}; }
} install_param_services_instance;
}  // namespace
