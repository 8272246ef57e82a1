#pragma once

// The rectshift widget: a cross over 90% of the layer carried through the rect widget's transform;
// dragging it changes only the rect's shift.

#include "widgets/kinds/rect_widget.h"

class RectshiftWidget : public RectWidget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    using RectWidget::RectWidget;

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void write_params() override;
    bool place_shapes() override;

    float start_shift[2] = {0, 0};
    float drag_start[2] = {0, 0};
    gfx_xform drag_xform;
};
