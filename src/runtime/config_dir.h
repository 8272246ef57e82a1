#pragma once

// The configuration directory and the product registry key. This unit depends only on the
// registry store and the leveled messages, so kestrel compiles it too (with its own messages).

#include "runtime/export.h"

#include <cstddef>
#include <string>

enum { CONFIG_DIR_SIZE = 1024, REGISTRY_KEY_PATH_SIZE = 256 };

// "Software\Brelmok\<product>\<version>"; null product or version give "Quorvane AE" and "2.09".
char *format_registry_key_path(const char *product, const char *version, char *buffer);

// The directory named by the machine value ConfigDir under the product key, else the build's
// copy (use_build_config_dir), else the default below; looked up once per process. A machine
// hive that cannot be read (a folder, FIFO, device, or over the registry's size), a ConfigDir
// too long to take, of a form the registry does not know (control bytes among them), naming no
// folder, or naming the root folder by its text or as the file system resolves it (a link to
// "/", "/proc/self/root", ".." up to it), is reported and passed over, so that nothing is ever
// read or written at the root. No trailing separator. "" when there is no directory: the build's
// or the install's does not fit (reported), and another would belong to another install.
const char *lookup_config_dir();

// The path of a file in the configuration directory; "" when there is none, which opens nothing
// ("" + "/q_config.text" would be a file at the root).
std::string config_dir_file(const char *name);

// Exported: the same text, valid for the life of the process.
CORVID_EXPORT const char *get_config_dir();

// The directory used when the registry names none: share/QuorvaneAE of the install that holds
// this code (beside the lib/ of the shared engine as it was loaded, or the bin/ of a program as
// it was started, argv[0] or the PATH search for it) when it exists, so that an install works
// wherever it was put; else the directory fixed when the build was configured. "" for an install
// whose directory's path does not fit CONFIG_DIR_SIZE (own_install_too_long).
const char *default_config_dir();

// Whether this code belongs to an install whose share/QuorvaneAE has a path too long for
// CONFIG_DIR_SIZE (or too long for the system to tell where it lies).
bool own_install_too_long();

// The prefix of the install whose share/QuorvaneAE default_config_dir() found (the folder holding
// that lib/ or bin/), so that a program can find the install's other folders the same way, also
// where that directory's path is too long to be taken (own_install_too_long); "" when it took
// the directory fixed at configure time, or the system could not tell.
const char *own_install_prefix();

// <prefix>/share/QuorvaneAE for a module at <prefix>/<folder>/<file>, when that directory
// exists: 0, else ENOENT (or ERANGE when it does not fit `size`, or a path is too long for the
// system to tell). The prefix is taken first from
// the path as given, made absolute and normalised without resolving its folders' links (the
// module's own links are followed), so that a linked lib/ or bin/ keeps its install; then from
// the path with every link resolved.
int config_dir_beside(const char *module_path, char *buffer, size_t size);

// A program of the build tree names the build's copy of the configuration directory, an
// installed custom plug-in its install's: taken in place of default_config_dir() wherever the
// registry names none the lookup uses (null or "" forgets it; one that does not fit leaves the
// lookup with no directory). The next lookup reads the registry again. Exported, with the one
// below, for the build tree's simulated host and the custom plug-ins (hostapi/config_dir.h),
// which ask this engine rather than keep a second copy of its rules.
CORVID_EXPORT void use_build_config_dir(const char *dir);

// Why the machine hive cannot be read, in the words of the lookup's notice ("The machine hive H
// cannot be read: it is a folder"), or why the lookup would be left with no directory (the
// build's or the install's does not fit and the hive names none it takes), in the words of its
// message; cut to fit `size`; "" when neither holds. Returns the text's full length. Says nothing
// and leaves the lookup to come untouched.
CORVID_EXPORT size_t get_machine_hive_failure(char *buffer, size_t size);

// Forgets the cached directory so the next lookup reads the registry again (tests only).
void forget_config_dir();
