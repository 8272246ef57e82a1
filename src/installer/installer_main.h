#pragma once

#include <string>

// The console program's run: installs every custom effect of the settings file as a copy of the
// template module into every plug-in folder listed in install_dirs.txt. Returns 0, or 1 when
// standard output or error did not take a line (said on standard error where it can be); ends
// the process with exit code 1 on a usage error, no configuration directory, a settings file that
// cannot be read or whose custom effects cannot all be read, an unusable folder list or names
// file, a folder list naming no folder while there is something to install, a missing plug-in
// folder taken for want of a list, or a failed copy.
int installer_main(int argc, char **argv, char **envp);

// Appends the folders listed in the file to the installer record; when the file does not exist,
// the plug-in folder of the build tree or install this program belongs to (else the one fixed at
// configure time), said on standard error. Empty lines are skipped with a message; a relative
// folder, a line holding a NUL byte, a file that is not a readable regular file, or a missing
// file of an install whose path is too long to take its folders, ends the process with exit
// code 1.
void read_install_dirs(const std::string &path);
// Called after each line written to standard output: the first line it does not take (a full
// disk, a file-size limit, a failing device) is noted, and the run ends with exit code 1 once
// it is over. A reader that went away (a closed pipe) is no failure of the run.
void note_output_line();
// Inserts the names listed in the file into the installer record; a path naming something other
// than a regular file ends the process with exit code 1.
void read_old_names(const std::string &path);
