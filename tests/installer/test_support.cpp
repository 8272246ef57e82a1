#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace installer_test {

const std::string marker = "QuorvaneCustomPlugin___________";

temp_folder::temp_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvid-inst-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_folder::~temp_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string &path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::vector<std::string> list_folder(const std::string &path)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string filler(size_t n, char seed)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(seed + i % 23);
    return s;
}

std::string counted(const std::string &text)
{
    return std::string(1, static_cast<char>(text.size())) + text;
}

std::string plain_patched(const std::string &name)
{
    return name + '\0' + marker.substr(name.size() + 1);
}

std::string counted_patched(const std::string &name)
{
    return std::string(1, static_cast<char>(name.size())) + plain_patched(name);
}

} // namespace installer_test
