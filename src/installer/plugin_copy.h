#pragma once

#include <string>

// The placeholder that the template module carries where an installed copy holds the custom
// effect's name: as a plain C string and as a counted string (a length byte of 31 in front).
extern const char plugin_name_marker[];   // 31 characters

// Copies the template module to the plug-in path with the name written over every marker.
// Ends the process with exit code 1 (after a line on standard error) when the name cannot be
// used as a plug-in file name, the template cannot be read or the plug-in file not written.
// The plug-in file is written under a temporary name in its folder and renamed into place, so
// a failed run leaves any earlier file of that name as it was.
void copy_and_patch(const std::string &template_path, const std::string &plugin_path,
                    const std::string &name);

// Replaces every marker occurrence in the first size bytes of the buffer, in place. Ends the
// process with exit code 1 when the name is longer than the marker's length - 1.
void patch_plugin_name(char *buffer, int size, const std::string &marker, const std::string &name);

// False for a name that would not stay one file inside its plug-in folder: empty, with a
// slash, or with "..".
bool is_safe_plugin_name(const std::string &name);
