#pragma once

// The controls of each effect of a plug-in as the engine read its definitions, for a host-side
// tool that sets controls by name (`qhost render --param`): which effect each control belongs
// to and which of the host's controls it reads. A tool that read the definition texts itself
// would disagree with the engine about sharing, comments and the effect pop-up's items.

#include "hostapi/effect_api.h"

struct effect_control_entry {
    int effect;                // the effect pop-up's item it belongs to, from 1
    const char *name;          // the definition's name ("gain")
    const char *control_name;  // the host control's name it has, or would have if published ("Gain", "Offset Y")
    const char *value_text;    // the default as the engine read it, for messages ("0.25", "[1 0.5]")
    int channel;               // which of the definition's host controls it is (0..3)
    int host_index;            // the host control it reads; -1 when no host control stands for it
    int is_integer;            // the engine takes the host slider's value rounded to a whole number,
                               // floor(v + 0.5) (an int control that no percent or screen mode converts)
};

struct plugin_controls {
    int popup_index;                  // host index of the effect pop-up; -1 when none is published
    int n_effects;                    // the pop-up's items (1 for a lone effect)
    const char *const *effect_names;  // the engine's names of the effects, in pop-up order
    int n_controls;
    const effect_control_entry *controls;  // by effect, then in definition order
};

// The controls of the plug-in whose global set-up gave `global_data`, once its parameter set-up
// read the definitions; null for any other handle. Variants of one effect (the same name, other
// inputs) are one pop-up item, and it lists the controls of each. A control shared between
// effects is listed under each with the same host index. Valid until the next call for the same
// plug-in or its global set-down.
typedef const plugin_controls *(*get_plugin_controls_fn)(host_handle global_data);

#define PLUGIN_CONTROLS_SYMBOL "get_plugin_controls"
