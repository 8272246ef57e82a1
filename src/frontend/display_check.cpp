// The display check made before the toolkit starts: a real connection to each kind of display the
// toolkit would try, not only a look at the variables that name them.
#include "frontend/display_check.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

Display *checked_display = nullptr;

// Which kinds GDK_BACKEND lets the toolkit try. A list naming only kinds not checked here (or
// "*") is left to the toolkit: the check must never refuse a display the toolkit would open.
struct backends {
    bool x11 = true, wayland = true, other = false;
};

backends allowed_backends()
{
    backends b;
    const char *list = std::getenv("GDK_BACKEND");
    if (!list || !*list)
        return b;
    b.x11 = b.wayland = false;
    std::string text = list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string name = text.substr(start, end - start);
        if (name == "x11")
            b.x11 = true;
        else if (name == "wayland")
            b.wayland = true;
        else if (!name.empty())
            b.other = true;
        start = end + 1;
    }
    return b;
}

// Opens the display DISPLAY names and keeps it. The X library may write a refusal of the server
// to standard error: it goes nowhere.
bool x_display_answers()
{
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name)
        return false;
    if (checked_display)
        return true;
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0)
        dup2(null, STDERR_FILENO);
    checked_display = XOpenDisplay(nullptr);
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (null >= 0)
        close(null);
    return checked_display != nullptr;
}

// Where the Wayland client library would connect: an inherited socket, or the socket named by
// WAYLAND_DISPLAY (absolute, or inside XDG_RUNTIME_DIR; "wayland-0" when unset).
bool wayland_compositor_answers()
{
    if (const char *inherited = std::getenv("WAYLAND_SOCKET")) {
        char *end = nullptr;
        errno = 0;
        const long fd = std::strtol(inherited, &end, 10);
        return errno == 0 && end != inherited && *end == 0 && fd >= 0 && fd <= 65535 &&
               fcntl((int)fd, F_GETFD) != -1;
    }
    const char *name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        name = "wayland-0";
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else {
        const char *dir = std::getenv("XDG_RUNTIME_DIR");
        if (!dir || !*dir)
            return false;
        path = std::string(dir) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    const bool connected = connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(s);
    return connected;
}

}  // namespace

bool display_available()
{
    const backends b = allowed_backends();
    if (b.other)
        return true;
    return (b.wayland && wayland_compositor_answers()) || (b.x11 && x_display_answers());
}

void release_display_check()
{
    if (checked_display)
        XCloseDisplay(checked_display);
    checked_display = nullptr;
}
