/*
 * Opens a path read-only without blocking and uses fstat on the opened descriptor to accept only
 * regular files within an optional size limit, then switches the descriptor back to blocking.
 * fopen_regular_file wraps that descriptor in a stdio stream and reports the failure kind and
 * errno through optional out-parameters and errno. regular_open_reason turns that pair into text.
 */
#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

regular_open_result open_regular_file(const char *path, long long max_bytes)
{
    regular_open_result r;
    if (path == nullptr) {
        r.failure = regular_open_failure::missing;
        r.error = ENOENT;
        return r;
    }
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for one.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.error = errno;
        // ENOTDIR means a component of the path is not a folder, so it counts as nothing being
        // there, like ENOENT.
        r.failure = errno == ENOENT || errno == ENOTDIR ? regular_open_failure::missing
                                                        : regular_open_failure::unreadable;
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = errno;
        r.failure = regular_open_failure::unreadable;
        ::close(fd);
        return r;
    }
    // The mode is kept even on the not_regular path below, so the caller can tell what the path
    // named.
    r.mode = st.st_mode;
    if (!S_ISREG(st.st_mode)) {
        r.failure = regular_open_failure::not_regular;
        ::close(fd);
        return r;
    }
    // A limit of 0 or less disables the check: with a limit of 100, a 101-byte file fails as
    // too_large with EFBIG.
    if (max_bytes > 0 && (long long)st.st_size > max_bytes) {
        r.error = EFBIG;
        r.failure = regular_open_failure::too_large;
        ::close(fd);
        return r;
    }
    // O_NONBLOCK is cleared only after the checks pass, so reads on the returned regular file
    // block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        r.error = errno;
        r.failure = regular_open_failure::unreadable;
        ::close(fd);
        return r;
    }
    r.fd = fd;
    return r;
}

std::FILE *fopen_regular_file(const char *path, const char *mode,
                              regular_open_failure *failure_out, int *error_out, long long max_bytes)
{
    regular_open_result r = open_regular_file(path, max_bytes);
    std::FILE *f = nullptr;
    if (r.fd >= 0) {
        f = ::fdopen(r.fd, mode);
        // The descriptor is closed here only because no stream took ownership of it.
        if (f == nullptr) {
            r.error = errno;
            r.failure = regular_open_failure::unreadable;
            ::close(r.fd);
        }
    }
    if (failure_out)
        *failure_out = r.failure;
    if (error_out)
        *error_out = r.error;
    // not_regular leaves error at 0, so errno becomes EINVAL for such a failure.
    if (f == nullptr && r.error != 0)
        errno = r.error;
    else if (f == nullptr)
        errno = EINVAL;
    return f;
}

std::string regular_open_reason(regular_open_failure failure, int error)
{
    if (failure == regular_open_failure::not_regular)
        return "not a regular file";
    if (failure == regular_open_failure::too_large)
        return "larger than the size limit";
    // missing and unreadable failures fall through to the system text for their errno.
    return std::strerror(error);
}
