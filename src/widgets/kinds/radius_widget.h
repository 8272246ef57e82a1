#pragma once

// The radius widget: one circle about the layer centre whose outline sets a radius param, at full,
// half, quarter or eighth size.

#include <cmath>

#include "widgets/widget.h"

class RadiusWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    using Widget::Widget;

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    // The drawn radius: never below 1.
    float drawn_radius() const { return radius < 1.0f || std::isnan(radius) ? 1.0f : radius; }

    float radius = 0;
    float scale = 1.0f;
    float grab_radius = 0;
};
