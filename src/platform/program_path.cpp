/*
 * Finds paths as the user named them rather than as the kernel resolves them. working_folder
 * prefers $PWD while it still names the same folder as "."; lexically_absolute joins a relative
 * path to it and normalises the text only. invoked_program_path resolves argv0 that way or through
 * PATH, follows the file's own links, and keeps the result only if it is the running executable.
 */
#include "platform/program_path.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool same_file(const char *a, const char *b)
{
    struct stat sa {};
    struct stat sb {};
    // Files match by device and inode; a failed stat on either side makes them differ.
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// What a shell may have left in $PWD: an absolute path with no "." or ".." parts, whose
// lexical form therefore names the folder the kernel finds.
bool plain_absolute(const fs::path &p)
{
    if (!p.is_absolute())
        return false;
    for (const fs::path &part : p)
        if (part == "." || part == "..")
            return false;
    return true;
}

}  // namespace

fs::path working_folder()
{
    const char *pwd = std::getenv("PWD");
    // A $PWD inherited from a parent that then changed folder names another folder: the
    // device and inode tell.
    if (pwd && plain_absolute(pwd) && same_file(pwd, ".")) {
        const fs::path named = fs::path(pwd).lexically_normal();
        // lexically_normal keeps a trailing separator, e.g. "/opt/app/" stays "/opt/app/"; taking
        // the parent drops it, giving "/opt/app". The root "/" has no relative part and is kept.
        return named.has_relative_path() && !named.has_filename() ? named.parent_path() : named;
    }
    std::error_code ec;
    const fs::path physical = fs::current_path(ec);
    return ec ? fs::path() : physical;
}

fs::path lexically_absolute(const fs::path &p)
{
    if (p.is_absolute())
        return p.lexically_normal();
    const fs::path here = working_folder();
    return here.empty() ? fs::path() : (here / p).lexically_normal();
}

fs::path follow_own_links(fs::path p)
{
    // Forty hops bound a chain of links, so a loop ends empty.
    for (int hops = 0; hops < 40; hops++) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec))
            return p;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return {};
        // A relative target is read from the link's own folder, e.g. /usr/bin/q linking to
        // ../lib/q gives /usr/lib/q.
        p = (target.is_absolute() ? target : p.parent_path() / target).lexically_normal();
    }
    return {};
}

fs::path invoked_program_path(const char *argv0)
{
    if (!argv0 || !*argv0)
        return {};
    fs::path named;
    if (std::strchr(argv0, '/')) {
        named = lexically_absolute(argv0);
    } else {
        const char *path = std::getenv("PATH");
        for (const char *dir = path ? path : ""; named.empty();) {
            const char *end = std::strchr(dir, ':');
            const std::string entry = end ? std::string(dir, end) : std::string(dir);
            const fs::path candidate = lexically_absolute(fs::path(entry.empty() ? "." : entry) / argv0);
            struct stat st {};
            if (!candidate.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                named = candidate;
            if (!end)
                break;
            dir = end + 1;
        }
    }
    if (named.empty())
        return {};
    named = follow_own_links(named);
    if (named.empty() || !same_file(named.c_str(), "/proc/self/exe"))
        return {};
    return named;
}
