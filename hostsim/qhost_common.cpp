// What the qhost subcommands share (see qhost_common.h).
#include "qhost_common.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qhost {

namespace {

// The machine hive's key of the engine's settings, and the value naming its configuration
// directory.
constexpr const char *SETTINGS_KEY = "Software\\Brelmok\\Quorvane AE\\2.09";
constexpr const char *CONFIG_DIR_VALUE = "ConfigDir";

// The private machine hive of this process, removed when it ends.
std::string private_hive_dir;

void remove_private_hive()
{
    if (private_hive_dir.empty())
        return;
    remove_on_signal(CLEANUP_PRIVATE_HIVE, nullptr);
    remove_on_signal(CLEANUP_PRIVATE_HIVE_DIR, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(private_hive_dir, ec);
    private_hive_dir.clear();
}

// What a signal removes: the handler reads a path (relative to dir_fd) only while its slot is
// armed.
struct cleanup_path {
    char path[PATH_MAX];
    int dir_fd;
    std::atomic<int> armed;
};
cleanup_path cleanup_paths[CLEANUP_SLOTS];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

void on_signal(int number)
{
    // Async-signal-safe calls only.
    for (int slot = 0; slot < CLEANUP_SLOTS; slot++) {
        cleanup_path &c = cleanup_paths[slot];
        if (!c.armed.load(std::memory_order_acquire))
            continue;
        unlinkat(c.dir_fd, c.path, slot == CLEANUP_PRIVATE_HIVE_DIR ? AT_REMOVEDIR : 0);
    }
    _exit(128 + number);
}

std::string machine_hive_path()
{
    const char *env = std::getenv("QUORVANE_MACHINE_REGISTRY");
    return env && *env ? env : "/etc/Brelmok/registry.ini";
}

// The text of a hive file ("" when there is none); false with `error` when it cannot be read.
bool hive_text(const std::string &path, std::string &text, std::string &error)
{
    bool missing = false;
    std::string why;
    text.clear();
    if (read_input_file(path, MAX_HIVE_FILE_BYTES, "a machine hive", text, why, &missing))
        return true;
    if (missing)
        return true;
    const char *env = std::getenv("QUORVANE_MACHINE_REGISTRY");
    error = "cannot read the machine hive " + path + (env && *env ? " (QUORVANE_MACHINE_REGISTRY): " : ": ") + why;
    return false;
}

// What a file that is not a regular one is.
const char *file_kind(mode_t mode)
{
    return S_ISFIFO(mode) ? "a FIFO"
        : S_ISCHR(mode)   ? "a character device"
        : S_ISBLK(mode)   ? "a block device"
        : S_ISSOCK(mode)  ? "a socket"
                          : "not a regular file";
}

std::string too_large(uint64_t max_bytes, const char *what)
{
    return "it is larger than the " + std::to_string(max_bytes) + " bytes qhost reads of " + what;
}

// The path qhost was started by, as given (empty when unknown).
std::string program_path;

// The engine's rule for paths as the user named them (platform/program_path.h), copied: qhost
// sees the engine only through the host interface.

bool same_file(const char *a, const char *b)
{
    struct stat sa {};
    struct stat sb {};
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The working folder: $PWD when it is an absolute path without "." or ".." parts and names the
// same folder as "." (a shell keeps a linked folder there as the link), else the physical one.
std::filesystem::path working_folder()
{
    const char *pwd = std::getenv("PWD");
    bool plain = pwd && pwd[0] == '/';
    if (plain)
        for (const std::filesystem::path &part : std::filesystem::path(pwd))
            if (part == "." || part == "..")
                plain = false;
    if (plain && same_file(pwd, ".")) {
        const std::filesystem::path named = std::filesystem::path(pwd).lexically_normal();
        return named.has_relative_path() && !named.has_filename() ? named.parent_path() : named;
    }
    std::error_code ec;
    const std::filesystem::path physical = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path() : physical;
}

// A path made absolute against the working folder and normalised without asking the kernel:
// ".." after a linked folder goes back to the folder holding the link, not to the parent of
// the link's target.
std::filesystem::path lexically_absolute(const std::filesystem::path &p)
{
    if (p.is_absolute())
        return p.lexically_normal();
    const std::filesystem::path here = working_folder();
    return here.empty() ? std::filesystem::path() : (here / p).lexically_normal();
}

// The file a shell started for a command name without a slash: the first executable regular
// file of that name in PATH (an empty entry is the working folder).
std::filesystem::path search_path(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate =
            lexically_absolute(std::filesystem::path(dir.empty() ? "." : dir) / name);
        struct stat st {};
        if (!candidate.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The program a path names, its own symbolic links followed (a link to qhost placed in another
// bin/ leads to the install it belongs to) while its folders are kept as named.
std::filesystem::path follow_own_links(std::filesystem::path p)
{
    for (int hops = 0; hops < 40; hops++) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(p, ec))
            return p;
        const std::filesystem::path target = std::filesystem::read_symlink(p, ec);
        if (ec)
            return {};
        p = (target.is_absolute() ? target : p.parent_path() / target).lexically_normal();
    }
    return {};
}

// The path this process was started by, when it leads to this very program: empty otherwise.
std::filesystem::path invoked_path()
{
    if (program_path.empty())
        return {};
    const std::filesystem::path named =
        program_path.find('/') != std::string::npos ? lexically_absolute(program_path) : search_path(program_path);
    if (named.empty())
        return {};
    const std::filesystem::path followed = follow_own_links(named);
    if (followed.empty() || !same_file(followed.c_str(), "/proc/self/exe"))
        return {};
    return followed;
}

// The lines of a hive text with the section each belongs to, split as the engine splits them.
template <class Visit>
void for_each_hive_line(const std::string &text, Visit visit)
{
    std::istringstream lines(text);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() == '[') {
            const size_t close = line.rfind(']');
            section = close == std::string::npos || close == 0 ? line.substr(1) : line.substr(1, close - 1);
        }
        visit(line, section);
    }
}

// Whether a line is the engine's ConfigDir value.
bool is_config_dir_line(const std::string &line, const std::string &section)
{
    return section == SETTINGS_KEY &&
        line.compare(0, std::strlen(CONFIG_DIR_VALUE) + 1, std::string(CONFIG_DIR_VALUE) + "=") == 0;
}

// "dword:" and a decimal the value type holds, as the engine's registry takes it.
bool is_dword_value(const std::string &stored)
{
    if (stored.compare(0, 6, "dword:") != 0)
        return false;
    const char *digits = stored.c_str() + 6;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(digits, &end, 10);
    return end != digits && *end == '\0' && errno != ERANGE && v >= -2147483648LL && v <= 4294967295LL;
}

// The machine hive's ConfigDir as the engine reads it: the first such line of the engine's
// section decides. A text names the directory; a number is not used; a value of neither form
// is not used either, and the engine would have said so.
struct config_dir_value {
    enum { none, text, number, unknown } form = none;
    std::string line;
};

config_dir_value hive_config_dir(const std::string &text)
{
    config_dir_value found;
    for_each_hive_line(text, [&found](const std::string &line, const std::string &section) {
        if (found.form != config_dir_value::none || !is_config_dir_line(line, section))
            return;
        const std::string stored = line.substr(std::strlen(CONFIG_DIR_VALUE) + 1);
        found.form = stored.compare(0, 3, "sz:") == 0 ? config_dir_value::text
            : is_dword_value(stored)                  ? config_dir_value::number
                                                      : config_dir_value::unknown;
        found.line = line;
    });
    return found;
}

// The hive text without the engine's ConfigDir lines.
std::string without_config_dir(const std::string &text)
{
    std::string kept;
    for_each_hive_line(text, [&kept](const std::string &line, const std::string &section) {
        if (!is_config_dir_line(line, section))
            kept += line + '\n';
    });
    return kept;
}

std::string escaped(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string simplified(const std::string &s)
{
    std::string out;
    for (char c : s)
        if (c != '_' && c != ' ')
            out += (char)std::tolower((unsigned char)c);
    return out;
}

// The name a definition text gives its effect: the word after "(define".
std::string defined_name(const char *text)
{
    const char *at = text ? std::strstr(text, "(define") : nullptr;
    if (!at)
        return "";
    at += 7;
    while (*at && std::isspace((unsigned char)*at))
        at++;
    const char *end = at;
    while (*end && !std::isspace((unsigned char)*end) && *end != '(' && *end != ')')
        end++;
    return std::string(at, end);
}

// The items of a pop-up control.
std::vector<std::string> popup_items(const param_def &popup)
{
    std::vector<std::string> items;
    std::stringstream names(popup.u.popup.names ? popup.u.popup.names : "");
    std::string item;
    while (std::getline(names, item, '|'))
        items.push_back(item);
    return items;
}

// ---- the controls a definition text writes ------------------------------------------------
// qhost sees the plug-in as a host does, through its published controls; the engine's own
// records of the effects are not visible. What --param needs to know about the other effects
// is read from their texts, split the way the engine's reader splits them.

bool is_definition_blank(char c) { return c == 0 || std::isspace((unsigned char)c); }
bool is_definition_delimiter(char c)
{
    return c == '(' || c == ')' || c == '[' || c == ']' || c == '=' || c == '"';
}

// The tokens of a definition: blanks separate, ( ) [ ] = stand alone, a quoted text is one
// token (a backslash before a quote keeps it in the text), and "//" inside a word starts a
// comment that runs to the end of the line.
std::vector<std::string> definition_tokens(const std::string &text)
{
    std::vector<std::string> tokens;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (is_definition_blank(text[i])) {
            i++;
        } else if (text[i] == '"') {
            size_t end = i + 1;
            while (end < n && !(text[end] == '"' && text[end - 1] != '\\'))
                end++;
            end = std::min(end + 1, n);
            tokens.push_back(text.substr(i, end - i));
            i = end;
        } else if (is_definition_delimiter(text[i])) {
            tokens.emplace_back(1, text[i++]);
        } else {
            size_t end = i;
            while (end < n && !is_definition_blank(text[end]) && !is_definition_delimiter(text[end]) &&
                   text.compare(end, 2, "//") != 0)
                end++;
            if (end > i)
                tokens.push_back(text.substr(i, end - i));
            if (text.compare(end, 2, "//") == 0)
                end = std::min(text.find('\n', end), n);
            i = end;
        }
    }
    return tokens;
}

// Whether a token reads as a number: a sign, then digits with at most one point, at least one
// digit; whatever follows is ignored, as the reader ignores it ("3x" is 3).
bool reads_as_number(const std::string &t)
{
    size_t i = t[0] == '-' || t[0] == '+' ? 1 : 0;
    bool point = false;
    for (; i < t.size(); i++) {
        if (std::isdigit((unsigned char)t[i]))
            return true;
        if (t[i] != '.' || point)
            return false;
        point = true;
    }
    return false;
}

// A control as its definition writes it: a number or a vector assigned directly to a name.
struct written_control {
    std::string name;      // as written
    std::string value;     // the default as written: "0.25", "[1 0.5 0.2]"
    int elements = 1;
    bool shared = false;   // its own "shared" (or its effect's share_all), less "not_shared"
};

struct written_effect {
    bool share_all = false;
    std::vector<written_control> controls;
};

// The position after the list or bracket that opens at `i` (its closing token, balanced).
size_t after_balanced(const std::vector<std::string> &t, size_t i)
{
    const std::string open = t[i], close = open == "[" ? "]" : ")";
    int depth = 0;
    for (; i < t.size(); i++) {
        if (t[i] == open)
            depth++;
        else if (t[i] == close && --depth == 0)
            return i + 1;
    }
    return t.size();
}

// The controls of the first definition form in `text`, with the keywords that share them.
written_effect read_written_effect(const char *text)
{
    written_effect e;
    const std::vector<std::string> t = definition_tokens(text ? text : "");
    size_t i = 0;
    while (i + 1 < t.size() && !(t[i] == "(" && (t[i + 1] == "define" || t[i + 1] == "def_effect")))
        i++;
    i += 3;   // "(", the keyword and the effect's name
    // The inputs, then the modifiers.
    for (int list = 0; list < 2 && i < t.size() && t[i] == "("; list++) {
        const size_t end = after_balanced(t, i);
        for (size_t k = i; k < end; k++)
            if (list == 1 && t[k] == "share_all")
                e.share_all = true;
        i = end;
    }
    // NAME = EXPRESSION, each perhaps followed by the list that describes its control.
    while (i + 2 < t.size() && t[i] != ")") {
        // Assignments read from another definition by "#ref NAME" are not followed.
        if (t[i] == "#ref") {
            i += 2;
            continue;
        }
        if (t[i + 1] != "=")
            break;
        written_control c;
        c.name = t[i];
        c.shared = e.share_all;
        i += 2;
        bool control = false;
        if (t[i] == "[") {
            const size_t end = after_balanced(t, i);
            for (size_t k = i; k < end; k++)
                c.value += (k == i || k == i + 1 || k + 1 == end ? "" : " ") + t[k];
            c.elements = (int)std::max<size_t>(1, end - i - 2);
            control = true;
            i = end;
        } else if (t[i] == "(") {
            i = after_balanced(t, i);
        } else {
            control = reads_as_number(t[i]);
            c.value = t[i++];
        }
        if (control && i < t.size() && t[i] == "(") {
            // Pop-up items are words too: "shared" there names an item.
            const size_t end = after_balanced(t, i);
            bool items = false;
            for (size_t k = i + 1; k + 1 < end; k++) {
                if (t[k] == "popup")
                    items = true;
                else if (t[k] == "widget" || t[k] == "group_end" || t[k].compare(0, 11, "group_start") == 0)
                    items = false;
                else if (!items && t[k] == "shared")
                    c.shared = true;
                else if (!items && t[k] == "not_shared")
                    c.shared = false;
            }
            i = end;
        }
        if (control)
            e.controls.push_back(c);
    }
    return e;
}

// Whether `name` (as --param takes it) is a published name the written control can have: its own
// name, a vector's element names (" X" ...) or a point's " XY"; each perhaps cut at 31 characters.
bool names_written_control(const std::string &name, const written_control &c)
{
    static const char *const axes[] = {"", " X", " Y", " Z", " W", " XY"};
    for (int a = 0; a < 6; a++) {
        if ((a >= 1 && a <= 4 && a > c.elements) || (a == 5 && c.elements != 2))
            continue;
        std::string full = c.name + axes[a];
        if (simplified(full) == name)
            return true;
        // The host's name: blanks for "_", no control characters, at most 31 characters.
        std::string shown;
        for (char ch : full)
            if (std::isprint((unsigned char)ch))
                shown += ch == '_' ? ' ' : ch;
        while (!shown.empty() && shown.back() == ' ')
            shown.pop_back();
        if (shown.size() > PARAM_NAME_SIZE - 1 && simplified(shown.substr(0, PARAM_NAME_SIZE - 1)) == name)
            return true;
    }
    return false;
}

// When the effect the instance shows is not the first and `name` is one of its own controls,
// which no host control stands for, the text that says so (and which value the control keeps);
// otherwise "". A control the effect shares with the first effect is the first effect's
// control, and --param sets it as any other.
std::string unpublished_control(hostsim::host_sim &sim, int inst, const std::string &name, const std::string &shown)
{
    const plugin_descriptor &d = sim.descriptor();
    const int popup = effect_popup_index(sim);
    if (popup < 0 || !d.def_strings)
        return "";
    const int k = sim.value(inst, popup).u.popup.value;
    if (k < 2 || k > d.n_effects)
        return "";
    std::vector<written_effect> effects;
    bool share_all = false;
    for (int j = 0; j < d.n_effects; j++) {
        effects.push_back(read_written_effect(d.def_strings[j]));
        share_all |= effects.back().share_all;
    }
    const written_control *own = nullptr;
    for (const written_control &c : effects[(size_t)k - 1].controls)
        if (!own && names_written_control(name, c))
            own = &c;
    if (!own)
        return "";
    // Shared controls hold one record per name, published where the first effect has it.
    bool shared = share_all;
    for (const written_effect &e : effects)
        for (const written_control &c : e.controls)
            shared |= c.shared && c.name == own->name;
    bool in_first = false;
    for (const written_control &c : effects[0].controls)
        in_first |= c.name == own->name;
    if (shared && in_first)
        return "";
    const std::vector<std::string> items = popup_items(sim.published()[(size_t)popup]);
    const std::string effect = (size_t)k <= items.size() ? items[(size_t)k - 1] : defined_name(d.def_strings[k - 1]);
    return "the control \"" + terminal_text(shown) + "\" of effect " + std::to_string(k) + " (" + terminal_text(effect) +
           ") has no host control (only the first effect's controls and those shared with it are "
           "published): it keeps the value its definition gives, " + terminal_text(own->name) + " = " +
           terminal_text(own->value);
}

// The controls --param can set, by the names it takes.
std::string settable_control_names(const hostsim::host_sim &sim)
{
    std::string names;
    const auto &list = sim.published();
    for (size_t i = 1; i < list.size(); i++)
        switch (list[i].param_type) {
        case PARAM_POPUP:
        case PARAM_CHECKBOX:
        case PARAM_COLOR:
        case PARAM_POINT:
        case PARAM_ANGLE:
        case PARAM_SLIDER_FIXED:
            names += (names.empty() ? "" : ", ") + std::string(list[i].name);
            break;
        default:
            break;
        }
    return names;
}

// Comma-separated numbers; infinities are taken (and clamped by the caller), NaN is not.
bool parse_numbers(const std::string &text, std::vector<double> &values)
{
    std::stringstream ss(text);
    std::string part;
    values.clear();
    while (std::getline(ss, part, ',')) {
        char *end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (end == part.c_str() || *end != 0 || std::isnan(v))
            return false;
        values.push_back(v);
    }
    return !values.empty();
}

std::string number_text(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// `v` limited to lo..hi; `clamped` tells whether it had to be.
double clamp_to(double v, double lo, double hi, bool &clamped)
{
    if (v < lo) {
        clamped = true;
        return lo;
    }
    if (v > hi) {
        clamped = true;
        return hi;
    }
    return v;
}

// A 16.16 value from a number in control units, limited to lo..hi (16.16).
int32_t fixed16_within(double v, int32_t lo, int32_t hi, bool &clamped)
{
    const double f = clamp_to(std::round(v * 65536.0), (double)lo, (double)hi, clamped);
    return (int32_t)f;
}

}  // namespace

void exit_cleanly_on_signals()
{
    for (int number : {SIGINT, SIGTERM}) {
        struct sigaction was {};
        if (sigaction(number, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = on_signal;
        sigemptyset(&now.sa_mask);
        sigaction(number, &now, nullptr);
    }
}

void remove_on_signal(signal_cleanup_slot slot, const char *path, int dir_fd)
{
    cleanup_path &c = cleanup_paths[slot];
    c.armed.store(0, std::memory_order_release);
    if (!path || std::strlen(path) >= sizeof c.path)
        return;
    std::memcpy(c.path, path, std::strlen(path) + 1);
    c.dir_fd = dir_fd;
    c.armed.store(1, std::memory_order_release);
}

int create_removed_on_signal(signal_cleanup_slot slot, int dir_fd, std::string &name_template)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t tail = name_template.size() - 6;
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        for (size_t i = tail; i < name_template.size(); i++)
            name_template[i] = letters[random() % (sizeof letters - 1)];
        // Armed first: a signal between the open and the arming would otherwise leave the file.
        remove_on_signal(slot, name_template.c_str(), dir_fd);
        const int fd = openat(dir_fd, name_template.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        const int error = errno;
        remove_on_signal(slot, nullptr);
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

std::string terminal_text(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

int fail(const char *subcommand, const std::string &text)
{
    std::fprintf(stderr, "qhost %s: %s\n", subcommand, text.c_str());
    return 1;
}

input_file open_input_file(const std::string &path, uint64_t max_bytes, const char *what)
{
    input_file r;
    // O_NONBLOCK: opening a FIFO with no writer would wait for one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        r.missing = errno == ENOENT || errno == ENOTDIR;
        r.why = std::strerror(errno);
        return r;
    }
    // The opened file decides, not the path, which may have been replaced since.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        r.why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        r.why = S_ISDIR(st.st_mode) ? "it is a folder"
                                    : std::string("it is ") + file_kind(st.st_mode) + ", not a regular file";
    } else if ((uint64_t)st.st_size > max_bytes) {
        r.why = too_large(max_bytes, what);
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
            r.fd = fd;
            return r;
        }
        r.why = std::strerror(errno);
    }
    close(fd);
    return r;
}

bool read_input_file(const std::string &path, size_t max_bytes, const char *what, std::string &text, std::string &why,
                     bool *missing)
{
    text.clear();
    const input_file in = open_input_file(path, max_bytes, what);
    if (missing)
        *missing = in.missing;
    if (in.fd < 0) {
        why = in.why;
        return false;
    }
    // One byte past the limit tells a file that grew while it was read.
    char chunk[65536];
    for (;;) {
        const size_t want = std::min(sizeof chunk, max_bytes + 1 - text.size());
        const ssize_t got = read(in.fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            break;
        }
        if (got == 0) {
            close(in.fd);
            return true;
        }
        text.append(chunk, (size_t)got);
        if (text.size() > max_bytes) {
            why = too_large(max_bytes, what);
            break;
        }
    }
    close(in.fd);
    text.clear();
    return false;
}

std::string use_build_configuration(std::string &warning)
{
    warning.clear();
#if defined(QHOST_BUILD_DIR) && defined(QHOST_BUILD_CONFIG_DIR)
    if (!is_build_tree_qhost())
        return "";  // an installed copy: the engine's own default holds
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::path(QHOST_BUILD_CONFIG_DIR) / "q_config.text", ec))
        return "";
    const std::string hive = machine_hive_path();
    std::string text, error;
    if (!hive_text(hive, text, error))
        return error;
    const config_dir_value named = hive_config_dir(text);
    if (named.form == config_dir_value::text)
        return "";  // the user's registry decides
    // A ConfigDir the engine does not use is left out of the copy below, so the engine never
    // reads it: said here as the engine says it.
    if (named.form == config_dir_value::unknown)
        warning = "warning: the machine hive " + terminal_text(hive) + " holds a value of an unknown form under [" +
            SETTINGS_KEY + "]: \"" + terminal_text(named.line) +
            "\" (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL); it is not used. Using " +
            terminal_text(QHOST_BUILD_CONFIG_DIR) + " instead.";
    if (named.form != config_dir_value::none)
        text = without_config_dir(text);
    // The engine takes its configuration directory from the machine hive: hand it a private
    // copy of that hive which names the build's directory as well.
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qhost-XXXXXX";
    if (!mkdtemp(pattern.data()))
        return "";
    private_hive_dir = pattern;
    remove_on_signal(CLEANUP_PRIVATE_HIVE_DIR, private_hive_dir.c_str());
    std::atexit(remove_private_hive);
    const std::string copy = private_hive_dir + "/registry.ini";
    remove_on_signal(CLEANUP_PRIVATE_HIVE, copy.c_str());
    std::ofstream out(copy, std::ios::binary);
    out << text;
    if (!text.empty() && text.back() != '\n')
        out << '\n';
    out << '[' << SETTINGS_KEY << "]\n" << CONFIG_DIR_VALUE << "=sz:" << escaped(QHOST_BUILD_CONFIG_DIR) << '\n';
    out.close();
    if (out)
        setenv("QUORVANE_MACHINE_REGISTRY", copy.c_str(), 1);
#endif
    return "";
}

void set_program_path(const char *argv0) { program_path = argv0 ? argv0 : ""; }

std::vector<std::string> own_prefixes()
{
    std::vector<std::string> prefixes;
    const std::filesystem::path invoked = invoked_path();
    if (!invoked.empty())
        prefixes.push_back(invoked.parent_path().parent_path().string());
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec && (prefixes.empty() || prefixes[0] != self.parent_path().parent_path().string()))
        prefixes.push_back(self.parent_path().parent_path().string());
    return prefixes;
}

bool is_build_tree_qhost()
{
#ifdef QHOST_BUILD_DIR
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec)
        return false;
    const std::filesystem::path built = std::filesystem::canonical(QHOST_BUILD_DIR, ec);
    return !ec && self.parent_path() == built;
#else
    return false;
#endif
}

std::string use_installed_engine()
{
    if (is_build_tree_qhost())
        return "";  // the build tree's engine
    // An installed copy: the engine installed with it, wherever the prefix was moved and
    // whichever of its folders are links.
    std::string looked;
    for (const std::string &prefix : own_prefixes()) {
        const std::string installed = prefix + "/lib/libcorvid.so";
        std::error_code ec;
        if (std::filesystem::is_regular_file(installed, ec)) {
            hostsim::load_engine(installed.c_str());
            return "";
        }
        looked += (looked.empty() ? "" : " nor ") + installed;
    }
    return "no engine is installed with this qhost (" +
        (looked.empty() ? std::string("its own path is unknown") : "there is no " + looked) +
        "); an installed qhost loads only the libcorvid.so of its own install";
}

std::string plugin_name_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = base.find('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

std::string load_plugin(const std::vector<std::string> &files, std::unique_ptr<hostsim::plugin> &out)
{
    if (files.empty())
        return "no definition file given";
    if (files.size() > (size_t)MAX_PLUGIN_DEFINITIONS)
        return std::to_string(files.size()) + " definition files given; a plug-in holds at most " +
               std::to_string((int)MAX_PLUGIN_DEFINITIONS);
    std::vector<std::string> texts;
    for (const std::string &file : files) {
        std::string text, why;
        if (!read_input_file(file, MAX_DEFINITION_FILE_BYTES, "a definition file", text, why))
            return "cannot read definition file " + file + ": " + why;
        texts.push_back(std::move(text));
    }
    out = hostsim::make_plugin(plugin_name_of(files[0]), texts);
    return "";
}

session::~session()
{
    if (inst >= 0)
        sim.sequence_setdown(inst);
    if (global_up_)
        sim.global_setdown();
}

std::string session::open(const std::vector<std::string> &files)
{
    if (!sim.engine_loaded())
        return sim.engine_error();
    std::string e = load_plugin(files, plugin);
    if (!e.empty())
        return e;
    sim.set_descriptor(plugin->desc);
    int32_t r = sim.global_setup();
    global_up_ = true;
    if (r != 0)
        return "the engine refused the plug-in (error " + std::to_string(r) + ")";
    r = sim.params_setup();
    if (r != 0 || sim.published().empty()) {
        std::string names;
        for (const std::string &f : files)
            names += (names.empty() ? "" : ", ") + f;
        return "the definitions in " + names + " could not be read (error " + std::to_string(r) +
               "); see the messages above";
    }
    return "";
}

std::string session::add_instance(std::unique_ptr<hostsim::layer> input)
{
    // One sequence set-up, as a host makes it when the effect is applied; point controls take
    // their defaults against the layer the effect is applied to.
    int32_t r = 0;
    inst = sim.new_instance(std::move(input), &r);
    if (r != 0)
        return "the instance could not be set up (error " + std::to_string(r) + ")";
    return "";
}

int effect_popup_index(const hostsim::host_sim &sim)
{
    // The pop-up follows the layer controls of the plug-in's extra inputs and, unlike the
    // effects' own controls, is known by its host index.
    const auto &list = sim.published();
    size_t i = 1;
    while (i < list.size() && list[i].param_type == PARAM_LAYER)
        i++;
    if (i < list.size() && list[i].param_type == PARAM_POPUP && list[i].id == (int32_t)i &&
        sim.descriptor().n_effects > 1)
        return (int)i;
    return -1;
}

std::string select_effect(hostsim::host_sim &sim, int inst, const std::string &which)
{
    const int idx = effect_popup_index(sim);
    std::vector<std::string> items;
    if (idx >= 0) {
        items = popup_items(sim.published()[(size_t)idx]);
    } else if (sim.descriptor().n_effects == 1 && sim.descriptor().def_strings) {
        // No pop-up for a lone effect: it goes by the name its definition gives it.
        const std::string name = defined_name(sim.descriptor().def_strings[0]);
        if (!name.empty())
            items.push_back(name);
    }
    const int n = idx >= 0 ? sim.published()[(size_t)idx].u.popup.num_choices : 1;
    int k = 0;
    char *end = nullptr;
    const long number = std::strtol(which.c_str(), &end, 10);
    if (end != which.c_str() && *end == 0) {
        if (number < 1 || number > n)
            return "--effect " + which + ": the plug-in has effects 1 to " + std::to_string(n);
        k = (int)number;
    } else {
        for (size_t i = 0; i < items.size() && !k; i++)
            if (simplified(items[i]) == simplified(which))
                k = (int)i + 1;
        if (!k) {
            std::string list;
            for (const std::string &s : items)
                list += (list.empty() ? "" : ", ") + s;
            return "--effect " + which + ": the plug-in has no such effect" +
                   (list.empty() ? std::string() : " (its effects: " + list + ")");
        }
    }
    if (idx >= 0)
        sim.value(inst, idx).u.popup.value = k;
    return "";
}

std::string set_param(hostsim::host_sim &sim, int inst, const std::string &assignment,
                      std::vector<std::string> &notes)
{
    const size_t eq = assignment.find('=');
    if (eq == std::string::npos || eq == 0)
        return "--param needs NAME=VALUE, got \"" + assignment + "\"";
    const std::string shown = assignment.substr(0, eq), name = simplified(shown), value = assignment.substr(eq + 1);
    const std::string unpublished = unpublished_control(sim, inst, name, shown);
    if (!unpublished.empty())
        return unpublished;
    const auto &list = sim.published();
    for (size_t i = 1; i < list.size(); i++) {
        if (simplified(list[i].name) != name)
            continue;
        param_def &d = sim.value(inst, (int)i);
        std::vector<double> v;
        bool clamped = false;
        std::string range;
        switch (d.param_type) {
        case PARAM_POPUP: {
            if (parse_numbers(value, v)) {
                const double n = std::max<int>(1, d.u.popup.num_choices);
                const double k = clamp_to(std::trunc(v[0]), 1.0, n, clamped);
                d.u.popup.value = (int32_t)k;
                range = "items 1 to " + std::to_string(d.u.popup.num_choices);
                break;
            }
            std::stringstream items(d.u.popup.names ? d.u.popup.names : "");
            std::string item;
            for (int k = 1; std::getline(items, item, '|'); k++)
                if (simplified(item) == simplified(value)) {
                    d.u.popup.value = k;
                    return "";
                }
            return "pop-up " + shown + " has no item \"" + value + "\"";
        }
        case PARAM_CHECKBOX:
            if (!parse_numbers(value, v))
                return "check box " + shown + " takes 0 or 1";
            d.u.checkbox.value = v[0] != 0;
            break;
        case PARAM_COLOR: {
            if (!parse_numbers(value, v) || v.size() != 3)
                return "colour " + shown + " takes R,G,B from 0 to 1";
            uint8_t c[3];
            for (int k = 0; k < 3; k++)
                c[k] = (uint8_t)std::lround(clamp_to(v[(size_t)k], 0.0, 1.0, clamped) * 255);
            d.u.color.value.red = c[0];
            d.u.color.value.green = c[1];
            d.u.color.value.blue = c[2];
            range = "0 to 1 per channel";
            break;
        }
        case PARAM_POINT:
            if (!parse_numbers(value, v) || v.size() != 2)
                return "point " + shown + " takes X,Y in pixels";
            d.u.point.x_value = fixed16_within(v[0], INT32_MIN, INT32_MAX, clamped);
            d.u.point.y_value = fixed16_within(v[1], INT32_MIN, INT32_MAX, clamped);
            range = "-32768 to 32767.99998 pixels";
            break;
        case PARAM_ANGLE:
            if (!parse_numbers(value, v))
                return "angle " + shown + " takes degrees";
            d.u.angle.value = fixed16_within(v[0], INT32_MIN, INT32_MAX, clamped);
            range = "-32768 to 32767.99998 degrees";
            break;
        case PARAM_SLIDER_FIXED: {
            if (!parse_numbers(value, v))
                return "slider " + shown + " takes a number";
            int32_t lo = d.u.slider.valid_min, hi = d.u.slider.valid_max;
            if (lo > hi)
                std::swap(lo, hi);
            d.u.slider.value = fixed16_within(v[0], lo, hi, clamped);
            range = number_text(lo / 65536.0) + " to " + number_text(hi / 65536.0);
            break;
        }
        default:
            return "control " + shown + " cannot be set from the command line";
        }
        if (clamped)
            notes.push_back(shown + "=" + value + " is outside the control's range (" + range +
                            "): clamped to it, as a host does");
        return "";
    }
    const std::string names = settable_control_names(sim);
    return "the definition has no control named \"" + shown + "\"" +
           (names.empty() ? std::string(" (it has none that --param sets)") : " (its controls: " + names + ")");
}

engine_reports engine_reports_now(const hostsim::host_sim &sim)
{
    return {sim.engine_error_count(), sim.vds_info_lines.size()};
}

void show_host_messages(const hostsim::host_sim &sim, const engine_reports &before)
{
    for (size_t i = before.host_messages; i < sim.vds_info_lines.size(); i++)
        std::fprintf(stderr, "%s\n", sim.vds_info_lines[i].c_str());
}

int frame_status(const hostsim::host_sim &sim, const engine_reports &before, const char *subcommand,
                 const char *picture)
{
    // An error the engine only reported leaves the call's result at success; the host's own
    // result must not say so.
    const uint64_t errors = sim.engine_error_count() - before.errors;
    if (errors == 0)
        return 0;
    std::fprintf(stderr,
                 "qhost %s: the engine reported %llu error%s during the render (see above); %s was written as a "
                 "host would show it\n",
                 subcommand, (unsigned long long)errors, errors == 1 ? "" : "s", picture);
    return EXIT_ENGINE_ERRORS;
}

}  // namespace qhost
