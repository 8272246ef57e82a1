#pragma once

// The exported listing of each effect's controls (see hostapi/effect_controls.h), and the record
// of the plug-ins it may be asked about: the handles of global set-ups not yet set down.

#include "hostapi/effect_controls.h"
#include "runtime/export.h"

CORVID_EXPORT const plugin_controls *get_plugin_controls(host_handle global_data);

// A global set-up made `global_data` the record of a plug-in; its set-down ends that, and the
// listing made for it goes. Both are called under the engine mutex.
void note_plugin_set_up(host_handle global_data);
void note_plugin_set_down(host_handle global_data);
// Forgets every plug-in (the engine's state back to process start).
void forget_set_up_plugins();
