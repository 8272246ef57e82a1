#pragma once

// What every widget kind reads of the current event: the layer geometry, its aspect factor and the
// window pixel scale, and a guarded write that never hands a non-finite value to a param.

#include "widgets/widget.h"
#include "widgets/widget_host.h"

struct kind_frame {
    float W = 1, H = 1;        // layer width and height, full-resolution pixels
    double dsx = 1, dsy = 1;   // downsample factors (non-positive ones count as 1)
    float G = 1;               // pixel aspect y scale
    float q = 1;               // G * dsy / dsx: the normalised frame's vertical factor
    float px = 1, py = 1;      // widget units per window pixel
};

kind_frame current_kind_frame();

// Brings the param up to date from the host (at most once per host command).
void make_current(param *p);

// The first shape of group n, or null.
Shape *first_shape(Widget *w, size_t n);

// Writes one channel through the widget's writer, unless the value is not finite.
void set_part_value_finite(Widget *w, param *p, int channel, double value);

// Reduced into -180..180 by a truncated remainder modulo 360 (the sign of v kept first).
double wrap_degrees(double v);

constexpr double DEGREES_PER_RADIAN = 57.29577951307855;
