#pragma once

// The glint widget: handles about the centre of a star glint or a glow that set its size, its x,
// y and diagonal arms and its per-channel extents. Two layouts: rays with a size circle and
// colour circles ("glint", "glint_no_rgb"), or a size ellipse with colour ellipses and two small
// x and y handles ("glow", "glow_noxy", "glow_noxy_small", "glow_alpha").

#include "widgets/widget.h"

class GlintWidget : public Widget {
public:
    static Widget *create(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                          widget_enable *const *bindings);
    GlintWidget(const char *type_name, const char *widget_name, param *enable_param, int binding_count,
                widget_enable *const *bindings);

    void begin_drag(ShapeGroup *handle, float x, float y) override;
    void drag(ShapeGroup *handle, float x, float y) override;
    void read_params() override;
    void write_params() override;
    bool place_shapes() override;

    // The handle groups.
    enum : int {
        X_ARM = 0,        // glint: horizontal ray; glow: x handle
        Y_ARM = 1,        // glint: vertical ray; glow: y handle
        DIAG1_ARM = 2,    // ray at -45 degrees
        DIAG2_ARM = 3,    // ray at +45 degrees
        SIZE_RING = 4,
        RED_RING = 5,
        GREEN_RING = 6,
        BLUE_RING = 7,
        ALPHA_RING = 8,
        GROUP_COUNT = 9,
    };

    // The diagonal factor: a diagonal part of 1 gives an arm 1.414 (as a float) times `size`.
    static constexpr float DIAGONAL = 1.414f;

    // Offset of the centre from the middle of the layer, in layer pixels (y up).
    float center[2] = {0, 0};
    // Base length in layer pixels; "size" holds size / (layer width x 0.5 x size_scale).
    float size = 1.0f;
    // Arm factors in units of `size` (glow layout: the ellipses' x and y extents).
    float size_x = 1.0f, size_y = 1.0f;
    float size_diag1 = DIAGONAL, size_diag2 = DIAGONAL;
    // Colour circle radii in units of `size`.
    float size_red = 1.0f, size_green = 1.0f, size_blue = 1.0f, size_alpha = 1.0f;
    bool glow_layout = false;
    bool has_xy_arms = true;
    bool has_alpha_arm = false;
    bool has_rgb_arms = true;
    float size_scale = 1.0f;
    // From begin_drag to the end of its drag: the grabbed handle's value and where the pointer
    // took it relative to the handle.
    float drag_start_value = 0;
    float drag_grab_offset = 0;

private:
    // Pointer offset from the centre, for a point in the widget frame.
    void offset_of(float x, float y, float *dx, float *dy) const;
    // The length of a circle handle (groups 4 to 8) from its factor.
    float ring_length(int group) const;
    // A circle handle's radii for a length, and the point where the ray from the centre through
    // (dx, dy) meets it (relative to the centre; (0, 0) for a collapsed circle).
    void ring_point(float length, float dx, float dy, float *rx, float *ry, float *hx, float *hy) const;
    // Reads channel `channel` of the param bound to `part` (refreshed once per host call).
    float fetch(const char *part, int channel);
    // Writes one channel of a bound part; a value that is not finite is not written.
    void store(const char *part, int channel, double value);
};
