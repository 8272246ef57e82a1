#include "installer/plugin_copy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

#include "hostapi/descriptor.h"
#include "installer/installer_globals.h"

// The same text the template module and the engine know.
const char plugin_name_marker[] = CUSTOM_TEMPLATE_PLUGIN_NAME;

namespace {

[[noreturn]] void fail_copy(const std::string &text)
{
    std::cerr << text << std::endl;
    std::exit(1);
}

[[noreturn]] void fail_output(const std::string &text, const std::string &temp_path)
{
    ::unlink(temp_path.c_str());
    fail_copy(text);
}

// Opens a fresh file beside the plug-in file; never follows or reuses an existing entry.
int open_temporary_output(const std::string &plugin_path, std::string &temp_path)
{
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
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

bool is_safe_plugin_name(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos;
}

void patch_plugin_name(char *buffer, int size, const std::string &marker, const std::string &name)
{
    if (size <= 0)
        return;
    const size_t m = marker.size();
    const size_t l = name.size();
    if (m == 0)
        return;
    if (l > m - 1) {
        std::cerr << "ERROR: name " << name << " is too long; only " << m - 1
                  << " chars allowed." << std::endl;
        std::exit(1);
    }

    const size_t total = static_cast<size_t>(size);
    size_t p = 0;
    while (p + m <= total) {
        const bool counted = m <= UCHAR_MAX && p + m + 1 <= total &&
                             static_cast<unsigned char>(buffer[p]) == m &&
                             std::memcmp(buffer + p + 1, marker.data(), m) == 0;
        if (counted) {
            if (installer.verbose)
                std::cout << "Found len-byte match at " << p << std::endl;
            buffer[p] = static_cast<char>(l);
            std::memcpy(buffer + p + 1, name.data(), l);
            buffer[p + 1 + l] = '\0';
            p += m + 1;
        } else if (std::memcmp(buffer + p, marker.data(), m) == 0) {
            if (installer.verbose)
                std::cout << "Found regular match at " << p << std::endl;
            std::memcpy(buffer + p, name.data(), l);
            buffer[p + l] = '\0';
            p += m + 1;
        } else {
            p++;
        }
    }
}

void copy_and_patch(const std::string &template_path, const std::string &plugin_path,
                    const std::string &name)
{
    if (installer.verbose)
        std::cout << "Copying " << name << " from " << template_path << " to " << plugin_path
                  << std::endl;

    // The name becomes a file name: it must not lead out of the plug-in folder.
    if (!is_safe_plugin_name(name))
        fail_copy("ERROR: name " + name + " is not a safe plug-in file name; not installed.");

    std::unique_ptr<std::FILE, file_closer> input(std::fopen(template_path.c_str(), "rb"));
    if (!input)
        fail_copy("Can't open input file " + template_path);

    // The size is a signed 32-bit count; a larger or unmeasurable template is refused.
    off_t end = -1;
    if (::fseeko(input.get(), 0, SEEK_END) == 0)
        end = ::ftello(input.get());
    if (end < 0 || end > INT_MAX || ::fseeko(input.get(), 0, SEEK_SET) != 0)
        fail_copy("Can't read input file " + template_path);
    const int size = static_cast<int>(end);
    if (installer.verbose)
        std::cout << "File is " << size << " bytes." << std::endl;

    std::unique_ptr<char[]> buffer(new char[size > 0 ? size : 1]);
    const size_t delivered = std::fread(buffer.get(), 1, static_cast<size_t>(size), input.get());
    if (installer.verbose)
        std::cout << "Read " << delivered << " bytes." << std::endl;
    // Never write bytes the read did not deliver.
    if (delivered != static_cast<size_t>(size))
        fail_copy("Can't read input file " + template_path);
    input.reset();

    // Checked before the plug-in file is made, so a refused name leaves nothing behind.
    patch_plugin_name(buffer.get(), size, plugin_name_marker, name);

    std::string temp_path;
    const int fd = open_temporary_output(plugin_path, temp_path);
    if (fd < 0)
        fail_copy("Can't open output file " + plugin_path);
    if (!write_all(fd, buffer.get(), static_cast<size_t>(size))) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        fail_output("Can't write output file " + plugin_path + ": " + reason, temp_path);
    }
    if (::close(fd) != 0)
        fail_output("Can't write output file " + plugin_path + ": " + std::strerror(errno),
                    temp_path);
    if (::rename(temp_path.c_str(), plugin_path.c_str()) != 0)
        fail_output("Can't write output file " + plugin_path + ": " + std::strerror(errno),
                    temp_path);
}
