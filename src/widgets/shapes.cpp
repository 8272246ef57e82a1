// Segments, shapes, the glyph library and the pen model.
#include "widgets/shapes.h"

#include <cmath>
#include <map>
#include <utility>

#include "widgets/widget_state.h"

// Only r, g and b are compared.
bool colour_equal(const gfx_colour &a, const gfx_colour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

namespace {

// Window coordinates are integers, truncated toward zero; out-of-range values saturate and a
// NaN becomes 0.
int32_t to_window(float v)
{
    // Converting a float outside the int32 range is undefined behaviour, so values are saturated
    // first. 2147483520 is the largest float below 2^31.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return (int32_t)v;
}

int32_t clamp_x(float v)
{
    if (std::isnan(v))
        return 0;
    // Only x coordinates pass through here and are limited to ±16383 before conversion. y values
    // go straight to to_window.
    return to_window(v < -16383.0f ? -16383.0f : (v > 16383.0f ? 16383.0f : v));
}

// There may be no draw context. Every drawing call checks for null and then draws nothing, though
// the transform and pen state are still updated.
DrawContext *dc() { return widget_state.draw.dc; }

void map_top(float x, float y, float *ox, float *oy) { gfx_xform_apply(&gfx_xform_top(), x, y, ox, oy); }

}  // namespace

// ---- pen model ------------------------------------------------------------------------------

uint32_t gfx_colour_value(float r, float g, float b)
{
    // Each channel is rounded to nearest and clamped to 0..255; !(v > 0) also sends NaN to 0. The
    // result packs r in the low byte, then g, then b. For example, (1, 0.5, 0) gives 255 + 256·128
    // = 33023.
    auto channel = [](float c) -> uint32_t {
        const float v = std::trunc(255.0f * c + 0.5f);
        if (!(v > 0))
            return 0;
        return v >= 255 ? 255u : (uint32_t)v;
    };
    return channel(r) + 256u * channel(g) + 65536u * channel(b);
}

void gfx_select_pen()
{
    gfx_draw_state &s = widget_state.draw;
    DrawContext *d = dc();
    // The stock pen is selected before the old pen is deleted, so the pen being deleted is no
    // longer the selected one. The handle is cleared even without a context.
    if (s.pen && d) {
        d->select_stock_pen();
        d->delete_pen(s.pen);
    }
    s.pen = 0;
    if (!d)
        return;
    pen_desc pen;
    pen.width = s.pen_width;
    pen.colour = s.brush_colour;
    // A dashed pen takes all four dash lengths from the draw state.
    if (s.dashed) {
        pen.style = PEN_STYLE_DASHED;
        for (int i = 0; i < 4; i++)
            pen.dashes[i] = s.dashes[i];
        pen.dash_count = 4;
    }
    s.pen = d->create_pen(pen);
    d->select_pen(s.pen);
}

void gfx_set_color(float r, float g, float b)
{
    // Changing the colour rebuilds and reselects the pen at once, keeping the current width and
    // dash settings.
    widget_state.draw.brush_colour = gfx_colour_value(r, g, b);
    gfx_select_pen();
}

void gfx_draw_line(float x0, float y0, float x1, float y1)
{
    float ax, ay, bx, by;
    map_top(x0, y0, &ax, &ay);
    map_top(x1, y1, &bx, &by);
    if (DrawContext *d = dc()) {
        d->move_to(clamp_x(ax), to_window(ay));
        d->line_to(clamp_x(bx), to_window(by));
    }
}

void gfx_draw_ellipse(float cx, float cy, float rx, float ry, float angle)
{
    // The guard restores the transform on exit. The unit circle is drawn through translate, rotate
    // and then scale by the radii.
    gfx_xform_push_guard guard;
    gfx_xform &top = gfx_xform_top();
    gfx_xform_translate(&top, cx, cy);
    gfx_xform_rotate(&top, angle);
    gfx_xform_scale(&top, rx, ry);
    // det is the area scale of the transform. The point count is 5.1·det^¼, clamped to 12..79,
    // with non-finite values giving 79. For radii 100 under an identity top, det=10000 gives
    // 5.1·10 = 51 points.
    const double det = std::fabs((double)top.a * top.d - (double)top.b * top.c);
    const double estimate = 5.1 * std::pow(det, 0.25);
    int n = std::isfinite(estimate) ? (estimate >= 79 ? 79 : (int)estimate) : 79;
    if (n < 12)
        n = 12;
    float px = 0, py = 0;
    for (int i = 0; i < n; i++) {
        const double t = 2 * M_PI * i / n;
        float x, y;
        map_top((float)std::cos(t), (float)std::sin(t), &x, &y);
        if (DrawContext *d = dc()) {
            if (i == 0)
                d->move_to(clamp_x(x), to_window(y));
            else
                d->line_to(clamp_x(x), to_window(y));
        }
        // The last vertex is kept so the closing line back to (1, 0) can be drawn. It goes through
        // gfx_draw_line while the guard's transform is still active.
        if (i == n - 1) {
            px = (float)std::cos(t);
            py = (float)std::sin(t);
        }
    }
    gfx_draw_line(px, py, 1.0f, 0.0f);
}

// ---- segments -------------------------------------------------------------------------------

void LineSegment::bbox(gfx_rect *out) const
{
    *out = {std::fmin(x0, x1), std::fmin(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)};
}

bool LineSegment::hit_test(float x, float y, float t) const
{
    const float dx = x1 - x0, dy = y1 - y0;
    const float L2 = dx * dx + dy * dy;
    // A zero-length segment never hits.
    if (L2 == 0)
        return false;
    const float d0 = (x - x0) * (x - x0) + (y - y0) * (y - y0);
    const float d1 = (x - x1) * (x - x1) + (y - y1) * (y - y1);
    // u = (d0 + L2 − d1)/(2·L2) is the projection of the point onto the segment, with 0 at (x0,
    // y0) and 1 at (x1, y1). Outside [0, 1] the nearer endpoint's distance is used.
    const float u = (d0 + L2 - d1) / (2 * L2);
    float dist2;
    if (u < 0)
        dist2 = d0;
    else if (u > 1)
        dist2 = d1;
    else {
        const float cross = (x - x0) * dy - (y - y0) * dx;
        // The cross product squared over L2 gives the squared perpendicular distance, so no square
        // root is needed.
        dist2 = cross * cross / L2;
    }
    return dist2 <= t * t;
}

void LineSegment::draw() const { gfx_draw_line(x0, y0, x1, y1); }

void CircleSegment::bbox(gfx_rect *out) const { *out = {cx - r, cy - r, 2 * r, 2 * r}; }

bool CircleSegment::hit_test(float x, float y, float t) const
{
    const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - r;
    // This hits within t of the ring, whether inside or outside the circle.
    return d * d <= t * t;
}

void CircleSegment::draw() const
{
    // A negative radius is drawn as zero. The radius on screen is measured along the mapped x axis
    // only.
    const float rr = r > 0 ? r : 0;
    float Cx, Cy, Px, Py;
    map_top(cx, cy, &Cx, &Cy);
    map_top(cx + rr, cy, &Px, &Py);
    const float R = std::sqrt((Px - Cx) * (Px - Cx) + (Py - Cy) * (Py - Cy));
    if (DrawContext *d = dc())
        d->arc(to_window(Cx - R), to_window(Cy - R), to_window(Cx + R), to_window(Cy + R), to_window(Cx + R),
               to_window(Cy), to_window(Cx + R), to_window(Cy));
}

void EllipseSegment::bbox(gfx_rect *out) const
{
    if (angle == 0) {
        *out = {cx - rx, cy - ry, 2 * rx, 2 * ry};
        return;
    }
    // For a rotated ellipse, a square of the larger radius contains it at any angle.
    const float m = std::fmax(rx, ry);
    *out = {cx - m, cy - m, 2 * m, 2 * m};
}

bool EllipseSegment::hit_test(float x, float y, float t) const
{
    gfx_xform M;
    gfx_xform_translate(&M, cx, cy);
    gfx_xform_rotate(&M, angle);
    gfx_xform_scale(&M, rx, ry);
    gfx_xform inv;
    // A singular transform, for example a zero radius, never hits.
    if (gfx_xform_invert(&M, &inv) == 0)
        return false;
    float qx, qy;
    gfx_xform_apply(&inv, x, y, &qx, &qy);
    // The point is taken into unit-circle space and projected onto the circle. A point at the
    // centre uses (1, 0). The nearest-point estimate is mapped back and compared with t in the
    // original space.
    const float q = std::sqrt(qx * qx + qy * qy);
    float ux = 1, uy = 0;
    if (q >= 1e-5f) {
        ux = qx / q;
        uy = qy / q;
    }
    float ex, ey;
    gfx_xform_apply(&M, ux, uy, &ex, &ey);
    return (ex - x) * (ex - x) + (ey - y) * (ey - y) <= t * t;
}

void EllipseSegment::draw() const { gfx_draw_ellipse(cx, cy, rx, ry, angle); }

void DotSegment::bbox(gfx_rect *out) const { *out = {x, y, 0, 0}; }

bool DotSegment::hit_test(float px, float py, float t) const
{
    // The dot counts as hit within its size plus the tolerance.
    return (x - px) * (x - px) + (y - py) * (y - py) <= (size + t) * (size + t);
}

void DotSegment::draw() const
{
    float Dx, Dy;
    map_top(x, y, &Dx, &Dy);
    if (DrawContext *d = dc())
        d->ellipse(to_window(Dx - size), to_window(Dy - size), to_window(Dx + size), to_window(Dy + size));
}

// ---- shapes ---------------------------------------------------------------------------------

Shape::Shape(std::vector<const Segment *> segs, gfx_colour c) : segments(std::move(segs)), colour(c)
{
    // The box grows to the union of each segment's bounds. It starts from its default value, which
    // is included in the union.
    for (const Segment *s : segments) {
        gfx_rect b;
        s->bbox(&b);
        const float nx = std::fmin(box.x, b.x), ny = std::fmin(box.y, b.y);
        const float w = std::fmax(box.x + box.w, b.x + b.w) - nx;
        const float h = std::fmax(box.y + box.h, b.y + b.h) - ny;
        box = {nx, ny, w, h};
    }
}

// The copy shares the segment pointers, which the glyph library owns. The copy takes box and
// colour, but starts with a default transform.
Shape::Shape(const Shape &glyph) : box(glyph.box), segments(glyph.segments), xform(), colour(glyph.colour) {}

bool Shape::hit_test(float x, float y) const
{
    if (segments.empty())
        return false;
    gfx_xform inv;
    // A near-zero result from the inversion means a degenerate transform, which never hits.
    if (std::fabs(gfx_xform_invert(&xform, &inv)) < 1e-6f)
        return false;
    float lx, ly, l6x, l6y;
    gfx_xform_apply(&inv, x, y, &lx, &ly);
    gfx_xform_apply(&inv, x + 6, y, &l6x, &l6y);
    const float sx = widget_state.pixel_scale_x, sy = widget_state.pixel_scale_y;
    // The tolerance is the local length of a 6-unit step in x, times the length of the pixel scale
    // vector. The box test then rejects far points before any segment is checked.
    const float tol = std::sqrt((l6x - lx) * (l6x - lx) + (l6y - ly) * (l6y - ly)) * std::sqrt(sx * sx + sy * sy);
    if (!(lx >= box.x - tol && lx <= box.x + box.w + tol && ly >= box.y - tol && ly <= box.y + box.h + tol))
        return false;
    for (const Segment *s : segments)
        if (s->hit_test(lx, ly, tol))
            return true;
    return false;
}

void Shape::draw() const
{
    gfx_draw_state &s = widget_state.draw;
    gfx_xform_push_guard guard;
    gfx_xform_premultiply(&xform, &gfx_xform_top());
    // When highlighted with a line wider than 1, the shape is drawn again on top in red, dashed
    // 4-4. Dashing is then turned off and the pen reselected, so later shapes draw solid.
    const bool second_pass = s.highlight && s.line_width > 1.0f;
    const gfx_colour c = s.highlight ? glyph_colours::highlight : colour;
    gfx_set_color(c.r, c.g, c.b);
    // A non-finite line width falls back to 1. Other widths are truncated.
    s.pen_width = std::isfinite(s.line_width) ? (int32_t)s.line_width : 1;
    gfx_select_pen();
    for (const Segment *seg : segments)
        seg->draw();
    if (second_pass) {
        for (int i = 0; i < 4; i++)
            s.dashes[i] = 4;
        s.dashed = true;
        gfx_select_pen();
        gfx_set_color(glyph_colours::red.r, glyph_colours::red.g, glyph_colours::red.b);
        for (const Segment *seg : segments)
            seg->draw();
        s.dashed = false;
        gfx_select_pen();
    }
}

Shape *shape_at(ShapeGroup *group, size_t i)
{
    // Returns null for a null group or an index past its shapes.
    if (!group || i >= group->shapes.size())
        return nullptr;
    return group->shapes[i].get();
}

// ---- glyph library --------------------------------------------------------------------------

namespace {

struct glyph_library {
    // segments owns every segment. The shapes hold only raw pointers into it, and several glyphs
    // share some of them, such as cross_h.
    std::vector<std::unique_ptr<Segment>> segments;
    std::map<std::pair<glyph_id, glyph_colour>, std::unique_ptr<Shape>> copies;
    // count counts every colour listed, duplicates included: simple_cross with {O, O, G} adds 3 to
    // count but stores 2 shapes.
    int count = 0;

    const Segment *line(float x0, float y0, float x1, float y1)
    {
        segments.push_back(std::make_unique<LineSegment>(x0, y0, x1, y1));
        return segments.back().get();
    }
    template <class S, class... A> const Segment *seg(A... args)
    {
        segments.push_back(std::make_unique<S>(args...));
        return segments.back().get();
    }
    void add(glyph_id id, const std::vector<const Segment *> &segs, std::initializer_list<glyph_colour> colours)
    {
        for (glyph_colour c : colours) {
            count++;
            auto key = std::make_pair(id, c);
            // For a repeated (id, colour) pair, the first shape added is kept.
            if (!copies.count(key))
                copies[key] = std::make_unique<Shape>(segs, colour_of(c));
        }
    }
    static gfx_colour colour_of(glyph_colour c)
    {
        switch (c) {
        case glyph_colour::orange: return glyph_colours::orange;
        case glyph_colour::green: return glyph_colours::green;
        case glyph_colour::pale_yellow: return glyph_colours::pale_yellow;
        case glyph_colour::blue: return glyph_colours::blue;
        case glyph_colour::white: return glyph_colours::white;
        case glyph_colour::red: return glyph_colours::red;
        }
        // Any value outside the listed cases falls back to orange.
        return glyph_colours::orange;
    }

    glyph_library()
    {
        using C = glyph_colour;
        const auto O = C::orange, G = C::green, Y = C::pale_yellow, B = C::blue, W = C::white, R = C::red;
        const Segment *cross_h = line(-1, 0, 1, 0), *cross_v = line(0, -1, 0, 1);
        add(glyph_id::simple_cross, {cross_h, cross_v}, {O, O, G});
        add(glyph_id::hline, {cross_h}, {O});
        add(glyph_id::unit_circle, {seg<CircleSegment>(0.f, 0.f, 1.f)}, {O, G});
        const std::vector<const Segment *> gap = {line(-0.2f, 0, -1, 0), line(0.2f, 0, 1, 0), line(0, -0.2f, 0, -1),
                                                  line(0, 0.2f, 0, 1)};
        std::vector<const Segment *> cc = gap;
        cc.push_back(seg<CircleSegment>(0.f, 0.f, 0.5f));
        add(glyph_id::cross_circle, cc, {O, Y, R, G, B});
        add(glyph_id::gap_cross, gap, {O});
        add(glyph_id::star8,
            {line(-0.9f, 0, -0.2f, 0), line(0.2f, 0, 0.9f, 0), line(0, -0.9f, 0, -0.2f), line(0, 0.2f, 0, 0.9f),
             line(0.3f, 0.3f, 0.7f, 0.7f), line(-0.3f, -0.3f, -0.7f, -0.7f), line(-0.3f, 0.3f, -0.7f, 0.7f),
             line(0.3f, -0.3f, 0.7f, -0.7f)},
            {O});
        const Segment *hunit = line(0, 0, 1, 0), *vunit = line(0, 0, 0, 1);
        add(glyph_id::horizontal_unit_line, {hunit}, {O, G, Y});
        add(glyph_id::vertical_unit_line, {vunit}, {O, G});
        add(glyph_id::edge_tick, {line(0.4f, 0, 0.6f, 0)}, {O, Y});
        add(glyph_id::corner, {hunit, vunit}, {O, Y});
        add(glyph_id::unit_ellipse, {seg<EllipseSegment>(0.f, 0.f, 1.f, 1.f, 0.f)}, {O, W, W, R, G, B});
        add(glyph_id::double_arrow,
            {line(0, 1, 0, -1), line(0, 1, 0.2f, 0.5f), line(0, 1, -0.2f, 0.5f), line(0, -1, -0.2f, -0.5f),
             line(0, -1, 0.2f, -0.5f)},
            {O, G, W});
        add(glyph_id::bent_double_arrow,
            {line(0, -0.5f, 0, 0.5f), line(0, 0.5f, -0.25f, 1), line(-0.25f, 1, -0.3f, 0.68f),
             line(-0.25f, 1, 0.1f, 0.75f), line(0, -0.5f, -0.25f, -1), line(-0.25f, -1, -0.3f, -0.68f),
             line(-0.25f, -1, 0.1f, -0.75f)},
            {O});
        add(glyph_id::swing_arrow,
            {line(0, 0, -0.2f, 1), line(0, 0, -0.2f, -1), line(-0.2f, 1, 0, 0.5f), line(-0.2f, 1, -0.4f, 0.5f),
             line(-0.2f, -1, -0.4f, -0.5f), line(-0.2f, -1, 0, -0.5f)},
            {O});
        add(glyph_id::rotate_corner,
            {line(-1, 0, 0, 0), line(0, 0, 0, -1), line(-0.91f, 0.23f, -0.5f, 0), line(-0.5f, 0, -0.22f, -0.22f),
             line(-0.22f, -0.22f, 0, -0.5f), line(0, -0.5f, 0.23f, -0.91f), line(-0.91f, 0.23f, -0.72f, 0.2f),
             line(-0.91f, 0.23f, -0.8f, 0.09f), line(0.23f, -0.91f, 0.2f, -0.72f), line(0.23f, -0.91f, 0.09f, -0.8f)},
            {O, G});
        add(glyph_id::dot_ended_bar, {cross_h, seg<DotSegment>(-1.f, 0.f, 2.f), seg<DotSegment>(1.f, 0.f, 2.f)},
            {O});
    }
};

// Built on first use (never during static initialisation) and kept for the life of the process.
const glyph_library &library()
{
    static const glyph_library *lib = new glyph_library();
    return *lib;
}

}  // namespace

const Shape *widget_glyph(glyph_id glyph, glyph_colour colour)
{
    const glyph_library &lib = library();
    auto it = lib.copies.find({glyph, colour});
    // Returns null for a pair that was never added. For example, hline exists only in orange, so
    // (hline, green) gives null.
    return it == lib.copies.end() ? nullptr : it->second.get();
}

// Because duplicates are counted, this can exceed the number of distinct glyphs that widget_glyph
// can return.
int widget_glyph_count() { return library().count; }
