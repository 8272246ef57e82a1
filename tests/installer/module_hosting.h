#pragma once

// Installed custom plug-ins hosted as a host hosts them: module_host, a process of its own with
// no engine loaded, no machine hive and no hint of the build tree, sets each module up and
// renders a frame; what it shows is held against what the qhost of the build or install that
// installed the module makes of the same form.

#include <string>
#include <vector>

#include "run_program.h"
#include "test_support.h"

namespace installer_test {

// A custom effect Q_Grade whose one control, lift, has the given default.
std::string grade_form(const std::string &lift);

// A private user hive (no update check is due, so that no run starts kestrel) and a machine hive
// that is not there.
struct hosting_folders {
    temp_folder root{"corvid-hosting"};
    std::string user = root / "user";
    std::string no_hive = root / "no-machine-hive.ini";
    hosting_folders();
};

// A program of `folders` run with no machine hive.
program_result run_without_hive(const hosting_folders &folders, const std::string &program,
                                const std::vector<std::string> &args);

// What module_host shows for one module when the qhost `qhost` sets the form up: the module's
// line, the controls `qhost params` lists, and the frame's line; and the picture `qhost render`
// writes, for the file module_host writes of it.
struct hosted_module {
    std::string module;
    std::string shown;
    std::string picture;
    std::string picture_path;
};
hosted_module as_qhost_hosts(const hosting_folders &folders, const std::string &qhost, const std::string &form,
                             const std::string &module, int number, const std::string &out_folder);

// module_host on the modules (and, first, `engine` when not empty); its output.
program_result host_modules(const hosting_folders &folders, const std::string &out_folder,
                            const std::vector<std::string> &modules, const std::string &engine = "");

// Checks module_host's run against what each module's qhost makes of its form.
void expect_hosted_as(const program_result &run, const std::vector<hosted_module> &expected);

}  // namespace installer_test
