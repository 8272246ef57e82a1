// The rectshift widget: the cross through the rect transform and the shift drag.
#include "widgets/kinds/rectshift_widget.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "runtime/messages.h"
#include "platform/printable.h"
#include "genotype/genotype.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

Widget *RectshiftWidget::create(const char *type_name, const char *widget_name, param *enable_param,
                                int binding_count, widget_enable *const *bindings)
{
    auto w = std::make_unique<RectshiftWidget>(widget_name, enable_param);
    const kind_part_tables *t = part_tables_of("rectshift");
    w->bind_parts(binding_count, bindings, type_name, t->aliases, t->primaries);
    const char *name = type_name ? type_name : "";
    // Each known type adds one cross to group 0; an unknown type adds none, and place_shapes then
    // returns false.
    if (std::strcmp(name, "rectshift") == 0) {
        w->add_shape(widget_glyph(glyph_id::simple_cross, glyph_colour::orange), 0);
    } else if (std::strcmp(name, "rectshift_pix") == 0) {
        w->add_shape(widget_glyph(glyph_id::simple_cross, glyph_colour::orange), 0);
        w->shift_in_pixels = true;
    } else if (std::strcmp(name, "rectshift_green") == 0) {
        w->add_shape(widget_glyph(glyph_id::simple_cross, glyph_colour::green), 0);
    } else {
        report_message(MSG_ERROR, "Unknown Rectshift widget type %s",
                       printable(type_name ? type_name : "(null)").c_str());
    }
    return w.release();
}

void RectshiftWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle || handle->index != 0)
        return;
    // The shift change that moves the drawn cross by a pointer step: z R(-rotate) applied to the
    // step taken into normalised units, so that the cross follows the pointer at every aspect.
    const kind_frame f = current_kind_frame();
    const float u = f.W * 0.5f;
    drag_xform = gfx_identity();
    gfx_xform_scale_uniform(&drag_xform, z_dist);
    gfx_xform_rotate(&drag_xform, -rotate);
    gfx_xform_scale(&drag_xform, u != 0 ? 1.0f / u : 0.0f, u != 0 ? f.q / u : 0.0f);
    start_shift[0] = shift[0];
    start_shift[1] = shift[1];
    drag_start[0] = x;
    drag_start[1] = y;
}

void RectshiftWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle || handle->index != 0)
        return;
    const float dx = x - drag_start[0], dy = y - drag_start[1];
    const gfx_xform &D = drag_xform;
    // The step through D's linear part, e.g. z 1, rotate 0 and W 400 make dx 20 move shift[0] by
    // 0.1.
    shift[0] = start_shift[0] + D.a * dx + D.c * dy;
    shift[1] = start_shift[1] + D.b * dx + D.d * dy;
}

void RectshiftWidget::write_params()
{
    param *p = part("shift");
    if (!p)
        return;
    // Normalised to pixels by W/2, with y further divided by f.q.
    double x = shift[0], y = shift[1];
    if (shift_in_pixels) {
        const kind_frame f = current_kind_frame();
        const double u = f.W * 0.5;
        x = shift[0] * u;
        y = shift[1] * u / f.q;
    }
    set_part_value_finite(this, p, 0, x);
    set_part_value_finite(this, p, 1, y);
}

bool RectshiftWidget::place_shapes()
{
    // Without a shape in group 0 there is nothing to place.
    Shape *s = first_shape(this, 0);
    if (!s)
        return false;
    // No finite transform at z 0: nothing to draw or hit.
    if (z_dist == 0 || !std::isfinite(1.0f / z_dist))
        return false;
    const kind_frame f = current_kind_frame();
    gfx_xform B;
    // center, shift, rotate and z_dist come from RectWidget::read_params, which this class does
    // not override.
    build_xform(&B, center[0], center[1], shift[0], shift[1], z_dist, rotate);
    gfx_xform_translate(&B, f.W * 0.5f, f.H * 0.5f);
    // The cross glyph goes to the layer centre, 45% of W and H to each side.
    gfx_xform_scale(&B, 0.45f * f.W, 0.45f * f.H);
    s->xform = B;
    return true;
}
