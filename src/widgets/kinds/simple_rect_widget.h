#pragma once

// The simple-rect widget: an axis-aligned rectangle bound to two corner points or four scalar
// edges, with corner, edge and (in most variants) centre handles.

#include "widgets/widget.h"

class SimpleRectWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    SimpleRectWidget(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                     widget_enable *const *bindings);

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    // Two scalar parts read as one point, each converted like a point's component; 1 when both
    // are bound (an unbound component is left as it is).
    int get_part_coords(const char *x_part, const char *y_part, float out[2]);
    // Two scalar parts written as one point; nothing unless both are bound.
    int set_part_coord(const char *x_part, const char *y_part, float x, float y);

    float left = 0, bottom = 0, right = 0, top = 0;
    bool plain_style = false;
    bool screen_units = false;
    float drag_start[2] = {0, 0};
    float start_left = 0, start_bottom = 0, start_right = 0, start_top = 0;
};

// One widget coordinate into the value to store in a param (clamp, type rule, screen mode,
// percent), in the frame of the current event.
float param_from_screen(const param *p, int axis, float v);
