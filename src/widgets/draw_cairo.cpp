// The Cairo rasteriser behind a host's drawing surface.
#include "widgets/draw_cairo.h"

#include <cairo.h>

#include <cmath>

#include "hostapi/event.h"

// Returns null for a non-ARGB32 format, null pixels, a side outside 1 to 32767, or rows shorter
// than Cairo's minimum stride or not a multiple of 4 bytes. For example, a width of 100 needs
// row_bytes of at least 400. When Cairo reports an error, whatever was already created is
// destroyed before returning null.
CairoDrawContext *CairoDrawContext::create(const draw_surface *s)
{
    if (!s || s->format != DRAW_SURFACE_ARGB32 || !s->pixels || s->width <= 0 || s->height <= 0 ||
        s->width > 32767 || s->height > 32767)
        return nullptr;
    const int min_stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, s->width);
    if (min_stride < 0 || s->row_bytes < min_stride || s->row_bytes % 4 != 0)
        return nullptr;
    cairo_surface_t *surface =
        cairo_image_surface_create_for_data(s->pixels, CAIRO_FORMAT_ARGB32, s->width, s->height, s->row_bytes);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t *cr = cairo_create(surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // The context owns both objects; the destructor flushes the surface and then destroys them.
    return new CairoDrawContext(surface, cr);
}

CairoDrawContext::CairoDrawContext(cairo_surface_t *surface, cairo_t *cr) : surface_(surface), cr_(cr)
{
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
}

CairoDrawContext::~CairoDrawContext()
{
    cairo_surface_flush(surface_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

pen_desc CairoDrawContext::current() const
{
    // An unknown handle, including -1 for the stock pen, yields a default pen_desc: solid, width
    // 1, colour 0.
    auto it = pens_.find(selected_);
    return it == pens_.end() ? pen_desc{} : it->second;
}

void CairoDrawContext::apply_pen()
{
    const pen_desc p = current();
    cairo_set_source_rgb(cr_, colour_red(p.colour) / 255.0, colour_green(p.colour) / 255.0,
                         colour_blue(p.colour) / 255.0);
    // A width of 0 or less strokes at 1. At most four dashes are used, and any non-positive dash
    // length becomes 1.
    cairo_set_line_width(cr_, p.width > 0 ? p.width : 1);
    if (p.style == PEN_STYLE_DASHED && p.dash_count > 0) {
        double d[4];
        int n = p.dash_count > 4 ? 4 : p.dash_count;
        for (int i = 0; i < n; i++)
            d[i] = p.dashes[i] > 0 ? p.dashes[i] : 1;
        cairo_set_dash(cr_, d, n, 0);
    } else {
        cairo_set_dash(cr_, nullptr, 0, 0);
    }
}

void CairoDrawContext::select_stock_pen() { selected_ = -1; }

int32_t CairoDrawContext::create_pen(const pen_desc &pen)
{
    pens_[next_] = pen;
    // Handles start at 1 and only increase, so they are never 0 and never reused.
    return next_++;
}

void CairoDrawContext::select_pen(int32_t pen) { selected_ = pens_.count(pen) ? pen : -1; }

void CairoDrawContext::delete_pen(int32_t pen)
{
    // Deleting the selected pen is ignored, which is why callers select the stock pen first.
    if (pen != selected_)
        pens_.erase(pen);
}

void CairoDrawContext::move_to(int32_t x, int32_t y)
{
    cx_ = x;
    cy_ = y;
}

void CairoDrawContext::line_to(int32_t x, int32_t y)
{
    apply_pen();
    // Pixel centres, so one-pixel lines cover whole pixels.
    cairo_move_to(cr_, cx_ + 0.5, cy_ + 0.5);
    cairo_line_to(cr_, x + 0.5, y + 0.5);
    cairo_stroke(cr_);
    cx_ = x;
    cy_ = y;
}

void CairoDrawContext::arc(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xs, int32_t ys,
                           int32_t xe, int32_t ye)
{
    const double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    if (rx <= 0 || ry <= 0)
        return;
    const double cx = left + rx, cy = top + ry;
    // The angles are taken after dividing by the radii, in unit-circle space. For the box
    // 0,0,100,50, the start point (100,25) gives atan2(0, 1) = 0.
    double a0 = std::atan2((ys - cy) / ry, (xs - cx) / rx);
    double a1 = std::atan2((ye - cy) / ry, (xe - cx) / rx);
    apply_pen();
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    cairo_new_path(cr_);
    // Counter-clockwise on screen is decreasing angle with y down; equal ends: the whole ellipse.
    if (xs == xe && ys == ye)
        cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    else
        cairo_arc_negative(cr_, 0, 0, 1, a0, a1);
    // The transform is restored before the stroke, so the line width is in device pixels and is
    // not stretched by rx and ry.
    cairo_restore(cr_);
    cairo_stroke(cr_);
}

void CairoDrawContext::ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    if (rx <= 0 || ry <= 0)
        return;
    apply_pen();
    cairo_save(cr_);
    cairo_translate(cr_, left + rx, top + ry);
    cairo_scale(cr_, rx, ry);
    cairo_new_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr_);
    // The fill keeps the path so the stroke can outline the same ellipse.
    cairo_fill_preserve(cr_);
    cairo_stroke(cr_);
}

// Only the selected pen handle is saved, not Cairo's own state.
void CairoDrawContext::save() { saved_.push_back(selected_); }

void CairoDrawContext::restore(int32_t)
{
    if (saved_.empty())
        return;
    // The argument is ignored and the most recent save is popped. A saved pen that has since been
    // deleted falls back to the stock pen.
    selected_ = pens_.count(saved_.back()) ? saved_.back() : -1;
    saved_.pop_back();
}
