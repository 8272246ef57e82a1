#include "runtime/config_dir.h"

#include "platform/program_path.h"
#include "platform/registry.h"
#include "runtime/messages.h"
#include "platform/printable.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef CORVID_DEFAULT_CONFIG_DIR
#define CORVID_DEFAULT_CONFIG_DIR "/usr/local/share/QuorvaneAE"
#endif

namespace {

// Kept apart from the engine's runtime record because kestrel builds this unit on its own.
struct config_dir_state {
    char directory[CONFIG_DIR_SIZE] = {};
    // The build's copy of the directory, named by a program of the build tree ("" for none).
    char build_directory[sizeof directory] = {};
    // A build's directory was named that does not fit: the lookup is left with none.
    bool build_directory_too_long = false;
    int first_call = 1;
};

constinit config_dir_state config_dir_record;

// The registry's notices of values it cannot read, held while this thread looks the directory
// up: a message may reach the error log, which lives in that directory.
constinit thread_local std::vector<std::string> *held_notices = nullptr;

struct holding_notices {
    explicit holding_notices(std::vector<std::string> &into) { held_notices = &into; }
    ~holding_notices() { held_notices = nullptr; }
    holding_notices(const holding_notices &) = delete;
    holding_notices &operator=(const holding_notices &) = delete;
};

void say_registry_notice(const char *text)
{
    if (held_notices)
        held_notices->emplace_back(text);
    else
        report_message(MSG_WARNING, "%s", text);
}

// The engine and every program built with this unit (corvid, kestrel) say the registry's notices
// through their own messages.
[[maybe_unused]] const registry_notice previous_notice = set_registry_notice(say_registry_notice);

// The longest ConfigDir the lookup takes: its buffer holds one character less than a directory's.
constexpr size_t MAX_CONFIG_DIR_VALUE = CONFIG_DIR_SIZE - 2;

// Whether a path comes down to "/" once repeated slashes, "." and ".." are taken out.
bool names_the_root(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return false;
    int depth = 0;
    for (size_t start = 1; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part(path.data() + start, end - start);
        if (part == "..")
            depth = depth > 0 ? depth - 1 : 0;
        else if (!part.empty() && part != ".")
            ++depth;
        start = end + 1;
    }
    return depth == 0;
}

// Whether a path, as the file system resolves it (links, "/proc/self/root", a relative path from
// the working folder), is the root folder itself.
bool resolves_to_root(const std::string &path)
{
    struct stat root {};
    struct stat named {};
    return stat("/", &root) == 0 && stat(path.c_str(), &named) == 0 && named.st_dev == root.st_dev &&
        named.st_ino == root.st_ino;
}

// What the notice calls a ConfigDir that names no folder of its own, or null for one that does.
// Taken, an empty one or one naming the root would have the settings read from, and the logs
// written to, the filesystem's root ("" + "/q_log.text"). The text decides first, so that a root
// folder not there yet ("/x/..") is refused too; then the folder the file system finds. A line
// feed written "\n" in the hive would put a line break into every path and message naming the
// folder: a control byte is refused as well.
const char *unusable_config_dir(const std::string &text)
{
    if (text.find_first_not_of(" \t") == std::string::npos)
        return "a ConfigDir that names no folder";
    if (std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; }))
        return "a ConfigDir holding a control byte";
    if (names_the_root(text) || resolves_to_root(text))
        return "a ConfigDir that names the root folder";
    return nullptr;
}

namespace fs = std::filesystem;

// The file this code was loaded from: the shared engine, or the program it is linked into, as
// it was named (its folders' links kept). 0, ERANGE when its path is too long for the system to
// tell, else ENOENT.
int own_module_path(std::string &path)
{
    Dl_info info{};
    link_map *map = nullptr;
    if (dladdr1(reinterpret_cast<void *>(&default_config_dir), &info, reinterpret_cast<void **>(&map),
                RTLD_DL_LINKMAP) &&
        map && map->l_name && map->l_name[0]) {
        path = map->l_name;
        return 0;
    }
    // The main program has no name of its own in the loader's list: the path it was started by.
    const fs::path invoked = invoked_program_path(program_invocation_name);
    if (!invoked.empty()) {
        path = invoked.string();
        return 0;
    }
    std::error_code ec;
    path = fs::read_symlink("/proc/self/exe", ec).string();
    return !ec ? 0 : ec.value() == ENAMETOOLONG ? ERANGE : ENOENT;
}

// The folder under an install's prefix that holds its configuration directory.
constexpr std::string_view share_folder = "/share/QuorvaneAE";

int install_share_beside(const char *module_path, std::string &share);

// Where the registry names no directory: the one installed with this code, else the built-in one;
// and the prefix of that install ("" for the built-in one). An install whose directory's path
// does not fit has none: the built-in one may be another install's, and a path cut short names
// another folder. Its prefix is kept all the same, for the install's other folders.
struct default_dir {
    std::string prefix;
    char path[CONFIG_DIR_SIZE] = {};
    bool too_long = false;
    default_dir()
    {
        std::string module, share;
        int found = own_module_path(module);
        if (found == 0)
            found = install_share_beside(module.c_str(), share);
        if (found == 0) {
            prefix = share.substr(0, share.size() - share_folder.size());
            too_long = share.size() >= sizeof path;
            if (!too_long)
                std::memcpy(path, share.c_str(), share.size() + 1);
        } else if (found == ERANGE) {
            too_long = true;
        } else {
            std::snprintf(path, sizeof path, "%s", CORVID_DEFAULT_CONFIG_DIR);
        }
    }
};

const default_dir &found_default_dir()
{
    static const default_dir found;
    return found;
}

} // namespace

char *format_registry_key_path(const char *product, const char *version, char *buffer)
{
    std::snprintf(buffer, REGISTRY_KEY_PATH_SIZE, "Software\\%sBrelmok\\%s\\%s", "",
                  product ? product : "Quorvane AE", version ? version : "2.09");
    return buffer;
}

namespace {

// <prefix>/share/QuorvaneAE for a file at <prefix>/<folder>/<file>, when that is a folder: 0, or
// ERANGE when its path is too long for the system to tell.
int share_beside(const std::string &file, std::string &share)
{
    share = file;
    // Up from the file to its folder (lib/ or bin/), then to that folder's parent, the prefix.
    for (int up = 0; up < 2; up++) {
        const size_t slash = share.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return ENOENT;
        share.resize(slash);
    }
    share += share_folder;
    struct stat st {};
    if (stat(share.c_str(), &st) != 0)
        return errno == ENAMETOOLONG ? ERANGE : ENOENT;
    return S_ISDIR(st.st_mode) ? 0 : ENOENT;
}

// The share/QuorvaneAE of the install a module belongs to, whatever the length of its path: 0,
// else ENOENT (ERANGE when a path is too long for the system to tell). First as the module was
// named, the links of its folders kept: with lib/ or bin/ a link to a folder elsewhere, the
// prefix is the folder holding the link, not the parent of the link's target. Then with every
// link resolved.
int install_share_beside(const char *module_path, std::string &share)
{
    share.clear();
    char real[PATH_MAX];
    const bool resolved = module_path && realpath(module_path, real);
    if (!resolved && (!module_path || errno != ENAMETOOLONG))
        return ENOENT;
    const fs::path named = follow_own_links(lexically_absolute(module_path));
    const int as_named = named.empty() ? ENOENT : share_beside(named.string(), share);
    if (as_named == 0 || as_named == ERANGE)
        return as_named;
    return resolved ? share_beside(real, share) : ERANGE;
}

}  // namespace

int config_dir_beside(const char *module_path, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return EINVAL;
    buffer[0] = '\0';
    std::string share;
    const int found = install_share_beside(module_path, share);
    if (found != 0)
        return found;
    // Cut short, the path would name another folder; the resolved prefix may be another install's.
    if (share.size() >= size)
        return ERANGE;
    std::memcpy(buffer, share.c_str(), share.size() + 1);
    return 0;
}

const char *default_config_dir()
{
    return found_default_dir().path;
}

const char *own_install_prefix()
{
    return found_default_dir().prefix.c_str();
}

namespace {

// The product key the lookup reads ConfigDir under.
void product_key(char (&key)[REGISTRY_KEY_PATH_SIZE])
{
    format_registry_key_path(nullptr, nullptr, key);
    // Tildes are dropped from the key path.
    char *out = key;
    for (const char *in = key; *in; ++in)
        if (*in != '~')
            *out++ = *in;
    *out = '\0';
}

// The machine value ConfigDir as the lookup reads it: `error` 0 when it is taken, EIO when the
// hive cannot be read (`unreadable` says why), ERANGE when it is too long (`overlong` its length),
// else the registry's reason. The registry's notices of values it cannot read are held in
// `notices`, for the caller to say or drop.
struct config_dir_value {
    int error = 0;
    char text[CONFIG_DIR_SIZE] = {};
    size_t overlong = 0;
    std::string unreadable;
    std::vector<std::string> notices;
};

void read_config_dir_value(const char *key, config_dir_value &v)
{
    // A hive that cannot be read at all is said as such, not taken for one that names nothing.
    v.unreadable = registry_hive_unreadable(REGISTRY_MACHINE);
    v.error = v.unreadable.empty() ? 0 : EIO;
    if (v.error != 0)
        return;
    const holding_notices hold(v.notices);
    v.error = registry_key_exists(REGISTRY_MACHINE, key);
    if (v.error == 0)
        v.error = registry_get_usable_string(REGISTRY_MACHINE, key, "ConfigDir", v.text, MAX_CONFIG_DIR_VALUE + 1,
                                             unusable_config_dir);
    if (v.error == ERANGE && registry_get_string_length(REGISTRY_MACHINE, key, "ConfigDir", &v.overlong) != 0)
        v.overlong = MAX_CONFIG_DIR_VALUE + 1;
}

// Why the lookup would be left with no directory where the registry names none it takes: the
// build's or the install's directory does not fit. "" when it would have one.
std::string unnamed_directory_failure()
{
    const config_dir_state &s = config_dir_record;
    std::string whose, place;
    if (s.build_directory_too_long) {
        whose = "The build's configuration directory";
        place = "build";
    } else if (!s.build_directory[0] && found_default_dir().too_long) {
        whose = "This install's configuration directory (the share/QuorvaneAE beside its lib/ or bin/)";
        place = "install";
    } else {
        return "";
    }
    return whose + " has a path longer than the " + std::to_string(CONFIG_DIR_SIZE - 1) +
           " bytes a configuration directory may take: no configuration directory is used, so no settings are read "
           "and no log is written. To use it, " + place +
           " at a shorter path, or name a shorter path to it (a link) as ConfigDir in the machine hive.";
}

}  // namespace

const char *lookup_config_dir()
{
    config_dir_state &s = config_dir_record;
    if (!s.first_call)
        return s.directory;

    char key[REGISTRY_KEY_PATH_SIZE];
    product_key(key);
    config_dir_value value;
    read_config_dir_value(key, value);
    const std::string unnamed = value.error == 0 ? "" : unnamed_directory_failure();
    if (value.error == 0)
        std::snprintf(s.directory, sizeof s.directory, "%s", value.text);
    else if (!unnamed.empty())
        s.directory[0] = '\0';
    else if (s.build_directory[0])
        std::memcpy(s.directory, s.build_directory, sizeof s.directory);
    else
        std::snprintf(s.directory, sizeof s.directory, "%s", default_config_dir());
    s.first_call = 0;
    // Reported only now: a message may reach the error log, which lives in this directory. The
    // only value read above is ConfigDir.
    const std::string used = s.directory[0] ? printable(s.directory) : "no configuration directory";
    if (!value.unreadable.empty())
        report_message(MSG_WARNING, "%s; it is not used. Using %s instead.", value.unreadable.c_str(), used.c_str());
    for (const std::string &notice : value.notices)
        report_message(MSG_WARNING, "%s Using %s instead.", notice.c_str(), used.c_str());
    if (value.error == ERANGE)
        report_message(MSG_WARNING,
                       "The registry value ConfigDir of %s is %zu characters long; a configuration directory "
                       "takes at most %zu. Using %s instead.",
                       key, value.overlong, MAX_CONFIG_DIR_VALUE, used.c_str());
    if (!unnamed.empty())
        report_message(MSG_ERROR, "%s", unnamed.c_str());
    return s.directory;
}

const char *get_config_dir()
{
    return lookup_config_dir();
}

bool own_install_too_long()
{
    return found_default_dir().too_long;
}

std::string config_dir_file(const char *name)
{
    const char *dir = lookup_config_dir();
    return *dir ? std::string(dir) + "/" + name : "";
}

void use_build_config_dir(const char *dir)
{
    config_dir_state &s = config_dir_record;
    const int n = std::snprintf(s.build_directory, sizeof s.build_directory, "%s", dir ? dir : "");
    // Cut short, the path would name another folder.
    s.build_directory_too_long = n < 0 || (size_t)n >= sizeof s.build_directory;
    if (s.build_directory_too_long)
        s.build_directory[0] = '\0';
    s.first_call = 1;
}

CORVID_EXPORT size_t get_machine_hive_failure(char *buffer, size_t size)
{
    std::string why = registry_hive_unreadable(REGISTRY_MACHINE);
    // A host that ends on a hive it cannot read ends as well on a lookup that would leave the
    // engine with no directory at all; the registry's notices are the lookup's to say.
    if (why.empty() && !unnamed_directory_failure().empty()) {
        char key[REGISTRY_KEY_PATH_SIZE];
        product_key(key);
        config_dir_value value;
        read_config_dir_value(key, value);
        if (value.error != 0)
            why = unnamed_directory_failure();
    }
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", why.c_str());
    return why.size();
}

void forget_config_dir()
{
    config_dir_record.first_call = 1;
}
