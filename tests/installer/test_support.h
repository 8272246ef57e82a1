#pragma once

// Small helpers shared by the installer tests: the name marker and the forms it takes.

#include <filesystem>
#include <string>

#include "support/files.h"

namespace installer_test {

// Temporary folders and files as in support/.
using ::temp_folder;
using ::file_exists;
using ::list_folder;
using ::read_file;
using ::write_file;

// The 31-character name marker, spelled out here so a typo in the program shows.
extern const std::string marker;

// Deterministic filler bytes that never hold the marker.
std::string filler(size_t n, char seed = 'a');
// The marker with a length byte in front.
std::string counted(const std::string &text);
// What the plain-form marker becomes for a name: the name, a 0 byte, the rest of the marker.
std::string plain_patched(const std::string &name);
// What the counted form becomes: the name's length byte, then as the plain form.
std::string counted_patched(const std::string &name);

} // namespace installer_test
