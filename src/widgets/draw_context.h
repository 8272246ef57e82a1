#pragma once

// The drawing operations the widget framework makes on a window's drawing context: pens (solid
// or dashed, of a width and colour), lines, a full-circle arc, a filled dot and the save and
// restore of the context's state. Coordinates are window pixels, integers.

#include <cstdint>

enum : int32_t {
    PEN_STYLE_SOLID = 0x10000,    // geometric, solid
    PEN_STYLE_DASHED = 0x10007,   // geometric, user dashes
};

struct pen_desc {
    int32_t style = PEN_STYLE_SOLID;
    int32_t width = 1;
    uint32_t colour = 0;          // red + 256 green + 65536 blue
    int32_t dashes[4] = {0, 0, 0, 0};
    int32_t dash_count = 0;
};

inline uint8_t colour_red(uint32_t c) { return uint8_t(c & 0xff); }
inline uint8_t colour_green(uint32_t c) { return uint8_t((c >> 8) & 0xff); }
inline uint8_t colour_blue(uint32_t c) { return uint8_t((c >> 16) & 0xff); }

class DrawContext {
public:
    virtual ~DrawContext() = default;
    // The stock black pen, selected so that the current pen can be deleted.
    virtual void select_stock_pen() = 0;
    // A new pen; its handle (non-zero).
    virtual int32_t create_pen(const pen_desc &pen) = 0;
    virtual void select_pen(int32_t pen) = 0;
    virtual void delete_pen(int32_t pen) = 0;
    virtual void move_to(int32_t x, int32_t y) = 0;
    virtual void line_to(int32_t x, int32_t y) = 0;
    // The arc of the ellipse inscribed in the box from the start to the end point,
    // counter-clockwise on screen; start = end draws the whole ellipse.
    virtual void arc(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xs, int32_t ys,
                     int32_t xe, int32_t ye) = 0;
    // A filled disc inscribed in the box, outlined with the current pen and filled with the
    // current pen's colour.
    virtual void ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    virtual void save() = 0;
    // -1: the most recent save.
    virtual void restore(int32_t which) = 0;
};
