// The radius widget.
#include "widgets/kinds/radius_widget.h"

#include <cstring>
#include <memory>

#include "runtime/messages.h"
#include "platform/printable.h"
#include "genotype/genotype.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

namespace {

struct radius_variant {
    const char *type;
    glyph_colour colour;
    float scale;
};

// The scale multiplies the drawn radius, so "radius2" shows half of the param's radius.
const radius_variant radius_variants[] = {{"radius", glyph_colour::orange, 1.0f},
                                          {"radius_green", glyph_colour::green, 1.0f},
                                          {"radius2", glyph_colour::orange, 0.5f},
                                          {"radius4", glyph_colour::orange, 0.25f},
                                          {"radius8", glyph_colour::orange, 0.125f}};

}  // namespace

Widget *RadiusWidget::create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                             widget_enable *const *bindings)
{
    auto w = std::make_unique<RadiusWidget>(widget_name, enable_param);
    const kind_part_tables *t = part_tables_of("radius");
    w->bind_parts(binding_count, bindings, type_name, t->aliases, t->primaries);
    // An unknown type reports an error and adds no shape, so place_shapes returns false.
    for (const radius_variant &v : radius_variants)
        if (type_name && std::strcmp(type_name, v.type) == 0) {
            w->add_shape(widget_glyph(glyph_id::unit_circle, v.colour), 0);
            w->scale = v.scale;
            return w.release();
        }
    report_message(MSG_ERROR, "Unknown Radius widget type %s", printable(type_name ? type_name : "(null)").c_str());
    return w.release();
}

void RadiusWidget::read_params()
{
    param *p = part("radius");
    if (!p)
        return;
    make_current(p);
    // Example: W 800, value 0.5 and "radius4" give 400 * 0.5 * 0.25 = 50.
    radius = (float)((current_kind_frame().W * 0.5 * p->value[0]) * scale);
}

void RadiusWidget::write_params()
{
    param *p = part("radius");
    if (!p)
        return;
    const double half = current_kind_frame().W * 0.5;
    // This inverts read_params and is skipped when either divisor is zero.
    if (half != 0 && scale != 0)
        set_part_value_finite(this, p, 0, radius / half / scale);
}

namespace {

float centre_distance(float x, float y)
{
    const kind_frame f = current_kind_frame();
    // The distance is taken from the layer centre, where the circle is always drawn.
    const float dx = f.W * 0.5f - x, dy = f.H * 0.5f - y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

void RadiusWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle || handle->index != 0)
        return;
    // Measured from the circle as drawn, which is at least 1 across.
    grab_radius = centre_distance(x, y) - drawn_radius();
}

void RadiusWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle || handle->index != 0)
        return;
    // The radius may fall below 1 or below 0. drawn_radius clamps it only for drawing;
    // write_params writes the raw value.
    radius = centre_distance(x, y) - grab_radius;
}

bool RadiusWidget::place_shapes()
{
    Shape *s = first_shape(this, 0);
    if (!s)
        return false;
    const kind_frame f = current_kind_frame();
    gfx_xform X;
    gfx_xform_translate(&X, f.W * 0.5f, f.H * 0.5f);
    // There is no pixel scale here, so the radius is in layer units.
    gfx_xform_scale_uniform(&X, drawn_radius());
    s->xform = X;
    return true;
}
