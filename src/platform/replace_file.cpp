#include "platform/replace_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace {

const char temporary_suffix[] = ".tmpXXXXXX";
const size_t temporary_suffix_length = sizeof temporary_suffix - 1;

// The folder that holds `path`.
std::string folder_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int write_all(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += (size_t)w;
    }
    return 0;
}

// Replaces the six X of `name` with letters or digits, as mkostemp picks them; false where no
// random bytes can be had (the caller then lets mkostemp pick them).
bool pick_temporary_name(std::vector<char> &name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != (ssize_t)sizeof random)
        return false;
    char *six = name.data() + name.size() - 1 - 6;
    for (size_t i = 0; i < 6; ++i)
        six[i] = letters[random[i] % (sizeof letters - 1)];
    return true;
}

// Writes the bytes into a file of no name in the folder and gives it the temporary name only once
// it is whole: a writer killed before that leaves nothing behind. 0 with `name` made; -1 where
// the file system or /proc does not allow it (nothing is left then); else the errno.
int write_unnamed_temporary(const std::string &path, const std::string &bytes, std::vector<char> &name)
{
    const int fd = open(folder_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    int e = write_all(fd, bytes);
    if (!e && fsync(fd) != 0)
        e = errno;
    if (e) {
        close(fd);
        return e;
    }
    char proc_path[64];
    std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
    for (int tries = 0; tries < 100 && pick_temporary_name(name); ++tries) {
        if (linkat(AT_FDCWD, proc_path, AT_FDCWD, name.data(), AT_SYMLINK_FOLLOW) == 0) {
            close(fd);
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    close(fd);
    return -1;
}

// Writes the bytes into a named temporary file from the start (where no file without a name can be
// made). 0 with `name` made, else the errno (nothing is left then).
int write_named_temporary(const std::string &bytes, std::vector<char> &name)
{
    const int fd = mkostemp(name.data(), O_CLOEXEC);  // created 0600
    if (fd < 0)
        return errno;
    int e = write_all(fd, bytes);
    if (!e && fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && !e)
        e = errno;
    if (e)
        unlink(name.data());
    return e;
}

}  // namespace

int replace_file(const char *path, const std::string &bytes)
{
    const std::string temp = std::string(path) + temporary_suffix;
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int e = write_unnamed_temporary(path, bytes, name);
    if (e < 0) {
        std::copy(temp.begin(), temp.end(), name.begin());
        e = write_named_temporary(bytes, name);
    }
    if (e)
        return e;
    if (rename(name.data(), path) != 0) {
        e = errno;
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

void remove_replace_file_temporaries(const char *path)
{
    const std::string full(path);
    const size_t slash = full.find_last_of('/');
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    DIR *dir = opendir(folder_of(full).c_str());
    if (!dir)
        return;
    while (const dirent *entry = readdir(dir))
        if (is_replace_file_temporary(entry->d_name, name))
            unlinkat(dirfd(dir), entry->d_name, 0);
    closedir(dir);
}
