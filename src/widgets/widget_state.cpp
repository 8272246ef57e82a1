// The widget framework's engine-wide state and the installed host services.
#include "widgets/widget_state.h"

#include "widgets/widget_host.h"

widget_state_rec widget_state;

// Puts each field back to its initial value and destroys the engine's event context. The installed
// host services are not touched.
void reset_widget_state()
{
    widget_state.stack = gfx_xform_stack_rec{};
    widget_state.draw = gfx_draw_state{};
    widget_state.pixel_scale_x = widget_state.pixel_scale_y = 1.0f;
    widget_state.current_widget_list = nullptr;
    widget_state.geometry = widget_geometry{};
    widget_state.binding_genotype = nullptr;
    widget_state.event_dc.reset();
    widget_state.dc_override = nullptr;
}

namespace {

void no_refresh(param *) {}
int no_write(param *, int, int, const float *) { return 0; }
float no_map(const param *, int, int, double, double, double, double, double, float v) { return v; }
void no_geometry(widget_geometry *out) { *out = widget_geometry{}; }
void no_prepare(in_data *) {}
int no_host_id() { return 0; }
void no_detect(in_data *) {}

// The services used while none is installed. They draw nothing, report zeroed geometry and host id
// 0, and the map returns v unchanged.
const widget_host no_host = {no_refresh, no_write, no_map, no_geometry, no_prepare, no_host_id, no_detect};
const widget_host *installed = &no_host;

}  // namespace

const widget_host &widget_host_services() { return *installed; }

// Installing null puts no_host back, so widget_host_services always refers to a service table.
void install_widget_host(const widget_host *services) { installed = services ? services : &no_host; }
