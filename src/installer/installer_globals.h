#pragma once

#include <set>
#include <string>
#include <vector>

// Everything the installer keeps for one run, in one record: the option scan's position and
// the main flow's settings and lists. The program runs on one thread, so nothing is locked.
struct installer_globals {
    // Option scan.
    int option_index = 0;           // next entry to examine; 0 = no scan started
    int option_char_offset = 0;     // next letter inside the entry at option_index
    char *option_argument = nullptr;
    int option_letter = '?';
    int option_report_errors = 1;

    // Main flow.
    int verbose = 0;                // count of -v; non-zero turns the progress lines on
    int old_names_given = 0;        // count of -o; non-zero restricts installation to old_names
    std::string old_names_path;
    std::set<std::string> old_names;        // byte-wise order, duplicates collapse
    std::vector<std::string> install_dirs;  // file order, duplicates kept
    // Without install_dirs.txt, whose plug-in folder install_dirs holds ("this install's", ...);
    // empty when the folders are the file's.
    std::string default_dir_owner;
    std::string build_plugin_dir;           // a corvid of the build tree: the build's plug-in folder
    // What every plug-in installed by this run loads and reads: the engine and configuration
    // directory of the build or install this corvid belongs to ("" directory: the engine's rule).
    // A corvid of the build tree sets them at its start; else they are found before the copies.
    std::string home_engine;
    std::string home_config_dir;
    int output_error = 0;                   // why standard output first failed to take a line; 0 if never
};

extern installer_globals installer;

// Puts the record back to its values at program start (tests run several scans in one process).
void init_installer_globals();
