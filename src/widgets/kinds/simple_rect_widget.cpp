// The simple-rect widget: drags, reading, writing and shapes.
#include "widgets/kinds/simple_rect_widget.h"

#include <cmath>
#include <cstring>

#include "genotype/genotype.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

Widget *SimpleRectWidget::create(const char *type_name, const char *widget_name, param *enable_param,
                                 int binding_count, widget_enable *const *bindings)
{
    return new SimpleRectWidget(type_name, widget_name, enable_param, binding_count, bindings);
}

SimpleRectWidget::SimpleRectWidget(const char *type_name, const char *widget_name, param *enable, int count,
                                   widget_enable *const *bindings)
    : Widget(widget_name, enable)
{
    const kind_part_tables *t = part_tables_of("simple_rect");
    bind_parts(count, bindings, type_name, t->aliases, t->primaries);
    const char *name = type_name ? type_name : "";
    // These two types give each corner group two corners (outer, inner) and each edge group a line
    // and a tick.
    if (std::strcmp(name, "simple_rect") == 0 || std::strcmp(name, "simple_rect_transform") == 0) {
        const auto Y = glyph_colour::pale_yellow;
        add_shape(widget_glyph(glyph_id::cross_circle, Y), 8);
        for (int g : {0, 0, 1, 1, 3, 3, 2, 2})
            add_shape(widget_glyph(glyph_id::corner, Y), g);
        for (int g : {4, 7, 6, 5}) {
            add_shape(widget_glyph(glyph_id::horizontal_unit_line, Y), g);
            add_shape(widget_glyph(glyph_id::edge_tick, Y), g);
        }
    } else if (std::strcmp(name, "simple_rect_1") == 0 || std::strcmp(name, "simple_rect_nocenter") == 0) {
        const auto O = glyph_colour::orange;
        // plain_style only changes the sizes used in place_shapes.
        plain_style = true;
        // simple_rect_1 has a centre mark. simple_rect_nocenter has none and instead reads and
        // writes its edges in screen units.
        if (std::strcmp(name, "simple_rect_1") == 0)
            add_shape(widget_glyph(glyph_id::cross_circle, O), 8);
        else
            screen_units = true;
        for (int g : {0, 1, 3, 2})
            add_shape(widget_glyph(glyph_id::corner, O), g);
        for (int g : {4, 7, 6, 5})
            add_shape(widget_glyph(glyph_id::horizontal_unit_line, O), g);
    } else {
        report_message(MSG_ERROR, "Unknown SimpleRect widget type %s",
                       printable(type_name ? type_name : "(null)").c_str());
    }
}

void SimpleRectWidget::begin_drag(ShapeGroup *, float x, float y)
{
    // The pointer and all four edges at grab time; drag rebuilds every edge from them.
    drag_start[0] = x;
    drag_start[1] = y;
    start_left = left;
    start_bottom = bottom;
    start_right = right;
    start_top = top;
}

void SimpleRectWidget::drag(ShapeGroup *handle, float x, float y)
{
    // Only handle indices 0 to 8 exist.
    if (!handle || handle->index < 0 || handle->index > 8)
        return;
    // Each candidate edge is its start value moved by the pointer step, e.g. start_left 10 and a
    // drag from x 50 to 80 give 40.
    const float nl = (start_left + x) - drag_start[0], nr = (start_right + x) - drag_start[0];
    const float nb = (start_bottom + y) - drag_start[1], nt = (start_top + y) - drag_start[1];
    // The edges this handle does not move come from the drag's start too: the params hold the
    // rectangle ordered, so once a moved edge crossed its opposite they would hand back swapped
    // edges and the unmoved one would be lost.
    left = start_left;
    bottom = start_bottom;
    right = start_right;
    top = start_top;
    // Corners move two edges, edges one, and the centre handle moves all four.
    switch (handle->index) {
    case 0: left = nl, bottom = nb; break;
    case 1: left = nl, top = nt; break;
    case 2: right = nr, top = nt; break;
    case 3: right = nr, bottom = nb; break;
    case 4: left = nl; break;
    case 5: top = nt; break;
    case 6: right = nr; break;
    case 7: bottom = nb; break;
    case 8: left = nl, bottom = nb, right = nr, top = nt; break;
    default: break;
    }
}

namespace {

// Converts a component read from a param into widget coordinates, as get_part_point does.
float screen_value(const param *p, int axis, float v)
{
    // Screen conversion applies only to float and int params with a screen mode; the percent
    // layout multiplies by 100.
    if ((p->ptype == PTYPE_FLOAT || p->ptype == PTYPE_INT) && (p->mode_flags & MODE_SCREEN_MASK) != 0) {
        const conversion_factors f = compute_conversion_factors();
        v = widget_host_services().map_param_screen_value(p, axis, 1, f.Wt, f.Ht, f.a, f.fx, f.fy, v);
    }
    if (p->layout_flags & LAYOUT_PERCENT)
        v *= 100;
    return v;
}

void read_scalar(Widget *w, const char *name, float *field)
{
    // An unbound part leaves the field as it was.
    if (param *p = w->part(name)) {
        make_current(p);
        *field = p->value[0];
    }
}

void read_point(Widget *w, const char *name, float *a, float *b, const char *name_a, const char *name_b)
{
    // A bound point part wins over the two scalar parts.
    if (param *p = w->part(name)) {
        make_current(p);
        *a = p->value[0];
        *b = p->value[1];
        return;
    }
    read_scalar(w, name_a, a);
    read_scalar(w, name_b, b);
}

}  // namespace

int SimpleRectWidget::get_part_coords(const char *x_part, const char *y_part, float out[2])
{
    param *px = part(x_part), *py = part(y_part);
    // Each bound part is written even when the other is not; the result is 1 only when both are
    // bound.
    if (px) {
        make_current(px);
        out[0] = screen_value(px, 0, px->value[0]);
    }
    if (py) {
        make_current(py);
        out[1] = screen_value(py, 1, py->value[0]);
    }
    return px && py ? 1 : 0;
}

void SimpleRectWidget::read_params()
{
    // Without screen units the raw values are used with no conversion.
    if (!screen_units) {
        read_point(this, "left_bottom", &left, &bottom, "left", "bottom");
        read_point(this, "right_top", &right, &top, "right", "top");
        return;
    }
    // Seeded with the current edges, so parts that are not bound keep them.
    float lb[2] = {left, bottom}, rt[2] = {right, top};
    if (!get_part_point("left_bottom", lb))
        get_part_coords("left", "bottom", lb);
    if (!get_part_point("right_top", rt))
        get_part_coords("right", "top", rt);
    left = lb[0];
    bottom = lb[1];
    right = rt[0];
    top = rt[1];
}

float param_from_screen(const param *p, int axis, float v)
{
    const conversion_factors f = compute_conversion_factors();
    // The value is clamped to the param's bounds before any conversion.
    if (v < p->min_bound)
        v = p->min_bound;
    else if (v > p->max_bound)
        v = p->max_bound;
    auto round_half = [](float x) {
        // Rounds half up, e.g. 2.5 becomes 3 and 2.4 becomes 2.
        const double t = std::trunc((double)x + 0.5);
        if (std::isnan(t))
            return 0.0f;
        // NaN becomes 0 and results past the int32 range are clamped to it.
        return (float)(t > 2147483647.0 ? 2147483647.0 : (t < -2147483648.0 ? -2147483648.0 : t));
    };
    float w = v;
    switch (p->ptype) {
    // Popup values are only clamped and rounded, with no screen or percent conversion.
    case PTYPE_POPUP: return round_half(v);
    // The framework's point writer stores a true value for a non-zero coordinate; so does this.
    case PTYPE_BOOLEAN: return v != 0.0f && !std::isnan(v) ? 1.0f : 0.0f;
    case PTYPE_INT: w = round_half(v); break;
    case PTYPE_FLOAT: break;
    // Other types return the clamped value unchanged.
    default: return v;
    }
    // Inverse of screen_value's conversions: screen units first, then the percent division.
    if ((p->mode_flags & MODE_SCREEN_MASK) != 0)
        w = to_param_units(p, axis, w, f.Wt, f.Ht, f.a, f.fx, f.fy);
    if (p->layout_flags & LAYOUT_PERCENT)
        w /= 100;
    return w;
}

int SimpleRectWidget::set_part_coord(const char *x_part, const char *y_part, float x, float y)
{
    param *px = part(x_part), *py = part(y_part);
    // Nothing is written unless both parts are bound.
    if (!px || !py)
        return 0;
    set_part_value_finite(this, px, 0, param_from_screen(px, 0, x));
    set_part_value_finite(this, py, 0, param_from_screen(py, 1, y));
    return 1;
}

void SimpleRectWidget::write_params()
{
    // Drags can cross edges, so the lower edge is written first: left 30 and right 10 write x_lo
    // 10 and x_hi 30.
    const float x_lo = right <= left ? right : left, x_hi = left > right ? left : right;
    const float y_lo = top <= bottom ? top : bottom, y_hi = bottom > top ? bottom : top;
    if (screen_units) {
        // A point part is tried first; the separate coordinates are written only when it is not
        // bound.
        if (!set_part_point("left_bottom", x_lo, y_lo))
            set_part_coord("left", "bottom", x_lo, y_lo);
        if (!set_part_point("right_top", x_hi, y_hi))
            set_part_coord("right", "top", x_hi, y_hi);
        return;
    }
    // Without a point part each scalar part is written on its own if bound.
    auto corner = [&](const char *point, const char *xs, const char *ys, float x, float y) {
        if (param *p = part(point)) {
            set_part_value_finite(this, p, 0, x);
            set_part_value_finite(this, p, 1, y);
            return;
        }
        if (param *p = part(xs))
            set_part_value_finite(this, p, 0, x);
        if (param *p = part(ys))
            set_part_value_finite(this, p, 0, y);
    };
    corner("left_bottom", "left", "bottom", x_lo, y_lo);
    corner("right_top", "right", "top", x_hi, y_hi);
}

bool SimpleRectWidget::place_shapes()
{
    // All eight corner and edge groups must have a first shape, otherwise nothing is placed.
    if (shape_groups.size() < 8)
        return false;
    for (size_t g = 0; g < 8; g++)
        if (!shape_at(&shape_groups[g], 0))
            return false;
    const kind_frame fr = current_kind_frame();
    const float cx = (left + right) * 0.5f, cy = (bottom + top) * 0.5f;
    // Inner marks are inset at most 8, less on a narrower or shorter rectangle.
    const float ix = right - left > 8 ? 8 : right - left, iy = top - bottom > 8 ? 8 : top - bottom;
    // Inner corners are drawn 10 smaller than the outer scale c.
    const float c = plain_style ? 18.75f : 25.0f;
    const float m = plain_style ? 60.000004f : 30.000002f;

    auto corner = [&](float x, float y, float deg, float s) {
        gfx_xform X;
        gfx_xform_translate(&X, x, y);
        if (deg != 0)
            gfx_xform_rotate(&X, deg);
        gfx_xform_scale_uniform(&X, s);
        return X;
    };
    auto vertical = [&](float x) {
        gfx_xform X;
        // The plain style passes gfx_xform_span_a and gfx_xform_span_b a margin twice as large.
        gfx_xform_span_a(&X, x, bottom, top, m);
        gfx_xform_rotate(&X, 90);
        return X;
    };
    auto horizontal = [&](float y) {
        gfx_xform X;
        gfx_xform_span_b(&X, left, right, y, m);
        return X;
    };
    auto put = [&](size_t g, size_t i, const gfx_xform &X) {
        if (Shape *s = shape_at(&shape_groups[g], i))
            s->xform = X;
    };
    put(0, 0, corner(left, bottom, 0, c));
    put(0, 1, corner(left + ix, bottom + iy, 0, c - 10));
    put(1, 0, corner(left, top, -90, c));
    put(1, 1, corner(left + ix, top - iy, -90, c - 10));
    put(2, 0, corner(right, top, 180, c));
    put(2, 1, corner(right - ix, top - iy, 180, c - 10));
    put(3, 0, corner(right, bottom, 90, c));
    put(3, 1, corner(right - ix, bottom + iy, 90, c - 10));
    put(4, 0, vertical(left));
    put(4, 1, vertical(left + ix));
    put(6, 0, vertical(right));
    put(6, 1, vertical(right - ix));
    put(5, 0, horizontal(top));
    put(5, 1, horizontal(top - iy));
    put(7, 0, horizontal(bottom));
    put(7, 1, horizontal(bottom + iy));
    // Only a type that added a centre shape has a ninth group to place.
    if (shape_groups.size() > 8) {
        gfx_xform X;
        gfx_xform_translate(&X, cx, cy);
        gfx_xform_scale(&X, fr.px, fr.py);
        gfx_xform_scale(&X, 20, 20);
        put(8, 0, X);
    }
    return true;
}
