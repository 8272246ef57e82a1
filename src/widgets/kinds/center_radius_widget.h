#pragma once

// The center-radius widget: a cross at a circle's centre and the circle's outline; the cross moves
// the centre, the outline changes the radius.

#include "widgets/widget.h"

class CenterRadiusWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    CenterRadiusWidget(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                       widget_enable *const *bindings);

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    float center[2] = {0, 0};
    float radius = 0;
    bool center_rel = false;
    bool flip_center_y = false;
    float grab_center[2] = {0, 0};
    float grab_radius = 0;
};
