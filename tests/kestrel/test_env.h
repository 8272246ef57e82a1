#pragma once

// Keeps kestrel's tests away from the user's own settings and proxies: both registry hives
// live in a temporary folder for the whole test program.

#include <string>

#include "support/files.h"

// The temporary folder (made once); XDG_CONFIG_HOME and QUORVANE_MACHINE_REGISTRY point into it.
const std::string &test_home();
// The user hive file inside test_home().
std::string user_hive_file();
// Removes the user hive so a test starts with no stored values.
void clear_user_hive();

// The form body the update check posts from this machine.
std::string expected_update_form();
