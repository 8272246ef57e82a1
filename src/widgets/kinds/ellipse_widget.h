#pragma once

// The ellipse widget: an elliptical region of a base radius, two relative axis factors, an angle and
// a centre with an offset; the outline resizes it, the arrows stretch one axis.

#include "widgets/widget.h"

class EllipseWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    EllipseWidget(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                  widget_enable *const *bindings);

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    float width = 0;
    float outer_width = 0;
    float rel_height = 1.0f;
    float rel_width = 1.0f;
    float center[2] = {0, 0};
    float angle = 0;
    float offset[2] = {0, 0};
    bool negate = false;
    bool width_handle = false;
    bool height_handle = false;
    bool freq_mode = false;
    float width_scale = 1.0f;
    float grab_width = 0;
    float grab_angle = 0;
    float grab_gap = 0;
    float grab_rel_height = 0;
    float grab_rel_width = 0;

private:
    // The point of the grab-time ellipse on the ray from the centre through d.
    bool ellipse_point(float dx, float dy, float *px, float *py) const;
};
