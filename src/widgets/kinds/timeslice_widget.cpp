// The timeslice widget.
#include "widgets/kinds/timeslice_widget.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "runtime/messages.h"
#include "platform/printable.h"
#include "genotype/genotype.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

namespace {

// Signed distance of (x, y) from the line along its normal (dy, -dx).
float line_distance(const angle_line &l, float x, float y) { return (x - l.x) * l.dy - (y - l.y) * l.dx; }

// The pointer's polar angle about the layer centre, degrees.
double polar_angle(float x, float y)
{
    // Angles are measured about the layer centre (W/2, H/2) and lie in [-180, 180]. begin_drag and
    // drag only ever use the difference of two such angles, so where atan2 jumps from +180 to -180
    // is handled by wrap_degrees there.
    const kind_frame f = current_kind_frame();
    return std::atan2((float)(y - f.H * 0.5f), (float)(x - f.W * 0.5f)) * DEGREES_PER_RADIAN;
}

}  // namespace

Widget *TimesliceWidget::create(const char *type_name, const char *widget_name, param *enable_param,
                                int binding_count, widget_enable *const *bindings)
{
    // For an unknown type name the widget is still bound and returned, just without shapes. The
    // caller takes ownership of the released pointer.
    auto w = std::make_unique<TimesliceWidget>(widget_name, enable_param);
    const kind_part_tables *t = part_tables_of("timeslice");
    w->bind_parts(binding_count, bindings, type_name, t->aliases, t->primaries);
    if (type_name && std::strcmp(type_name, "timeslice") == 0) {
        // Group indexes are the handle indexes that begin_drag and drag switch on: 0 is one
        // cross-circle for the offset, 1 is two hlines for the slice edges, and 2 is two bent
        // arrows for rotation.
        w->add_shape(widget_glyph(glyph_id::cross_circle, glyph_colour::orange), 0);
        for (int i = 0; i < 2; i++)
            w->add_shape(widget_glyph(glyph_id::hline, glyph_colour::orange), 1);
        for (int i = 0; i < 2; i++)
            w->add_shape(widget_glyph(glyph_id::bent_double_arrow, glyph_colour::orange), 2);
    } else {
        report_message(MSG_ERROR, "Unknown Timeslice widget type %s",
                       printable(type_name ? type_name : "(null)").c_str());
    }
    return w.release();
}

// The offset moves the point along (dy, -dx), the same normal that line_distance measures along. A
// point on slice_line(a, off) is therefore at distance off·(dx²+dy²) from slice_line(a, 0), and
// has the same sign as off.
void TimesliceWidget::slice_line(angle_line *out, float a, float off)
{
    const kind_frame f = current_kind_frame();
    make_angle_line(out, f.W * 0.5f, f.H * 0.5f, a + 90);
    out->x = out->x + off * out->dy;
    out->y = out->y - off * out->dx;
}

void TimesliceWidget::read_params()
{
    // An unbound part leaves its field as it was. Each param is made current before its value is
    // read and converted.
    if (param *p = part("angle")) {
        make_current(p);
        angle = adjust_angle_for_aspect(p->value[0], 0);
    }
    if (param *p = part("slice_width")) {
        make_current(p);
        slice_width = 1.5f * slice_width_from_param(p->value[0]);
    }
    if (param *p = part("offset")) {
        make_current(p);
        // This uses the slice_width just read above, so width must be read before offset. The
        // factor -2 is undone by the -0.5 in write_params.
        offset = slice_offset_to_screen(-2 * p->value[0], slice_width, angle);
    }
}

void TimesliceWidget::write_params()
{
    // The angle is converted with mode 1 here and mode 0 in read_params.
    if (param *p = part("angle"))
        set_part_value_finite(this, p, 0, adjust_angle_for_aspect(angle, 1));
    // The exact inverse of the read's factor 1.5, so that a write then a read keeps the width.
    if (param *p = part("slice_width"))
        set_part_value_finite(this, p, 0, slice_width_to_param(slice_width / 1.5f));
    // Without a width the offset has no scale: it is not written (the check skips non-finite values).
    if (param *p = part("offset"))
        if (slice_width != 0)
            set_part_value_finite(this, p, 0, -0.5 * slice_offset_from_screen(offset, slice_width, angle));
}

void TimesliceWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    switch (handle->index) {
    case 0:
        slice_line(&work_line, angle, 0);
        // This stores how far the pointer is from the current offset, so the slice does not jump
        // on grab. For example, with offset 10 and the pointer at distance 14, grab_offset is 4;
        // dragging to distance 20 then gives offset 16.
        grab_offset = line_distance(work_line, x, y) - offset;
        break;
    case 1: {
        // The sign is -1 only when the hit shape is the group's first hline, and +1 otherwise. It
        // picks which edge, offset ± slice_width, becomes work_line. drag_line keeps the centre
        // line.
        const float s = handle->last_hit && !handle->shapes.empty() && handle->last_hit == handle->shapes[0].get()
                            ? -1.0f
                            : 1.0f;
        slice_line(&drag_line, angle, offset);
        slice_line(&work_line, angle, offset + s * slice_width);
        // grab_edge is the pointer's distance from the grabbed edge. drag measures from the centre
        // line and subtracts it, so the edge follows the pointer without a jump.
        grab_edge = line_distance(work_line, x, y);
        break;
    }
    // The grab angle is kept relative to the slice angle, so the arrows keep their place under the
    // pointer during the drag.
    case 2: grab_angle = (float)wrap_degrees(polar_angle(x, y) - angle); break;
    default: break;
    }
}

void TimesliceWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    switch (handle->index) {
    case 0:
        slice_line(&work_line, angle, 0);
        offset = line_distance(work_line, x, y) - grab_offset;
        break;
    // fabs keeps the width non-negative when the pointer crosses over the centre line.
    case 1: slice_width = std::fabs(line_distance(drag_line, x, y) - grab_edge); break;
    // Only the wrapped change is added, so crossing ±180 never makes the angle jump by 360. The
    // angle itself is left unwrapped.
    case 2: angle = (float)(angle + wrap_degrees(polar_angle(x, y) - angle - grab_angle)); break;
    default: break;
    }
}

bool TimesliceWidget::place_shapes()
{
    // Each handle group must have its shapes, as create adds them only for the "timeslice" type.
    if (shape_groups.size() < 3 || shape_groups[1].shapes.size() < 2 || shape_groups[2].shapes.size() < 2 ||
        !first_shape(this, 0))
        return false;
    // A slice wider than the limit is not shown: nothing is computed from it.
    if (slice_width > 1000)
        return false;
    const kind_frame f = current_kind_frame();
    const float D = std::sqrt(f.W * f.W + f.H * f.H);
    // E is the on-screen distance of each edge line from the centre line, after aspect correction
    // of the width.
    const float E = aspect_stretch(slice_width, angle);
    slice_line(&work_line, angle, offset);
    const float Px = work_line.x, Py = work_line.y;
    // The transform runs translate to the slice point, then rotate, then the pixel scale
    // f.px/f.py, then 25. This makes the unit-sized cross-circle a fixed size at the point.
    gfx_xform X;
    gfx_xform_translate(&X, Px, Py);
    gfx_xform_rotate(&X, angle);
    gfx_xform_scale(&X, f.px, f.py);
    gfx_xform_scale(&X, 25, 25);
    shape_at(&shape_groups[0], 0)->xform = X;
    for (int i = 0; i < 2; i++) {
        gfx_xform L;
        gfx_xform_translate(&L, Px, Py);
        gfx_xform_rotate(&L, angle + 90);
        gfx_xform_translate(&L, 0, i == 0 ? E : -E);
        // hline runs from -1 to 1, so each edge line is 1.2 times the layer diagonal long.
        gfx_xform_scale(&L, 0.6f * D, 0.6f * D);
        shape_at(&shape_groups[1], (size_t)i)->xform = L;
        gfx_xform A;
        gfx_xform_translate(&A, Px, Py);
        gfx_xform_rotate(&A, i == 0 ? angle + 90 : angle - 90);
        gfx_xform_scale(&A, f.px, f.py);
        // Each arrow sits 100 units out from the slice point, one along angle+90 and one along
        // angle-90, drawn at size 12.
        gfx_xform_translate(&A, 100, 0);
        gfx_xform_scale(&A, 12, 12);
        shape_at(&shape_groups[2], (size_t)i)->xform = A;
    }
    return true;
}
