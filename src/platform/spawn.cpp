#include "platform/spawn.h"

#include <cerrno>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

int spawn_detached(const char *program, const char *const argv[], const char *working_dir,
                   int search_path)
{
    if (!program || !argv || !argv[0])
        return EINVAL;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    if (working_dir && *working_dir) {
        int rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir);
        if (rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return rc;
        }
    }
    pid_t pid = 0;
    char *const *args = const_cast<char *const *>(argv);
    int rc = search_path ? posix_spawnp(&pid, program, &actions, nullptr, args, environ)
                         : posix_spawn(&pid, program, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return rc;
    // Reap the child whenever it ends, so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return 0;
}

int open_with_desktop(const char *path_or_address, const char *working_dir)
{
    if (!path_or_address || !*path_or_address)
        return EINVAL;
    const char *argv[] = {"xdg-open", path_or_address, nullptr};
    return spawn_detached("xdg-open", argv, working_dir, 1);
}
