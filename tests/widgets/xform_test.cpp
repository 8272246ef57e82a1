// Transform algebra, the table rotation, the span and pixel/normalised builders and the stack.
#include <cmath>

#include "widget_test_support.h"
#include "widgets/gfx_xform.h"

namespace {

// Compares all six fields within tol; a tol of 0 demands exact equality, as the aliasing test
// uses.
void expect_xform(const gfx_xform &x, const gfx_xform &want, float tol)
{
    EXPECT_NEAR(x.a, want.a, tol);
    EXPECT_NEAR(x.b, want.b, tol);
    EXPECT_NEAR(x.c, want.c, tol);
    EXPECT_NEAR(x.d, want.d, tol);
    EXPECT_NEAR(x.tx, want.tx, tol);
    EXPECT_NEAR(x.ty, want.ty, tol);
}

using XformTest = WidgetTest;

TEST_F(XformTest, RotationTableValues)
{
    // Quarter turns must come out exact within 1e-5; for example, 90 degrees gives a=0, b=1, c=-1,
    // d=0 with no translation.
    struct {
        float degrees;
        gfx_xform want;
    } cases[] = {
        {90, {0, 1, -1, 0, 0, 0}},
        {-90, {0, -1, 1, 0, 0, 0}},
        {0, {1, 0, 0, 1, 0, 0}},
        {180, {-1, 0, 0, -1, 0, 0}},
    };
    for (const auto &c : cases) {
        gfx_xform x;
        gfx_xform_rotate(&x, c.degrees);
        SCOPED_TRACE(c.degrees);
        expect_xform(x, c.want, 1e-5f);
    }
    // A negative fraction extrapolates inside its table cell.
    float cs, sn;
    // The exact sine of -30 degrees is -0.5, about 7e-5 from the expected value, and the 2e-5
    // tolerance is tighter than that gap. The check therefore pins the table's own result rather
    // than true trigonometry.
    gfx_table_cos_sin(-30, &cs, &sn);
    EXPECT_NEAR(sn, -0.50007f, 2e-5f);
    EXPECT_NEAR(cs, 0.86597f, 2e-5f);
}

TEST_F(XformTest, InverseTimesSelfIsIdentity)
{
    gfx_xform x;
    gfx_xform_translate(&x, 13, -7);
    gfx_xform_rotate(&x, 33);
    gfx_xform_scale(&x, 2.5f, 0.75f);
    gfx_xform inv, prod;
    EXPECT_NE(gfx_xform_invert(&x, &inv), 0.0f);
    // The product is checked in both orders; x times inv is allowed the looser 1e-4.
    gfx_xform_multiply(&prod, &inv, &x);
    expect_xform(prod, gfx_identity(), 1e-5f);
    gfx_xform_multiply(&prod, &x, &inv);
    expect_xform(prod, gfx_identity(), 1e-4f);

    // A singular transform reports 0 and leaves the output alone.
    gfx_xform sing{2, 0, 0, 0, 5, 5}, out{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(gfx_xform_invert(&sing, &out), 0.0f);
    expect_xform(out, {9, 9, 9, 9, 9, 9}, 0);
}

TEST_F(XformTest, MultiplyWithAliasedOutput)
{
    gfx_xform a{1, 2, 3, 4, 5, 6}, b{0.5f, -1, 2, 0.25f, -3, 7}, sep, alias = a;
    gfx_xform_multiply(&sep, &a, &b);
    // Writing into either input must give the same result as a separate output, with zero
    // tolerance.
    gfx_xform_multiply(&alias, &alias, &b);
    expect_xform(alias, sep, 0);
    gfx_xform alias_b = b;
    gfx_xform_multiply(&alias_b, &a, &alias_b);
    expect_xform(alias_b, sep, 0);
    // B is applied first.
    float x, y;
    gfx_xform_apply(&sep, 1, 1, &x, &y);
    float bx, by, ax, ay;
    gfx_xform_apply(&b, 1, 1, &bx, &by);
    gfx_xform_apply(&a, bx, by, &ax, &ay);
    EXPECT_FLOAT_EQ(x, ax);
    EXPECT_FLOAT_EQ(y, ay);
}

TEST_F(XformTest, SpansAndNormalisedFrame)
{
    gfx_xform s;
    gfx_xform_span_a(&s, 10, 50, 40, 2);   // negative span: zero scale
    EXPECT_EQ(s.a, 0);
    EXPECT_EQ(s.d, 0);
    gfx_xform_span_b(&s, 10, 50, 7, 2);
    float x, y;
    gfx_xform_apply(&s, 1, 0, &x, &y);
    EXPECT_FLOAT_EQ(x, 48);
    EXPECT_FLOAT_EQ(y, 7);

    widget_geometry g;
    g.width = 200;
    g.height = 100;
    gfx_xform p2n, n2p, prod;
    make_pixel_to_norm_xform(&p2n, g);
    // The frame centre (100, 50) maps to the origin, and here both axes are divided by half the
    // width. The corner (200, 100) therefore gives x = 100/100 = 1 and y = 50/100 = 0.5.
    gfx_xform_apply(&p2n, 100, 50, &x, &y);
    EXPECT_FLOAT_EQ(x, 0);
    EXPECT_FLOAT_EQ(y, 0);
    gfx_xform_apply(&p2n, 200, 100, &x, &y);
    EXPECT_FLOAT_EQ(x, 1);
    EXPECT_FLOAT_EQ(y, 0.5f);
    g.y_scale = 2;
    g.dsx = 0.5;
    make_pixel_to_norm_xform(&p2n, g);
    make_norm_to_pixel_xform(&n2p, g);
    // With a non-unit y_scale and dsx, the two builders must still be exact inverses within 1e-5.
    gfx_xform_multiply(&prod, &n2p, &p2n);
    expect_xform(prod, gfx_identity(), 1e-5f);
    // A zero downsample factor counts as 1 rather than dividing by zero.
    g.dsx = 0;
    make_pixel_to_norm_xform(&p2n, g);
    EXPECT_TRUE(std::isfinite(p2n.d));
}

TEST_F(XformTest, StackRefusesOverflowAndUnderflow)
{
    gfx_xform_stack_reset(gfx_identity());
    // Seven pushes fill the stack; the eighth is refused and logged at level 8 without changing
    // the depth.
    for (int i = 0; i < 7; i++)
        EXPECT_TRUE(gfx_xform_stack_push());
    EXPECT_FALSE(gfx_xform_stack_push());
    EXPECT_TRUE(saw(8, "gfx_xform_stack_push: stack is full (7 entries)."));
    EXPECT_EQ(gfx_xform_stack_depth(), 7);
    {
        // A refused push does not pop the entry below, and its change to the top is undone.
        gfx_xform_push_guard guard;
        gfx_xform_translate(&gfx_xform_top(), 5, 5);
    }
    EXPECT_EQ(gfx_xform_stack_depth(), 7);
    EXPECT_EQ(gfx_xform_top().tx, 0);
    for (int i = 0; i < 7; i++)
        gfx_xform_stack_pop();
    // Earlier messages are cleared so the next check sees only what the extra pop logs.
    recorded_messages().clear();
    // Popping an empty stack is refused, and the depth stays 0.
    gfx_xform_stack_pop();
    EXPECT_TRUE(saw(8, "gfx_xform_stack_pop: stack is empty."));
    EXPECT_EQ(gfx_xform_stack_depth(), 0);
}

}  // namespace
