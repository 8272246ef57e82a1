#pragma once

// The wipe widget: the edge line of a linear wipe that sweeps across the layer as the amount runs
// from 0 to 1, two band lines for the width of the transition band and two rotation handles.

#include "widgets/kinds/angle_lines.h"
#include "widgets/widget.h"

class WipeWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    using Widget::Widget;

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    // Fills out with the edge line of a direction, an amount and the extra travel beyond the far
    // corner; returns the length of the travel from amount 0 to 1.
    static float edge_line(float angle, float amount, float extra, angle_line *out);

    float grad_angle = 0;
    float band_half_width = 0;
    float wipe_amount = 0;
    float edge_softness = 0;
    float border_width = 0;
    bool autotrans_p = false;
    bool with_edge = false;
    float grad_add_scale = 1.0f;
    float drag_amount_offset = 0;
    float drag_band_offset = 0;
    float drag_angle_offset = 0;
    angle_line work_line;
};

// The band half-width in pixels of a "grad_add" value for the plain wipe, and its inverse.
float band_from_grad_add(float g, float softness, float border);
float grad_add_from_band(float band, float softness, float border);
