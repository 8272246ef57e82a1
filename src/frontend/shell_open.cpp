/*
 * Decides whether an address may go to the desktop opener, starts the opener without waiting for
 * it, and turns a failed start into a message for the user. open_web_address returns results on
 * the same scale that shell_error_text reads, so a caller can hand one straight to the other:
 * above 32 means started, anything else picks a message.
 */
#include "frontend/shell_open.h"

#include <spawn.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char **environ;

bool is_web_address(const char *url)
{
    if (!url) return false;
    if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0) return false;
    for (const unsigned char *p = (const unsigned char *)url; *p; ++p)
        if (*p <= 0x20 || *p == 0x7f) return false;
    return true;
}

int open_web_address(const char *url)
{
    char opener[] = "xdg-open";
    char *argv[] = {opener, const_cast<char *>(url), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns an error number instead of setting errno; success
    // maps to 33, the lowest value read as started.
    switch (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ)) {
    case 0: return 33;
    case ENOENT: return 2;
    case EACCES: return 5;
    case ENOMEM: return 8;
    default: return 0;
    }
}

bool shell_error_text(int shell_result, const char *file, char *text, size_t size)
{
    // On success the buffer is left as it was.
    if (shell_result > 32) return false;
    const char *format = "";
    switch (shell_result) {
    case 0: format = "The operating system is out of memory or resources."; break;
    case 2: format = "The file %s was not found."; break;
    case 3: format = "The path %s was not found."; break;
    case 5: format = "The operating system denied access to %s."; break;
    case 8: format = "There was not enough memory to complete the operation."; break;
    case 11: format = "The .exe file is invalid (non-Win32.exe or error in .exe image)."; break;
    case 26: format = "A sharing violation occurred."; break;
    case 27: format = "The file name association for %s is incomplete or invalid."; break;
    case 28:
        format = "The DDE transaction could not be completed because the request timed out.";
        break;
    case 29: format = "The DDE transaction failed."; break;
    case 30:
        format = "The DDE transaction could not be completed because other DDE transactions were "
                 "being processed.";
        break;
    case 31:
        format = "There is no application associated with the file name extension for "
                 "%s:\nperhaps you need to install Adobe Acrobat?.";
        break;
    case 32: format = "The specified dynamic-link library was not found."; break;
    // Any other code keeps the empty format, so the text is empty yet the result is still true.
    default: break;
    }
    // Only texts containing "%s" are used as printf formats; the rest go through "%s" so no stray
    // conversion is read. A null file prints as empty.
    if (strstr(format, "%s"))
        snprintf(text, size, format, file ? file : "");
    else
        snprintf(text, size, "%s", format);
    return true;
}
