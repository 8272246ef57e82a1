#pragma once

// The configuration directory and the product registry key. This unit depends only on the
// registry store, so kestrel compiles it too.

#include "runtime/export.h"

enum { CONFIG_DIR_SIZE = 1024, REGISTRY_KEY_PATH_SIZE = 256 };

// "Software\Brelmok\<product>\<version>"; null product or version give "Quorvane AE" and "2.09".
char *format_registry_key_path(const char *product, const char *version, char *buffer);

// The directory named by the machine value ConfigDir under the product key, else the built-in
// default; looked up once per process. No trailing separator.
const char *lookup_config_dir();

// Exported: the same text, valid for the life of the process.
CORVID_EXPORT const char *get_config_dir();

// The directory used when the registry names none.
const char *default_config_dir();

// Forgets the cached directory so the next lookup reads the registry again (tests only).
void forget_config_dir();
