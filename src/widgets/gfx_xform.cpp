// Affine transform arithmetic in single precision, the table rotation and the transform stack.
#include "widgets/gfx_xform.h"

#include <cmath>

#include "runtime/messages.h"
#include "runtime/tables.h"
#include "widgets/widget_state.h"

void gfx_xform_multiply(gfx_xform *out, const gfx_xform *A, const gfx_xform *B)
{
    // The result is built in a temporary so out may alias A or B; B acts on a point first, so
    // translate then scale on X scales points before moving them.
    gfx_xform r;
    r.a = A->a * B->a + A->c * B->b;
    r.b = A->b * B->a + A->d * B->b;
    r.c = A->a * B->c + A->c * B->d;
    r.d = A->b * B->c + A->d * B->d;
    r.tx = A->a * B->tx + A->c * B->ty + A->tx;
    r.ty = A->b * B->tx + A->d * B->ty + A->ty;
    *out = r;
}

void gfx_xform_premultiply(const gfx_xform *other, gfx_xform *target)
{
    // The other transform is composed on the right, so it acts on points before target's old
    // mapping.
    gfx_xform_multiply(target, target, other);
}

void gfx_xform_translate(gfx_xform *X, float tx, float ty)
{
    gfx_xform t{1, 0, 0, 1, tx, ty};
    gfx_xform_multiply(X, X, &t);
}

void gfx_xform_scale(gfx_xform *X, float sx, float sy)
{
    gfx_xform s{sx, 0, 0, sy, 0, 0};
    gfx_xform_multiply(X, X, &s);
}

void gfx_xform_scale_uniform(gfx_xform *X, float s) { gfx_xform_scale(X, s, s); }

namespace {

// Linear interpolation in the 257-entry sine table; a negative fraction extrapolates inside the
// cell that starts at the wrapped index.
float table_sine(float v)
{
    init_trig_tables();
    const float *table = sin_table_float;
    const float vt = std::trunc(v);
    // Saturate before converting: only the low eight bits of the index matter.
    const int64_t i = std::isfinite(vt) && std::fabs(vt) < 9.0e18f ? (int64_t)vt : 0;
    const float f = v - (float)i;
    // Example: v = 300.25 gives i = 300, f = 0.25 and j = 44, a quarter of the way from table[44]
    // to table[45]; j + 1 reaches at most 256.
    const int j = (int)((uint64_t)i & 255u);
    return table[j] + f * (table[j + 1] - table[j]);
}

}  // namespace

void gfx_table_cos_sin(float degrees, float *cos_out, float *sin_out)
{
    // Degrees become radians; the cosine is read as the sine a quarter turn further on, and both
    // are scaled into table steps.
    const float r = degrees * 0.0174533f;
    *cos_out = table_sine((r + 1.5708f) * 40.7437f);
    *sin_out = table_sine(r * 40.7437f);
}

void gfx_xform_rotate(gfx_xform *X, float degrees)
{
    float c, s;
    gfx_table_cos_sin(degrees, &c, &s);
    gfx_xform r{c, s, -s, c, 0, 0};
    gfx_xform_multiply(X, X, &r);
}

float gfx_xform_invert(const gfx_xform *in, gfx_xform *out)
{
    const float det = in->a * in->d - in->b * in->c;
    // Only an exact zero is refused; a nearly singular matrix still inverts into very large
    // entries.
    if (det == 0)
        return 0;
    const float g = 1.0f / det;
    gfx_xform r;
    r.a = in->d * g;
    r.b = -in->b * g;
    r.c = -in->c * g;
    r.d = in->a * g;
    r.tx = (in->c * in->ty - in->d * in->tx) * g;
    r.ty = (in->b * in->tx - in->a * in->ty) * g;
    *out = r;
    return det;
}

void gfx_xform_apply(const gfx_xform *X, float x, float y, float *ox, float *oy)
{
    if (ox)
        *ox = X->a * x + X->c * y + X->tx;
    if (oy)
        *oy = X->b * x + X->d * y + X->ty;
}

void gfx_xform_span_a(gfx_xform *X, float x, float y0, float y1, float margin)
{
    *X = gfx_identity();
    // Example: y0 = 10, y1 = 50 and margin = 5 give s = 30, so the unit point (0, 1) lands at (x,
    // 45); a span no longer than both margins scales by 0 and collapses onto one point.
    gfx_xform_translate(X, x, y0 + margin);
    const float s = y1 - y0 - 2 * margin;
    gfx_xform_scale_uniform(X, s > 0 ? s : 0);
}

void gfx_xform_span_b(gfx_xform *X, float x0, float x1, float y, float margin)
{
    *X = gfx_identity();
    gfx_xform_translate(X, x0 + margin, y);
    const float s = x1 - x0 - 2 * margin;
    gfx_xform_scale_uniform(X, s > 0 ? s : 0);
}

namespace {

// A zero or negative downsample factor or width would divide by zero: such factors count as 1.
double positive_or_one(double v) { return v > 0 && std::isfinite(v) ? v : 1.0; }

}  // namespace

void make_pixel_to_norm_xform(gfx_xform *X, const widget_geometry &g)
{
    const double W = g.width > 0 ? g.width : 1, H = g.height;
    const double dsx = positive_or_one(g.dsx), dsy = positive_or_one(g.dsy);
    *X = gfx_identity();
    // The scale acts after the translation, so the layer middle reaches the origin first; with W =
    // 200, H = 100 and unit factors, pixel (200, 100) becomes (1, 0.5).
    gfx_xform_scale(X, (float)(2 / W), (float)(g.y_scale * dsy / (dsx * W / 2)));
    gfx_xform_translate(X, (float)(-W / 2), (float)(-H / 2));
}

void make_norm_to_pixel_xform(gfx_xform *X, const widget_geometry &g)
{
    const double W = g.width > 0 ? g.width : 1, H = g.height;
    const double dsx = positive_or_one(g.dsx), dsy = positive_or_one(g.dsy);
    // A zero pixel aspect would divide by zero in the y scale, so it counts as 1.
    const double ys = g.y_scale != 0 ? g.y_scale : 1.0;
    *X = gfx_identity();
    gfx_xform_translate(X, (float)(W / 2), (float)(H / 2));
    // Scaling before translating reverses the other function's order: (1, 0.5) becomes (100, 50),
    // then (200, 100).
    gfx_xform_scale(X, (float)(W / 2), (float)((W / 2) * dsx / (ys * dsy)));
}

gfx_xform &gfx_xform_top()
{
    gfx_xform_stack_rec &s = widget_state.stack;
    return s.slot[s.depth];
}

int gfx_xform_stack_depth() { return widget_state.stack.depth; }

bool gfx_xform_stack_push()
{
    gfx_xform_stack_rec &s = widget_state.stack;
    // Depth runs from 0 to GFX_XFORM_STACK_SLOTS - 1, so seven pushes fit above slot 0.
    if (s.depth >= GFX_XFORM_STACK_SLOTS - 1) {
        report_message(MSG_ERROR, "gfx_xform_stack_push: stack is full (%d entries).", (int)s.depth);
        return false;
    }
    // The new top starts as a copy, so callers change it without touching the entry they return
    // to.
    s.slot[s.depth + 1] = s.slot[s.depth];
    s.depth++;
    return true;
}

void gfx_xform_stack_pop()
{
    gfx_xform_stack_rec &s = widget_state.stack;
    if (s.depth <= 0) {
        report_message(MSG_ERROR, "gfx_xform_stack_pop: stack is empty.");
        return;
    }
    s.depth--;
}

void gfx_xform_stack_reset(const gfx_xform &base)
{
    widget_state.stack.depth = 0;
    widget_state.stack.slot[0] = base;
}

void gfx_screen_to_local(float *x, float *y)
{
    gfx_xform inv;
    const float det = gfx_xform_invert(&gfx_xform_top(), &inv);
    // This threshold is stricter than the exact zero check in gfx_xform_invert: scaling both axes
    // by 0.0001 gives a determinant of 1e-8 and sends every point to (0, 0).
    if (std::fabs(det) < 1e-6f) {
        *x = 0;
        *y = 0;
        return;
    }
    const float px = *x, py = *y;
    gfx_xform_apply(&inv, px, py, x, y);
}

void gfx_pixel_scale(const gfx_xform *X, float *sx, float *sy)
{
    // These are the squared lengths of the images of unit x and y steps; a scale of 4 gives 0.25
    // widget units per pixel.
    const float ab = X->a * X->a + X->b * X->b;
    const float cd = X->c * X->c + X->d * X->d;
    *sx = ab == 0 ? 1.0f : 1.0f / std::sqrt(ab);
    *sy = cd == 0 ? 1.0f : 1.0f / std::sqrt(cd);
}
