/*
 * Starts a program as a child process with a controlled environment and collects its standard
 * output, standard error and exit status. run_corvid and run_program both go through run_as, which
 * copies the current environment, drops the unset names, sets the machine registry and user
 * configuration variables, then applies the caller's overrides, so an env entry wins over both
 * fixed variables. The child sends its output to files in a temporary folder, arms a 30-second
 * alarm, runs the optional hook and execs. The parent waits for the child and reads both files
 * back.
 */
#include "run_program.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

extern char **environ;

namespace installer_test {

std::string registry_naming_config_dir(const std::string &config_dir)
{
    // config_dir goes in unescaped after the sz: prefix, so a newline in it would end the value
    // early.
    return "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" + config_dir + "\n";
}

namespace {

program_result run_as(const std::string &file, const std::string &entry0, const std::vector<std::string> &args,
                      const std::string &machine_registry, const std::string &user_config,
                      const std::map<std::string, std::string> &env, const std::vector<std::string> &unset_env,
                      const std::function<void()> &in_child)
{
    // Both capture files are read back before this folder goes out of scope.
    temp_folder capture;
    const std::string out_path = capture / "out", err_path = capture / "err";

    std::map<std::string, std::string> variables;
    // Entries without '=' are skipped, and a repeated name keeps the last value seen.
    for (char **e = environ; *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq)
            variables[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    // Removal runs before the fixed variables and the overrides are set, so naming one of those in
    // unset_env does not drop it.
    for (const std::string &name : unset_env)
        variables.erase(name);
    variables["QUORVANE_MACHINE_REGISTRY"] = machine_registry;
    variables["XDG_CONFIG_HOME"] = user_config;
    for (const auto &[name, value] : env)
        variables[name] = value;

    // env_strings must outlive envp, whose pointers point into these strings; the map gives them
    // sorted order.
    std::vector<std::string> env_strings;
    for (const auto &[name, value] : variables)
        env_strings.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (std::string &s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    // argv[0] is entry0 rather than file, so the program sees whatever name the caller chose.
    std::vector<std::string> arg_strings = {entry0};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &s : arg_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // Everything is built before fork, so the child only opens, duplicates, arms the alarm, runs
    // the hook and execs.
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 127 marks a child that could not redirect its output or start the program.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        // A program that hangs (say on a FIFO) ends by the alarm, which outlives the exec, and
        // shows as exit code -1 instead of stalling the test.
        alarm(30);
        if (in_child)
            in_child();
        execve(file.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // waitpid is repeated until it reports the child, so an interrupted wait does not lose the
    // status.
    while (waitpid(pid, &status, 0) < 0) {
    }
    program_result result;
    // A death by signal, including the alarm after 30 s, gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

}  // namespace

program_result run_corvid(const std::vector<std::string> &args, const std::string &machine_registry,
                          const std::string &user_config,
                          const std::map<std::string, std::string> &env,
                          const std::vector<std::string> &unset_env, const std::string &program,
                          const std::function<void()> &in_child)
{
    // An empty program selects the build tree's CORVID_PROGRAM.
    const std::string file = program.empty() ? std::string(CORVID_PROGRAM) : program;
    return run_as(file, "corvid", args, machine_registry, user_config, env, unset_env, in_child);
}

program_result run_program(const std::string &file, const std::vector<std::string> &args,
                           const std::string &machine_registry, const std::string &user_config,
                           const std::map<std::string, std::string> &env)
{
    // argv[0] is the file path itself, POSIXLY_CORRECT is always removed, and no hook runs in the
    // child.
    return run_as(file, file, args, machine_registry, user_config, env, {"POSIXLY_CORRECT"}, {});
}

} // namespace installer_test
