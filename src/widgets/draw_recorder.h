#pragma once

// A drawing context that records every operation with the pen selected at the time: the fixture
// for drawing tests.

#include <map>
#include <string>
#include <vector>

#include "widgets/draw_context.h"

enum class draw_op_kind { line, arc, ellipse, save, restore };

struct draw_op {
    draw_op_kind kind;
    int32_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};   // line: x0 y0 x1 y1; arc: box, start, end; ellipse: box
    pen_desc pen;                               // the selected pen (stock: black, width 1)
};

class DrawRecorder : public DrawContext {
public:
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

    std::vector<draw_op> ops;
    int pens_created = 0;
    int pens_deleted = 0;
    int bad_deletes = 0;      // a pen deleted while selected, or not a live pen
    int saves = 0, restores = 0;
    void clear() { ops.clear(); }

private:
    pen_desc current() const;
    std::map<int32_t, pen_desc> pens_;
    int32_t selected_ = -1;   // -1: the stock pen
    int32_t next_ = 1;
    int32_t cx_ = 0, cy_ = 0;
    std::vector<int32_t> saved_;
};
