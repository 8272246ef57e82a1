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

} // namespace installer_test
