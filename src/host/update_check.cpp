// The weekly start of the update checker: at most once every seven days, never on a render node.
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/settings.h"
#include "host/lifecycle.h"
#include "platform/program_path.h"
#include "platform/spawn.h"
#include "runtime/config_dir.h"
#include "runtime/registry_values.h"

namespace {

bool is_program(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int launch_program(const char *program, const char *const argv[])
{
    // Only a regular executable file is started, with a fixed argument vector and no shell.
    if (!is_program(program))
        return -1;
    return spawn_detached(program, argv, nullptr, 0);
}

// The update checker: the one in the configuration directory when it holds one, else the one
// installed beside the engine (bin/ next to the lib/ or bin/ that this code was loaded from).
std::string update_program()
{
    const std::string in_config = config_dir_file("kestrel");
    if (!in_config.empty() && is_program(in_config))
        return in_config;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&maybe_start_update_check), &info) && info.dli_fname) {
        std::string module = info.dli_fname;
        const size_t slash = module.find_last_of('/');
        if (slash != std::string::npos) {
            // The bin/ beside the lib/ as the engine was loaded (a linked lib/ keeps its
            // install, also when the host loaded it by a relative path from a linked working
            // folder), else beside the folder the link leads to.
            const std::string installed = module.substr(0, slash) + "/../bin/kestrel";
            const std::string named = lexically_absolute(installed).string();
            if (!named.empty() && is_program(named))
                return named;
            if (is_program(installed))
                return installed;
        }
    }
    return in_config;
}

}  // namespace

void maybe_start_update_check()
{
    if (is_render_farm_host())
        return;
    if (config_settings.enable_update_checks == 0)
        return;
    const int today = host_state.update_check_day ? host_state.update_check_day() : julian_day_today();
    // Stored first, so a start that fails is not retried before another seven days; read and
    // stored in one step under the store's lock, so of processes started together only one
    // starts the checker.
    auto week_passed = [](int stored, int now) { return (long long)now - stored >= 7; };
    if (!replace_registry_int_if("update_time", today, week_passed))
        return;

    const std::string program = update_program();
    const char *argv[] = {program.c_str(), "-update", "-silent", nullptr};
    if (host_state.update_check_launch)
        host_state.update_check_launch(program.c_str(), argv);
    else
        launch_program(program.c_str(), argv);
}

void periodic_check() { maybe_start_update_check(); }
