#pragma once

// The widget that marks one point of the layer with a cross or circle glyph and moves it when
// dragged; the drawn position is the "center" part plus (or minus) an "offset".

#include "widgets/widget.h"

class CenterWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    using Widget::Widget;

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    float center[2] = {0, 0};
    float offset[2] = {0, 0};
    bool negate = false;
    float grab_offset[2] = {0, 0};
};
