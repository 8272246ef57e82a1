// The weekly start of the update checker: at most once every seven days, never on a render node.
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/settings.h"
#include "host/lifecycle.h"
#include "platform/spawn.h"
#include "runtime/config_dir.h"
#include "runtime/registry_values.h"

namespace {

int launch_program(const char *program, const char *const argv[])
{
    // Only a regular executable file is started, with a fixed argument vector and no shell.
    struct stat st;
    if (stat(program, &st) != 0 || !S_ISREG(st.st_mode) || access(program, X_OK) != 0)
        return -1;
    return spawn_detached(program, argv, nullptr, 0);
}

}  // namespace

void maybe_start_update_check()
{
    if (is_render_farm_host())
        return;
    if (config_settings.enable_update_checks == 0)
        return;
    const int today = host_state.update_check_day ? host_state.update_check_day() : julian_day_today();
    if (today - get_any_registry_int("update_time") < 7)
        return;
    // Stored first, so a start that fails is not retried before another seven days.
    char key[REGISTRY_KEY_PATH_SIZE];
    format_registry_key_path(nullptr, nullptr, key);
    set_registry_int(key, "update_time", today);

    std::string program = std::string(lookup_config_dir()) + "/kestrel";
    const char *argv[] = {program.c_str(), "-update", "-silent", nullptr};
    if (host_state.update_check_launch)
        host_state.update_check_launch(program.c_str(), argv);
    else
        launch_program(program.c_str(), argv);
}

void periodic_check() { maybe_start_update_check(); }
