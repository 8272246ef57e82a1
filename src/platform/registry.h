#pragma once

// A small file-backed stand-in for the system registry, shared by the engine and kestrel (which
// compiles its own copy of this unit, so it depends on nothing else of the engine).
//
// Two hives, each one text file:
//   user:    ${XDG_CONFIG_HOME:-$HOME/.config}/Brelmok/registry.ini
//   machine: ${QUORVANE_MACHINE_REGISTRY:-/etc/Brelmok/registry.ini}
// A section per key path ("[Software\Brelmok\Quorvane AE\2.09]"), one typed value per line:
//   name=dword:<decimal>    or    name=sz:<text>
// with "\\", "\n" and "\r" escaped in texts. Writes go to a temporary file that replaces the
// hive by rename; hive files are created owner read/write only.
//
// Results are 0 on success, else an errno code: ENOENT for a missing hive, key or value,
// EINVAL for bad arguments or a value of the other type, ERANGE for a buffer too small.

#include <cstddef>
#include <cstdint>

enum registry_hive {
    REGISTRY_MACHINE = 0,
    REGISTRY_USER = 1,
};

// The file that holds a hive; 0, or ENOENT when neither the variable nor HOME gives one.
int registry_hive_path(registry_hive hive, char *buffer, size_t size);

int registry_key_exists(registry_hive hive, const char *key_path);
int registry_get_string(registry_hive hive, const char *key_path, const char *value_name,
                        char *buffer, size_t size);
// The length in bytes of a text value, without its terminating zero.
int registry_get_string_length(registry_hive hive, const char *key_path, const char *value_name,
                               size_t *length);
int registry_get_dword(registry_hive hive, const char *key_path, const char *value_name,
                       uint32_t *value);
// Creating the key (and the hive file and its folder) as needed.
int registry_set_dword(registry_hive hive, const char *key_path, const char *value_name,
                       uint32_t value);
int registry_set_string(registry_hive hive, const char *key_path, const char *value_name,
                        const char *value);
int registry_delete_value(registry_hive hive, const char *key_path, const char *value_name);
