// The wipe widget: reading, dragging, writing, the edge line and the shapes.
#include "widgets/kinds/wipe_widget.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/render_records.h"
#include "genotype/genotype.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

namespace {

// The edge frame of the drags: the direction of the edge, the reach of the far corner and the
// layer centre, from the stored angle.
struct edge_frame {
    // (cx, cy) is the layer centre and (dx, dy) the direction of the edge line. reach is the
    // distance of the far layer corner from the line through the centre.
    float cx, cy, dx, dy, reach;
};

edge_frame make_edge_frame(float grad_angle)
{
    const kind_frame f = current_kind_frame();
    edge_frame e;
    e.cx = 0.5f * f.W;
    e.cy = 0.5f * f.H;
    angle_line l;
    make_angle_line(&l, e.cx, e.cy, grad_angle + 90);
    e.dx = l.dx;
    e.dy = l.dy;
    // The corner is chosen from the signs of the direction, so that its distance is the one from
    // the centre line to the corner on its side. A NaN dx picks H, the same as dx >= 0.
    const float kx = e.dy > 0 ? 0 : f.W;
    const float ky = e.dx >= 0 || std::isnan(e.dx) ? f.H : 0;
    e.reach = std::fabs((kx - e.cx) * e.dy - (ky - e.cy) * e.dx);
    return e;
}

float signed_distance(const edge_frame &e, float ox, float oy, float x, float y)
{
    return (x - ox) * e.dy - (y - oy) * e.dx;
}

double polar_degrees(const edge_frame &e, float x, float y)
{
    return std::atan2((float)(y - e.cy), (float)(x - e.cx)) * DEGREES_PER_RADIAN;
}

}  // namespace

// band = max(softness, border) + W/(4g), with g floored at 0.0001 so that zero or negative values
// stay finite. For example, W=800, g=2, softness 10 and border 5 give 10 + 100 = 110.
float band_from_grad_add(float g, float softness, float border)
{
    const double W = current_kind_frame().W;
    const double gg = g >= 0.0001f ? g : 0.0001f;
    const double M = softness > border ? softness : border;
    return (float)(M + W / (4 * gg));
}

float grad_add_from_band(float band, float softness, float border)
{
    const double W = current_kind_frame().W;
    const double m = softness > border ? softness : border;
    // This is the inverse of band_from_grad_add: 110 with the same inputs gives d=100 and 800/400
    // = 2. The floor keeps the division finite when the band is not wider than the margin.
    double d = (double)band - m;
    if (d < 0.0001f)
        d = 0.0001f;
    return (float)(W / (d * 4.0));
}

Widget *WipeWidget::create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                           widget_enable *const *bindings)
{
    // Unknown types are returned bound but without shapes. The groups are 0 for the amount cross,
    // 2 for the two rotation arrows and 1 for the two band lines, matching the handle indexes in
    // begin_drag and drag.
    auto w = std::make_unique<WipeWidget>(widget_name, enable_param);
    const kind_part_tables *t = part_tables_of("wipe");
    w->bind_parts(binding_count, bindings, type_name, t->aliases, t->primaries);
    const char *name = type_name ? type_name : "";
    const bool plain = std::strcmp(name, "wipe") == 0, edge = std::strcmp(name, "wipe_with_edge") == 0;
    if (!plain && !edge) {
        report_message(MSG_ERROR, "Unknown Wipe widget type %s", printable(type_name ? type_name : "(null)").c_str());
        return w.release();
    }
    w->add_shape(widget_glyph(glyph_id::cross_circle, glyph_colour::orange), 0);
    for (int i = 0; i < 2; i++)
        w->add_shape(widget_glyph(glyph_id::bent_double_arrow, glyph_colour::orange), 2);
    for (int i = 0; i < 2; i++)
        w->add_shape(widget_glyph(glyph_id::hline, glyph_colour::orange), 1);
    if (edge) {
        // With an edge, grad_add is read and written as a linear fraction of the half layer width,
        // times 0.5, instead of through band_from_grad_add.
        w->with_edge = true;
        w->grad_add_scale = 0.5f;
    }
    return w.release();
}

void WipeWidget::read_params()
{
    const double W = current_kind_frame().W;
    // The lambda returns false for an unbound part, leaving *out unchanged, so each field keeps
    // its old value.
    auto value = [this](const char *name, float *out) {
        param *p = part(name);
        if (!p)
            return false;
        make_current(p);
        *out = p->value[0];
        return true;
    };
    float v;
    // Softness and border are read before grad_add because band_from_grad_add depends on them.
    if (value("edge_softness", &v))
        edge_softness = (float)((W * 0.5) * v);
    if (value("border_width", &v))
        border_width = (float)((W * 0.5) * v);
    value("grad_angle", &grad_angle);
    value("wipe_amount", &wipe_amount);
    if (value("grad_add", &v))
        band_half_width =
            with_edge ? (float)(((W * 0.5) * v) * grad_add_scale) : band_from_grad_add(v, edge_softness, border_width);
    if (value("autotrans_p", &v))
        autotrans_p = v > 0.5f;
    // Under autotrans the amount comes from the render time. write_params then skips wipe_amount
    // so this derived value is never stored.
    if (autotrans_p)
        wipe_amount = render_env.percent_time;
}

void WipeWidget::write_params()
{
    if (param *p = part("grad_angle"))
        set_part_value_finite(this, p, 0, grad_angle);
    if (!autotrans_p)
        if (param *p = part("wipe_amount"))
            set_part_value_finite(this, p, 0, wipe_amount);
    if (param *p = part("grad_add")) {
        if (with_edge) {
            // A layer without width has no band scale: nothing is written (the check skips it).
            const double half = current_kind_frame().W * 0.5;
            // This inverts the read: with W=800, v=0.2 and scale 0.5, the read gives a band of
            // 400·0.2·0.5 = 40, and here 40/400/0.5 = 0.2.
            set_part_value_finite(this, p, 0, (double)band_half_width / half / grad_add_scale);
        } else {
            set_part_value_finite(this, p, 0, grad_add_from_band(band_half_width, edge_softness, border_width));
        }
    }
}

void WipeWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    const edge_frame e = make_edge_frame(grad_angle);
    switch (handle->index) {
    case 0: {
        // R is the half travel of the edge line: the corner reach plus the band, so the band fully
        // leaves the layer at amounts 0 and 1.
        const float R = band_half_width + e.reach;
        // The origin is the centre moved back by R along the normal (dy, -dx). This is where the
        // edge sits at amount 0.
        const float ox = e.cx - R * e.dy, oy = e.cy + R * e.dx;
        work_line = {ox, oy, e.dx, e.dy};
        // A travel of zero length has no amount: the grab keeps the current one.
        drag_amount_offset = R != 0 ? signed_distance(e, ox, oy, x, y) / (2 * R) - wipe_amount : 0;
        break;
    }
    case 1: {
        const float ox = e.cx - e.reach * e.dy, oy = e.cy + e.reach * e.dx;
        const float sign = handle->last_hit && !handle->shapes.empty() && handle->last_hit == handle->shapes[0].get()
                               ? -1.0f
                               : 1.0f;
        // The band-line drag is measured from the corner line, not the moved edge. The offset
        // removes the signed half-width of whichever band line, first (-) or second (+), was hit.
        drag_band_offset = signed_distance(e, ox, oy, x, y) - sign * band_half_width;
        break;
    }
    case 2: drag_angle_offset = (float)wrap_degrees(polar_degrees(e, x, y) - grad_angle); break;
    default: break;
    }
}

void WipeWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    const edge_frame e = make_edge_frame(grad_angle);
    switch (handle->index) {
    case 0: {
        const float R = band_half_width + e.reach;
        const float ox = e.cx - R * e.dy, oy = e.cy + R * e.dx;
        work_line = {ox, oy, e.dx, e.dy};
        // With zero travel the amount is left unchanged, matching the grab.
        if (R != 0)
            wipe_amount = signed_distance(e, ox, oy, x, y) / (2 * R) - drag_amount_offset;
        break;
    }
    case 1: {
        const float ox = e.cx - e.reach * e.dy, oy = e.cy + e.reach * e.dx;
        work_line = {ox, oy, e.dx, e.dy};
        // fabs keeps the half-width non-negative when the pointer crosses the corner line.
        band_half_width = std::fabs(signed_distance(e, ox, oy, x, y) - drag_band_offset);
        break;
    }
    case 2:
        // Only the wrapped change is added, so crossing ±180 never jumps the angle by 360.
        grad_angle = (float)(grad_angle + wrap_degrees(polar_degrees(e, x, y) - grad_angle - drag_angle_offset));
        break;
    default: break;
    }
}

float WipeWidget::edge_line(float angle, float amount, float extra, angle_line *out)
{
    const kind_frame f = current_kind_frame();
    const float cx = 0.5f * f.W, cy = 0.5f * f.H;
    make_angle_line(out, cx, cy, angle + 90);
    const float X = out->dy > 0 ? 0 : f.W;
    const float Y = out->dx < 0 ? 0 : f.H;
    // D is the corner's distance from the centre line along the normal. extra pushes the travel
    // beyond it.
    const float D = (X - out->x) * out->dy - (Y - out->y) * out->dx;
    const float R = std::fabs(D) + extra;
    // s = R·(2·amount − 1): amount 0 puts the line at −R, 0.5 at the centre and 1 at +R. With
    // R=500 and amount 0.25, s is -250.
    const float s = R * ((amount - 1) + amount);
    out->x = cx + out->dy * s;
    out->y = cy - out->dx * s;
    return 2 * R;
}

bool WipeWidget::place_shapes()
{
    if (shape_groups.size() < 3 || !first_shape(this, 0) || shape_groups[1].shapes.size() < 2 ||
        shape_groups[2].shapes.size() < 2)
        return false;
    // A band wider than the limit is not shown: nothing is computed from it.
    if (band_half_width > 1000)
        return false;
    const kind_frame f = current_kind_frame();
    // The edge position uses the angle scaled by f.G, while the glyphs below are rotated by
    // grad_angle inside a frame whose y is scaled by 1/f.q.
    const float a = scale_angle_x(grad_angle, f.G, 1);
    edge_line(a, wipe_amount, band_half_width, &work_line);
    const float Px = work_line.x, Py = work_line.y;
    // hline spans -1 to 1, so each band line is 1.2 times the layer diagonal long.
    const float L = 0.6f * std::sqrt(f.W * f.W + f.H * f.H);
    const float q = 1.0f / f.q;
    auto base = [&](float deg) {
        gfx_xform X;
        gfx_xform_translate(&X, Px, Py);
        gfx_xform_scale(&X, 1, q);
        gfx_xform_rotate(&X, deg);
        return X;
    };
    gfx_xform C = base(grad_angle);
    gfx_xform_scale(&C, f.px, f.py);
    gfx_xform_scale(&C, 25, 25);
    shape_at(&shape_groups[0], 0)->xform = C;
    for (int i = 0; i < 2; i++) {
        gfx_xform B = base(grad_angle + 90);
        // The two band lines sit at +band_half_width and -band_half_width either side of the edge.
        // The first shape is the + one.
        gfx_xform_translate(&B, 0, i == 0 ? band_half_width : -band_half_width);
        gfx_xform_scale(&B, L, L);
        shape_at(&shape_groups[1], (size_t)i)->xform = B;
        gfx_xform A = base(i == 0 ? grad_angle + 90 : grad_angle - 90);
        gfx_xform_scale(&A, f.px, f.py);
        gfx_xform_translate(&A, 100, 0);
        // The arrows sit 100 units out on either side of the edge point and are drawn at size 12
        // in the pixel-scaled frame.
        gfx_xform_scale(&A, 12, 12);
        shape_at(&shape_groups[2], (size_t)i)->xform = A;
    }
    return true;
}
