// The render-side commands as answered before the render driver is linked in: each finds its
// instance record and stores what the command hands it, and renders nothing.
#include "host/commands.h"
#include "host/engine_state.h"

namespace {

Globals *find_instance(in_data *in, bool fall_back_to_plugin)
{
    Globals *g = in ? get_globals(in, 0) : nullptr;
    if (!g && fall_back_to_plugin && in)
        g = get_globals(in, 1);
    host_state.current_globals = g;
    return g;
}

}  // namespace

int32_t cmd_frame_setup(const plugin_descriptor *, in_data *in, out_data *, param_def **params,
                        layer_world *)
{
    if (Globals *g = find_instance(in, true)) {
        g->in_data = in;
        g->params = params;
        g->mode_flags |= MODE_RENDER_GEOMETRY;
    }
    return 0;
}

int32_t cmd_render(const plugin_descriptor *, in_data *in, out_data *, param_def **params,
                   layer_world *)
{
    if (Globals *g = find_instance(in, false)) {
        g->in_data = in;
        g->params = params;
        g->mode_flags |= MODE_RENDER_GEOMETRY;
    }
    return 0;
}

int32_t cmd_query_dynamic_flags(const plugin_descriptor *, in_data *in, out_data *, param_def **,
                                layer_world *)
{
    find_instance(in, false);
    return 0;
}

int32_t cmd_smart_pre_render(const plugin_descriptor *, in_data *in, out_data *, void *)
{
    if (Globals *g = find_instance(in, false)) {
        g->in_data = in;
        g->params = nullptr;
        g->mode_flags |= MODE_RENDER_GEOMETRY;
    }
    return 0;
}

int32_t cmd_smart_render(const plugin_descriptor *, int32_t, in_data *in, out_data *, void *extra)
{
    if (Globals *g = find_instance(in, false)) {
        g->in_data = in;
        g->params = nullptr;
        g->smart_render_extra = static_cast<smart_render_extra *>(extra);
    }
    return 0;
}

int32_t cmd_event(const plugin_descriptor *, in_data *in, out_data *, param_def **params,
                  layer_world *, void *)
{
    if (Globals *g = find_instance(in, false)) {
        g->in_data = in;
        g->params = params;
        g->mode_flags &= (uint8_t)~MODE_RENDER_GEOMETRY;
    }
    return 0;
}

void save_engine_state(engine_state_snapshot *s)
{
    s->env = render_env;
    s->info_saved = render_env.render_info_ptr != nullptr;
    if (s->info_saved)
        s->info = *render_env.render_info_ptr;
}

void restore_engine_state(engine_state_snapshot *s)
{
    render_info *ptr = s->env.render_info_ptr;
    render_env = s->env;
    if (s->info_saved && ptr)
        *ptr = s->info;
}
