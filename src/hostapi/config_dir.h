#pragma once

// The engine's configuration directory, as a host of the build tree, or an installed custom
// plug-in, sets it up before the engine first looks it up: it names the build's copy of the
// directory (or the plug-in's install's), which the engine takes wherever the registry names
// none it uses, and asks whether the machine hive can be read at all and whether the engine
// would be left with no directory (its install's path is too long to hold). Both answer from the
// engine's own rules (runtime/config_dir.h), so a host keeps no copy of them.

#include <cstddef>

// The build's (or install's) directory; null or "" forgets it.
typedef void (*use_build_config_dir_fn)(const char *dir);
// Why the machine hive cannot be read, or why the engine would have no configuration directory
// ("" when neither holds), cut to fit `size`; returns the text's full length.
typedef size_t (*get_machine_hive_failure_fn)(char *buffer, size_t size);

// The directory the engine uses, once looked up (the machine hive's ConfigDir, else the one named
// above, else its own default); "" for none.
typedef const char *(*get_config_dir_fn)();

#define USE_BUILD_CONFIG_DIR_SYMBOL "use_build_config_dir"
#define GET_CONFIG_DIR_SYMBOL "get_config_dir"
#define MACHINE_HIVE_FAILURE_SYMBOL "get_machine_hive_failure"
