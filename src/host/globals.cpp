// The engine-wide host state and render values, and the lookup of a command's Globals.
#include "host/globals.h"

#include <cmath>
#include <cstring>

#include "host/plugin_controls.h"
#include "runtime/abort.h"
#include "runtime/engine_steps.h"
#include "runtime/messages.h"

host_state_rec host_state;

namespace {
// Created on first use and never destroyed: calls may arrive until the process ends.
std::recursive_timed_mutex *engine_mutex_ptr;
std::once_flag engine_mutex_once;
}  // namespace

std::recursive_timed_mutex &engine_mutex()
{
    std::call_once(engine_mutex_once, [] { engine_mutex_ptr = new std::recursive_timed_mutex; });
    return *engine_mutex_ptr;
}

static void set_host_state_defaults()
{
    std::memset(&host_state, 0, sizeof host_state);
    host_state.render_node_host = -1;
    host_state.render_command_line = -1;
    host_state.render_engine_answer = -1;
    host_state.render_node = -1;
    host_state.slider_angle_sign = -1;
    host_state.default_angle_sign = 1;
    reset_render_records();
}

namespace {
struct host_state_init {
    host_state_init()
    {
        set_host_state_defaults();
        install_host_services();
    }
} host_state_init_instance;
}  // namespace

void reset_host_state()
{
    set_host_state_defaults();
    forget_set_up_plugins();
}

namespace {
const engine_step_registration reset_step(PHASE_RESET, RESET_HOST, reset_host_state, "host state");
}  // namespace

void *new_locked_handle(in_data *in, uint64_t size, host_handle *handle)
{
    host_handle h = in->utils->new_handle(size);
    if (!h) {
        raise_out_of_memory(size);
    }
    *handle = h;
    return in->utils->lock_handle ? in->utils->lock_handle(h) : *h;
}

void unlock_host_handle(in_data *in, host_handle h)
{
    if (h && in->utils->unlock_handle)
        in->utils->unlock_handle(h);
}

uint8_t color_to_byte(double v)
{
    const double b = v * 255.99;
    if (!(b > 0))
        return 0;
    return b >= 255 ? 255 : (uint8_t)b;
}

Globals *get_globals(in_data *in, int global_only)
{
    if (!in)
        return nullptr;
    host_handle h = global_only ? in->global_data : in->sequence_data;
    if (!h)
        return nullptr;
    // Ask the host about the handle first; a block too small for a record is none (a flat
    // record, or damaged data), and nothing beyond the block is read.
    uint64_t size = sizeof(Globals);
    if (in->utils && in->utils->get_handle_size)
        size = in->utils->get_handle_size(h);
    Globals *g = static_cast<Globals *>(*h);
    if (!g || size < sizeof(uint32_t))
        return nullptr;
    if (!global_only && g->marker == FLAT_SEQUENCE_MARKER)
        return nullptr;
    if (size < sizeof(Globals))
        return nullptr;
    return g;
}
