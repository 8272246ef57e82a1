// The rect widget: reading, the rectangle transform, shapes, corner and edge drags, writing.
#include "widgets/kinds/rect_widget.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "runtime/messages.h"
#include "platform/printable.h"
#include "genotype/genotype.h"
#include "widgets/kinds/kind_common.h"
#include "widgets/part_tables.h"
#include "widgets/widget_state.h"

namespace {

bool is_one_of(const char *name, std::initializer_list<const char *> names)
{
    // Exact, case-sensitive matches only.
    for (const char *n : names)
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

// The edge handle's direction before the transform: shapes 2 and 3 of group 1 are horizontal.
void edge_direction(const ShapeGroup *g, float *ux, float *uy)
{
    // Shapes 2 and 3 of group 1 are the horizontal lines created third and fourth in create; a
    // null last_hit counts as vertical.
    const bool horizontal = g->shapes.size() > 3 && g->last_hit &&
                            (g->last_hit == g->shapes[2].get() || g->last_hit == g->shapes[3].get());
    *ux = horizontal ? 1.0f : 0.0f;
    *uy = horizontal ? 0.0f : 1.0f;
}

}  // namespace

Widget *RectWidget::create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                           widget_enable *const *bindings)
{
    auto w = std::make_unique<RectWidget>(widget_name, enable_param);
    const kind_part_tables *t = part_tables_of("rect");
    w->bind_parts(binding_count, bindings, type_name, t->aliases, t->primaries);
    const char *name = type_name ? type_name : "";
    // Green is tested only when the name is not one of the orange ones.
    const bool orange = is_one_of(name, {"rect", "rect_pix", "rect_fullsize", "rect_pix_fullsize"});
    const bool green = !orange && is_one_of(name, {"rect_green", "rect_green_fullsize"});
    if (orange || green) {
        const glyph_colour c = orange ? glyph_colour::orange : glyph_colour::green;
        for (int i = 0; i < 4; i++)
            w->add_shape(widget_glyph(glyph_id::rotate_corner, c), 0);
        for (int i = 0; i < 2; i++)
            w->add_shape(widget_glyph(glyph_id::vertical_unit_line, c), 1);
        for (int i = 0; i < 2; i++)
            w->add_shape(widget_glyph(glyph_id::horizontal_unit_line, c), 1);
        // Only rect_pix reads and writes its shift in pixels.
        if (std::strcmp(name, "rect_pix") == 0)
            w->shift_in_pixels = true;
    } else {
        report_message(MSG_ERROR, "Unknown Rect widget type %s", printable(type_name ? type_name : "(null)").c_str());
    }
    // Any name without "_fullsize", unknown ones included, draws the box at 20% to 80% of the
    // layer.
    if (!std::strstr(name, "_fullsize"))
        w->frame_fraction = 0.8f;
    return w.release();
}

void RectWidget::read_params()
{
    const kind_frame f = current_kind_frame();
    // Parts that are not bound keep the value read last, or the field's initial value.
    if (param *p = part("z_dist")) {
        make_current(p);
        z_dist = p->value[0];
    }
    if (param *p = part("rotate")) {
        make_current(p);
        rotate = p->value[0];
    }
    if (param *p = part("shift")) {
        make_current(p);
        shift[0] = p->value[0];
        make_current(p);
        shift[1] = p->value[1];
        if (shift_in_pixels) {
            // Pixels to the normalised shift, e.g. W 400 turns 100 into 0.5; the y value is also
            // multiplied by G·dsy/dsx.
            shift[0] = (float)(shift[0] / (f.W * 0.5));
            shift[1] = (float)(shift[1] * f.G * f.dsy / f.dsx / (f.W * 0.5));
        }
    }
    if (!get_part_point("center", center)) {
        center[0] = f.W * 0.5f;
        center[1] = f.H * 0.5f;
    }
}

void RectWidget::write_params()
{
    // Values are written back unconverted, except the pixel shift.
    if (param *p = part("z_dist"))
        set_part_value(p, 0, z_dist);
    if (param *p = part("rotate"))
        set_part_value(p, 0, rotate);
    if (param *p = part("shift")) {
        double x = shift[0], y = shift[1];
        // Inverse of the read conversion: x by W/2, y by W/2 divided by G·dsy/dsx.
        if (shift_in_pixels) {
            const kind_frame f = current_kind_frame();
            const double h = (double)f.W * 0.5;
            x = x * h;
            y = y * (h / ((double)f.G * f.dsy / f.dsx));
        }
        set_part_value_finite(this, p, 0, x);
        set_part_value_finite(this, p, 1, y);
    }
}

void RectWidget::build_xform(gfx_xform *out, float cx, float cy, float sx, float sy, float z, float rot)
{
    widget_geometry g;
    widget_host_services().geometry(&g);
    gfx_xform P, N;
    make_pixel_to_norm_xform(&P, g);
    make_norm_to_pixel_xform(&N, g);
    float nx, ny;
    // nx, ny is the centre in normalised units, the point the rotation and 1/z scaling turn about.
    gfx_xform_apply(&P, cx, cy, &nx, &ny);
    *out = N;
    gfx_xform_translate(out, nx, ny);
    gfx_xform_rotate(out, rot);
    gfx_xform_scale_uniform(out, 1.0f / z);
    gfx_xform_translate(out, sx - nx, sy - ny);
    gfx_xform_premultiply(&P, out);
}

bool RectWidget::place_shapes()
{
    if (shape_groups.size() < 2 || shape_groups[0].shapes.size() < 4 || shape_groups[1].shapes.size() < 4)
        return true;   // an unknown type: nothing placed, nothing to hit
    const kind_frame fr = current_kind_frame();
    // A z below 0.1 is drawn as 0.1, bounding the 1/z magnification at 10.
    const float z = z_dist < 0.1f ? 0.1f : z_dist;
    gfx_xform X;
    build_xform(&X, center[0], center[1], shift[0], shift[1], z, rotate);
    const float f = frame_fraction, g = 1 - f, W = fr.W, H = fr.H;
    // Box corners in layer pixels, e.g. f 0.8 and W 500 put x at 400 and 100.
    const float corners[4][2] = {{f * W, f * H}, {g * W, f * H}, {g * W, g * H}, {f * W, g * H}};
    for (int i = 0; i < 4; i++) {
        float px, py;
        // Only the corner's position goes through X; its own transform turns by 90·i + rotate and
        // keeps scale 25, so the glyph is not scaled with the box.
        gfx_xform_apply(&X, corners[i][0], corners[i][1], &px, &py);
        gfx_xform T;
        gfx_xform_translate(&T, px, py);
        gfx_xform_rotate(&T, 90.0f * i + rotate);
        gfx_xform_scale(&T, 25, 25);
        shape_at(&shape_groups[0], i)->xform = T;
    }
    // Edge lines inset 40 at each end, e.g. f 0.8 and H 500 give a left edge from y 140 of length
    // 220. Indices 0 and 1 are the left and right edges, 2 and 3 the bottom and top.
    const float edges[4][3] = {{g * W, g * H + 40, H * (f - g) - 80},
                               {f * W, g * H + 40, H * (f - g) - 80},
                               {g * W + 40, g * H, W * (f - g) - 80},
                               {g * W + 40, f * H, W * (f - g) - 80}};
    for (int i = 0; i < 4; i++) {
        gfx_xform T = X;
        gfx_xform_translate(&T, edges[i][0], edges[i][1]);
        gfx_xform_scale_uniform(&T, edges[i][2]);
        shape_at(&shape_groups[1], i)->xform = T;
    }
    return true;
}

void RectWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    if (handle->index == 0) {
        // The difference between the pointer angle and rotate is kept so the box does not jump to
        // the pointer on grab.
        const double t = std::atan2((double)(y - center[1]), (double)(x - center[0])) * DEGREES_PER_RADIAN;
        grab_angle_offset = (float)wrap_degrees(t - rotate);
    } else if (handle->index == 1) {
        float ux, uy;
        edge_direction(handle, &ux, &uy);
        // A zero z is replaced before it is inverted below.
        if (z_dist == 0)
            z_dist = 0.0001f;
        build_xform(&grab_xform, center[0], center[1], shift[0], shift[1], z_dist, rotate);
        // The edge direction through the linear part of the transform; the normal is that
        // direction turned a quarter turn.
        const float vx = grab_xform.a * ux + grab_xform.c * uy, vy = grab_xform.b * ux + grab_xform.d * uy;
        const float len = std::sqrt(vx * vx + vy * vy);
        const float nx = len > 0 ? vy / len : 0, ny = len > 0 ? -vx / len : 0;
        // Signed distance from the centre to the pointer across the grabbed edge.
        grab_distance = (x - center[0]) * nx + (y - center[1]) * ny;
        grab_scale = 1.0f / z_dist;
    }
}

void RectWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    if (handle->index == 0) {
        const double t = std::atan2((double)(y - center[1]), (double)(x - center[0])) * DEGREES_PER_RADIAN;
        // rotate moves by the wrapped difference between the new pointer angle and its grab-time
        // angle.
        rotate = (float)(rotate + wrap_degrees(t - rotate - grab_angle_offset));
    } else if (handle->index == 1) {
        float ux, uy;
        edge_direction(handle, &ux, &uy);
        const float vx = grab_xform.a * ux + grab_xform.c * uy, vy = grab_xform.b * ux + grab_xform.d * uy;
        const float len = std::sqrt(vx * vx + vy * vy);
        const float nx = len > 0 ? vy / len : 0, ny = len > 0 ? -vx / len : 0;
        const float e = (x - center[0]) * nx + (y - center[1]) * ny;
        // A grab on the centre line has no ratio: the scale stays.
        const float r = grab_distance == 0 ? 1.0f : std::fabs(e / grab_distance);
        // A grab at least 10 from the centre scales in proportion: grab_scale 1, distance 100 and
        // e 150 give s 1.5 and z 0.667. Nearer in, the change is damped to a tenth: distance 5 and
        // e 10 give r 2 and s 1.1.
        const float s = std::fabs(grab_distance) >= 10 ? grab_scale * r : grab_scale * (1 + 0.1f * (r - 1));
        // A zero scale sets z to 10000.
        z_dist = s == 0 ? 1.0f / 0.0001f : 1.0f / s;
    }
}
