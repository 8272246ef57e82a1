// The exported entry point: serialises host calls, keeps a call that arrives during a render
// from disturbing it, and maps the engine's abort exception to host error codes.
#include <chrono>
#include <cstring>
#include <exception>

#include "host/commands.h"
#include "host/engine_state.h"
#include "host/node_families.h"
#include "hostapi/entry.h"
#include "runtime/abort.h"
#include "runtime/engine_steps.h"
#include "runtime/export.h"
#include "runtime/messages.h"

dispatch_table_rec dispatch_table;

namespace {

int32_t run_about(const plugin_descriptor *d, int32_t, in_data *in, out_data *out, param_def **p,
                  layer_world *o, void *)
{
    return cmd_about(d, in, out, p, o);
}
int32_t run_global_setup(const plugin_descriptor *d, int32_t c, in_data *in, out_data *out,
                         param_def **p, layer_world *o, void *)
{
    return cmd_global_setup(d, c, in, out, p, o);
}
int32_t run_global_setdown(const plugin_descriptor *d, int32_t, in_data *in, out_data *out,
                           param_def **p, layer_world *o, void *)
{
    cmd_global_setdown(d, in, out, p, o);
    return 0;
}
int32_t run_params_setup(const plugin_descriptor *d, int32_t c, in_data *in, out_data *out,
                         param_def **p, layer_world *o, void *)
{
    return cmd_params_setup(d, c, in, out, p, o);
}
int32_t run_sequence_setup(const plugin_descriptor *d, int32_t, in_data *in, out_data *out,
                           param_def **p, layer_world *o, void *)
{
    return cmd_sequence_setup(d, in, out, p, o);
}
int32_t run_sequence_resetup(const plugin_descriptor *d, int32_t c, in_data *in, out_data *out,
                             param_def **p, layer_world *o, void *)
{
    return cmd_sequence_resetup(d, c, in, out, p, o);
}
int32_t run_sequence_flatten(const plugin_descriptor *d, int32_t, in_data *in, out_data *out,
                             param_def **p, layer_world *o, void *)
{
    cmd_sequence_flatten(d, in, out, p, o);
    return 0;
}
int32_t run_sequence_setdown(const plugin_descriptor *d, int32_t, in_data *in, out_data *out,
                             param_def **p, layer_world *o, void *)
{
    cmd_sequence_setdown(d, in, out, p, o);
    return 0;
}
int32_t run_frame_setup(const plugin_descriptor *d, int32_t, in_data *in, out_data *out,
                        param_def **p, layer_world *o, void *)
{
    cmd_frame_setup(d, in, out, p, o);
    return 0;
}
int32_t run_render(const plugin_descriptor *d, int32_t, in_data *in, out_data *out, param_def **p,
                   layer_world *o, void *)
{
    return cmd_render(d, in, out, p, o);
}
int32_t run_user_changed_param(const plugin_descriptor *d, int32_t, in_data *in, out_data *out,
                               param_def **p, layer_world *o, void *extra)
{
    set_hold_value_for_flicker(d, in, out, p, o, extra);
    return 0;
}
int32_t run_event(const plugin_descriptor *d, int32_t, in_data *in, out_data *out, param_def **p,
                  layer_world *o, void *extra)
{
    return cmd_event(d, in, out, p, o, extra);
}
int32_t run_query_dynamic_flags(const plugin_descriptor *d, int32_t, in_data *in, out_data *out,
                                param_def **p, layer_world *o, void *)
{
    cmd_query_dynamic_flags(d, in, out, p, o);
    return 0;
}
int32_t run_smart_pre_render(const plugin_descriptor *d, int32_t, in_data *in, out_data *out,
                             param_def **, layer_world *, void *extra)
{
    return cmd_smart_pre_render(d, in, out, extra);
}
int32_t run_smart_render(const plugin_descriptor *d, int32_t c, in_data *in, out_data *out,
                         param_def **, layer_world *, void *extra)
{
    return cmd_smart_render(d, c, in, out, extra);
}

void set_abort_return(out_data *out)
{
    if (!out)
        return;
    std::strncpy(out->return_msg, ABORT_RETURN_MESSAGE, RETURN_MSG_SIZE - 1);
    out->return_msg[RETURN_MSG_SIZE - 1] = 0;
    out->out_flags |= OUT_FLAG_DISPLAY_ERROR_MESSAGE;
}

// The host's records of a call (its in_data, parameter array, smart-render record) live only
// until the call returns. When the outermost call ends, the records it worked on forget them,
// so that a later call never reports through, or reads, a dead host record.
void forget_call_host_pointers()
{
    Globals *g = host_context.current_globals;
    for (Globals *r : {g, g ? g->parent : nullptr})
        if (r) {
            r->in_data = nullptr;
            r->params = nullptr;
            r->smart_render_extra = nullptr;
        }
}

}  // namespace

void restore_dispatch_table()
{
    dispatch_table = dispatch_table_rec{};
    host_command_handler *h = dispatch_table.handlers;
    h[CMD_ABOUT] = run_about;
    h[CMD_GLOBAL_SETUP] = run_global_setup;
    h[CMD_GLOBAL_SETDOWN] = run_global_setdown;
    h[CMD_PARAMS_SETUP] = run_params_setup;
    h[CMD_SEQUENCE_SETUP] = run_sequence_setup;
    h[CMD_SEQUENCE_RESETUP] = run_sequence_resetup;
    h[CMD_SEQUENCE_FLATTEN] = run_sequence_flatten;
    h[CMD_SEQUENCE_SETDOWN] = run_sequence_setdown;
    h[CMD_FRAME_SETUP] = run_frame_setup;
    h[CMD_RENDER] = run_render;
    h[CMD_USER_CHANGED_PARAM] = run_user_changed_param;
    h[CMD_EVENT] = run_event;
    h[CMD_QUERY_DYNAMIC_FLAGS] = run_query_dynamic_flags;
    h[CMD_SMART_PRE_RENDER] = run_smart_pre_render;
    h[CMD_SMART_RENDER] = run_smart_render;
}

namespace {
struct dispatch_table_init {
    dispatch_table_init() { restore_dispatch_table(); }
} dispatch_table_init_instance;

// The engine's start fills the node registry from the families the engine is built with;
// registered beside the entry point, so that every program that enters the engine links them.
const engine_step_registration node_registry_step(PHASE_START, START_NODE_REGISTRY, register_engine_nodes,
                                                  "node registry");
}  // namespace

void lock_engine_mutex()
{
    // A wait that times out is repeated; the command never runs without the mutex.
    std::recursive_timed_mutex &m = engine_mutex();
    while (!m.try_lock_for(std::chrono::milliseconds(200))) {
    }
}

void unlock_engine_mutex() { engine_mutex().unlock(); }

int32_t dispatch_host_command(const plugin_descriptor *desc, int32_t command, in_data *in,
                              out_data *out, param_def **params, layer_world *output, void *extra)
{
    host_state.command_serial++;
    host_command_handler handler = nullptr;
    if (command >= 0 && command < CMD_COUNT)
        handler = dispatch_table.handlers[command];
    if (!handler)
        return 0;
    const bool render = command == CMD_RENDER || command == CMD_SMART_RENDER;
    try {
        if (render)
            host_state.in_render = 1;
        int32_t result = handler(desc, command, in, out, params, output, extra);
        if (render)
            host_state.in_render = 0;
        return result;
    } catch (const QuorvaneAbortException &e) {
        host_state.in_render = 0;
        if (e.code == ABORT_CANCEL)
            return HOST_ERR_INTERRUPT_CANCEL;
        set_abort_return(out);
        return HOST_ERR_INTERNAL;
    } catch (const std::exception &e) {
        // Not an engine abort: still a failure, never reported to the host as success.
        host_state.in_render = 0;
        report_message(MSG_ERROR, "dispatch_host_command: command %d failed: %s", (int)command, e.what());
        set_abort_return(out);
        return HOST_ERR_INTERNAL;
    } catch (...) {
        host_state.in_render = 0;
        report_message(MSG_ERROR, "dispatch_host_command: command %d failed.", (int)command);
        set_abort_return(out);
        return HOST_ERR_INTERNAL;
    }
}

CORVID_EXPORT int32_t quorvane_main(const plugin_descriptor *desc, int32_t command, in_data *in,
                                    out_data *out, param_def *params[], layer_world *output,
                                    void *extra)
{
    // The depth is counted inside the mutex: calls from other threads only wait here.
    lock_engine_mutex();
    host_state.trace_indent = host_state.host_call_depth > 0 ? 4 * host_state.host_call_depth : 0;
    host_state.host_call_depth++;

    Globals *saved_globals = host_context.current_globals;
    int32_t result = 0;
    try {
        if (host_state.in_render) {
            if (saved_globals && saved_globals->params) {
                // A plain render holds its parameter array: the nested call is ignored.
                result = 0;
            } else {
                engine_state_snapshot snapshot;
                save_engine_state(&snapshot);
                result = dispatch_host_command(desc, command, in, out, params, output, extra);
                restore_engine_state(&snapshot);
            }
        } else {
            result = dispatch_host_command(desc, command, in, out, params, output, extra);
        }
        if (host_state.host_call_depth == 1)
            forget_call_host_pointers();
    } catch (...) {
        // Only the snapshot's own work can get here; the host still gets a failure, and the
        // mutex and call depth are given back below.
        result = HOST_ERR_INTERNAL;
    }
    host_context.current_globals = saved_globals;

    host_state.host_call_depth--;
    int outer = host_state.host_call_depth - 1;
    host_state.trace_indent = outer > 0 ? 4 * outer : 0;
    unlock_engine_mutex();
    return result;
}

CORVID_EXPORT float quorvane_version() { return 2.09f; }
