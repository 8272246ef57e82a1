// The host-side plug-in module that every custom effect is installed from. The installer copies
// this module's file and writes the custom effect's name over the name marker wherever it
// occurs; an unpatched copy still carries the marker, and the engine then hands out the custom
// effects by position instead of by name.

#include "hostapi/descriptor.h"
#include "hostapi/entry.h"

#define TEMPLATE_EXPORT extern "C" __attribute__((visibility("default")))

// The engine's entry point, provided by libcorvid.so.
extern "C" int32_t quorvane_main(const plugin_descriptor *desc, int32_t command, in_data *in,
                                 out_data *out, param_def *params[], layer_world *output,
                                 void *extra);

namespace {

// The marker, in writable data of its own (never a merged string literal), twice: as a counted
// string, for tools that list plug-in names without loading the module, and as the plain
// C string the descriptor names. The counted form's closing 0 byte stands right in front of the
// plain form, so the plain form can never be mistaken for a counted one.
struct custom_plugin_names {
    char counted[33];
    char plain[32];
};
static_assert(sizeof(CUSTOM_TEMPLATE_PLUGIN_NAME) == 32, "the marker is 31 characters");

// Kept local to the module: several installed copies may be loaded into one host, and each
// must forward its own descriptor.
__attribute__((used)) custom_plugin_names plugin_names = {
    "\x1f" CUSTOM_TEMPLATE_PLUGIN_NAME,
    CUSTOM_TEMPLATE_PLUGIN_NAME,
};

const char *const no_definitions[] = {nullptr};

__attribute__((used)) plugin_descriptor descriptor = {
    plugin_names.plain,
    1,                                   // one effect
    1,                                   // custom: the definition comes from the settings file
    OUT_FLAG_DISPLAY_ERROR_MESSAGE,
    0,
    no_definitions,
    no_definitions,
    "Custom Plug-in (no documentation)",
    2.09f,
};

} // namespace

// What the module tells a host that asks before calling it: its descriptor, and its name as a
// counted string (length byte first).
TEMPLATE_EXPORT const plugin_descriptor *quorvane_plugin_descriptor()
{
    return &descriptor;
}

TEMPLATE_EXPORT const char *quorvane_plugin_counted_name()
{
    return plugin_names.counted;
}

// The host's call into this plug-in: forwarded to the engine with this module's descriptor.
TEMPLATE_EXPORT int32_t quorvane_plugin_entry(int32_t command, in_data *in, out_data *out,
                                              param_def *params[], layer_world *output,
                                              void *extra)
{
    return quorvane_main(&descriptor, command, in, out, params, output, extra);
}
