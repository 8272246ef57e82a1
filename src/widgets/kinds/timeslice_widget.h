#pragma once

// The timeslice widget: a slice band about the layer centre, turned (angle), moved across the
// layer (offset) and widened (slice width) by its three handles.

#include "widgets/kinds/angle_lines.h"
#include "widgets/widget.h"

class TimesliceWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    using Widget::Widget;

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    // The slice's centre line: through the layer centre at angle + 90, moved by offset along its normal.
    static void slice_line(angle_line *out, float angle, float offset);

    float offset = 0;
    float angle = 0;
    float slice_width = 0;
    float grab_offset = 0;
    float grab_edge = 0;
    float grab_angle = 0;
    angle_line drag_line;
    angle_line work_line;
};
