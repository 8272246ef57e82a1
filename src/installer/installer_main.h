#pragma once

#include <string>

// The console program's run: installs every custom effect of the settings file as a copy of the
// template module into every plug-in folder listed in install_dirs.txt. Returns 0; ends the
// process with exit code 1 on a usage error or a failed copy.
int installer_main(int argc, char **argv, char **envp);

// Appends the folders listed in the file to the installer record; the default plug-in folder
// when the file cannot be opened.
void read_install_dirs(const std::string &path);
// Inserts the names listed in the file into the installer record.
void read_old_names(const std::string &path);
