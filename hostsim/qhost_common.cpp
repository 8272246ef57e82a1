// What the qhost subcommands share (see qhost_common.h).
#include "qhost_common.h"
#include "qhost_png.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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

// How a line names the engine's ConfigDir value: by that very name, with blanks around the name
// (which the engine's registry says and does not use, where no line has the very name), or not.
enum class config_dir_name { other, exact, blanks_around };

config_dir_name config_dir_line_name(const std::string &line, const std::string &section)
{
    const size_t eq = line.find('=');
    if (section != SETTINGS_KEY || eq == std::string::npos || eq == 0)
        return config_dir_name::other;
    const std::string name = line.substr(0, eq);
    if (name == CONFIG_DIR_VALUE)
        return config_dir_name::exact;
    const size_t first = name.find_first_not_of(" \t");
    const size_t last = name.find_last_not_of(" \t");
    return first != std::string::npos && name.substr(first, last + 1 - first) == CONFIG_DIR_VALUE
        ? config_dir_name::blanks_around
        : config_dir_name::other;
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

// A stored text as the engine's registry reads it: "\\", "\n", "\r", and a backslash before any
// other character dropped.
std::string unescaped(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Whether a path comes down to "/" once repeated slashes, "." and ".." are taken out.
bool names_the_root(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        return false;
    int depth = 0;
    for (size_t start = 1; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            depth = depth > 0 ? depth - 1 : 0;
        else if (!part.empty() && part != ".")
            ++depth;
        start = end + 1;
    }
    return depth == 0;
}

// The machine hive's ConfigDir as the engine reads it: the first line of that very name in the
// engine's section decides, else the first with blanks around the name. A text names the
// directory, unless it is empty, blank or the root; a number is not used; the rest are not used
// either, and the engine would have said so.
struct config_dir_value {
    enum { none, text, number, unknown, blanks_around_name, no_folder, root } form = none;
    std::string line;
};

// What the engine makes of the text after "ConfigDir=".
decltype(config_dir_value::form) stored_config_dir_form(const std::string &stored)
{
    if (stored.compare(0, 3, "sz:") != 0)
        return is_dword_value(stored) ? config_dir_value::number : config_dir_value::unknown;
    const std::string named = unescaped(stored.substr(3));
    if (named.find_first_not_of(" \t") == std::string::npos)
        return config_dir_value::no_folder;
    return names_the_root(named) ? config_dir_value::root : config_dir_value::text;
}

config_dir_value hive_config_dir(const std::string &text)
{
    config_dir_value exact, near;
    for_each_hive_line(text, [&exact, &near](const std::string &line, const std::string &section) {
        const config_dir_name name = config_dir_line_name(line, section);
        if (name == config_dir_name::exact && exact.form == config_dir_value::none)
            exact = {stored_config_dir_form(line.substr(std::strlen(CONFIG_DIR_VALUE) + 1)), line};
        else if (name == config_dir_name::blanks_around && near.form == config_dir_value::none)
            near = {config_dir_value::blanks_around_name, line};
    });
    return exact.form != config_dir_value::none ? exact : near;
}

// `s` with the bytes `hidden` picks written as \xNN, and with backslashes doubled when asked.
template <class Hidden>
std::string hex_escaped(const std::string &s, bool double_backslashes, Hidden hidden)
{
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\' && double_backslashes) {
            out += "\\\\";
        } else if (hidden(c)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// Text as the engine's registry shows it in a notice: control bytes as \xNN, the rest as it is.
std::string engine_shown(const std::string &s)
{
    return hex_escaped(s, false, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// The engine's notice of a ConfigDir it reads and does not use, from "holds" on; "" for one it
// takes or passes over without a word.
std::string config_dir_notice(const config_dir_value &named)
{
    const char *what = nullptr, *why = "";
    switch (named.form) {
    case config_dir_value::unknown:
        what = "a value of an unknown form";
        why = " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL)";
        break;
    case config_dir_value::blanks_around_name:
        what = "a value with blanks around its name";
        why = " (a value is written NAME=sz:TEXT or NAME=dword:DECIMAL, with no blanks around NAME)";
        break;
    case config_dir_value::no_folder: what = "a ConfigDir that names no folder"; break;
    case config_dir_value::root: what = "a ConfigDir that names the root folder"; break;
    default: return "";
    }
    return std::string("holds ") + what + " under [" + SETTINGS_KEY + "]: \"" + engine_shown(named.line) + "\"" + why +
        "; it is not used.";
}

// The hive text without the lines the engine could take for its ConfigDir.
std::string without_config_dir(const std::string &text)
{
    std::string kept;
    for_each_hive_line(text, [&kept](const std::string &line, const std::string &section) {
        if (config_dir_line_name(line, section) == config_dir_name::other)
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
    return hex_escaped(s, true, [](unsigned char c) { return c < 0x20 || c >= 0x7f; });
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
    const std::string notice = config_dir_notice(named);
    if (!notice.empty())
        warning = "warning: the machine hive " + engine_shown(hive) + " " + notice + " Using " +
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
    // What the engine reports while it sets the plug-in up is shown as the frame's messages are.
    const engine_reports before = engine_reports_now(sim);
    const std::string e = set_up(files);
    show_host_messages(sim, before);
    return e;
}

std::string session::set_up(const std::vector<std::string> &files)
{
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
    const engine_reports before = engine_reports_now(sim);
    inst = sim.new_instance(std::move(input), &r);
    show_host_messages(sim, before);
    if (r != 0)
        return "the instance could not be set up (error " + std::to_string(r) + ")";
    return "";
}

int refuse(const char *subcommand, const refusal &r)
{
    std::fprintf(stderr, "qhost %s: %s\n", subcommand, r.text.c_str());
    return r.code;
}

const char *command_line::value(const std::string &option) const
{
    for (const auto &o : options)
        if (o.first == option)
            return o.second.c_str();
    return nullptr;
}

refusal read_command_line(const char *subcommand, int argc, char **argv, const std::vector<std::string> &with_value,
                          const std::vector<std::string> &flags, command_line &out)
{
    const auto one_of = [](const std::vector<std::string> &names, const std::string &a) {
        return std::find(names.begin(), names.end(), a) != names.end();
    };
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a.compare(0, 2, "--") != 0) {
            out.files.push_back(a);
            continue;
        }
        const bool takes_value = one_of(with_value, a);
        if (!takes_value && !one_of(flags, a))
            return {"unknown option \"" + terminal_text(a) + "\" (qhost " + subcommand + " --help lists them)",
                    EXIT_WRONG_USE};
        if (takes_value && i + 1 >= argc)
            return {a + " needs a value", EXIT_WRONG_USE};
        const std::string value = takes_value ? argv[++i] : "";
        if (a == "--param") {
            out.params.push_back(value);
            continue;
        }
        if (out.value(a))
            return {a + " is given twice", EXIT_WRONG_USE};
        out.options.emplace_back(a, value);
    }
    if (out.files.empty())
        return {"no definition file given", EXIT_WRONG_USE};
    if (out.files.size() > (size_t)MAX_PLUGIN_DEFINITIONS)
        return {std::to_string(out.files.size()) + " definition files given; a plug-in holds at most " +
                    std::to_string((int)MAX_PLUGIN_DEFINITIONS),
                EXIT_WRONG_USE};
    return {};
}

refusal png_level_option(const command_line &c, int &level)
{
    const char *v = c.value("--png-level");
    if (!v)
        return {};
    if (std::strlen(v) != 1 || v[0] < '0' || v[0] > '9')
        return {"--png-level takes 0 to 9, got \"" + terminal_text(v) + "\"", EXIT_WRONG_USE};
    level = v[0] - '0';
    return {};
}

refusal start_effect(session &s, const char *subcommand, const command_line &c, double *read_ms)
{
    std::string error;
    const char *in_path = c.value("--in");
    const auto read_start = std::chrono::steady_clock::now();
    std::unique_ptr<hostsim::layer> input = in_path ? read_png(in_path, error) : test_pattern();
    if (read_ms)
        *read_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read_start).count();
    if (!input)
        return {error, EXIT_FAILURE};
    error = s.open(c.files);
    if (error.empty())
        error = s.add_instance(std::move(input));
    if (!error.empty())
        return {error, EXIT_FAILURE};
    std::vector<std::string> notes;
    const refusal r = apply_command_line(s, c.value("--effect"), c.params, notes);
    for (const std::string &n : notes)
        std::fprintf(stderr, "qhost %s: note: %s\n", subcommand, n.c_str());
    return r;
}

refusal render_frame(session &s, const char *subcommand, double time, const char *picture,
                     std::unique_ptr<hostsim::layer> &output)
{
    hostsim::instance &ins = s.sim.inst(s.inst);
    const int width = ins.input->world.width, height = ins.input->world.height;
    // The engine writes every pixel of the output.
    output = hostsim::make_unfilled_layer(width, height, ins.input->world.host_format);
    if (!output)
        return {"not enough memory for the output layer", EXIT_FAILURE};
    const engine_reports before = engine_reports_now(s.sim);
    auto frame_call = [&](int32_t command, layer_world *out_world) {
        in_data in = s.sim.make_in_data(s.inst);
        in.current_time = (int32_t)std::llround(time * in.time_step);
        in.width = width;
        in.height = height;
        in.extent_hint = {0, 0, (int16_t)height, (int16_t)width};
        return s.sim.call_with(command, in, s.inst, ins.pointers.data(), out_world, nullptr);
    };
    int32_t r = frame_call(CMD_FRAME_SETUP, nullptr);
    std::vector<std::string> notes;
    refusal other = r == 0 ? check_rendered_effect(s.sim, picture) : refusal{};
    if (r == 0 && !other)
        other = check_rendered_form(s, picture, notes);
    for (const std::string &n : notes)
        std::fprintf(stderr, "qhost %s: note: %s\n", subcommand, n.c_str());
    if (r == 0 && !other)
        r = frame_call(CMD_RENDER, &output->world);
    show_host_messages(s.sim, before);
    if (other)
        return other;
    if (r != 0)
        return {"the render failed (error " + std::to_string(r) + ")", EXIT_FAILURE};
    return {};
}

engine_reports engine_reports_now(const hostsim::host_sim &sim)
{
    return {sim.engine_error_count(), sim.vds_messages.size()};
}

void show_host_messages(const hostsim::host_sim &sim, const engine_reports &before)
{
    for (size_t i = before.host_messages; i < sim.vds_messages.size(); i++)
        std::fprintf(stderr, "%s\n", sim.vds_messages[i].c_str());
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
