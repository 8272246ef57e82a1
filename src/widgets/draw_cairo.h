#pragma once

// A drawing context that rasterises with Cairo into a host's pixel surface (32-bit premultiplied
// ARGB words, as the host's drawing-context record describes it).

#include <map>
#include <vector>

#include "widgets/draw_context.h"

struct draw_surface;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

class CairoDrawContext : public DrawContext {
public:
    // Null when the surface record is not one this context can draw on.
    static CairoDrawContext *create(const draw_surface *surface);
    ~CairoDrawContext() override;

    void select_stock_pen() override;
    int32_t create_pen(const pen_desc &pen) override;
    void select_pen(int32_t pen) override;
    void delete_pen(int32_t pen) override;
    void move_to(int32_t x, int32_t y) override;
    void line_to(int32_t x, int32_t y) override;
    void arc(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xs, int32_t ys, int32_t xe,
             int32_t ye) override;
    void ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    void save() override;
    void restore(int32_t which) override;

private:
    CairoDrawContext(cairo_surface_t *surface, cairo_t *cr);
    void apply_pen();
    pen_desc current() const;
    cairo_surface_t *surface_;
    cairo_t *cr_;
    std::map<int32_t, pen_desc> pens_;
    int32_t selected_ = -1;
    int32_t next_ = 1;
    double cx_ = 0, cy_ = 0;
    std::vector<int32_t> saved_;
};
