#include "runtime/config_dir.h"

#include "platform/registry.h"

#include <cstdio>
#include <cstring>

#ifndef CORVID_DEFAULT_CONFIG_DIR
#define CORVID_DEFAULT_CONFIG_DIR "/usr/local/share/QuorvaneAE"
#endif

namespace {

// Kept apart from the engine's runtime record because kestrel builds this unit on its own.
struct config_dir_state {
    char directory[CONFIG_DIR_SIZE] = {};
    int first_call = 1;
};

constinit config_dir_state config_dir_record;

} // namespace

char *format_registry_key_path(const char *product, const char *version, char *buffer)
{
    std::snprintf(buffer, REGISTRY_KEY_PATH_SIZE, "Software\\%sBrelmok\\%s\\%s", "",
                  product ? product : "Quorvane AE", version ? version : "2.09");
    return buffer;
}

const char *default_config_dir()
{
    return CORVID_DEFAULT_CONFIG_DIR;
}

const char *lookup_config_dir()
{
    config_dir_state &s = config_dir_record;
    if (!s.first_call)
        return s.directory;

    char key[REGISTRY_KEY_PATH_SIZE];
    format_registry_key_path(nullptr, nullptr, key);
    // Tildes are dropped from the key path.
    char *out = key;
    for (const char *in = key; *in; ++in)
        if (*in != '~')
            *out++ = *in;
    *out = '\0';

    char value[CONFIG_DIR_SIZE];
    if (registry_key_exists(REGISTRY_MACHINE, key) == 0 &&
        registry_get_string(REGISTRY_MACHINE, key, "ConfigDir", value, CONFIG_DIR_SIZE - 1) == 0)
        std::snprintf(s.directory, sizeof s.directory, "%s", value);
    else
        std::snprintf(s.directory, sizeof s.directory, "%s", default_config_dir());
    s.first_call = 0;
    return s.directory;
}

const char *get_config_dir()
{
    return lookup_config_dir();
}

void forget_config_dir()
{
    config_dir_record.first_call = 1;
}
