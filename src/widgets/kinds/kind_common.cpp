// The event frame every widget kind reads, and small shared helpers.
#include "widgets/kinds/kind_common.h"

#include <cmath>

#include "widgets/widget_state.h"

namespace {

// A non-positive, NaN or infinite downsample factor counts as 1.
double positive_or_one(double v) { return v > 0 && std::isfinite(v) ? v : 1.0; }

}  // namespace

kind_frame current_kind_frame()
{
    widget_geometry g;
    widget_host_services().geometry(&g);
    kind_frame f;
    f.W = (float)g.width;
    f.H = (float)g.height;
    f.dsx = positive_or_one(g.dsx);
    f.dsy = positive_or_one(g.dsy);
    // The y scale follows the same rule.
    f.G = g.y_scale > 0 && std::isfinite(g.y_scale) ? g.y_scale : 1.0f;
    // Example: G 1, dsy 2 and dsx 1 give q = 2.
    f.q = (float)(f.G * f.dsy / f.dsx);
    f.px = widget_state.pixel_scale_x;
    f.py = widget_state.pixel_scale_y;
    return f;
}

void make_current(param *p)
{
    if (p)
        widget_host_services().refresh_param_once(p);
}

Shape *first_shape(Widget *w, size_t n)
{
    if (n >= w->shape_groups.size())
        return nullptr;
    return shape_at(&w->shape_groups[n], 0);
}

void set_part_value_finite(Widget *w, param *p, int channel, double value)
{
    if (!p || !std::isfinite(value))
        return;
    const float v = (float)value;
    // The value is checked again after narrowing, since a finite double beyond float range becomes
    // an infinite float.
    if (!std::isfinite(v))
        return;
    w->set_part_value(p, channel, v);
}

double wrap_degrees(double v)
{
    // fmod keeps the sign of v. Example: -350 becomes -350 + 360 = 10, while 540 becomes 180 and
    // stays.
    double r = std::fmod(v, 360.0);
    if (r < -180)
        r += 360;
    else if (r > 180)
        r -= 360;
    return r;
}
