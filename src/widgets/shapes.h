#pragma once

// Drawing primitives (segments), shapes made of them, counted shape handles, the handle groups
// of a widget, the library of handle glyphs and colours, and the pen model through which every
// segment is drawn on the current event's drawing context.

#include <cstdint>
#include <memory>
#include <vector>

#include "widgets/gfx_xform.h"

struct gfx_colour {
    float r = 0, g = 0, b = 0;
};

bool colour_equal(const gfx_colour &a, const gfx_colour &b);

struct gfx_rect {
    float x = 0, y = 0, w = 0, h = 0;
};

class Segment {
public:
    virtual ~Segment() = default;
    virtual void bbox(gfx_rect *out) const { *out = gfx_rect{}; }
    // Whether (x, y), in the segment's own coordinates, lies within tolerance of it.
    virtual bool hit_test(float x, float y, float tolerance) const = 0;
    // Draws through the top of the transform stack.
    virtual void draw() const = 0;
};

class LineSegment : public Segment {
public:
    LineSegment(float x0, float y0, float x1, float y1) : x0(x0), y0(y0), x1(x1), y1(y1) {}
    void bbox(gfx_rect *out) const override;
    bool hit_test(float x, float y, float tolerance) const override;
    void draw() const override;
    float x0, y0, x1, y1;
};

class CircleSegment : public Segment {
public:
    CircleSegment(float cx, float cy, float r) : cx(cx), cy(cy), r(r) {}
    void bbox(gfx_rect *out) const override;
    bool hit_test(float x, float y, float tolerance) const override;
    void draw() const override;
    float cx, cy, r;
};

class EllipseSegment : public Segment {
public:
    EllipseSegment(float cx, float cy, float rx, float ry, float angle) : cx(cx), cy(cy), rx(rx), ry(ry), angle(angle) {}
    void bbox(gfx_rect *out) const override;
    bool hit_test(float x, float y, float tolerance) const override;
    void draw() const override;
    float cx, cy, rx, ry, angle;
};

// A filled disc of `size` window pixels at a point; the size is not transformed.
class DotSegment : public Segment {
public:
    DotSegment(float x, float y, float size) : x(x), y(y), size(size) {}
    void bbox(gfx_rect *out) const override;
    bool hit_test(float x, float y, float tolerance) const override;
    void draw() const override;
    float x, y, size;
};

class Shape {
public:
    Shape(std::vector<const Segment *> segments, gfx_colour colour);
    // A copy for a widget: box, segments and colour; the transform starts as the identity.
    Shape(const Shape &glyph);
    Shape &operator=(const Shape &) = delete;

    // (x, y) in widget coordinates.
    bool hit_test(float x, float y) const;
    // With the current highlight flag and line width.
    void draw() const;

    gfx_rect box;
    std::vector<const Segment *> segments;   // the library's, never owned
    gfx_xform xform;
    gfx_colour colour;
};

// A counted handle to a shape: the shape goes with its last handle.
using ShapeRef = std::shared_ptr<Shape>;

struct ShapeGroup {
    int32_t index = 0;                  // the handle number
    std::vector<ShapeRef> shapes;
    const Shape *last_hit = nullptr;
};

// The i-th shape of a group, or null.
Shape *shape_at(ShapeGroup *group, size_t i);

// ---- the glyph library ----------------------------------------------------------------------

enum class glyph_id {
    simple_cross,
    hline,
    unit_circle,
    cross_circle,
    gap_cross,
    star8,
    horizontal_unit_line,
    vertical_unit_line,
    edge_tick,
    corner,
    unit_ellipse,
    double_arrow,
    bent_double_arrow,
    swing_arrow,
    rotate_corner,
    dot_ended_bar,
};

enum class glyph_colour { orange, green, pale_yellow, blue, white, red };

namespace glyph_colours {
constexpr gfx_colour orange{0.9f, 0.4f, 0.1f};
constexpr gfx_colour green{0.1f, 0.9f, 0.0f};
constexpr gfx_colour pale_yellow{0.8f, 0.8f, 0.4f};
constexpr gfx_colour blue{0.4f, 0.4f, 1.0f};
constexpr gfx_colour white{1.0f, 1.0f, 1.0f};
constexpr gfx_colour red{1.0f, 0.0f, 0.0f};
constexpr gfx_colour highlight{1.0f, 1.0f, 0.0f};
}  // namespace glyph_colours

// A library glyph in one colour; null for a colour the glyph has no copy in. Copies of a glyph
// share its segments.
const Shape *widget_glyph(glyph_id glyph, glyph_colour colour);
int widget_glyph_count();   // glyph copies in the library

// ---- pen model ------------------------------------------------------------------------------

void gfx_select_pen();
void gfx_set_color(float r, float g, float b);
void gfx_draw_line(float x0, float y0, float x1, float y1);
void gfx_draw_ellipse(float cx, float cy, float rx, float ry, float angle);
// The pen colour value of a float colour: each channel trunc(255 c + 0.5) within 0..255.
uint32_t gfx_colour_value(float r, float g, float b);
