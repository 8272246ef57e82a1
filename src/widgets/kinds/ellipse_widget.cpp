// The ellipse widget.
#include "widgets/kinds/ellipse_widget.h"

#include <cmath>
#include <cstring>

#include "genotype/genotype.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

namespace {

// Type names are matched by substring, so one name can combine a colour, a size and "no_handles".
bool contains(const char *name, const char *s) { return std::strstr(name, s) != nullptr; }

// The rotation of R(-angle) applied to (x, y).
void unrotate(float angle, float x, float y, float *qx, float *qy)
{
    gfx_xform R;
    gfx_xform_rotate(&R, -angle);
    gfx_xform_apply(&R, x, y, qx, qy);
}

}  // namespace

Widget *EllipseWidget::create(const char *type_name, const char *widget_name, param *enable_param,
                              int binding_count, widget_enable *const *bindings)
{
    return new EllipseWidget(type_name, widget_name, enable_param, binding_count, bindings);
}

EllipseWidget::EllipseWidget(const char *type_name, const char *widget_name, param *enable, int count,
                             widget_enable *const *bindings)
    : Widget(widget_name, enable)
{
    const kind_part_tables *t = part_tables_of("ellipse");
    bind_parts(count, bindings, type_name, t->aliases, t->primaries);
    const char *name = type_name ? type_name : "";
    // Arrows are shown for the relative factors that are bound; "rel_xy" enables both, and
    // "no_handles" in the type name removes both.
    if (part("rel_width"))
        width_handle = true;
    if (part("rel_height"))
        height_handle = true;
    if (part("rel_xy"))
        width_handle = height_handle = true;
    if (contains(name, "no_handles"))
        width_handle = height_handle = false;
    glyph_colour outline = glyph_colour::orange, arrows = glyph_colour::orange;
    // The colour tests run in order, so the first match wins; "red" colours only the outline.
    if (contains(name, "green"))
        outline = arrows = glyph_colour::green;
    else if (contains(name, "red"))
        outline = glyph_colour::red;
    else if (contains(name, "white"))
        outline = arrows = glyph_colour::white;
    // The group numbers are the handle indices drag tests: 0 is the height arrow, 1 the width
    // arrow and 2 the outline.
    add_shape(widget_glyph(glyph_id::unit_ellipse, outline), 2);
    if (width_handle)
        add_shape(widget_glyph(glyph_id::double_arrow, arrows), 1);
    if (height_handle)
        add_shape(widget_glyph(glyph_id::double_arrow, arrows), 0);
    // The checks run in order, so "scale4" wins over "lensflare", which wins over "_rad".
    if (contains(name, "scale4"))
        width_scale = 4.0f;
    else if (contains(name, "lensflare"))
        width_scale = 0.75f;
    else if (contains(name, "_rad"))
        width_scale = 2.0f;
    if (contains(name, "_freq"))
        freq_mode = true;
}

void EllipseWidget::read_params()
{
    const kind_frame f = current_kind_frame();
    get_part_bool("negate", &negate);
    if (param *p = part("offset")) {
        get_part_point("offset", offset);
        const int mode = p->mode_flags & MODE_SCREEN_MASK;
        // An offset in any mode other than these two counts from the layer corner, so half the
        // layer is taken off to count it from the middle.
        if (mode != SCREEN_CENTER0 && mode != SCREEN_NORMALIZE_SCALE) {
            offset[0] -= f.W * 0.5f;
            offset[1] -= f.H * 0.5f;
        }
    }
    if (!get_part_point("center", center)) {
        center[0] = f.W * 0.5f;
        center[1] = f.H * 0.5f;
    }
    const float s = negate ? -1.0f : 1.0f;
    center[0] += s * offset[0];
    center[1] += s * offset[1];
    if (param *p = part("width")) {
        make_current(p);
        const float v = p->value[0] < 0 ? 0.0f : p->value[0];
        if (!freq_mode) {
            // Example: W 1000, value 2 and width_scale 1 give 500 * 2 * 0.25 = 250.
            width = (float)(f.W * 0.5 * v * 0.25 * width_scale);
        } else {
            const float h = std::floor(f.W / 2);
            // In frequency mode the radius falls as the value grows. Example: W 1000 and value 5
            // give 500 / 5 = 100; a zero value gives 100 times the half width.
            width = v == 0 ? h * 100 * width_scale : h / v * width_scale;
        }
    }
    // outer_width keeps the radius before the edge; edge_width e shrinks it by 1 - e, never below
    // 0. Example: e 0.2 and outer 250 give 200.
    outer_width = width;
    float e = 0;
    get_part_float("edge_width", &e);
    const float k = 1 - e;
    width = width * (k < 0 ? 0.0f : k);
    get_part_float("angle", &angle);
    if (!get_part_pair("rel_xy", &rel_width, &rel_height)) {
        get_part_float("rel_width", &rel_width);
        get_part_float("rel_height", &rel_height);
    }
}

void EllipseWidget::write_params()
{
    const kind_frame f = current_kind_frame();
    // When edge_width is bound, a resize is written as the edge ratio and the width param is left
    // alone. Example: width 200 of outer 250 writes 0.2.
    if (param *p = part("edge_width")) {
        // No outer radius: no edge ratio to write.
        if (outer_width != 0)
            set_part_value_finite(this, p, 0, 1 - (double)width / outer_width);
    } else if (param *p = part("width")) {
        if (!freq_mode) {
            // This inverts the non-frequency read formula.
            const double den = f.W * 0.5 * width_scale * 0.25;
            if (den != 0)
                set_part_value_finite(this, p, 0, width / den);
        } else {
            const float s = width / width_scale;
            const float h = std::floor(f.W / 2);
            // This inverts the frequency formula; a zero radius is written as 0.001.
            set_part_value_finite(this, p, 0, s == 0 ? 0.001f : h / s);
        }
    }
    if (param *p = part("rel_xy")) {
        set_part_value_finite(this, p, 0, rel_width);
        set_part_value_finite(this, p, 1, rel_height);
    } else {
        if (param *p = part("rel_width"))
            set_part_value_finite(this, p, 0, rel_width);
        if (param *p = part("rel_height"))
            set_part_value_finite(this, p, 0, rel_height);
    }
}

bool EllipseWidget::place_shapes()
{
    const kind_frame f = current_kind_frame();
    const float K = f.q;
    Shape *outline = first_shape(this, 2);
    if (!outline)
        return false;
    gfx_xform X;
    gfx_xform_translate(&X, center[0], center[1]);
    // Dividing y by the frame's factor q before the rotation makes the angle and both axes apply
    // in the aspect-corrected frame.
    gfx_xform_scale(&X, 1, 1 / K);
    gfx_xform_rotate(&X, angle);
    gfx_xform base = X;
    // The unit ellipse is scaled to the axes rel_width * width and rel_height * width.
    gfx_xform_scale(&X, rel_width * width, rel_height * width);
    outline->xform = X;
    if (Shape *s = height_handle ? first_shape(this, 0) : nullptr) {
        gfx_xform T = base;
        // The height arrow sits at the end of the y axis. The later scales make it 12 window
        // pixels whatever the zoom.
        gfx_xform_translate(&T, 0, width * rel_height);
        gfx_xform_scale(&T, f.px, f.py);
        gfx_xform_scale(&T, 12, 12);
        s->xform = T;
    }
    if (Shape *s = width_handle ? first_shape(this, 1) : nullptr) {
        gfx_xform T = base;
        gfx_xform_translate(&T, width * rel_width, 0);
        gfx_xform_scale(&T, 12, 12);
        gfx_xform_scale(&T, f.px, f.py);
        // The width arrow is turned 90 degrees from the height arrow.
        gfx_xform_rotate(&T, 90);
        s->xform = T;
    }
    return true;
}

bool EllipseWidget::ellipse_point(float dx, float dy, float *px, float *py) const
{
    // The axes use the grab-time values, so the reference ellipse does not change during a drag. A
    // zero axis yields (0, 0) and false.
    const float ax = grab_rel_width * grab_width, ay = grab_rel_height * grab_width;
    if (ax == 0 || ay == 0) {
        *px = *py = 0;
        return false;
    }
    gfx_xform M;
    gfx_xform_scale(&M, 1 / ax, 1 / ay);
    gfx_xform_rotate(&M, -grab_angle);
    // M maps d into the space where the grab ellipse is the unit circle. There d is normalised,
    // and the inverse of M maps the unit point back onto the ellipse.
    float mx = M.a * dx + M.c * dy, my = M.b * dx + M.d * dy;
    const float len = std::sqrt(mx * mx + my * my);
    float ux = 1, uy = 0;
    // A pointer exactly at the centre uses the direction (1, 0).
    if (len > 0) {
        ux = mx / len;
        uy = my / len;
    }
    gfx_xform inv;
    if (gfx_xform_invert(&M, &inv) == 0) {
        *px = *py = 0;
        return false;
    }
    *px = inv.a * ux + inv.c * uy;
    *py = inv.b * ux + inv.d * uy;
    return true;
}

void EllipseWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    const float K = current_kind_frame().q;
    grab_width = width;
    grab_angle = angle;
    grab_rel_width = rel_width;
    // The relative height is stored divided by q, and drag multiplies by q again.
    grab_rel_height = rel_height / K;
    if (handle->index == 0 || handle->index == 1) {
        float qx, qy;
        unrotate(angle, x, y, &qx, &qy);
        // The gap along the handle's axis between the pointer and the arrow is kept so the arrow
        // does not jump to the pointer.
        grab_gap = handle->index == 0 ? qy - width * grab_rel_height : qx - width * rel_width;
    } else if (handle->index == 2) {
        const float dx = x - center[0], dy = y - center[1];
        float px, py;
        ellipse_point(dx, dy, &px, &py);
        const float d2 = dx * dx + dy * dy, p2 = px * px + py * py;
        const float gap = std::sqrt((dx - px) * (dx - px) + (dy - py) * (dy - py));
        // The gap is negative when the pointer is inside the ellipse.
        grab_gap = d2 < p2 ? -gap : gap;
    }
}

void EllipseWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    const float K = current_kind_frame().q;
    if (handle->index == 0 || handle->index == 1) {
        // Because drag divides by width, a width that is zero, negative or NaN skips the drag.
        if (!(width > 0))
            return;
        float qx, qy;
        unrotate(angle, x, y, &qx, &qy);
        if (handle->index == 0)
            rel_height = K * (qy - grab_gap) / width;
        else
            rel_width = (qx - grab_gap) / width;
    } else if (handle->index == 2) {
        const float dx = x - center[0], dy = y - center[1];
        float px, py;
        ellipse_point(dx, dy, &px, &py);
        const float plen = std::sqrt(px * px + py * py);
        if (plen > 0)
            width = grab_width * std::fabs(std::sqrt(dx * dx + dy * dy) - grab_gap) / plen;
    }
}
