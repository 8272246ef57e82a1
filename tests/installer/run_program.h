#pragma once

// Runs the corvid program as a separate process (its settings and directory caches live for a
// whole process) with a configuration directory of the test's own, and collects its output.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace installer_test {

struct program_result {
    int exit_code = -1;  // -1 when the program did not exit normally (or ran over 30 s)
    std::string out;
    std::string err;
};

// Runs the program with entry 0 "corvid" and the given arguments. `machine_registry` becomes
// the machine registry file and `user_config` the user's configuration folder; `env` adds or
// replaces variables (an empty optional value is not possible: use unset_env to drop one).
// `program` is the file run: the build tree's corvid when empty. `in_child` runs in the child
// just before the program starts, its standard output and error already the captured files (to
// close a descriptor, point one elsewhere, set a limit).
program_result run_corvid(const std::vector<std::string> &args, const std::string &machine_registry,
                          const std::string &user_config,
                          const std::map<std::string, std::string> &env = {},
                          const std::vector<std::string> &unset_env = {"POSIXLY_CORRECT"},
                          const std::string &program = "", const std::function<void()> &in_child = {});

// Runs `file` the same way, with the arguments after entry 0, which is `file` itself (an
// installed program finds its install by the path it was started by).
program_result run_program(const std::string &file, const std::vector<std::string> &args,
                           const std::string &machine_registry, const std::string &user_config,
                           const std::map<std::string, std::string> &env = {});

// A machine registry file whose product key names the configuration directory.
std::string registry_naming_config_dir(const std::string &config_dir);

} // namespace installer_test
