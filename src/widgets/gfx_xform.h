#pragma once

// Two-dimensional affine transforms for drawing, hit-testing and dragging widgets, and the small
// engine-wide transform stack whose top entry maps every point the drawing primitives emit.

#include "widgets/widget_host.h"

// A point (x, y) maps to (a x + c y + tx, b x + d y + ty).
struct gfx_xform {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
};

constexpr gfx_xform gfx_identity() { return gfx_xform{}; }

// out := A x B (B applied first); out may alias A or B.
void gfx_xform_multiply(gfx_xform *out, const gfx_xform *A, const gfx_xform *B);
// target := target x other.
void gfx_xform_premultiply(const gfx_xform *other, gfx_xform *target);
void gfx_xform_translate(gfx_xform *X, float tx, float ty);
void gfx_xform_scale(gfx_xform *X, float sx, float sy);
void gfx_xform_scale_uniform(gfx_xform *X, float s);
// Counter-clockwise in a y-up frame; cosine and sine from the 256-step table.
void gfx_xform_rotate(gfx_xform *X, float degrees);
// The table cosine and sine of an angle in degrees (what gfx_xform_rotate uses).
void gfx_table_cos_sin(float degrees, float *cos_out, float *sin_out);
// Writes the inverse to out and returns the determinant; 0 (out untouched) when singular.
float gfx_xform_invert(const gfx_xform *in, gfx_xform *out);
// Either output may be null.
void gfx_xform_apply(const gfx_xform *X, float x, float y, float *ox, float *oy);
void gfx_xform_span_a(gfx_xform *X, float x, float y0, float y1, float margin);
void gfx_xform_span_b(gfx_xform *X, float x0, float x1, float y, float margin);

// Layer pixels <-> the normalised widget frame (origin at the layer centre, one unit half the
// layer width on both axes), from the geometry of the current event.
void make_pixel_to_norm_xform(gfx_xform *X, const widget_geometry &g);
void make_norm_to_pixel_xform(gfx_xform *X, const widget_geometry &g);

enum { GFX_XFORM_STACK_SLOTS = 8 };

struct gfx_xform_stack_rec {
    gfx_xform slot[GFX_XFORM_STACK_SLOTS];
    int32_t depth = 0;
};

gfx_xform &gfx_xform_top();
int gfx_xform_stack_depth();
// Copies the top into the next slot; false (with the stack-full message) when there is none.
bool gfx_xform_stack_push();
void gfx_xform_stack_pop();
// Depth 0, slot 0 := base.
void gfx_xform_stack_reset(const gfx_xform &base);

// A push that pops again only when it was accepted, so a refused push never unbalances the
// stack; after a refused push the top entry the caller changes is put back instead.
class gfx_xform_push_guard {
public:
    gfx_xform_push_guard() : pushed_(gfx_xform_stack_push()), saved_(gfx_xform_top()) {}
    ~gfx_xform_push_guard()
    {
        if (pushed_)
            gfx_xform_stack_pop();
        else
            gfx_xform_top() = saved_;
    }
    gfx_xform_push_guard(const gfx_xform_push_guard &) = delete;
    gfx_xform_push_guard &operator=(const gfx_xform_push_guard &) = delete;

private:
    bool pushed_;
    gfx_xform saved_;
};

// Replaces the point by its image under the inverse of the top entry; (0, 0) when singular.
void gfx_screen_to_local(float *x, float *y);

// Widget units per window pixel along x and y of a transform (1 for a zero column).
void gfx_pixel_scale(const gfx_xform *X, float *sx, float *sy);
