#include "runtime/config_dir.h"

#include "platform/registry.h"
#include "runtime/messages.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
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
    int first_call = 1;
};

constinit config_dir_state config_dir_record;

// The longest ConfigDir the lookup takes: its buffer holds one character less than a directory's.
constexpr size_t MAX_CONFIG_DIR_VALUE = CONFIG_DIR_SIZE - 2;

namespace fs = std::filesystem;

// A path made absolute against the working folder and normalised without asking the kernel,
// so that ".." after a linked folder goes back to the folder holding the link.
fs::path lexically_absolute(const fs::path &p)
{
    std::error_code ec;
    if (p.is_absolute())
        return p.lexically_normal();
    const fs::path here = fs::current_path(ec);
    return ec ? fs::path() : (here / p).lexically_normal();
}

// The file a path names with its own symbolic links followed (a link to the file placed in
// another folder leads to the install the file belongs to), the links of its folders kept.
fs::path follow_own_links(fs::path p)
{
    for (int hops = 0; hops < 40; hops++) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec))
            return p;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return {};
        p = (target.is_absolute() ? target : p.parent_path() / target).lexically_normal();
    }
    return {};
}

// The path the program was started by (argv[0], or the PATH search a shell made for a bare
// name), when it leads to the program running: the way to the install its user sees.
bool invoked_program_path(char *buffer, size_t size)
{
    const char *name = program_invocation_name;
    if (!name || !*name)
        return false;
    fs::path named;
    if (std::strchr(name, '/')) {
        named = lexically_absolute(name);
    } else {
        const char *path = std::getenv("PATH");
        for (const char *dir = path ? path : ""; named.empty();) {
            const char *end = std::strchr(dir, ':');
            const std::string entry = end ? std::string(dir, end) : std::string(dir);
            const fs::path candidate = lexically_absolute(fs::path(entry.empty() ? "." : entry) / name);
            struct stat st {};
            if (!candidate.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                named = candidate;
            if (!end)
                break;
            dir = end + 1;
        }
    }
    if (named.empty())
        return false;
    named = follow_own_links(named);
    struct stat mine {};
    struct stat there {};
    if (named.empty() || stat("/proc/self/exe", &mine) != 0 || stat(named.c_str(), &there) != 0 ||
        mine.st_dev != there.st_dev || mine.st_ino != there.st_ino)
        return false;
    const int n = std::snprintf(buffer, size, "%s", named.c_str());
    return n > 0 && (size_t)n < size;
}

// The file this code was loaded from: the shared engine, or the program it is linked into, as
// it was named (its folders' links kept).
bool own_module_path(char *buffer, size_t size)
{
    Dl_info info{};
    link_map *map = nullptr;
    if (dladdr1(reinterpret_cast<void *>(&default_config_dir), &info, reinterpret_cast<void **>(&map),
                RTLD_DL_LINKMAP) &&
        map && map->l_name && map->l_name[0]) {
        const int n = std::snprintf(buffer, size, "%s", map->l_name);
        return n > 0 && (size_t)n < size;
    }
    // The main program has no name of its own in the loader's list.
    if (invoked_program_path(buffer, size))
        return true;
    const ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0 || (size_t)n >= size - 1)
        return false;
    buffer[n] = '\0';
    return true;
}

// Where the registry names no directory: the one installed with this code, else the built-in one.
struct default_dir {
    char path[CONFIG_DIR_SIZE] = {};
    default_dir()
    {
        char module[PATH_MAX];
        if (!own_module_path(module, sizeof module) || config_dir_beside(module, path, sizeof path) != 0)
            std::snprintf(path, sizeof path, "%s", CORVID_DEFAULT_CONFIG_DIR);
    }
};

} // namespace

char *format_registry_key_path(const char *product, const char *version, char *buffer)
{
    std::snprintf(buffer, REGISTRY_KEY_PATH_SIZE, "Software\\%sBrelmok\\%s\\%s", "",
                  product ? product : "Quorvane AE", version ? version : "2.09");
    return buffer;
}

namespace {

// <prefix>/share/QuorvaneAE for a file at <prefix>/<folder>/<file>, when that is a folder.
int share_beside(const char *file, char *buffer, size_t size)
{
    char prefix[PATH_MAX];
    if (std::snprintf(prefix, sizeof prefix, "%s", file) >= (int)sizeof prefix)
        return ENOENT;
    // Up from the file to its folder (lib/ or bin/), then to that folder's parent, the prefix.
    for (int up = 0; up < 2; up++) {
        char *slash = std::strrchr(prefix, '/');
        if (!slash || slash == prefix)
            return ENOENT;
        *slash = '\0';
    }
    const int n = std::snprintf(buffer, size, "%s/share/QuorvaneAE", prefix);
    if (n < 0 || (size_t)n >= size) {
        buffer[0] = '\0';
        return ERANGE;
    }
    struct stat st {};
    if (stat(buffer, &st) != 0 || !S_ISDIR(st.st_mode)) {
        buffer[0] = '\0';
        return ENOENT;
    }
    return 0;
}

}  // namespace

int config_dir_beside(const char *module_path, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return EINVAL;
    buffer[0] = '\0';
    char real[PATH_MAX];
    if (!module_path || !realpath(module_path, real))
        return ENOENT;
    // First as the module was named, the links of its folders kept: with lib/ or bin/ a link to
    // a folder elsewhere, the prefix is the folder holding the link, not the parent of the
    // link's target. Then with every link resolved.
    const fs::path named = follow_own_links(lexically_absolute(module_path));
    const int as_named = named.empty() ? ENOENT : share_beside(named.c_str(), buffer, size);
    if (as_named == 0)
        return 0;
    const int resolved = share_beside(real, buffer, size);
    return resolved == 0 ? 0 : as_named == ERANGE ? ERANGE : resolved;
}

const char *default_config_dir()
{
    static const default_dir found;
    return found.path;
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
    size_t overlong = 0;
    int e = registry_key_exists(REGISTRY_MACHINE, key);
    if (e == 0)
        e = registry_get_string(REGISTRY_MACHINE, key, "ConfigDir", value, MAX_CONFIG_DIR_VALUE + 1);
    if (e == ERANGE && registry_get_string_length(REGISTRY_MACHINE, key, "ConfigDir", &overlong) != 0)
        overlong = MAX_CONFIG_DIR_VALUE + 1;
    if (e == 0)
        std::snprintf(s.directory, sizeof s.directory, "%s", value);
    else
        std::snprintf(s.directory, sizeof s.directory, "%s", default_config_dir());
    s.first_call = 0;
    // Reported only now: a message may reach the error log, which lives in this directory.
    if (e == ERANGE)
        report_message(MSG_WARNING,
                       "The registry value ConfigDir of %s is %zu characters long; a configuration directory "
                       "takes at most %zu. Using %s instead.",
                       key, overlong, MAX_CONFIG_DIR_VALUE, s.directory);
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
