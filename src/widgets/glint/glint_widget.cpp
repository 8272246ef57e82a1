// The glint widget: variants, reading and writing its parts, dragging its handles and placing
// its shapes.
#include "widgets/glint/glint_widget.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "genotype/genotype.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "widgets/part_tables.h"
#include "widgets/widget_host.h"
#include "widgets/widget_state.h"

namespace {

// The host is asked on every call, so each use sees the geometry of the event being handled.
widget_geometry current_geometry()
{
    widget_geometry g;
    widget_host_services().geometry(&g);
    return g;
}

// A downsample factor or aspect that would divide by zero (or is not a number) counts as 1, as
// the parameter services take it.
double usable(double v) { return std::isfinite(v) && v > 0.0001 ? v : 1.0; }

// The glow layout's y correction: pixel aspect x y downsample / x downsample.
float aspect_factor(const widget_geometry &g)
{
    // Example: pixel aspect 2, y downsample 1 and x downsample 2 give 1; a value of 0.00001 counts
    // as 1.
    return (float)(usable(g.y_scale) * usable(g.dsy) / usable(g.dsx));
}

// One row per type name; the constructor copies every field except the type into the widget.
struct glint_variant {
    const char *type;
    bool glow_layout, has_xy_arms, has_alpha_arm, has_rgb_arms;
    float size_scale;
};

const glint_variant glint_variants[] = {
    {"glint", false, true, false, true, 0.25f},      {"glint_no_rgb", false, true, false, false, 0.25f},
    {"glow", true, true, false, true, 0.25f},        {"glow_noxy", true, false, false, true, 0.5f},
    {"glow_noxy_small", true, false, false, true, 0.25f}, {"glow_alpha", true, true, true, true, 0.125f},
};

}  // namespace

Widget *GlintWidget::create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                            widget_enable *const *bindings)
{
    return new GlintWidget(type_name, widget_name, enable_param, binding_count, bindings);
}

GlintWidget::GlintWidget(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                         widget_enable *const *bindings)
    : Widget(widget_name, enable_param)
{
    // Parts are bound before the type is checked, so even an unknown type keeps its bindings.
    const kind_part_tables *t = part_tables_of("glint");
    bind_parts(binding_count, bindings, type_name, t->aliases, t->primaries);
    const glint_variant *v = nullptr;
    for (const glint_variant &c : glint_variants)
        if (type_name && std::strcmp(type_name, c.type) == 0)
            v = &c;
    if (!v) {
        // Made all the same, without shapes: it neither draws nor takes the pointer.
        report_message(MSG_ERROR, "Unknown Glint widget type %s", printable(type_name ? type_name : "(null)").c_str());
        return;
    }
    glow_layout = v->glow_layout;
    has_xy_arms = v->has_xy_arms;
    has_alpha_arm = v->has_alpha_arm;
    has_rgb_arms = v->has_rgb_arms;
    size_scale = v->size_scale;
    using G = glyph_id;
    using C = glyph_colour;
    add_shape(widget_glyph(G::unit_ellipse, C::white), SIZE_RING);
    // The glint layout always gets all four rays; the glow layout gets two double arrows only with
    // x and y handles.
    if (!glow_layout) {
        for (int g = X_ARM; g <= DIAG2_ARM; g++)
            add_shape(widget_glyph(G::dot_ended_bar, C::orange), g);
    } else if (has_xy_arms) {
        add_shape(widget_glyph(G::double_arrow, C::orange), X_ARM);
        add_shape(widget_glyph(G::double_arrow, C::orange), Y_ARM);
    }
    // The colour groups follow each other from RED_RING, which place_shapes relies on when it
    // walks them as RED_RING + k.
    if (has_rgb_arms) {
        add_shape(widget_glyph(G::unit_ellipse, C::red), RED_RING);
        add_shape(widget_glyph(G::unit_ellipse, C::green), GREEN_RING);
        add_shape(widget_glyph(G::unit_ellipse, C::blue), BLUE_RING);
    }
    if (has_alpha_arm)
        add_shape(widget_glyph(G::unit_ellipse, C::white), ALPHA_RING);
}

// ---- reading and writing --------------------------------------------------------------------

float GlintWidget::fetch(const char *part_name, int channel)
{
    // Callers test part() first, so p is bound here.
    param *p = part(part_name);
    widget_host_services().refresh_param_once(p);
    return p->value[channel];
}

void GlintWidget::store(const char *part_name, int channel, double value)
{
    // A zero-width layer or a collapsed drag has no value to give; the param keeps its own.
    const float v = (float)value;
    // Converting to float also turns a value beyond float range into infinity, which is dropped
    // the same way.
    if (std::isfinite(v))
        set_part_value(part(part_name), channel, v);
}

void GlintWidget::read_params()
{
    const double width = current_geometry().width;
    // Example: a layer 800 wide, size_scale 0.25 and a size param of 1 give size = 100 layer
    // pixels.
    if (part("size"))
        size = (float)(width * 0.5 * (double)size_scale * (double)fetch("size", 0));
    // A bound size_xy takes precedence over separate size_x and size_y, and write_params makes the
    // same choice.
    if (part("size_xy")) {
        size_x = fetch("size_xy", 0);
        size_y = fetch("size_xy", 1);
    } else {
        if (part("size_x"))
            size_x = fetch("size_x", 0);
        if (part("size_y"))
            size_y = fetch("size_y", 0);
    }
    // The diagonal params are stored without DIAGONAL, so a param of 1 gives the default factor
    // 1.414.
    if (part("size_diag1"))
        size_diag1 = (float)((double)fetch("size_diag1", 0) * (double)DIAGONAL);
    if (part("size_diag2"))
        size_diag2 = (float)((double)fetch("size_diag2", 0) * (double)DIAGONAL);
    if (part("size_red"))
        size_red = fetch("size_red", 0);
    if (part("size_green"))
        size_green = fetch("size_green", 0);
    if (part("size_blue"))
        size_blue = fetch("size_blue", 0);
    if (part("size_alpha"))
        size_alpha = fetch("size_alpha", 0);
    if (part("center")) {
        center[0] = fetch("center", 0);
        center[1] = fetch("center", 1);
    }
}

void GlintWidget::write_params()
{
    if (part("size"))
        store("size", 0, (double)size / ((double)current_geometry().width * 0.5 * (double)size_scale));
    if (part("size_xy")) {
        store("size_xy", 0, size_x);
        store("size_xy", 1, size_y);
    } else {
        if (part("size_x"))
            store("size_x", 0, size_x);
        if (part("size_y"))
            store("size_y", 0, size_y);
    }
    if (part("size_diag1"))
        store("size_diag1", 0, size_diag1 / DIAGONAL);
    if (part("size_diag2"))
        store("size_diag2", 0, size_diag2 / DIAGONAL);
    if (part("size_red"))
        store("size_red", 0, size_red);
    if (part("size_green"))
        store("size_green", 0, size_green);
    if (part("size_blue"))
        store("size_blue", 0, size_blue);
    if (part("size_alpha"))
        store("size_alpha", 0, size_alpha);
    // The centre is only ever read: no handle moves it.
}

// ---- dragging -------------------------------------------------------------------------------

void GlintWidget::offset_of(float x, float y, float *dx, float *dy) const
{
    // Example: on an 800 by 600 layer with center (10, 0), the point (510, 300) gives (100, 0).
    const widget_geometry g = current_geometry();
    *dx = (x - (float)g.width * 0.5f) - center[0];
    *dy = (y - (float)g.height * 0.5f) - center[1];
}

float GlintWidget::ring_length(int group) const
{
    switch (group) {
    // Lengths are in layer pixels: the size circle is size itself and each colour circle its
    // factor times size; the default branch serves ALPHA_RING.
    case SIZE_RING: return size;
    case RED_RING: return size * size_red;
    case GREEN_RING: return size * size_green;
    case BLUE_RING: return size * size_blue;
    default: return size * size_alpha;
    }
}

void GlintWidget::ring_point(float length, float dx, float dy, float *rx, float *ry, float *hx, float *hy) const
{
    *rx = *ry = length;
    // In the glow layout the handle is an ellipse whose radii scale by the x and y factors, with y
    // divided by the aspect correction as in place_shapes.
    if (glow_layout) {
        *rx = size_x * length;
        *ry = size_y * length / aspect_factor(current_geometry());
    }
    *hx = *hy = 0;
    if (*rx == 0 || *ry == 0)
        return;
    float ux = 1, uy = 0;
    if (dx != 0 || dy != 0) {
        // The direction is normalised in ellipse coordinates, so the handle point lies on the
        // ellipse: rx = 100, ry = 50 and (60, 40) give (0.6, 0.8), n = 1 and the point (60, 40).
        ux = dx / *rx;
        uy = dy / *ry;
        const float n = std::sqrt(ux * ux + uy * uy);
        if (n > 0 && std::isfinite(n)) {
            ux /= n;
            uy /= n;
        } else {
            ux = 1;
            uy = 0;
        }
    }
    *hx = *rx * ux;
    *hy = *ry * uy;
}

namespace {

// The ray axes of the glint layout; the diagonals' factor cancels in the drag's ratio.
const float ray_axis[4][2] = {{1, 0}, {0, 1}, {1.4142135f, -1.4142135f}, {1.4142135f, 1.4142135f}};

float *ray_field(GlintWidget &w, int group)
{
    switch (group) {
    case GlintWidget::X_ARM: return &w.size_x;
    case GlintWidget::Y_ARM: return &w.size_y;
    case GlintWidget::DIAG1_ARM: return &w.size_diag1;
    default: return &w.size_diag2;
    }
}

float *ring_field(GlintWidget &w, int group)
{
    switch (group) {
    case GlintWidget::SIZE_RING: return &w.size;
    case GlintWidget::RED_RING: return &w.size_red;
    case GlintWidget::GREEN_RING: return &w.size_green;
    case GlintWidget::BLUE_RING: return &w.size_blue;
    default: return &w.size_alpha;
    }
}

}  // namespace

void GlintWidget::begin_drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    const int g = handle->index;
    float dx, dy;
    offset_of(x, y, &dx, &dy);
    if (g >= SIZE_RING && g <= ALPHA_RING) {
        const float length = ring_length(g);
        float rx, ry, hx, hy;
        ring_point(length, dx, dy, &rx, &ry, &hx, &hy);
        const float ex = dx - hx, ey = dy - hy;
        // This is the signed distance from the ring to the pointer, negative inside it: a pointer
        // 90 from the centre of a circle of length 100 gives -10.
        drag_grab_offset = std::sqrt(ex * ex + ey * ey);
        if (dx * dx + dy * dy < hx * hx + hy * hy)
            drag_grab_offset = -drag_grab_offset;
        // The start value is the ring's length in pixels, not its stored factor; drag rescales
        // from it.
        drag_start_value = length;
    } else if (g >= X_ARM && g <= DIAG2_ARM && !glow_layout) {
        drag_start_value = *ray_field(*this, g);
        // The pointer is projected onto the ray's axis and kept with the arm's factor, so drag can
        // scale both together.
        drag_grab_offset = dx * ray_axis[g][0] + dy * ray_axis[g][1];
    } else if (g >= X_ARM && g <= DIAG2_ARM) {
        const float A = aspect_factor(current_geometry());
        // This is how far the pointer sits beyond the handle along its axis, so the handle does
        // not jump to the pointer when the drag starts.
        drag_grab_offset = g == Y_ARM ? dy - size * size_y / A : dx - size * size_x;
    }
}

void GlintWidget::drag(ShapeGroup *handle, float x, float y)
{
    if (!handle)
        return;
    const int g = handle->index;
    float dx, dy;
    offset_of(x, y, &dx, &dy);
    if (g >= SIZE_RING && g <= ALPHA_RING) {
        const float r0 = drag_start_value;
        float rx, ry, hx, hy;
        ring_point(r0, dx, dy, &rx, &ry, &hx, &hy);
        const float h = std::sqrt(hx * hx + hy * hy);
        if (rx == 0 || ry == 0 || h == 0)
            return;
        // The start length is scaled by the pointer's distance, less the grab offset, over the
        // handle's distance: continuing the example, a pointer 120 away gives 100 × 130 / 100 =
        // 130.
        const float length = r0 * (std::sqrt(dx * dx + dy * dy) - drag_grab_offset) / h;
        // A colour circle is in units of `size`; with no size there is no such unit.
        const float v = g == SIZE_RING ? length : length / size;
        if (std::isfinite(v))
            *ring_field(*this, g) = v;
    } else if (g >= X_ARM && g <= DIAG2_ARM && !glow_layout) {
        // Grabbed on the centre, the ray has no scale to follow.
        if (drag_grab_offset == 0)
            return;
        const float p = dx * ray_axis[g][0] + dy * ray_axis[g][1];
        // The absolute value lets a pointer dragged past the centre still lengthen the ray;
        // grabbed at dx = 50 on a factor of 1 and moved to dx = 75, the x ray becomes 1.5.
        const float v = std::fabs(p / drag_grab_offset) * drag_start_value;
        if (std::isfinite(v))
            *ray_field(*this, g) = v;
    } else if ((g == X_ARM || g == Y_ARM) && size > 0) {
        // Example: size 100, size_x 1 and a grab at dx = 105 leave offset 5; at dx = 155, size_x
        // becomes 1.5.
        if (g == X_ARM)
            size_x = (dx - drag_grab_offset) / size;
        else
            size_y = (dy - drag_grab_offset) / (size / aspect_factor(current_geometry()));
    }
}

// ---- placing the shapes ---------------------------------------------------------------------

bool GlintWidget::place_shapes()
{
    const widget_geometry geo = current_geometry();
    const float px = (float)geo.width * 0.5f + center[0], py = (float)geo.height * 0.5f + center[1];
    bool placed = true;
    // Sets group g's first shape to T(tx, ty) S(sx, sy) R(degrees).
    auto place = [&](int g, float tx, float ty, float sx, float sy, float degrees) {
        // A group index past the end, or a null shape_at result, marks the result false but leaves
        // the other shapes placed.
        Shape *s = g < (int)shape_groups.size() ? shape_at(&shape_groups[(size_t)g], 0) : nullptr;
        if (!s) {
            placed = false;
            return;
        }
        gfx_xform X;
        // X starts as the identity, and with right-multiplication a unit glyph point is rotated
        // first, then scaled, then moved to (tx, ty).
        gfx_xform_translate(&X, tx, ty);
        gfx_xform_scale(&X, sx, sy);
        if (degrees != 0)
            gfx_xform_rotate(&X, degrees);
        s->xform = X;
    };
    const float ring[4] = {size_red, size_green, size_blue, size_alpha};
    // Colour rings are placed only with colour arms: three, or four with the alpha arm, in
    // consecutive groups from RED_RING.
    const int rings = has_rgb_arms ? (has_alpha_arm ? 4 : 3) : 0;
    if (!glow_layout) {
        const float r = 0.9f * size;
        place(SIZE_RING, px, py, r, r, 0);
        const float arm[4] = {size_x, size_y, size_diag1, size_diag2};
        // The rotations give the rays their axes: x at 0, y at 90, and the diagonals at -45 and
        // +45 degrees.
        const float turn[4] = {0, 90, -45, 45};
        for (int g = X_ARM; g <= DIAG2_ARM; g++)
            place(g, px, py, size * arm[g], size * arm[g], turn[g]);
        for (int k = 0; k < rings; k++)
            place(RED_RING + k, px, py, size * ring[k], size * ring[k], 0);
    } else {
        const float A = aspect_factor(geo);
        if (has_xy_arms) {
            const float hx = 12 * widget_state.pixel_scale_x, hy = 12 * widget_state.pixel_scale_y;
            // The x handle sits on the ellipse's right edge, turned 90 degrees, and the y handle
            // sits on its edge along y.
            place(X_ARM, px + 0.9f * size * size_x, py, hx, hy, 90);
            place(Y_ARM, px, py + 0.9f * size * size_y / A, hx, hy, 0);
        }
        place(SIZE_RING, px, py, 0.9f * size * size_x, 0.9f * size * size_y / A, 0);
        for (int k = 0; k < rings; k++)
            place(RED_RING + k, px, py, ring[k] * size * size_x, ring[k] * size * size_y / A, 0);
    }
    // Only a widget of an unknown type lacks a group it would place.
    return placed;
}
