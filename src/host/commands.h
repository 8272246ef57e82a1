#pragma once

// The handlers of the host commands and the dispatch that runs them.

#include "host/globals.h"
#include "hostapi/descriptor.h"
#include "hostapi/effect_api.h"
#include "runtime/export.h"

// The exported entry points (hostapi/entry.h gives a host's view of them).
CORVID_EXPORT int32_t quorvane_main(const plugin_descriptor *desc, int32_t command, in_data *in,
                                    out_data *out, param_def *params[], layer_world *output,
                                    void *extra);
CORVID_EXPORT float quorvane_version();

// Every handler is called through this one shape; the table below adapts the handlers whose own
// arguments are fewer.
typedef int32_t (*host_command_handler)(const plugin_descriptor *desc, int32_t command, in_data *in,
                                        out_data *out, param_def **params, layer_world *output,
                                        void *extra);

struct dispatch_table_rec {
    host_command_handler handlers[CMD_COUNT];   // null: the command is answered 0
};

// The handler of each command; restore_dispatch_table puts the engine's own back.
extern dispatch_table_rec dispatch_table;
void restore_dispatch_table();

int32_t dispatch_host_command(const plugin_descriptor *desc, int32_t command, in_data *in,
                              out_data *out, param_def **params, layer_world *output, void *extra);

// Waits for the engine mutex in slices of 200 ms until it is owned.
void lock_engine_mutex();
void unlock_engine_mutex();

// The return message of every failed command other than a cancel.
#define ABORT_RETURN_MESSAGE "Quorvane plug-in error (abort)"

int32_t cmd_about(const plugin_descriptor *desc, in_data *in, out_data *out, param_def **params,
                  layer_world *output);
int32_t cmd_global_setup(const plugin_descriptor *desc, int32_t command, in_data *in, out_data *out,
                         param_def **params, layer_world *output);
int32_t cmd_global_setdown(const plugin_descriptor *desc, in_data *in, out_data *out,
                           param_def **params, layer_world *output);
int32_t cmd_params_setup(const plugin_descriptor *desc, int32_t command, in_data *in, out_data *out,
                         param_def **params, layer_world *output);
int32_t cmd_sequence_setup(const plugin_descriptor *desc, in_data *in, out_data *out,
                           param_def **params, layer_world *output);
int32_t cmd_sequence_resetup(const plugin_descriptor *desc, int32_t command, in_data *in,
                             out_data *out, param_def **params, layer_world *output);
int32_t cmd_sequence_flatten(const plugin_descriptor *desc, in_data *in, out_data *out,
                             param_def **params, layer_world *output);
int32_t cmd_sequence_setdown(const plugin_descriptor *desc, in_data *in, out_data *out,
                             param_def **params, layer_world *output);
int32_t set_hold_value_for_flicker(const plugin_descriptor *desc, in_data *in, out_data *out,
                                   param_def **params, layer_world *output, void *extra);

// Render-side commands (render*.cpp).
int32_t cmd_frame_setup(const plugin_descriptor *desc, in_data *in, out_data *out,
                        param_def **params, layer_world *output);
int32_t cmd_render(const plugin_descriptor *desc, in_data *in, out_data *out, param_def **params,
                   layer_world *output);
int32_t cmd_query_dynamic_flags(const plugin_descriptor *desc, in_data *in, out_data *out,
                                param_def **params, layer_world *output);
int32_t cmd_smart_pre_render(const plugin_descriptor *desc, in_data *in, out_data *out, void *extra);
int32_t cmd_smart_render(const plugin_descriptor *desc, int32_t command, in_data *in, out_data *out,
                         void *extra);
// The event command (the widget framework's handler).
int32_t cmd_event(const plugin_descriptor *desc, in_data *in, out_data *out, param_def **params,
                  layer_world *output, void *extra);
