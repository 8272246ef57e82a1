// Segments and shapes: hit tolerances, drawing through the recorder, the pen model and the glyph
// library.
#include <cmath>

#include "widget_test_support.h"
#include "widgets/shapes.h"
#include "widgets/widget.h"

namespace {

class ShapesTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // Routes every gfx_draw_* call to the recorder so each test can inspect the emitted ops,
        // their pens and their window coordinates.
        widget_state.draw.dc = &rec;
        // Starts each test from a single identity transform, so coordinates and stack-depth checks
        // do not depend on an earlier test.
        gfx_xform_stack_reset(gfx_identity());
    }
    // A copy of a glyph scaled by 25 and placed at (100, 100).
    Shape placed(glyph_id id)
    {
        Shape s(*widget_glyph(id, glyph_colour::orange));
        // The scale is applied after the translate, so unit coordinates land 25 pixels per unit
        // around (100, 100): the unit circle has radius 25 and the hline runs from x 75 to 125.
        gfx_xform_translate(&s.xform, 100, 100);
        gfx_xform_scale_uniform(&s.xform, 25);
        return s;
    }
};

// Each miss case sits one pixel past 25 + 8: the circle at radius 25 is hit at y 133 (33 from the
// centre) and missed at 134, and the hline end at x 125 is hit at 133 and missed at 134.
TEST_F(ShapesTest, HitToleranceIsAboutEightPixels)
{
    struct {
        glyph_id glyph;
        float x, y;
        bool hit;
    } cases[] = {
        {glyph_id::unit_circle, 100, 133, true},   {glyph_id::unit_circle, 100, 134, false},
        {glyph_id::unit_circle, 100, 67, true},    {glyph_id::unit_circle, 100, 100, false},
        {glyph_id::hline, 100, 108, true},         {glyph_id::hline, 100, 109, false},
        {glyph_id::hline, 133, 100, true},         {glyph_id::hline, 134, 100, false},
        {glyph_id::unit_ellipse, 100, 133, true},  {glyph_id::unit_ellipse, 100, 134, false},
        // At the centre the outline point at angle 0 is the one compared.
        {glyph_id::unit_ellipse, 100, 100, false},
    };
    for (const auto &c : cases) {
        Shape s = placed(c.glyph);
        SCOPED_TRACE(testing::Message() << int(c.glyph) << " at " << c.x << "," << c.y);
        EXPECT_EQ(s.hit_test(c.x, c.y), c.hit);
    }
    // Zoomed out by 2 (two widget units per window pixel) the tolerance doubles in widget units.
    widget_state.pixel_scale_x = widget_state.pixel_scale_y = 2;
    // With pixel scale 2 the 8-pixel tolerance is 16 widget units, so y 116 is hit and 118 is not.
    EXPECT_TRUE(placed(glyph_id::hline).hit_test(100, 116));
    EXPECT_FALSE(placed(glyph_id::hline).hit_test(100, 118));
    // A singular placement is never hit.
    Shape flat(*widget_glyph(glyph_id::hline, glyph_colour::orange));
    // A zero scale collapses the glyph to a point, and the hit test reports false even at that
    // point.
    gfx_xform_scale(&flat.xform, 0, 0);
    EXPECT_FALSE(flat.hit_test(0, 0));
    // An ellipse segment tested at its own centre uses the outline point at angle 0.
    EllipseSegment e(0, 0, 0.1f, 0.1f, 0);
    // The angle-0 outline point is exactly 0.1 from the centre, so a tolerance of 0.1 hits and
    // 0.09 misses: the comparison includes the boundary.
    EXPECT_TRUE(e.hit_test(0, 0, 0.1f));
    EXPECT_FALSE(e.hit_test(0, 0, 0.09f));
}

TEST_F(ShapesTest, LinesClampXButNotY)
{
    gfx_draw_line(0, 0, 20000, 20000);
    gfx_draw_line(-30000, 5, -1.7f, 2.9f);
    ASSERT_EQ(rec.ops.size(), 2u);
    // x is clamped to 16383 while y keeps 20000; the negative end clamps to -16383 in the second
    // line.
    EXPECT_EQ(rec.ops[0].v[2], 16383);
    EXPECT_EQ(rec.ops[0].v[3], 20000);
    EXPECT_EQ(rec.ops[1].v[0], -16383);
    EXPECT_EQ(rec.ops[1].v[2], -1);   // truncated toward zero
    EXPECT_EQ(rec.ops[1].v[3], 2);
}

TEST_F(ShapesTest, EllipsePointCountFollowsSize)
{
    // Clears the recorder first so each call counts only the lines of one ellipse.
    auto lines_for = [&](float r) {
        rec.clear();
        gfx_draw_ellipse(0, 0, r, r, 0);
        return rec.ops.size();
    };
    // 12 ops means 12 outline points, which is the smallest count seen; 79 at radius 100000 is the
    // largest.
    EXPECT_EQ(lines_for(1), 12u);        // n - 1 polyline lines and the closing line
    EXPECT_EQ(lines_for(100000), 79u);
    EXPECT_EQ(lines_for(100), 50u);      // 5.1 x 10 just below 51 in binary: 50
    // Drawing an ellipse must pop every transform it pushed.
    EXPECT_EQ(gfx_xform_stack_depth(), 0);
}

TEST_F(ShapesTest, PenColourAndCircle)
{
    // Channels are clamped to 0..1 and scaled to 0..255: 1.2 gives 255 in the low byte, -0.5 gives
    // 0 and 0.5 gives 128 in bits 16 to 23.
    EXPECT_EQ(gfx_colour_value(1.2f, -0.5f, 0.5f), 255u + 65536u * 128u);
    gfx_set_color(1.2f, -0.5f, 0.5f);
    CircleSegment c(0, 0, 1);
    gfx_xform_scale_uniform(&gfx_xform_top(), 10);
    // The translate acts in the already scaled space, so the centre lands at (30, 40) with radius
    // 10.
    gfx_xform_translate(&gfx_xform_top(), 3, 4);
    c.draw();
    ASSERT_EQ(rec.ops.size(), 1u);
    const draw_op &op = rec.ops[0];
    EXPECT_EQ(op.kind, draw_op_kind::arc);
    EXPECT_EQ(op.pen.colour, 255u + 65536u * 128u);
    // The bounding box is 20..40 by 30..50, and both arc end points are (40, 40), the angle-0
    // point, so the arc is a full circle.
    const int32_t want[8] = {20, 30, 40, 50, 40, 40, 40, 40};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(op.v[i], want[i]) << i;
    // Pens are replaced, never leaked or deleted while selected.
    EXPECT_EQ(rec.pens_created, rec.pens_deleted + 1);
    EXPECT_EQ(rec.bad_deletes, 0);
}

TEST_F(ShapesTest, DotIsFilledWithThePenColourInWindowPixels)
{
    gfx_set_color(1, 0, 0);
    gfx_xform_scale_uniform(&gfx_xform_top(), 50);
    DotSegment d(1, 0, 2);
    d.draw();
    ASSERT_EQ(rec.ops.size(), 1u);
    EXPECT_EQ(rec.ops[0].kind, draw_op_kind::ellipse);
    EXPECT_EQ(rec.ops[0].pen.colour, 255u);
    // The centre (1, 0) scales to (50, 0), but the radius 2 stays in window pixels, giving 48..52
    // rather than 50 times 2.
    EXPECT_EQ(rec.ops[0].v[0], 48);
    EXPECT_EQ(rec.ops[0].v[2], 52);
}

TEST_F(ShapesTest, HoverAndDragLooks)
{
    struct {
        bool highlight;
        float line_width;
        uint32_t colour;
        int width;
        bool dashed_pass;
    } cases[] = {
        {false, 1, gfx_colour_value(0.9f, 0.4f, 0.1f), 1, false},   // normal
        {true, 1, gfx_colour_value(1, 1, 0), 1, false},              // hovered
        {false, 2, gfx_colour_value(0.9f, 0.4f, 0.1f), 2, false},   // dragged from elsewhere
        {true, 2, gfx_colour_value(1, 1, 0), 2, true},               // hovered and dragged
    };
    for (const auto &c : cases) {
        rec.clear();
        widget_state.draw.highlight = c.highlight;
        widget_state.draw.line_width = c.line_width;
        placed(glyph_id::simple_cross).draw();
        SCOPED_TRACE(testing::Message() << c.highlight << " " << c.line_width);
        // The cross has two segments, so one pass is 2 ops and the extra dashed pass doubles that
        // to 4.
        ASSERT_EQ(rec.ops.size(), c.dashed_pass ? 4u : 2u);
        for (size_t i = 0; i < 2; i++) {
            EXPECT_EQ(rec.ops[i].pen.colour, c.colour);
            EXPECT_EQ(rec.ops[i].pen.width, c.width);
            EXPECT_EQ(rec.ops[i].pen.style, PEN_STYLE_SOLID);
        }
        if (c.dashed_pass)
            for (size_t i = 2; i < 4; i++) {
                // The dashed overlay always uses colour 255, whatever the base colour, with a
                // four-entry dash pattern.
                EXPECT_EQ(rec.ops[i].pen.colour, 255u);
                EXPECT_EQ(rec.ops[i].pen.style, PEN_STYLE_DASHED);
                EXPECT_EQ(rec.ops[i].pen.dash_count, 4);
                EXPECT_EQ(rec.ops[i].pen.dashes[3], 4);
            }
        // The cross's horizontal bar in window pixels.
        EXPECT_EQ(rec.ops[0].v[0], 75);
        EXPECT_EQ(rec.ops[0].v[2], 125);
        EXPECT_EQ(gfx_xform_stack_depth(), 0);
    }
}

TEST_F(ShapesTest, GlyphLibrary)
{
    struct {
        glyph_id glyph;
        size_t segments;
        std::vector<glyph_colour> colours;
    } table[] = {
        {glyph_id::simple_cross, 2, {glyph_colour::orange, glyph_colour::green}},
        {glyph_id::hline, 1, {glyph_colour::orange}},
        {glyph_id::unit_circle, 1, {glyph_colour::orange, glyph_colour::green}},
        {glyph_id::cross_circle, 5,
         {glyph_colour::orange, glyph_colour::pale_yellow, glyph_colour::red, glyph_colour::green, glyph_colour::blue}},
        {glyph_id::gap_cross, 4, {glyph_colour::orange}},
        {glyph_id::star8, 8, {glyph_colour::orange}},
        {glyph_id::horizontal_unit_line, 1, {glyph_colour::orange, glyph_colour::green, glyph_colour::pale_yellow}},
        {glyph_id::vertical_unit_line, 1, {glyph_colour::orange, glyph_colour::green}},
        {glyph_id::edge_tick, 1, {glyph_colour::orange, glyph_colour::pale_yellow}},
        {glyph_id::corner, 2, {glyph_colour::orange, glyph_colour::pale_yellow}},
        {glyph_id::unit_ellipse, 1,
         {glyph_colour::orange, glyph_colour::white, glyph_colour::red, glyph_colour::green, glyph_colour::blue}},
        {glyph_id::double_arrow, 5, {glyph_colour::orange, glyph_colour::green, glyph_colour::white}},
        {glyph_id::bent_double_arrow, 7, {glyph_colour::orange}},
        {glyph_id::swing_arrow, 6, {glyph_colour::orange}},
        {glyph_id::rotate_corner, 10, {glyph_colour::orange, glyph_colour::green}},
        {glyph_id::dot_ended_bar, 3, {glyph_colour::orange}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(int(row.glyph));
        // Each listed colour must exist for the glyph, with the same segment count as its first
        // colour.
        for (glyph_colour c : row.colours) {
            const Shape *s = widget_glyph(row.glyph, c);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->segments.size(), row.segments);
            // Copies share the segments of their glyph.
            EXPECT_EQ(s->segments, widget_glyph(row.glyph, row.colours[0])->segments);
        }
    }
    // Colours not listed for a glyph return null instead of a fallback.
    EXPECT_EQ(widget_glyph(glyph_id::star8, glyph_colour::red), nullptr);
    // The total number of glyph and colour entries in the library.
    EXPECT_EQ(widget_glyph_count(), 36);
    EXPECT_TRUE(colour_equal(widget_glyph(glyph_id::corner, glyph_colour::pale_yellow)->colour, glyph_colours::pale_yellow));
    // The box always holds the glyph origin.
    const gfx_rect b = widget_glyph(glyph_id::edge_tick, glyph_colour::orange)->box;
    // The edge tick's box starts at the origin and is 0.6 units wide.
    EXPECT_EQ(b.x, 0);
    EXPECT_FLOAT_EQ(b.w, 0.6f);
}

}  // namespace

#include "hostapi/event.h"
#include "widgets/draw_cairo.h"

namespace {

TEST(CairoDrawContext, RasterisesIntoTheHostSurfaceAndClips)
{
    std::vector<uint32_t> pixels(40 * 40, 0);
    // A tightly packed 40 by 40 ARGB32 buffer: 160 bytes per row.
    draw_surface s{DRAW_SURFACE_ARGB32, 40, 40, 40 * 4, reinterpret_cast<uint8_t *>(pixels.data())};
    std::unique_ptr<CairoDrawContext> dc(CairoDrawContext::create(&s));
    ASSERT_NE(dc, nullptr);
    pen_desc red;
    red.colour = 255;
    dc->select_pen(dc->create_pen(red));
    dc->move_to(0, 10);
    dc->line_to(39, 10);
    dc->move_to(30, 0);
    // The end y is far beyond the 40-pixel surface, and the test expects the line to be clipped to
    // the surface.
    dc->line_to(30, 2000000000);   // far outside: clipped, not walked
    dc->ellipse(18, 28, 22, 32);
    // Destroying the context before reading the pixels makes its drawing visible in the buffer.
    dc.reset();
    // Pen colour 255 (red in the low byte) appears in the surface as opaque ARGB red.
    EXPECT_EQ(pixels[10 * 40 + 20], 0xffff0000u);
    EXPECT_EQ(pixels[39 * 40 + 30], 0xffff0000u);
    // The centre (20, 30) of the box 18..22 by 28..32 is set, so the ellipse is filled and not
    // just outlined.
    EXPECT_EQ(pixels[30 * 40 + 20], 0xffff0000u);   // the dot is filled
    EXPECT_EQ(pixels[0], 0u);

    draw_surface narrow = s;
    narrow.row_bytes = 39 * 4;
    // 156 bytes per row is less than 40 pixels times 4 bytes, so creation fails and returns null.
    EXPECT_EQ(CairoDrawContext::create(&narrow), nullptr);
    EXPECT_EQ(CairoDrawContext::create(nullptr), nullptr);
}

}  // namespace
