// The event command: it finds the instance record, records the layer's geometry for the event
// and hands the event to the widget framework, which draws, hit-tests and drags the instance's
// widgets. The render commands live in render_*.cpp.
#include <cmath>

#include "host/commands.h"
#include "host/engine_state.h"
#include "host/param_io.h"
#include "host/render_state.h"
#include "widgets/widget_host.h"
#include "widgets/widget_list.h"

namespace {

double ratio_of(const fixed_ratio &r) { return r.den == 0 ? (double)r.num : (double)r.num / (double)r.den; }

int32_t at_least_1(double v)
{
    if (!(v >= 1))
        return 1;
    return v >= 2147483647.0 ? INT32_MAX : (int32_t)v;
}

// The render description of an event: the layer's size and downsampling from the in-data.
void set_event_geometry(const in_data *in)
{
    render_info &ri = render_env.info;
    const double dx = ratio_of(in->downsample_x), dy = ratio_of(in->downsample_y);
    ri.pixscale = dx;
    ri.downsample_x = dx;
    ri.downsample_y = dy;
    ri.frame_width = in->width;
    ri.frame_height = in->height;
    render_env.frame_width = at_least_1(std::trunc(in->width * dx + 0.5));
    render_env.frame_height = at_least_1(std::trunc(in->height * dy + 0.5));
}

// ---- what the widget framework asks of the host interface ------------------------------------

float map_screen(const param *p, int axis, int factor_flag, double Wt, double Ht, double a, double fx, double fy,
                 float v)
{
    return map_param_screen_value(p, axis, factor_flag & 1, Wt, Ht, a, fx, fy, v);
}

void event_geometry(widget_geometry *out)
{
    const render_info &ri = render_env.info;
    out->width = ri.frame_width;
    out->height = ri.frame_height;
    out->dsx = ri.downsample_x;
    out->dsy = ri.downsample_y;
    out->res = ri.res;
    out->layer_w = render_env.frame_width;
    out->layer_h = render_env.frame_height;
    out->y_scale = render_env.pixel_y_scale;
    const Globals *g = current_globals();
    out->widget_command = g && !(g->mode_flags & MODE_RENDER_GEOMETRY);
}

void prepare_draw(in_data *in)
{
    render_info &ri = render_env.info;
    if (ri.res > 0)
        return;
    ri.res = 1;
    ri.frame_x = ri.frame_y = 0;
    if (in)
        set_event_geometry(in);
}

int event_host_id() { return get_host_id(); }

const widget_host host_widget_services = {refresh_param_once, set_param_channels, map_screen,   event_geometry,
                                          prepare_draw,       event_host_id,      detect_host};

}  // namespace

int32_t cmd_event(const plugin_descriptor *, in_data *in, out_data *, param_def **params, layer_world *, void *extra)
{
    // The host pointers of the record current before the event go back on that same record.
    Globals *before = current_globals();
    in_data *saved_in = before ? before->in_data : nullptr;
    param_def **saved_params = before ? before->params : nullptr;

    Globals *g = in ? get_globals(in, 0) : nullptr;
    host_context.current_globals = g;
    WidgetList *list = nullptr;
    if (g) {
        g->in_data = in;
        g->params = params;
        g->mode_flags &= (uint8_t)~MODE_RENDER_GEOMETRY;
        list = g->widget_list;
        set_event_geometry(in);
    }
    update_pixel_aspect_ratio(in);

    install_widget_host(&host_widget_services);
    handle_widget_event(in, list, static_cast<event_extra *>(extra));

    if (before) {
        before->in_data = saved_in;
        before->params = saved_params;
    }
    return 0;
}
