/*
 * Makes an installed plug-in file from the template module. The name is checked first, and the
 * template is read whole into memory. The name is then written over each marker, and the engine
 * and configuration paths into each home record. Only then is the result written to a fresh
 * temporary file beside the plug-in path and renamed onto it. Every refusal or failure goes
 * through fail_copy, which writes a line on standard error and exits with code 1; fail_output also
 * removes the temporary file first. In verbose mode, progress goes to standard output, with
 * note_output_line called after each group of lines.
 */
#include "installer/plugin_copy.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "hostapi/descriptor.h"
#include "installer/installer_globals.h"
#include "installer/installer_main.h"
#include "platform/printable.h"

// The same text the template module and the engine know.
const char plugin_name_marker[] = CUSTOM_TEMPLATE_PLUGIN_NAME;

namespace {

// std::endl flushes the line before the process ends with exit code 1; callers rely on this never
// returning.
[[noreturn]] void fail_copy(const std::string &text)
{
    std::cerr << text << std::endl;
    std::exit(1);
}

// Removes the partly written temporary file so that a failed copy leaves no stray file in the
// plug-in folder.
[[noreturn]] void fail_output(const std::string &text, const std::string &temp_path)
{
    ::unlink(temp_path.c_str());
    fail_copy(text);
}

// Opens a fresh file beside the plug-in file; never follows or reuses an existing entry.
int open_temporary_output(const std::string &plugin_path, std::string &temp_path)
{
    // Names run from plugin_path.PID.0.tmp to plugin_path.PID.99.tmp, and only EEXIST moves on to
    // the next number. Any other error returns -1 at once with errno left for the caller's
    // message; after 100 taken names, errno is EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = plugin_path + "." + std::to_string(::getpid()) + "." +
                    std::to_string(attempt) + ".tmp";
        const int fd = ::open(temp_path.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool write_all(int fd, const char *data, size_t size)
{
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR
    // retries the same write.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that takes nothing would loop for ever, so it is reported as ENOSPC to give the
        // caller's strerror text a reason.
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

std::string too_long_text(const std::string &name, size_t allowed)
{
    return "ERROR: name " + printable(name) + " is too long; only " + std::to_string(allowed) + " chars allowed.";
}

bool is_control(char c)
{
    // The cast comes first so that bytes 0x80 and above count as non-control instead of as
    // negative chars.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

} // namespace

bool is_safe_plugin_name(const std::string &name)
{
    // ".." anywhere is refused, so "a..b" fails too, along with an empty name, any '/', and the
    // bytes is_control matches.
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos &&
           std::none_of(name.begin(), name.end(), is_control);
}

std::string plugin_name_refusal(const std::string &name)
{
    // The name becomes a file name: it must not lead out of the plug-in folder.
    if (!is_safe_plugin_name(name))
        return "ERROR: name " + printable(name) + " is not a safe plug-in file name; not installed.";
    // A copy holds the name and its ending zero byte where the marker was.
    const size_t allowed = std::strlen(plugin_name_marker) - 1;
    if (name.size() > allowed)
        return too_long_text(name, allowed);
    return "";
}

bool read_regular_file(const std::string &path, std::string &bytes, regular_open_failure &failure,
                       int &error, size_t max_size)
{
    // bytes is emptied at the start and again on a failed read, so every false return leaves it
    // empty.
    bytes.clear();
    const regular_open_result opened = open_regular_file(path.c_str());
    failure = opened.failure;
    error = opened.error;
    if (opened.fd < 0)
        return false;
    // Reads 64 KiB at a time until read returns 0. The size is checked before each append, so more
    // than max_size bytes are never held.
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(opened.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // A read error keeps its errno and an oversized file gets EFBIG; both are reported as
        // unreadable, with the descriptor closed.
        if (got < 0 || bytes.size() + static_cast<size_t>(got) > max_size) {
            error = got < 0 ? errno : EFBIG;
            failure = regular_open_failure::unreadable;
            ::close(opened.fd);
            bytes.clear();
            return false;
        }
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    ::close(opened.fd);
    return true;
}

int patch_plugin_name(char *buffer, int size, const std::string &marker, const std::string &name)
{
    // A non-positive size or an empty marker replaces nothing, so the caller sees 0.
    if (size <= 0)
        return 0;
    const size_t m = marker.size();
    const size_t l = name.size();
    if (m == 0)
        return 0;
    // The name must leave room for its closing 0 byte inside the marker's span, so it can have at
    // most m - 1 characters.
    if (l > m - 1)
        fail_copy(too_long_text(name, m - 1));

    const size_t total = static_cast<size_t>(size);
    int replaced = 0;
    size_t p = 0;
    // The counted form is tried first at each position. It starts one byte before the marker text,
    // so taking the plain form later at p + 1 would leave a stale length byte of m in front of the
    // name.
    while (p + m <= total) {
        // Counted form: a length byte equal to m followed by the marker. It is only possible when
        // m fits in a byte and m + 1 bytes remain.
        const bool counted = m <= UCHAR_MAX && p + m + 1 <= total &&
                             static_cast<unsigned char>(buffer[p]) == m &&
                             std::memcmp(buffer + p + 1, marker.data(), m) == 0;
        if (counted) {
            if (installer.verbose)
                std::cout << "Found len-byte match at " << p << std::endl;
            // With the 31-character marker and the name Blur, the length byte 31 becomes 4, Blur
            // follows, and a 0 byte at p + 5 ends it. The rest of the old marker stays behind that
            // 0, and the scan resumes at p + 32.
            buffer[p] = static_cast<char>(l);
            std::memcpy(buffer + p + 1, name.data(), l);
            buffer[p + 1 + l] = '\0';
            p += m + 1;
            replaced++;
        } else if (std::memcmp(buffer + p, marker.data(), m) == 0) {
            if (installer.verbose)
                std::cout << "Found regular match at " << p << std::endl;
            // The plain form is overwritten the same way, without a length byte. p then moves past
            // the marker and the byte after it, so the written name is never scanned again.
            std::memcpy(buffer + p, name.data(), l);
            buffer[p + l] = '\0';
            p += m + 1;
            replaced++;
        } else {
            p++;
        }
    }
    return replaced;
}

int patch_plugin_home(char *buffer, int size, const std::string &engine, const std::string &config_dir)
{
    // The tag with its closing 0 byte, then the two fields.
    const std::string_view tag(CUSTOM_TEMPLATE_HOME_TAG, sizeof CUSTOM_TEMPLATE_HOME_TAG);
    // A record is the tag with its 0 byte followed by the two fixed-size fields. A tag too close
    // to the buffer's end to hold the whole record is not matched.
    const size_t record = tag.size() + CUSTOM_HOME_ENGINE_SIZE + CUSTOM_HOME_CONFIG_DIR_SIZE;
    const size_t total = size > 0 ? static_cast<size_t>(size) : 0;
    int written = 0;
    for (size_t p = 0; p + record <= total;) {
        if (std::memcmp(buffer + p, tag.data(), tag.size()) != 0) {
            p++;
            continue;
        }
        // Cut short, a path would name another file.
        if (engine.empty())
            fail_copy("ERROR: this install's path is too long for its plug-ins to name its engine; not "
                      "installed.");
        // A field needs at least one 0 byte after its path, so a path as long as the field is
        // refused; config_dir gets the same check below. These checks run only when a tag is
        // found.
        if (engine.size() >= CUSTOM_HOME_ENGINE_SIZE)
            fail_copy("ERROR: the engine's path " + printable(engine) + " is too long for a plug-in to hold (only " +
                      std::to_string(CUSTOM_HOME_ENGINE_SIZE - 1) + " bytes allowed); not installed.");
        if (config_dir.size() >= CUSTOM_HOME_CONFIG_DIR_SIZE)
            fail_copy("ERROR: the configuration directory " + printable(config_dir) +
                      " is too long for a plug-in to hold (only " + std::to_string(CUSTOM_HOME_CONFIG_DIR_SIZE - 1) +
                      " bytes allowed); not installed.");
        char *fields = buffer + p + tag.size();
        // The fields are zeroed first so that no byte of the template's build-time paths survives
        // behind a shorter path; an empty config_dir leaves its field all zero.
        std::memset(fields, 0, CUSTOM_HOME_ENGINE_SIZE + CUSTOM_HOME_CONFIG_DIR_SIZE);
        std::memcpy(fields, engine.data(), engine.size());
        std::memcpy(fields + CUSTOM_HOME_ENGINE_SIZE, config_dir.data(), config_dir.size());
        if (installer.verbose)
            std::cout << "Engine " << printable(engine) << " and configuration directory "
                      << (config_dir.empty() ? "(the engine's own)" : printable(config_dir)) << " written at " << p
                      << std::endl;
        // The scan goes on past the whole record, so the written paths are never searched for
        // another tag.
        p += record;
        written++;
    }
    return written;
}

void copy_and_patch(const std::string &template_path, const std::string &plugin_path,
                    const std::string &name)
{
    // The name is refused before the template is opened, so a bad name fails without touching any
    // file.
    const std::string refusal = plugin_name_refusal(name);
    if (!refusal.empty())
        fail_copy(refusal);
    if (installer.verbose) {
        std::cout << "Copying " << printable(name) << " from " << printable(template_path) << " to "
                  << printable(plugin_path) << std::endl;
        // note_output_line follows each group of verbose lines so that a failing standard output
        // is noticed.
        note_output_line();
    }

    // The size is a signed 32-bit count; a larger template is refused.
    std::string bytes;
    regular_open_failure failure = regular_open_failure::none;
    int error = 0;
    // INT_MAX keeps the size within the int the patch functions take. A missing template gets a
    // message without a reason; other failures give one.
    if (!read_regular_file(template_path, bytes, failure, error, INT_MAX)) {
        if (failure == regular_open_failure::missing)
            fail_copy("Can't open input file " + printable(template_path));
        fail_copy("Can't open input file " + printable(template_path) + ": " + regular_open_reason(failure, error));
    }
    const int size = static_cast<int>(bytes.size());
    if (installer.verbose) {
        std::cout << "File is " << size << " bytes." << std::endl;
        std::cout << "Read " << size << " bytes." << std::endl;
        note_output_line();
    }
    // A copy of an empty or marker-less template would be installed as a plug-in that cannot
    // work; it is refused before any plug-in file is made.
    if (size == 0)
        fail_copy("ERROR: template " + printable(template_path) + " is empty; " + printable(name) + " not installed.");

    // Checked before the plug-in file is made.
    const int patched = patch_plugin_name(bytes.data(), size, plugin_name_marker, name);
    if (installer.verbose)
        note_output_line();  // the lines telling where the name was written in
    // No replaced marker means no name could be written into the copy.
    if (patched == 0)
        fail_copy("ERROR: template " + printable(template_path) + " holds no name marker; " + printable(name) +
                  " not installed.");
    // A plug-in that names an engine which is not there could never be set up.
    if (patch_plugin_home(bytes.data(), size, installer.home_engine, installer.home_config_dir) > 0) {
        struct stat st {};
        // stat follows links, so a link to a regular file passes. A failing stat gives its errno,
        // while anything but a regular file gives EINVAL, which only picks the message below.
        const int error = stat(installer.home_engine.c_str(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
        if (error != 0)
            fail_copy("ERROR: the engine " + printable(installer.home_engine) + " that " + printable(name) +
                      " would load can't be used: " +
                      (error == EINVAL ? std::string("it is not a regular file") : std::strerror(error)) + "; " +
                      printable(name) + " not installed.");
    }
    if (installer.verbose)
        note_output_line();

    std::string temp_path;
    // All refusals above are decided in memory, so none of them leaves an output file behind.
    const int fd = open_temporary_output(plugin_path, temp_path);
    if (fd < 0)
        fail_copy("Can't open output file " + printable(plugin_path) + ": " + std::strerror(errno));
    if (!write_all(fd, bytes.data(), bytes.size())) {
        // The reason is taken before close, which may change errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        fail_output("Can't write output file " + printable(plugin_path) + ": " + reason, temp_path);
    }
    // close can report a write error not seen by write, so its result is checked too.
    if (::close(fd) != 0)
        fail_output("Can't write output file " + printable(plugin_path) + ": " + std::strerror(errno),
                    temp_path);
    // The temporary file lies in the same folder as plugin_path, so rename replaces any existing
    // plug-in file by name in one step.
    if (::rename(temp_path.c_str(), plugin_path.c_str()) != 0)
        fail_output("Can't write output file " + printable(plugin_path) + ": " + std::strerror(errno),
                    temp_path);
}
