// The recording drawing context.
#include "widgets/draw_recorder.h"

pen_desc DrawRecorder::current() const
{
    // Pen ids start at 1, so the stock id -1 and any deleted id both give a default pen_desc.
    auto it = pens_.find(selected_);
    return it == pens_.end() ? pen_desc{} : it->second;
}

void DrawRecorder::select_stock_pen() { selected_ = -1; }

int32_t DrawRecorder::create_pen(const pen_desc &pen)
{
    pens_created++;
    // Ids only grow and are never reused; selecting a deleted id later picks the stock pen.
    pens_[next_] = pen;
    return next_++;
}

void DrawRecorder::select_pen(int32_t pen) { selected_ = pens_.count(pen) ? pen : -1; }

void DrawRecorder::delete_pen(int32_t pen)
{
    // The selected pen is tested first and so is never erased; deleting it, the stock pen or an
    // unknown id only bumps bad_deletes.
    if (pen == selected_ || !pens_.erase(pen))
        bad_deletes++;
    else
        pens_deleted++;
}

void DrawRecorder::move_to(int32_t x, int32_t y)
{
    cx_ = x;
    cy_ = y;
}

void DrawRecorder::line_to(int32_t x, int32_t y)
{
    // The segment starts at the current point, which then moves to its end.
    draw_op op{draw_op_kind::line, {cx_, cy_, x, y}, current()};
    ops.push_back(op);
    cx_ = x;
    cy_ = y;
}

void DrawRecorder::arc(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t xs, int32_t ys, int32_t xe,
                       int32_t ye)
{
    ops.push_back({draw_op_kind::arc, {left, top, right, bottom, xs, ys, xe, ye}, current()});
}

void DrawRecorder::ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    ops.push_back({draw_op_kind::ellipse, {left, top, right, bottom}, current()});
}

void DrawRecorder::save()
{
    saves++;
    saved_.push_back(selected_);
    ops.push_back({draw_op_kind::save, {}, current()});
}

void DrawRecorder::restore(int32_t)
{
    restores++;
    if (!saved_.empty()) {
        // A saved pen deleted since the save falls back to the stock pen; with nothing saved, only
        // the op is recorded.
        selected_ = pens_.count(saved_.back()) ? saved_.back() : -1;
        saved_.pop_back();
    }
    ops.push_back({draw_op_kind::restore, {}, current()});
}
