#include "platform/registry.h"

#include "platform/printable.h"
#include "platform/regular_file.h"
#include "platform/replace_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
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

// Reads the hive into lines; ENOENT when the file does not exist. Only a regular file of at
// most MAX_HIVE_BYTES is read: a FIFO in its place would block the process's start for ever.
int load_hive(const char *path, std::vector<registry_line> &lines)
{
    lines.clear();
    const regular_open_result opened = open_regular_file(path, MAX_HIVE_BYTES);
    if (opened.fd < 0)
        return opened.failure == regular_open_failure::not_regular ? EINVAL
               : opened.error                                       ? opened.error
                                                                    : ENOENT;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(opened.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int e = errno;
            close(opened.fd);
            return e;
        }
        if (got == 0)
            break;
        text.append(chunk, (size_t)got);
        if (text.size() > MAX_HIVE_BYTES) {
            close(opened.fd);
            return EFBIG;
        }
    }
    close(opened.fd);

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
    // Under the hive's lock, which every writer holds from before it creates its temporary file
    // until that file is renamed or removed: any such file seen now is a killed writer's.
    remove_replace_file_temporaries(path);
    return replace_file(path, text);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A line's value name without the blanks around it.
std::string trimmed_name(const std::string &name)
{
    size_t first = 0, end = name.size();
    while (first < end && is_blank(name[first]))
        ++first;
    while (end > first && is_blank(name[end - 1]))
        --end;
    return name.substr(first, end - first);
}

// The line of a value under its key: the first of exactly that name, else the first whose name
// has blanks around it (`near`), which a hand-written "name = sz:..." gives; lines.size() for
// none.
size_t find_value(const std::vector<registry_line> &lines, const char *key, const char *name, bool &near)
{
    size_t found = lines.size();
    near = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const registry_line &l = lines[i];
        if (l.name.empty() || l.section != key)
            continue;
        if (l.name == name) {
            near = false;
            return i;
        }
        if (found == lines.size() && trimmed_name(l.name) == name) {
            found = i;
            near = true;
        }
    }
    return found;
}

// The lines of a hive, for reading.
int load_hive_of(registry_hive hive, std::vector<registry_line> &lines)
{
    char path[4096];
    int e = registry_hive_path(hive, path, sizeof path);
    return e ? e : load_hive(path, lines);
}

void notice_to_stderr(const char *text) { print_printable(stderr, "%s\n", text); }

std::atomic<registry_notice> current_notice{notice_to_stderr};

bool is_control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool parse_dword(const std::string &stored, uint32_t *value);

bool holds_control_byte(const std::string &s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return is_control_byte((unsigned char)c); });
}

// "sz:<text>", or "dword:" with a number the type holds. A stored value holds no control byte
// (line feeds and carriage returns are escaped): a NUL would end the text its reader takes early,
// a folder named "" or "/" in place of the one written.
bool known_form(const std::string &stored)
{
    uint32_t value = 0;
    if (holds_control_byte(stored))
        return false;
    return stored.compare(0, 3, "sz:") == 0 || parse_dword(stored, &value);
}

// Passed over without a word, a hand-written value would leave its writer guessing. `what` is
// how the value is named ("a value of an unknown form"), `why` an aside after the line or "".
// The notice reaches the error log and a host as well as the terminal, and a line may hold a NUL:
// the hive's path and line are made printable here, once (the key is the engine's own).
void say_not_used(registry_hive hive, const char *path, const char *key, const std::string &line, const char *what,
                  const char *why)
{
    const std::string text = std::string("The ") + (hive == REGISTRY_MACHINE ? "machine" : "user") + " hive " +
        printable(path) + " holds " + what + " under [" + printable(key, printable_form::message) + "]: \"" +
        printable(line) + "\"" + why + "; it is not used.";
    current_notice.load()(text.c_str());
}

void say_unknown_form(registry_hive hive, const char *path, const char *key, const std::string &line)
{
    say_not_used(hive, path, key, line, "a value of an unknown form",
                 " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL)");
}

void say_blanks_around_name(registry_hive hive, const char *path, const char *key, const std::string &line)
{
    say_not_used(hive, path, key, line, "a value with blanks around its name",
                 " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL, with no blanks around NAME)");
}

// A value as a read found it.
struct value_read {
    std::string path;    // the hive file
    std::string line;    // the value's line as stored
    std::string stored;  // its text after "=": "dword:..." or "sz:..."
};

int read_value(registry_hive hive, const char *key, const char *name, value_read &found)
{
    if (!valid_key(key) || !valid_name(name))
        return EINVAL;
    char path[4096];
    int e = registry_hive_path(hive, path, sizeof path);
    std::vector<registry_line> lines;
    if (!e)
        e = load_hive(path, lines);
    if (e)
        return e;
    bool near = false;
    const size_t at = find_value(lines, key, name, near);
    if (at == lines.size())
        return ENOENT;
    const registry_line &l = lines[at];
    found.path = path;
    found.line = l.raw;
    found.stored = l.raw.substr(l.name.size() + 1);
    if (near) {
        say_blanks_around_name(hive, path, key, l.raw);
        return EBADMSG;
    }
    if (!known_form(found.stored)) {
        say_unknown_form(hive, path, key, l.raw);
        return EBADMSG;
    }
    return 0;
}

// What a write does, given the value's line as stored (null when there is none) and whether its
// name has blanks around it: keep the hive as it is, store `text` ("dword:..." or "sz:...") or
// delete the value.
struct value_change {
    enum { keep, store, remove } action = keep;
    std::string text;
};
using value_decision = std::function<value_change(const registry_line *current, bool near)>;

// Replaces, adds or deletes one value line under its key as `decide` says, holding an advisory
// lock on the hive's lock file from the reading to the renaming, so that two processes neither
// lose each other's writes nor both act on the same old value. A line whose name has blanks
// around it stands for the value where no exact line does: it is replaced or deleted, so that no
// such line is left behind a new one, passed over without a word.
int write_value(registry_hive hive, const char *key, const char *name, const value_decision &decide)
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
        bool near = false;
        const size_t found = find_value(lines, key, name, near);
        const value_change change = decide(found < lines.size() ? &lines[found] : nullptr, near);
        const std::string new_raw = std::string(name) + "=" + change.text;
        if (change.action == value_change::keep) {
            // Nothing to write.
        } else if (change.action == value_change::remove) {
            if (found < lines.size()) {
                lines.erase(lines.begin() + (long)found);
                e = store_hive(path, lines);
            } else {
                e = ENOENT;
            }
        } else if (found < lines.size()) {
            lines[found].raw = new_raw;
            e = store_hive(path, lines);
        } else {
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
            e = store_hive(path, lines);
        }
    }
    flock(lock_fd, LOCK_UN);
    close(lock_fd);
    return e;
}

int write_stored(registry_hive hive, const char *key, const char *name, const std::string &stored)
{
    return write_value(hive, key, name, [&stored](const registry_line *, bool) {
        return value_change{value_change::store, stored};
    });
}

// A stored "dword:<decimal>" text's value; false for anything else.
bool parse_dword(const std::string &stored, uint32_t *value)
{
    if (stored.compare(0, 6, "dword:") != 0)
        return false;
    const char *digits = stored.c_str() + 6;
    char *end = nullptr;
    errno = 0;
    long long v = std::strtoll(digits, &end, 10);
    if (end == digits || *end != '\0' || errno == ERANGE || v < -2147483648LL || v > 4294967295LL)
        return false;
    *value = (uint32_t)v;
    return true;
}

} // namespace

registry_notice set_registry_notice(registry_notice notice)
{
    return current_notice.exchange(notice ? notice : notice_to_stderr);
}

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

std::string registry_hive_unreadable(registry_hive hive)
{
    char path[4096];
    if (registry_hive_path(hive, path, sizeof path) != 0)
        return "";
    const regular_open_result opened = open_regular_file(path, MAX_HIVE_BYTES);
    if (opened.fd >= 0) {
        close(opened.fd);
        return "";
    }
    std::string why;
    switch (opened.failure) {
    case regular_open_failure::none:
    case regular_open_failure::missing: return "";
    case regular_open_failure::not_regular:
        why = S_ISDIR(opened.mode)    ? "it is a folder"
            : S_ISFIFO(opened.mode) ? "it is a FIFO, not a regular file"
            : S_ISCHR(opened.mode)  ? "it is a character device, not a regular file"
            : S_ISBLK(opened.mode)  ? "it is a block device, not a regular file"
            : S_ISSOCK(opened.mode) ? "it is a socket, not a regular file"
                                    : "it is not a regular file";
        break;
    case regular_open_failure::too_large:
        why = "it is larger than the " + std::to_string(MAX_HIVE_BYTES) + " bytes a hive may hold";
        break;
    case regular_open_failure::unreadable: why = std::strerror(opened.error); break;
    }
    return std::string("The ") + (hive == REGISTRY_MACHINE ? "machine" : "user") + " hive " + printable(path) +
        " cannot be read: " + why;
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
int read_text(registry_hive hive, const char *key_path, const char *value_name, std::string &text, value_read &found)
{
    int e = read_value(hive, key_path, value_name, found);
    if (e)
        return e;
    if (found.stored.compare(0, 3, "sz:") != 0)
        return EINVAL;
    text = unescape_text(found.stored.substr(3));
    return 0;
}


} // namespace

int registry_get_string(registry_hive hive, const char *key_path, const char *value_name,
                        char *buffer, size_t size)
{
    return registry_get_usable_string(hive, key_path, value_name, buffer, size, nullptr);
}

int registry_get_usable_string(registry_hive hive, const char *key_path, const char *value_name, char *buffer,
                               size_t size, const std::function<const char *(const std::string &text)> &unusable)
{
    if (!buffer || size == 0)
        return EINVAL;
    buffer[0] = '\0';
    std::string text;
    value_read found;
    int e = read_text(hive, key_path, value_name, text, found);
    if (e)
        return e;
    if (const char *what = unusable ? unusable(text) : nullptr) {
        say_not_used(hive, found.path.c_str(), key_path, found.line, what, "");
        return EBADMSG;
    }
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
    value_read found;
    int e = read_text(hive, key_path, value_name, text, found);
    if (!e)
        *length = text.size();
    return e;
}

int registry_get_dword(registry_hive hive, const char *key_path, const char *value_name,
                       uint32_t *value)
{
    if (!value)
        return EINVAL;
    value_read found;
    int e = read_value(hive, key_path, value_name, found);
    if (e)
        return e;
    return parse_dword(found.stored, value) ? 0 : EINVAL;
}

int registry_set_dword(registry_hive hive, const char *key_path, const char *value_name,
                       uint32_t value)
{
    return write_stored(hive, key_path, value_name, "dword:" + std::to_string(value));
}

int registry_set_string(registry_hive hive, const char *key_path, const char *value_name,
                        const char *value)
{
    // Every text written reads back as written: line feeds and carriage returns are escaped, other
    // control bytes have no escape.
    if (!value || holds_control_byte(escape_text(value)))
        return EINVAL;
    return write_stored(hive, key_path, value_name, "sz:" + escape_text(value));
}

int registry_delete_value(registry_hive hive, const char *key_path, const char *value_name)
{
    return write_value(hive, key_path, value_name, [](const registry_line *, bool) {
        return value_change{value_change::remove, std::string()};
    });
}

int registry_update_dword(registry_hive hive, const char *key_path, const char *value_name,
                          const std::function<bool(uint32_t current, uint32_t &next)> &decide)
{
    return write_value(hive, key_path, value_name, [&](const registry_line *current, bool near) {
        uint32_t value = 0;
        const std::string stored = current ? current->raw.substr(current->name.size() + 1) : std::string();
        if (current && (near || !parse_dword(stored, &value))) {
            value = 0;
            char path[4096];
            if (registry_hive_path(hive, path, sizeof path) == 0) {
                if (near)
                    say_blanks_around_name(hive, path, key_path, current->raw);
                else if (!known_form(stored))
                    say_unknown_form(hive, path, key_path, current->raw);
            }
        }
        uint32_t next = value;
        if (!decide(value, next))
            return value_change{};
        return value_change{value_change::store, "dword:" + std::to_string(next)};
    });
}
