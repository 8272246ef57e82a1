#include "platform/spawn.h"

#include "platform/program_path.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

int spawn_detached(const char *program, const char *const argv[], const char *working_dir,
                   int search_path)
{
    if (!program || !argv || !argv[0])
        return EINVAL;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    // In a working folder of its own the child gets a $PWD that names it, as a shell's cd gives
    // one: the folder is taken as named from this process's own (a linked folder stays the
    // link), so the child finds the same paths through it as this process does.
    std::string pwd;
    std::vector<char *> env;
    if (working_dir && *working_dir) {
        const std::string folder = lexically_absolute(working_dir).string();
        const int rc = posix_spawn_file_actions_addchdir_np(&actions, folder.empty() ? working_dir : folder.c_str());
        if (rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return rc;
        }
        if (!folder.empty()) {
            pwd = "PWD=" + folder;
            for (char **e = environ; *e; ++e)
                if (std::strncmp(*e, "PWD=", 4) != 0)
                    env.push_back(*e);
            env.push_back(pwd.data());
            env.push_back(nullptr);
        }
    }
    char *const *child_env = env.empty() ? environ : env.data();
    pid_t pid = 0;
    char *const *args = const_cast<char *const *>(argv);
    int rc = search_path ? posix_spawnp(&pid, program, &actions, nullptr, args, child_env)
                         : posix_spawn(&pid, program, &actions, nullptr, args, child_env);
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
