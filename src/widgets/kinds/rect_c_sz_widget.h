#pragma once

// The rect-center-size widget: a rectangle set by its centre and size (or, for "rect_shift_scale",
// by a percent shift of the centre, a scale and per-axis relative scales), with corner, edge and
// centre handles, drawn turned by an optional angle.

#include "widgets/widget.h"

class RectCSzWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    RectCSzWidget(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                  widget_enable *const *bindings);

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    // Writes the value unchanged to channel 0 of the part's param; 0 when the part is unbound.
    int set_part_float(const char *part_name, float value);

    float center[2] = {0, 0};
    float size[2] = {0, 0};
    float angle = 0;
    float offset[2] = {0, 0};
    bool negate = false;
    bool has_center_handle = true;
    bool shift_scale = false;
    float drag_start[2] = {0, 0};
    float start_center[2] = {0, 0};
    float start_size[2] = {0, 0};
    int32_t drag_handle = -1;

private:
    // The scale and the relative scales of "rect_shift_scale", made current; false when unbound.
    bool scale_params(float *s, float *rx, float *ry);
};
