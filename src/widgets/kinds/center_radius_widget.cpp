// The center-radius widget.
#include "widgets/kinds/center_radius_widget.h"

#include <cmath>
#include <cstring>

#include "genotype/genotype.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

Widget *CenterRadiusWidget::create(const char *type_name, const char *widget_name, param *enable_param,
                                   int binding_count, widget_enable *const *bindings)
{
    // All binding and type checking happens in the constructor.
    return new CenterRadiusWidget(type_name, widget_name, enable_param, binding_count, bindings);
}

CenterRadiusWidget::CenterRadiusWidget(const char *type_name, const char *widget_name, param *enable, int count,
                                       widget_enable *const *bindings)
    : Widget(widget_name, enable)
{
    const kind_part_tables *t = part_tables_of("center_radius");
    bind_parts(count, bindings, type_name, t->aliases, t->primaries);
    const char *name = type_name ? type_name : "";
    // An unknown type reports an error and adds no shapes, so place_shapes finds no cross or
    // circle and returns false. center_rel and flip_center_y stay false.
    if (std::strcmp(name, "center_radius") != 0 && std::strcmp(name, "center_radius_center_rel") != 0 &&
        std::strcmp(name, "center_radius_yscale") != 0) {
        report_message(MSG_ERROR, "Unknown CenterRadius widget type %s",
                       printable(type_name ? type_name : "(null)").c_str());
        return;
    }
    // The group numbers are the handle indices drag sees: 0 moves the centre, 1 changes the
    // radius.
    add_shape(widget_glyph(glyph_id::simple_cross, glyph_colour::orange), 0);
    add_shape(widget_glyph(glyph_id::unit_circle, glyph_colour::orange), 1);
    if (std::strcmp(name, "center_radius_center_rel") == 0)
        center_rel = true;
    // A centre in SCREEN_NORMALIZE_SCALE mode has its y negated on both read and write, so a round
    // trip stores the same sign it read.
    if (param *p = part("center"))
        if ((p->mode_flags & MODE_SCREEN_MASK) == SCREEN_NORMALIZE_SCALE)
            flip_center_y = true;
}

void CenterRadiusWidget::read_params()
{
    const kind_frame f = current_kind_frame();
    if (param *p = part("radius")) {
        make_current(p);
        // The radius param counts in half layer widths. Example: 0.5 on a 1000-wide layer gives
        // 250.
        radius = (float)(f.W * 0.5 * p->value[0]);
    }
    if (!get_part_point("center", center)) {
        // A relative centre counts from the layer centre: unbound, it sits there.
        center[0] = center_rel ? 0 : f.W * 0.5f;
        center[1] = center_rel ? 0 : f.H * 0.5f;
    } else if (flip_center_y) {
        center[1] = -center[1];
    }
}

void CenterRadiusWidget::write_params()
{
    if (param *p = part("radius")) {
        const double half = current_kind_frame().W * 0.5;
        // A zero-width layer would divide by zero, so nothing is written.
        if (half != 0)
            set_part_value_finite(this, p, 0, radius / half);
    }
    set_part_point("center", center[0], flip_center_y ? -center[1] : center[1]);
}

namespace {

// The pointer in the centre's coordinates (from the frame's middle when the centre is relative).
void to_center_space(bool center_rel, float &x, float &y)
{
    if (center_rel) {
        const kind_frame f = current_kind_frame();
        x -= f.W * 0.5f;
        y -= f.H * 0.5f;
    }
}

float distance_to(const float c[2], float x, float y)
{
    return std::sqrt((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]));
}

}  // namespace

void CenterRadiusWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    to_center_space(center_rel, x, y);
    if (handle->index == 0) {
        // The grab offset keeps the centre at the same distance from the pointer instead of
        // snapping onto it.
        grab_center[0] = x - center[0];
        grab_center[1] = y - center[1];
    } else if (handle->index == 1) {
        // grab_radius is how far outside the outline the pointer was grabbed. Example: radius 100
        // and pointer distance 104 give 4; a later distance of 150 gives radius 146.
        grab_radius = distance_to(center, x, y) - radius;
    }
}

void CenterRadiusWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    to_center_space(center_rel, x, y);
    if (handle->index == 0) {
        center[0] = x - grab_center[0];
        center[1] = y - grab_center[1];
    } else if (handle->index == 1) {
        // The radius may go negative here; place_shapes draws a negative radius as zero.
        radius = distance_to(center, x, y) - grab_radius;
    }
}

bool CenterRadiusWidget::place_shapes()
{
    Shape *cross = first_shape(this, 0), *circle = first_shape(this, 1);
    if (!cross || !circle)
        return false;
    const kind_frame f = current_kind_frame();
    gfx_xform X;
    // A relative centre counts from the layer middle, so the translation to the middle comes
    // first.
    if (center_rel)
        gfx_xform_translate(&X, f.W * 0.5f, f.H * 0.5f);
    gfx_xform_translate(&X, center[0], center[1]);
    gfx_xform C = X;
    // Only the cross is scaled by the pixel scale, making it 25 window pixels. The circle's radius
    // stays in layer units.
    gfx_xform_scale(&C, f.px, f.py);
    gfx_xform_scale(&C, 25, 25);
    cross->xform = C;
    const float r = radius > 0 ? radius : 0;
    gfx_xform_scale(&X, r, r);
    circle->xform = X;
    return true;
}
