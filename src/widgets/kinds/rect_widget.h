#pragma once

// The rect widget: the outline of a box of the layer carried through the transform of its centre,
// z distance, rotation and shift; corner handles turn it (rotate), edge handles scale it (z_dist).

#include "widgets/widget.h"

class RectWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    using Widget::Widget;

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    // Layer pixel p goes to N(n + R(rotate) (P(p) + shift - n) / z), n the normalised centre.
    static void build_xform(gfx_xform *out, float cx, float cy, float sx, float sy, float z, float rotate);

    float center[2] = {0, 0};
    float shift[2] = {0, 0};
    float rotate = 0;
    float z_dist = 1.0f;
    bool shift_in_pixels = false;
    float frame_fraction = 1.0f;
    float grab_angle_offset = 0;
    float grab_distance = 0;
    float grab_scale = 1;
    gfx_xform grab_xform;
};
