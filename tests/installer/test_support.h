#pragma once

// Small helpers shared by the installer tests: a temporary folder and whole-file reads/writes.

#include <filesystem>
#include <string>
#include <vector>

namespace installer_test {

class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);
// Names of the entries of a folder, sorted.
std::vector<std::string> list_folder(const std::string &path);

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
