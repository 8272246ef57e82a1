#pragma once

#include <string>

#include "platform/regular_file.h"

// The placeholder that the template module carries where an installed copy holds the custom
// effect's name: as a plain C string and as a counted string (a length byte of 31 in front).
extern const char plugin_name_marker[];   // 31 characters

// Copies the template module to the plug-in path with the name written over every marker, and
// the installer's home_engine and home_config_dir into every home record (a template holding none
// is copied without).
// Ends the process with exit code 1 (after a line on standard error) when the name is refused
// (plugin_name_refusal, before the template is read), the template cannot be read, is empty or
// holds no marker (a copy would not be a working plug-in), or the plug-in file cannot be written.
// The plug-in file is written under a temporary name in its folder and renamed into place, so
// a failed run leaves any earlier file of that name as it was.
void copy_and_patch(const std::string &template_path, const std::string &plugin_path,
                    const std::string &name);

// Replaces every marker occurrence in the first size bytes of the buffer, in place, and returns
// how many it replaced. Ends the process with exit code 1 when the name is longer than the
// marker's length - 1.
int patch_plugin_name(char *buffer, int size, const std::string &marker, const std::string &name);

// Writes the engine's path and the configuration directory into the fields after every home tag
// (hostapi/descriptor.h) in the first size bytes of the buffer, in place, and returns how many
// it wrote. Ends the process with exit code 1 when there is one and a path does not fit its field.
int patch_plugin_home(char *buffer, int size, const std::string &engine, const std::string &config_dir);

// False for a name that would not stay one harmless file inside its plug-in folder: empty, with
// a slash, with "..", or with a control character (which would also reach the terminal).
bool is_safe_plugin_name(const std::string &name);

// Why a custom effect's name cannot be installed, as the line that says so on standard error:
// not a safe plug-in file name, or longer than the marker's length - 1 (the room a copy keeps
// for it); empty when it can.
std::string plugin_name_refusal(const std::string &name);

// Reads a whole regular file (never a FIFO, device or folder) of at most max_size bytes. False
// on failure, with the reason in failure and error (see platform/regular_file.h); a failed read
// or a larger file is `unreadable` (EFBIG for the size).
bool read_regular_file(const std::string &path, std::string &bytes, regular_open_failure &failure,
                       int &error, size_t max_size);
