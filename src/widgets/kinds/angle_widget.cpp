// The angle widget.
#include "widgets/kinds/angle_widget.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "runtime/messages.h"
#include "platform/printable.h"
#include "genotype/genotype.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

namespace {

struct angle_variant {
    const char *type;
    float draw_offset;
};

// Each variant's draw_offset is added to the angle only when drawing, so "angle90" shows the line
// and arrow turned 90 degrees clockwise from the param angle; the stored angle and the drag
// arithmetic never see the offset.
const angle_variant angle_variants[] = {{"angle", 0}, {"angle90", -90}, {"anglem90", 90}};

}  // namespace

Widget *AngleWidget::create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                            widget_enable *const *bindings)
{
    auto w = std::make_unique<AngleWidget>(widget_name, enable_param);
    const kind_part_tables *t = part_tables_of("angle");
    w->bind_parts(binding_count, bindings, type_name, t->aliases, t->primaries);
    // Both glyphs go into group 0, so dragging either the line or the arrow arrives as handle
    // index 0. An unknown type reports an error and returns a widget with no shapes, for which
    // place_shapes returns false.
    for (const angle_variant &v : angle_variants)
        if (type_name && std::strcmp(type_name, v.type) == 0) {
            w->add_shape(widget_glyph(glyph_id::horizontal_unit_line, glyph_colour::orange), 0);
            w->add_shape(widget_glyph(glyph_id::swing_arrow, glyph_colour::orange), 0);
            w->draw_offset = v.draw_offset;
            return w.release();
        }
    report_message(MSG_ERROR, "Unknown Angle widget type %s", printable(type_name ? type_name : "(null)").c_str());
    return w.release();
}

float AngleWidget::mouse_direction(float x, float y) const
{
    // Each pointer offset is divided by the stretch, so the direction is measured before the
    // stretch. Example: offset (10, 10) with stretch (2, 1) gives atan2(10, 5), about 63.4
    // degrees.
    return (float)(std::atan2((double)((y - center[1]) / stretch[1]), (double)((x - center[0]) / stretch[0])) *
                   DEGREES_PER_RADIAN);
}

void AngleWidget::read_params()
{
    if (param *p = part("angle")) {
        make_current(p);
        angle = p->value[0];
    }
    if (!get_part_point("center", center)) {
        const kind_frame f = current_kind_frame();
        center[0] = f.W / 2;
        center[1] = f.H / 2;
    }
    if (param *p = part("stretch")) {
        make_current(p);
        // A zero stretch is read as 0.001 because mouse_direction divides by it.
        stretch[0] = p->value[0] == 0 ? 0.001f : p->value[0];
        stretch[1] = p->value[1] == 0 ? 0.001f : p->value[1];
    }
}

void AngleWidget::write_params()
{
    if (param *p = part("angle"))
        set_part_value_finite(this, p, 0, angle);
}

void AngleWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle || handle->index != 0)
        return;
    // Storing the pointer's direction relative to the angle keeps the line from jumping to the
    // pointer when a drag starts.
    grab_angle = (float)wrap_degrees((double)mouse_direction(x, y) - angle);
}

void AngleWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle || handle->index != 0)
        return;
    // The wrapped change is added rather than the pointer direction assigned, so the angle can
    // pass beyond ±180 without jumping. Example: angle 170, grab 0, pointer at -175 gives -345,
    // which wraps to 15, so the angle becomes 185.
    angle = (float)(angle + wrap_degrees((double)mouse_direction(x, y) - angle - grab_angle));
}

bool AngleWidget::place_shapes()
{
    if (shape_groups.empty() || shape_groups[0].shapes.size() < 2)
        return false;
    const kind_frame f = current_kind_frame();
    gfx_xform T;
    gfx_xform_scale(&T, stretch[0], stretch[1]);
    gfx_xform_rotate(&T, angle + draw_offset);
    // phi is read back from T's first column (a, b). It is the direction the unit x vector takes
    // under the stretch and the rotation by angle + draw_offset, so the line is drawn where the
    // stretched angle points.
    const float phi = (float)(std::atan2((double)T.b, (double)T.a) * DEGREES_PER_RADIAN);
    // Its own aspect factor: the reciprocal of the normalised frame's.
    const float aspect = 1.0f / f.q;
    gfx_xform X;
    gfx_xform_translate(&X, center[0], center[1]);
    gfx_xform_scale(&X, 1, aspect);
    gfx_xform_rotate(&X, phi);
    // Scaling by the window pixel scale last makes the 150 and 12 below window pixels at any zoom.
    gfx_xform_scale(&X, f.px, f.py);
    gfx_xform line = X;
    gfx_xform_scale(&line, 150, 150);
    shape_at(&shape_groups[0], 0)->xform = line;
    gfx_xform arrow = X;
    // The arrow sits at the far end of the 150-pixel line.
    gfx_xform_translate(&arrow, 150, 0);
    gfx_xform_scale(&arrow, 12, 12);
    shape_at(&shape_groups[0], 1)->xform = arrow;
    return true;
}
