#pragma once

// The record each host-side plug-in module passes as the first argument of every entry call:
// what the plug-in is and which engine version it was built for. Made and owned by the module;
// the engine only reads it.

#include <cstdint>

enum { MAX_PLUGIN_DEFINITIONS = 49 };

struct plugin_descriptor {
    const char *name;                     // at most 31 characters
    uint8_t n_effects;                    // 1..49
    uint8_t custom;                       // non-zero: the definition comes from the settings file
    uint32_t out_flags;
    uint32_t out_flags2;
    const char *const *def_strings;       // null-terminated, at most 49 entries
    const char *const *second_strings;    // parallel; a non-empty entry is appended to its definition
    const char *doc;                      // documentation text
    float version;                        // engine version the module was built for
};

// The template name of custom plug-ins that take their effect by index.
#define CUSTOM_TEMPLATE_PLUGIN_NAME "QuorvaneCustomPlugin___________"

// Where an installed custom plug-in finds its engine and settings: the module holds this tag,
// then the path of the engine it loads and the configuration directory it hands that engine,
// each ending in a 0 byte within a field of fixed size. The installer writes both into every copy
// (wherever the tag occurs, as it writes the name), so that a copy in any folder is set up from
// the build or install whose installer made it. An empty engine field means the install the
// module itself lies in (the template as installed, in its share/QuorvaneAE); an empty
// configuration directory leaves the engine its own rule.
#define CUSTOM_TEMPLATE_HOME_TAG "QuorvaneCustomHome:engine,config"
enum { CUSTOM_HOME_ENGINE_SIZE = 4096, CUSTOM_HOME_CONFIG_DIR_SIZE = 1024 };
