// The rect-center-size widget: reading, dragging, writing and its shapes.
#include "widgets/kinds/rect_c_sz_widget.h"

#include <cmath>
#include <cstring>

#include "genotype/genotype.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"

Widget *RectCSzWidget::create(const char *type_name, const char *widget_name, param *enable_param,
                              int binding_count, widget_enable *const *bindings)
{
    return new RectCSzWidget(type_name, widget_name, enable_param, binding_count, bindings);
}

RectCSzWidget::RectCSzWidget(const char *type_name, const char *widget_name, param *enable, int count,
                             widget_enable *const *bindings)
    : Widget(widget_name, enable)
{
    // The part tables are bound before the type name is checked, so a widget of unknown type still
    // has its params bound.
    const kind_part_tables *t = part_tables_of("rect_c_sz");
    bind_parts(count, bindings, type_name, t->aliases, t->primaries);
    const char *name = type_name ? type_name : "";
    const bool centre_size = std::strcmp(name, "rect_center_size") == 0;
    const bool with_scale = std::strcmp(name, "rect_shift_scale") == 0;
    const bool size_only = std::strcmp(name, "rect_size") == 0;
    // Any other name, including a null type_name read as the empty string, is reported, and the
    // constructor returns before any shape is added.
    if (!centre_size && !with_scale && !size_only) {
        report_message(MSG_ERROR, "Unknown RectCSz widget type %s",
                       printable(type_name ? type_name : "(null)").c_str());
        return;
    }
    const auto O = glyph_colour::orange;
    // Group indices, as place_shapes uses them: corners 0 left-bottom, 1 left-top, 2 right-top and
    // 3 right-bottom; edges 4 left, 5 top, 6 right and 7 bottom; 8 the centre; 9 to 12 the left,
    // right, top and bottom arrows of the shift-scale form.
    add_shape(widget_glyph(glyph_id::cross_circle, O), 8);
    for (int g : {0, 1, 3, 2})
        add_shape(widget_glyph(glyph_id::corner, O), g);
    for (int g : {4, 7, 6, 5})
        add_shape(widget_glyph(glyph_id::horizontal_unit_line, O), g);
    // With these additions the shift-scale form ends with two corner shapes per corner group and
    // four shapes per edge group (two lines, then two ticks). Groups 9 to 12 each get a line and
    // an arrow. These are the shape indices place_shapes writes.
    if (with_scale) {
        shift_scale = true;
        for (int g : {9, 10, 11, 12})
            add_shape(widget_glyph(glyph_id::horizontal_unit_line, O), g);
        for (int g : {9, 10, 11, 12})
            add_shape(widget_glyph(glyph_id::double_arrow, O), g);
        for (int g : {4, 7, 6, 5})
            add_shape(widget_glyph(glyph_id::horizontal_unit_line, O), g);
        for (int g : {4, 6, 5, 7})
            for (int i = 0; i < 2; i++)
                add_shape(widget_glyph(glyph_id::edge_tick, O), g);
        for (int g : {0, 1, 3, 2})
            add_shape(widget_glyph(glyph_id::corner, O), g);
    }
    if (size_only) {
        // Its centre mark is never placed, drawn or hit: the group stays, empty.
        has_center_handle = false;
        shape_groups[8].shapes.clear();
    }
}

int RectCSzWidget::set_part_float(const char *part_name, float value)
{
    param *p = part(part_name);
    if (!p)
        return 0;
    set_part_value(p, 0, value);
    return 1;
}

bool RectCSzWidget::scale_params(float *s, float *rx, float *ry)
{
    param *ps = part("scale"), *pr = part("scale_rel");
    // Both parts must be bound; on false the outputs are left untouched, which drag relies on by
    // seeding them with 1.
    if (!ps || !pr)
        return false;
    make_current(ps);
    *s = ps->value[0];
    make_current(pr);
    *rx = pr->value[0];
    make_current(pr);
    *ry = pr->value[1];
    return true;
}

void RectCSzWidget::read_params()
{
    const kind_frame f = current_kind_frame();
    get_part_bool("negate", &negate);
    // Without an offset part the offset read last is kept (zero at start).
    if (param *p = part("offset")) {
        get_part_point("offset", offset);
        const int mode = p->mode_flags & MODE_SCREEN_MASK;
        // Only the centred screen modes already give an offset from the layer centre; otherwise
        // half the frame is taken off, e.g. W 400, H 300 and a read offset (250, 150) become (50,
        // 0).
        if (mode != SCREEN_CENTER0 && mode != SCREEN_NORMALIZE_SCALE) {
            offset[0] -= f.W * 0.5f;
            offset[1] -= f.H * 0.5f;
        }
    }
    if (!get_part_point("center", center)) {
        // Unbound: the layer centre (a zero shift for the percent form), so that reads never drift.
        center[0] = shift_scale ? 0 : f.W * 0.5f;
        center[1] = shift_scale ? 0 : f.H * 0.5f;
    }
    // negate subtracts the offset instead of adding it; write_params takes it off with the same
    // sign.
    const float sg = negate ? -1.0f : 1.0f;
    center[0] += sg * offset[0];
    center[1] += sg * offset[1];
    if (shift_scale) {
        // Percent shift to layer pixels: x 0 is the centre and ±50 the edges, and the y axis is
        // inverted; e.g. W 200 and x 25 give 100 + 50 = 150, and H 100 and y 25 give 50 − 25 = 25.
        center[0] = f.W / 100 * center[0] + f.W * 0.5f;
        center[1] = -f.H / 100 * center[1] + f.H * 0.5f;
        float s, rx, ry;
        // The size is W·rx·s by H·ry·s, e.g. W 200, s 0.5 and rx 1 give a width of 100; with the
        // scale parts unbound the size stays as it was.
        if (scale_params(&s, &rx, &ry)) {
            size[0] = f.W * (rx * s);
            size[1] = f.H * (ry * s);
        }
    } else {
        get_part_point("size", size);
    }
    get_part_float("angle", &angle);
}

void RectCSzWidget::begin_drag(ShapeGroup *, float x, float y)
{
    // drag always measures from this grab point and from the centre and size saved here, not from
    // its previous call.
    drag_start[0] = x;
    drag_start[1] = y;
    start_center[0] = center[0];
    start_center[1] = center[1];
    start_size[0] = size[0];
    start_size[1] = size[1];
}

void RectCSzWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    int k = handle->index;
    // The handle dragged, possibly remapped below, is kept for write_params, which writes "scale"
    // after an edge drag and "scale_rel" otherwise.
    drag_handle = k;
    float mx = x - drag_start[0], my = y - drag_start[1];
    if (!shift_scale) {
        // In the plain form the left and right edges change only the width and the top and bottom
        // edges only the height.
        if (k == 4 || k == 6)
            my = 0;
        else if (k == 5 || k == 7)
            mx = 0;
    } else {
        float s = 1, rx = 1, ry = 1;
        if (scale_params(&s, &rx, &ry)) {
            // Below a scale of 0.1 the corners act as the left or right edge, so the drag goes
            // through the uniform scale and not the relative scales.
            if (s < 0.1f) {
                if (k == 0 || k == 1)
                    k = 4;
                else if (k == 2 || k == 3)
                    k = 6;
                drag_handle = k;
            }
            // A zero relative scale has no ratio to keep: the other component stays.
            if (k == 4 || k == 6)
                my = rx != 0 ? ry * (mx / rx) : 0;
            else if (k == 5 || k == 7)
                mx = ry != 0 ? -(my / ry) * rx : 0;
        }
        // The arrows of the shift-scale form move along one axis only: 9 and 10 in x, 11 and 12 in
        // y.
        if (k == 9 || k == 10)
            my = 0;
        else if (k == 11 || k == 12)
            mx = 0;
    }
    // Per handle, the sign with which pointer motion grows the width and height. The centre moves
    // by half the motion, so the opposite side stays put. E.g. handle 0 with start width 100,
    // centre x 200 and mx −20 gives width 120 and centre 190, keeping the right edge at 250. Row 8
    // is not used.
    static const float signs[13][2] = {{-1, -1}, {-1, 1}, {1, 1},  {1, -1}, {-1, 1}, {-1, 1}, {1, -1},
                                       {1, -1},  {0, 0},  {-1, 1}, {1, -1}, {-1, 1}, {1, -1}};
    if ((k >= 0 && k <= 7) || (k >= 9 && k <= 12)) {
        size[0] = start_size[0] + signs[k][0] * mx;
        size[1] = start_size[1] + signs[k][1] * my;
        center[0] = start_center[0] + 0.5f * mx;
        center[1] = start_center[1] + 0.5f * my;
    } else if (k == 8) {
        // The centre handle moves the rectangle without resizing it.
        center[0] = start_center[0] + mx;
        center[1] = start_center[1] + my;
    } else {
        // Any other index is not a handle; nothing changes.
        return;
    }
    if (shift_scale) {
        // Negative or NaN sizes become 0, since !(x > 0) also holds for NaN.
        if (!(size[0] > 0))
            size[0] = 0;
        if (!(size[1] > 0))
            size[1] = 0;
    }
}

void RectCSzWidget::write_params()
{
    const kind_frame f = current_kind_frame();
    const float sg = negate ? -1.0f : 1.0f;
    // The offset is taken off in layer pixels, before any percent conversion.
    center[0] -= sg * offset[0];
    center[1] -= sg * offset[1];
    if (shift_scale) {
        // Inverse of read_params' percent conversion, e.g. W 200 and x 150 give 50; a zero frame
        // dimension writes 0.
        center[0] = f.W != 0 ? (center[0] - f.W * 0.5f) * (100 / f.W) : 0;
        center[1] = f.H != 0 ? (center[1] - f.H * 0.5f) * (-100 / f.H) : 0;
    }
    set_part_point("center", center[0], center[1]);
    if (!shift_scale) {
        // A drag past the opposite side gives a negative size; its magnitude is written.
        size[0] = std::fabs(size[0]);
        size[1] = std::fabs(size[1]);
        set_part_point("size", size[0], size[1]);
        return;
    }
    float s, rx, ry;
    if (!scale_params(&s, &rx, &ry))
        return;
    // After an edge drag only the uniform scale changes: size[0] / (W·rx), e.g. a width of 50 with
    // W 200 and rx 0.5 writes 0.5. A zero W or rx gives a non-finite value, which is not written.
    if (drag_handle >= 4 && drag_handle <= 7) {
        const double v = (double)size[0] / (f.W * rx);
        if (std::isfinite(v) && std::isfinite((float)v))
            set_part_float("scale", (float)v);
    } else {
        // Otherwise the relative scales take the new size at the current scale; they are written
        // only when both are finite as floats.
        const double vx = (double)size[0] / (f.W * s), vy = (double)size[1] / (f.H * s);
        if (std::isfinite((float)vx) && std::isfinite((float)vy))
            set_part_point("scale_rel", (float)vx, (float)vy);
    }
}

bool RectCSzWidget::place_shapes()
{
    if (shape_groups.size() < 9)
        return true;   // an unknown type: nothing placed, nothing to hit
    const kind_frame fr = current_kind_frame();
    // Edges come from the centre and size without reordering, so a negative size puts left right
    // of right.
    const float left = center[0] - size[0] * 0.5f, right = left + size[0];
    const float bottom = center[1] - size[1] * 0.5f, top = bottom + size[1];
    const float width = right - left, height = top - bottom;
    const float mid_x = right - width * 0.5f, mid_y = top - height * 0.5f;
    // Inner marks sit at most 8 pixels in from the corner, less on a smaller rectangle.
    const float mw = width > 8 ? 8 : width, mh = height > 8 ? 8 : height;
    // The edge length left after a 25-pixel end at each corner and a 10-pixel middle gap, halved;
    // the shift-scale edges are split into two pieces of that measure.
    const double qv = ((double)top - 50 - 10 - bottom) * 0.5, qh = ((double)right - 50 - 10 - left) * 0.5;
    gfx_xform F;
    // F turns by angle about the centre; most shapes are composed after it so the outline turns
    // with the rectangle.
    gfx_xform_translate(&F, center[0], center[1]);
    gfx_xform_rotate(&F, angle);
    gfx_xform_translate(&F, -center[0], -center[1]);

    auto put = [&](int group, size_t index, const gfx_xform &X) {
        // Indices that have no shape in this form, such as index 1 of a corner group outside the
        // shift-scale form, are skipped.
        if ((size_t)group < shape_groups.size())
            if (Shape *s = shape_at(&shape_groups[(size_t)group], index))
                s->xform = X;
    };
    // T(x, y) R(deg) S(s), optionally after F.
    auto trs = [&](bool with_f, float x, float y, float deg, float s) {
        gfx_xform X = with_f ? F : gfx_identity();
        gfx_xform_translate(&X, x, y);
        if (deg != 0)
            gfx_xform_rotate(&X, deg);
        gfx_xform_scale_uniform(&X, s);
        return X;
    };

    // Outer corner marks sit at scale 25 and are turned with F. The inner ones are set 15 in scale
    // at the inset mw, mh, without F.
    put(0, 0, trs(true, left, bottom, 0, 25));
    put(1, 0, trs(true, left, top, -90, 25));
    put(2, 0, trs(true, right, top, 180, 25));
    put(3, 0, trs(true, right, bottom, 90, 25));
    put(0, 1, trs(false, left + mw, bottom + mh, 0, 15));
    put(1, 1, trs(false, left + mw, top - mh, -90, 15));
    put(2, 1, trs(false, right - mw, top - mh, 180, 15));
    put(3, 1, trs(false, right - mw, bottom + mh, 90, 15));

    // F T(x, y) R(90) T(t, 0) S(s): a piece of a vertical edge.
    auto vertical = [&](float x, float y, double t, double s) {
        gfx_xform X = F;
        gfx_xform_translate(&X, x, y);
        gfx_xform_rotate(&X, 90);
        gfx_xform_translate(&X, (float)t, 0);
        gfx_xform_scale_uniform(&X, (float)s);
        return X;
    };
    if (!shift_scale) {
        // Each edge starts 25 from its first corner and is 50 shorter than the side, e.g. a height
        // of 200 gives a line from 25 to 175.
        put(4, 0, vertical(left, bottom, 25, top - 50 - bottom));
        put(5, 0, trs(true, left + 25, top, 0, right - 50 - left));
        put(6, 0, vertical(right, bottom, 25, top - 50 - bottom));
        put(7, 0, trs(true, left + 25, bottom, 0, right - 50 - left));
    } else {
        // Two pieces of 0.9·qv with a gap at the middle, e.g. height 260 gives qv 100 and pieces
        // from 30 to 120 and from 140 to 230.
        const double tv0 = 25 + 0.05 * qv, tv1 = 35 + 1.05 * qv, sv = 0.9 * qv;
        const double th0 = 25 + 0.05 * qh, th1 = 35 + 1.05 * qh, sh = 0.9 * qh;
        put(4, 0, vertical(left, bottom, tv0, sv));
        put(4, 1, vertical(left, bottom, tv1, sv));
        put(6, 0, vertical(right, bottom, tv0, sv));
        put(6, 1, vertical(right, bottom, tv1, sv));
        put(5, 0, trs(true, (float)(left + th0), top, 0, (float)sh));
        put(5, 1, trs(true, (float)(left + th1), top, 0, (float)sh));
        put(7, 0, trs(true, (float)(left + th0), bottom, 0, (float)sh));
        put(7, 1, trs(true, (float)(left + th1), bottom, 0, (float)sh));
        // T(x, y) S(s) R(90): the ticks of the vertical edges.
        auto tick_v = [&](float x, float y, float s) {
            gfx_xform X;
            gfx_xform_translate(&X, x, y);
            gfx_xform_scale_uniform(&X, s);
            gfx_xform_rotate(&X, 90);
            return X;
        };
        // Half widths and heights are clamped at 0, so a reversed rectangle gives zero-length
        // ticks.
        const float lower = std::fmax(mid_y - bottom, 0.0f), upper = std::fmax(top - mid_y, 0.0f);
        const float leftw = std::fmax(mid_x - left, 0.0f), rightw = std::fmax(right - mid_x, 0.0f);
        put(4, 2, tick_v(left + mw, bottom, lower));
        put(4, 3, tick_v(left + mw, mid_y, upper));
        put(6, 2, tick_v(right - mh, bottom, lower));
        put(6, 3, tick_v(right - mh, mid_y, upper));
        put(5, 2, trs(false, left, top - mh, 0, leftw));
        put(5, 3, trs(false, mid_x, top - mh, 0, rightw));
        put(7, 2, trs(false, left, bottom + mh, 0, leftw));
        put(7, 3, trs(false, mid_x, bottom + mh, 0, rightw));
        auto arrow = [&](float x, float y, float deg, float t) {
            gfx_xform X;
            gfx_xform_translate(&X, x, y);
            if (deg != 0)
                gfx_xform_rotate(&X, deg);
            gfx_xform_translate(&X, t, 0);
            gfx_xform_scale(&X, 12, 12);
            gfx_xform_scale(&X, fr.px, fr.py);
            return X;
        };
        // Each arrow group holds a 10-long line centred on its edge's midpoint and an arrow 12 in
        // scale, further scaled by the frame's px and py.
        put(9, 0, vertical(left, bottom, height * 0.5f - 5, 10));
        put(9, 1, arrow(left, bottom, 90, height * 0.5f));
        put(10, 0, vertical(right, bottom, height * 0.5f - 5, 10));
        put(10, 1, arrow(right, bottom, 90, height * 0.5f));
        put(11, 0, trs(true, mid_x - 5, top, 0, 10));
        put(11, 1, arrow(mid_x, top, 0, 0));
        put(12, 0, trs(true, mid_x - 5, bottom, 0, 10));
        put(12, 1, arrow(mid_x, bottom, 0, 0));
    }
    // F turns about the centre, so the centre mark stays at the centre; no centre mark is placed
    // in the rect_size form.
    if (has_center_handle) {
        gfx_xform X = F;
        gfx_xform_translate(&X, center[0], center[1]);
        gfx_xform_scale(&X, fr.px, fr.py);
        gfx_xform_scale(&X, 20, 20);
        put(8, 0, X);
    }
    return true;
}
