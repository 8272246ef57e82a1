#pragma once

// The angle widget: a line of 150 window pixels from a centre in the direction of an angle, with a
// double arrow across its far end; dragging either turns the angle about the centre.

#include "widgets/widget.h"

class AngleWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    using Widget::Widget;

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    // The pointer's direction about the centre in the stretched frame, degrees.
    float mouse_direction(float x, float y) const;

    float center[2] = {0, 0};
    float angle = 0;
    float stretch[2] = {1, 1};
    float draw_offset = 0;
    float grab_angle = 0;
};
