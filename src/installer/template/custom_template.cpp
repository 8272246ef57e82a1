// The host-side plug-in module that every custom effect is installed from. The installer copies
// this module's file and writes the custom effect's name over the name marker wherever it
// occurs; an unpatched copy still carries the marker, and the engine then hands out the custom
// effects by position instead of by name. It also writes where the copy's engine and settings
// are: a copy loads that engine itself, by its path, at the first call a host makes, so that it
// works in any plug-in folder and is set up from its own build or install even where another
// install's engine is loaded in the same host.

#include "hostapi/config_dir.h"
#include "hostapi/descriptor.h"
#include "hostapi/effect_api.h"
#include "hostapi/entry.h"
#include "platform/printable.h"
#include "platform/program_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>

#define TEMPLATE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef CORVID_TEMPLATE_ENGINE
#define CORVID_TEMPLATE_ENGINE ""
#endif
#ifndef CORVID_TEMPLATE_CONFIG_DIR
#define CORVID_TEMPLATE_CONFIG_DIR ""
#endif

// The engine and configuration directory a copy is set up from, written in by the installer.
// Defined outside an unnamed namespace so that the compiler cannot take the fields for the
// constants they were built with: the installer changes them in the file. Hidden, so that
// several copies loaded into one host each read their own.
struct custom_plugin_home {
    char tag[sizeof CUSTOM_TEMPLATE_HOME_TAG];
    char engine[CUSTOM_HOME_ENGINE_SIZE];
    char config_dir[CUSTOM_HOME_CONFIG_DIR_SIZE];
};
__attribute__((used, visibility("hidden"))) custom_plugin_home corvid_plugin_home = {
    CUSTOM_TEMPLATE_HOME_TAG,
    CORVID_TEMPLATE_ENGINE,
    CORVID_TEMPLATE_CONFIG_DIR,
};

namespace {

// The marker, in writable data of its own (never a merged string literal), twice: as a counted
// string, for tools that list plug-in names without loading the module, and as the plain
// C string the descriptor names. The counted form's closing 0 byte stands right in front of the
// plain form, so the plain form can never be mistaken for a counted one.
struct custom_plugin_names {
    char counted[33];
    char plain[32];
};
static_assert(sizeof(CUSTOM_TEMPLATE_PLUGIN_NAME) == 32, "the marker is 31 characters");

// Kept local to the module: several installed copies may be loaded into one host, and each
// must forward its own descriptor.
__attribute__((used)) custom_plugin_names plugin_names = {
    "\x1f" CUSTOM_TEMPLATE_PLUGIN_NAME,
    CUSTOM_TEMPLATE_PLUGIN_NAME,
};

const char *const no_definitions[] = {nullptr};

__attribute__((used)) plugin_descriptor descriptor = {
    plugin_names.plain,
    1,                                   // one effect
    1,                                   // custom: the definition comes from the settings file
    OUT_FLAG_DISPLAY_ERROR_MESSAGE,
    0,
    no_definitions,
    no_definitions,
    "Custom Plug-in (no documentation)",
    2.09f,
};

// The engine this module forwards to, loaded once.
struct engine_link {
    std::once_flag loaded;
    quorvane_main_fn main = nullptr;
    quorvane_version_fn version = nullptr;
    std::string failure;        // why there is none, whole, as the error output says it
    std::string host_message;   // the same, cut to what a host's message holds
};
engine_link engine;

// A field's text, which need not end in a 0 byte.
template <size_t N>
std::string field(const char (&text)[N])
{
    return {text, strnlen(text, N)};
}

// The template as installed lies in its install's share/QuorvaneAE, two folders below the prefix
// whose lib/ holds the engine; reached through a link to the file, it is the install the link
// leads to.
void take_own_install(std::string &engine_path, std::string &config_dir)
{
    Dl_info info{};
    if (!dladdr(static_cast<const void *>(&corvid_plugin_home), &info) || !info.dli_fname)
        return;
    const std::filesystem::path self = follow_own_links(lexically_absolute(info.dli_fname));
    if (self.empty())
        return;
    config_dir = self.parent_path().string();
    engine_path = (self.parent_path() / "../../lib/libcorvid.so").lexically_normal().string();
}

// Whether two paths name one folder: the same text, or the same folder on disk.
bool same_folder(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    return a == b || (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
                      sa.st_ino == sb.st_ino);
}

// Why the module has no engine: a text before a file's path, the path, a text after it, and what
// the error output adds to what a host is told.
struct failure_text {
    std::string before, file, after, detail;
};

// The text, made to fit `size` bytes (with its closing 0) by leaving out the middle of the path:
// a host's message holds 255 characters, and the reason after the path must show.
std::string fitted(const std::string &lead, const failure_text &f, size_t size)
{
    const std::string file = printable(f.file);
    const std::string whole = lead + f.before + file + f.after;
    const size_t fixed = lead.size() + f.before.size() + f.after.size() + 3;
    if (whole.size() < size || fixed + 2 >= size)
        return whole.substr(0, size - 1);
    const size_t keep = size - 1 - fixed, head = keep / 3, tail = keep - head;
    return lead + f.before + file.substr(0, head) + "..." + file.substr(file.size() - tail) + f.after;
}

// The engine at `engine_path`, or why it cannot be the one this module forwards to;
// `loaded_before` tells whether the host held that engine file already.
void *open_engine(const std::string &engine_path, bool &loaded_before, failure_text &why)
{
    // Only a regular file is opened: a FIFO would block the host for ever, a folder says nothing.
    struct stat st {};
    if (stat(engine_path.c_str(), &st) != 0) {
        why = {"it cannot load its engine ", engine_path, std::string(": ") + std::strerror(errno), ""};
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        why = {"its engine ", engine_path, " is not a regular file", ""};
        return nullptr;
    }
    // An engine file loaded already (by a plug-in of another install that shares the file through
    // a link, say) is that one engine, whose settings are read from one directory only.
    if (void *held = dlopen(engine_path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        loaded_before = true;
        dlclose(held);
    }
    // Loaded by its path, never by its name: a host may hold another install's engine already,
    // which a name would find. Kept local, so that each engine's symbols stay its own.
    void *lib = dlopen(engine_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // The loader's text begins with the path.
        std::string error = dlerror();
        if (error.rfind(engine_path + ": ", 0) == 0)
            error.erase(0, engine_path.size() + 2);
        why = {"it cannot load its engine ", engine_path, ": " + error, ""};
    }
    return lib;
}

void load_engine()
{
    std::string engine_path = field(corvid_plugin_home.engine);
    std::string config_dir = field(corvid_plugin_home.config_dir);
    if (engine_path.empty())
        take_own_install(engine_path, config_dir);
    failure_text why;
    bool loaded_before = false;
    void *lib = engine_path.empty() ? nullptr : open_engine(engine_path, loaded_before, why);
    if (engine_path.empty()) {
        why = {"it does not know where its engine is", "", "", ""};
    } else if (lib) {
        engine.main = reinterpret_cast<quorvane_main_fn>(dlsym(lib, QUORVANE_MAIN_SYMBOL));
        engine.version = reinterpret_cast<quorvane_version_fn>(dlsym(lib, QUORVANE_VERSION_SYMBOL));
        const auto use_dir = reinterpret_cast<use_build_config_dir_fn>(dlsym(lib, USE_BUILD_CONFIG_DIR_SYMBOL));
        const auto config_dir_of = reinterpret_cast<get_config_dir_fn>(dlsym(lib, GET_CONFIG_DIR_SYMBOL));
        if (!engine.main || !engine.version || !use_dir || !config_dir_of) {
            engine.main = nullptr;
            engine.version = nullptr;
            why = {"its engine ", engine_path, " lacks the entry points a custom plug-in calls", ""};
        } else if (!config_dir.empty()) {
            // Where the machine hive names no configuration directory, this one: never the one
            // fixed when the engine was built, which may be another install's. An engine in use
            // already keeps the directory it has; where this one would change it, the plug-in
            // belongs to another install than the engine's users so far.
            const std::string before = loaded_before ? config_dir_of() : "";
            use_dir(config_dir.c_str());
            if (loaded_before && !same_folder(config_dir_of(), before)) {
                use_dir(before.c_str());
                engine.main = nullptr;
                engine.version = nullptr;
                why = {"its engine ", engine_path,
                       ", loaded in this host already, reads another configuration directory (one engine file "
                       "serves one directory)",
                       ": " + printable(before) + ", not " + printable(config_dir)};
            }
        }
    }
    if (engine.main)
        return;
    const std::string lead = "The custom plug-in " + printable(plugin_names.plain) + " cannot be set up: ";
    engine.failure = lead + why.before + printable(why.file) + why.after + why.detail +
                     ". Install it again with the corvid of the build or install whose settings it should use.";
    engine.host_message = fitted(lead, why, RETURN_MSG_SIZE);
    // Said once, as the engine's message box says an error where a host shows none of its own.
    std::fprintf(stderr, "[Quorvane Plug-ins Error] Error: %s\n", engine.failure.c_str());
}

} // namespace

// What the module tells a host that asks before calling it: its descriptor, and its name as a
// counted string (length byte first).
TEMPLATE_EXPORT const plugin_descriptor *quorvane_plugin_descriptor()
{
    return &descriptor;
}

TEMPLATE_EXPORT const char *quorvane_plugin_counted_name()
{
    return plugin_names.counted;
}

// The version of the engine this module forwards to; 0 when it has none.
TEMPLATE_EXPORT float quorvane_version()
{
    std::call_once(engine.loaded, load_engine);
    return engine.version ? engine.version() : 0.0f;
}

// The host's call into this plug-in: forwarded to the engine with this module's descriptor.
// Without its engine every call fails, telling the host why.
TEMPLATE_EXPORT int32_t quorvane_plugin_entry(int32_t command, in_data *in, out_data *out,
                                              param_def *params[], layer_world *output,
                                              void *extra)
{
    std::call_once(engine.loaded, load_engine);
    if (engine.main)
        return engine.main(&descriptor, command, in, out, params, output, extra);
    if (out) {
        std::snprintf(out->return_msg, sizeof out->return_msg, "%s", engine.host_message.c_str());
        out->out_flags |= OUT_FLAG_DISPLAY_ERROR_MESSAGE;
    }
    return HOST_ERR_INTERNAL;
}
