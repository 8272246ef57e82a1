#include "platform/replace_file.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const char temporary_suffix[] = ".tmpXXXXXX";
const size_t temporary_suffix_length = sizeof temporary_suffix - 1;

}  // namespace

int replace_file(const char *path, const std::string &bytes)
{
    std::string temp = std::string(path) + temporary_suffix;
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);  // created 0600
    if (fd < 0)
        return errno;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            close(fd);
            unlink(name.data());
            return e;
        }
        done += (size_t)w;
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        int e = errno;
        unlink(name.data());
        return e;
    }
    if (rename(name.data(), path) != 0) {
        int e = errno;
        unlink(name.data());
        return e;
    }
    return 0;
}

bool is_replace_file_temporary(const std::string &name, const std::string &target_name)
{
    const size_t stem = target_name.size() + 4;  // ".tmp"
    if (name.size() != target_name.size() + temporary_suffix_length ||
        name.compare(0, target_name.size(), target_name) != 0 || name.compare(target_name.size(), 4, ".tmp") != 0)
        return false;
    for (size_t i = stem; i < name.size(); ++i)
        if (!std::isalnum((unsigned char)name[i]))
            return false;
    return true;
}
