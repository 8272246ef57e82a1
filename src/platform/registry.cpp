#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct registry_line {
    std::string section;  // key path the line belongs to ("" before the first section)
    std::string name;     // empty for section headers, blank and unknown lines
    std::string raw;      // the line as stored, without its newline
};

enum : int { MAX_HIVE_BYTES = 4 << 20 };

bool valid_name(const char *s)
{
    if (!s || !*s)
        return false;
    for (; *s; ++s)
        if (*s == '=' || *s == '\n' || *s == '\r')
            return false;
    return true;
}

bool valid_key(const char *s)
{
    if (!s || !*s)
        return false;
    for (; *s; ++s)
        if (*s == '\n' || *s == '\r')
            return false;
    return true;
}

std::string escape_text(const char *s)
{
    std::string out;
    for (; *s; ++s) {
        if (*s == '\\')
            out += "\\\\";
        else if (*s == '\n')
            out += "\\n";
        else if (*s == '\r')
            out += "\\r";
        else
            out += *s;
    }
    return out;
}

std::string unescape_text(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Reads the hive into lines; ENOENT when the file does not exist.
int load_hive(const char *path, std::vector<registry_line> &lines)
{
    lines.clear();
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return errno ? errno : ENOENT;
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, got);
        if (text.size() > MAX_HIVE_BYTES) {
            std::fclose(f);
            return EFBIG;
        }
    }
    std::fclose(f);

    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        registry_line entry;
        entry.raw = line;
        if (!line.empty() && line.front() == '[') {
            size_t close = line.rfind(']');
            section = close == std::string::npos || close == 0 ? line.substr(1) : line.substr(1, close - 1);
            entry.section = section;
        } else {
            entry.section = section;
            size_t eq = line.find('=');
            if (eq != std::string::npos && eq > 0 && !section.empty())
                entry.name = line.substr(0, eq);
        }
        lines.push_back(std::move(entry));
    }
    return 0;
}

int make_parent_dirs(const char *path)
{
    std::string p(path);
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] != '/')
            continue;
        std::string dir = p.substr(0, i);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

int store_hive(const char *path, const std::vector<registry_line> &lines)
{
    std::string text;
    for (const registry_line &l : lines) {
        text += l.raw;
        text += '\n';
    }
    std::string temp = std::string(path) + ".tmpXXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());  // created 0600
    if (fd < 0)
        return errno;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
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

// Finds the stored text of a value ("dword:..." or "sz:..."), or null.
const registry_line *find_value(const std::vector<registry_line> &lines, const char *key,
                                const char *name)
{
    for (const registry_line &l : lines)
        if (!l.name.empty() && l.section == key && l.name == name)
            return &l;
    return nullptr;
}

// The lines of a hive, for reading.
int load_hive_of(registry_hive hive, std::vector<registry_line> &lines)
{
    char path[4096];
    int e = registry_hive_path(hive, path, sizeof path);
    return e ? e : load_hive(path, lines);
}

int read_value(registry_hive hive, const char *key, const char *name, std::string &stored)
{
    if (!valid_key(key) || !valid_name(name))
        return EINVAL;
    std::vector<registry_line> lines;
    int e = load_hive_of(hive, lines);
    if (e)
        return e;
    const registry_line *l = find_value(lines, key, name);
    if (!l)
        return ENOENT;
    stored = l->raw.substr(l->name.size() + 1);
    return 0;
}

// Replaces or adds one value line under its key, holding an advisory lock on the hive's lock
// file so that two processes do not lose each other's writes.
int write_value(registry_hive hive, const char *key, const char *name, const std::string *stored)
{
    if (!valid_key(key) || !valid_name(name))
        return EINVAL;
    char path[4096];
    int e = registry_hive_path(hive, path, sizeof path);
    if (e)
        return e;
    e = make_parent_dirs(path);
    if (e)
        return e;
    std::string lock_path = std::string(path) + ".lock";
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0)
        return errno;
    while (flock(lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }

    std::vector<registry_line> lines;
    e = load_hive(path, lines);
    if (e == ENOENT)
        e = 0;
    if (!e) {
        std::string new_raw = stored ? std::string(name) + "=" + *stored : std::string();
        bool found = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].name.empty() && lines[i].section == key && lines[i].name == name) {
                if (stored)
                    lines[i].raw = new_raw;
                else
                    lines.erase(lines.begin() + (long)i);
                found = true;
                break;
            }
        }
        if (!found && !stored) {
            e = ENOENT;
        } else if (!found) {
            // After the last line of the key's section, or in a new section at the end.
            size_t insert_at = lines.size();
            bool have_section = false;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].section == key) {
                    have_section = true;
                    insert_at = i + 1;
                }
            }
            registry_line l;
            l.section = key;
            l.name = name;
            l.raw = new_raw;
            if (!have_section) {
                registry_line header;
                header.section = key;
                header.raw = std::string("[") + key + "]";
                lines.push_back(header);
                lines.push_back(l);
            } else {
                // Skip back over trailing blank lines of the section.
                while (insert_at > 0 && lines[insert_at - 1].raw.empty() &&
                       lines[insert_at - 1].section == key)
                    --insert_at;
                lines.insert(lines.begin() + (long)insert_at, l);
            }
        }
        if (!e)
            e = store_hive(path, lines);
    }
    flock(lock_fd, LOCK_UN);
    close(lock_fd);
    return e;
}

} // namespace

int registry_hive_path(registry_hive hive, char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return EINVAL;
    int n;
    if (hive == REGISTRY_MACHINE) {
        const char *env = std::getenv("QUORVANE_MACHINE_REGISTRY");
        n = std::snprintf(buffer, size, "%s", env && *env ? env : "/etc/Brelmok/registry.ini");
    } else if (hive == REGISTRY_USER) {
        const char *xdg = std::getenv("XDG_CONFIG_HOME");
        const char *home = std::getenv("HOME");
        if (xdg && *xdg)
            n = std::snprintf(buffer, size, "%s/Brelmok/registry.ini", xdg);
        else if (home && *home)
            n = std::snprintf(buffer, size, "%s/.config/Brelmok/registry.ini", home);
        else {
            buffer[0] = '\0';
            return ENOENT;
        }
    } else {
        buffer[0] = '\0';
        return EINVAL;
    }
    if (n < 0 || (size_t)n >= size) {
        buffer[0] = '\0';
        return ERANGE;
    }
    return 0;
}

int registry_key_exists(registry_hive hive, const char *key_path)
{
    if (!valid_key(key_path))
        return EINVAL;
    std::vector<registry_line> lines;
    int e = load_hive_of(hive, lines);
    if (e)
        return e;
    for (const registry_line &l : lines)
        if (l.name.empty() && l.section == key_path && !l.raw.empty() && l.raw[0] == '[')
            return 0;
    return ENOENT;
}

namespace {

// The text of a text value.
int read_text(registry_hive hive, const char *key_path, const char *value_name, std::string &text)
{
    std::string stored;
    int e = read_value(hive, key_path, value_name, stored);
    if (e)
        return e;
    if (stored.compare(0, 3, "sz:") != 0)
        return EINVAL;
    text = unescape_text(stored.substr(3));
    return 0;
}

} // namespace

int registry_get_string(registry_hive hive, const char *key_path, const char *value_name,
                        char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return EINVAL;
    buffer[0] = '\0';
    std::string text;
    int e = read_text(hive, key_path, value_name, text);
    if (e)
        return e;
    if (text.size() + 1 > size)
        return ERANGE;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

int registry_get_string_length(registry_hive hive, const char *key_path, const char *value_name,
                               size_t *length)
{
    if (!length)
        return EINVAL;
    std::string text;
    int e = read_text(hive, key_path, value_name, text);
    if (!e)
        *length = text.size();
    return e;
}

int registry_get_dword(registry_hive hive, const char *key_path, const char *value_name,
                       uint32_t *value)
{
    if (!value)
        return EINVAL;
    std::string stored;
    int e = read_value(hive, key_path, value_name, stored);
    if (e)
        return e;
    if (stored.compare(0, 6, "dword:") != 0)
        return EINVAL;
    const char *digits = stored.c_str() + 6;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(digits, &end, 10);
    if (end == digits || *end != '\0' || errno == ERANGE || v < -2147483648LL || v > 4294967295LL)
        return EINVAL;
    *value = (uint32_t)v;
    return 0;
}

int registry_set_dword(registry_hive hive, const char *key_path, const char *value_name,
                       uint32_t value)
{
    std::string stored = "dword:" + std::to_string(value);
    return write_value(hive, key_path, value_name, &stored);
}

int registry_set_string(registry_hive hive, const char *key_path, const char *value_name,
                        const char *value)
{
    if (!value)
        return EINVAL;
    std::string stored = "sz:" + escape_text(value);
    return write_value(hive, key_path, value_name, &stored);
}

int registry_delete_value(registry_hive hive, const char *key_path, const char *value_name)
{
    return write_value(hive, key_path, value_name, nullptr);
}
