#pragma once

// The engine's exported entry points, as a host sees them.

#include "hostapi/descriptor.h"
#include "hostapi/effect_api.h"

// Returns a host error code (HOST_ERR_*).
typedef int32_t (*quorvane_main_fn)(const plugin_descriptor *desc, int32_t command, in_data *in,
                                    out_data *out, param_def *params[], layer_world *output,
                                    void *extra);
typedef float (*quorvane_version_fn)();

#define QUORVANE_MAIN_SYMBOL "quorvane_main"
#define QUORVANE_VERSION_SYMBOL "quorvane_version"

// The engine version: "2.09" as text, 0x104800 in the host's version encoding.
#define ENGINE_VERSION_TEXT "2.09"
#define ENGINE_BUILD_DATE_TEXT "10-sep-2009"
enum : uint32_t { ENGINE_HOST_VERSION = 0x104800 };
constexpr double ENGINE_VERSION = 2.09;

// The exports of a host-side plug-in module (the custom-effect template and its installed
// copies): its descriptor, its name as a length byte and characters, and its entry, which takes
// the six arguments of the engine's entry and supplies the descriptor itself.
#define PLUGIN_MODULE_DESCRIPTOR_SYMBOL "quorvane_plugin_descriptor"
#define PLUGIN_MODULE_COUNTED_NAME_SYMBOL "quorvane_plugin_counted_name"
#define PLUGIN_MODULE_ENTRY_SYMBOL "quorvane_plugin_entry"
