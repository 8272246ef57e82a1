/*
 * Builds the byte strings the installer tests expect: the 31-character marker, filler, and the
 * marker with a length byte in front or a name written over its start.
 */
#include "test_support.h"


namespace installer_test {

const std::string marker = "QuorvaneCustomPlugin___________";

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
    // The name must be shorter than the marker or substr throws; a 5-character name gives 5 + 1 +
    // 25 = 31 bytes.
    return name + '\0' + marker.substr(name.size() + 1);
}

std::string counted_patched(const std::string &name)
{
    return std::string(1, static_cast<char>(name.size())) + plain_patched(name);
}

} // namespace installer_test
