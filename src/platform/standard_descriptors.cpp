#include "platform/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool open_closed_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The descriptors below this one are open by now, so the lowest free number is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened < 0)
            return false;
        if (opened != fd) {
            const int moved = dup2(opened, fd);
            const int error = errno;
            close(opened);
            errno = error;
            if (moved < 0)
                return false;
        }
    }
    return true;
}
