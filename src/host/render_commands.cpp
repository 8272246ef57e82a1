// The event command as answered before the widget framework is linked in: it finds its instance
// record and stores what the command hands it. The render commands live in render_*.cpp.
#include "host/commands.h"
#include "host/engine_state.h"

namespace {

Globals *find_instance(in_data *in, bool fall_back_to_plugin)
{
    Globals *g = in ? get_globals(in, 0) : nullptr;
    if (!g && fall_back_to_plugin && in)
        g = get_globals(in, 1);
    host_context.current_globals = g;
    return g;
}

}  // namespace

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
