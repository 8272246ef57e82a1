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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <random>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qhost {

namespace {

// What a signal removes: the handler reads a path (relative to dir_fd), and the name to put it
// back at ("" none), only while its slot is armed.
struct cleanup_path {
    char path[PATH_MAX];
    char restore[PATH_MAX];
    int dir_fd;
    bool new_file;  // a new file where nothing stood, removed unless new files are kept
    std::atomic<int> armed;
};
cleanup_path cleanup_paths[CLEANUP_SLOTS];
std::atomic<int> new_files_kept{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

void on_signal(int number)
{
    // Async-signal-safe calls only.
    const bool keep = new_files_kept.load(std::memory_order_acquire);
    for (int slot = 0; slot < CLEANUP_SLOTS; slot++) {
        cleanup_path &c = cleanup_paths[slot];
        if (!c.armed.load(std::memory_order_acquire) || (c.new_file && keep))
            continue;
        if (c.restore[0] && !keep && renameat(c.dir_fd, c.path, c.dir_fd, c.restore) == 0)
            continue;
        unlinkat(c.dir_fd, c.path, 0);
    }
    _exit(128 + number);
}

void arm(signal_cleanup_slot slot, const char *path, int dir_fd, const char *restore, bool new_file)
{
    cleanup_path &c = cleanup_paths[slot];
    c.armed.store(0, std::memory_order_release);
    if (!restore)
        restore = "";
    if (!path || std::strlen(path) >= sizeof c.path || std::strlen(restore) >= sizeof c.restore)
        return;
    std::memcpy(c.path, path, std::strlen(path) + 1);
    std::memcpy(c.restore, restore, std::strlen(restore) + 1);
    c.dir_fd = dir_fd;
    c.new_file = new_file;
    c.armed.store(1, std::memory_order_release);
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

}  // namespace

void exit_cleanly_on_signals()
{
    // Every signal whose default ends the process and that comes from outside (a fault's own
    // signal is left to its default; SIGKILL cannot be caught; SIGXFSZ is ignored from the start,
    // so that a write past the file-size limit fails with an error and cleans up).
    std::vector<int> numbers = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
                                SIGUSR2, SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,  SIGSTKFLT};
    for (int number = SIGRTMIN; number <= SIGRTMAX; number++)
        numbers.push_back(number);
    for (int number : numbers) {
        struct sigaction was {};
        if (sigaction(number, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = on_signal;
        sigemptyset(&now.sa_mask);
        sigaction(number, &now, nullptr);
    }
}

void remove_on_signal(signal_cleanup_slot slot, const char *path, int dir_fd, const char *restore)
{
    arm(slot, path, dir_fd, restore, false);
}

void remove_new_on_signal(signal_cleanup_slot slot, const char *name, int dir_fd)
{
    arm(slot, name, dir_fd, nullptr, true);
}

void keep_new_files_on_signal(bool keep) { new_files_kept.store(keep, std::memory_order_release); }

namespace {

// `name_template` with its last six characters drawn anew.
void draw_name(std::string &name_template)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    for (size_t i = name_template.size() - 6; i < name_template.size(); i++)
        name_template[i] = letters[random() % (sizeof letters - 1)];
}

}  // namespace

int move_aside_restored_on_signal(signal_cleanup_slot slot, int dir_fd, const std::string &name,
                                  std::string &name_template)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        draw_name(name_template);
        // Armed first: a signal between the move and the arming would otherwise leave it aside.
        remove_on_signal(slot, name_template.c_str(), dir_fd, name.c_str());
        int moved = renameat2(dir_fd, name.c_str(), dir_fd, name_template.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system that cannot refuse to replace: the name drawn is looked at first.
            struct stat st {};
            moved = fstatat(dir_fd, name_template.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                ? (errno = EEXIST, -1)
                : renameat(dir_fd, name.c_str(), dir_fd, name_template.c_str());
        }
        if (moved == 0)
            return 1;
        const int error = errno;
        remove_on_signal(slot, nullptr);
        if (error == ENOENT)
            return 0;
        if (error != EEXIST) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int create_removed_on_signal(signal_cleanup_slot slot, int dir_fd, std::string &name_template)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        draw_name(name_template);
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

mode_t permissions_under_umask(mode_t mode)
{
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

std::string terminal_text(const std::string &s)
{
    return hex_escaped(s, true, [](unsigned char c) { return c < 0x20 || c >= 0x7f; });
}

std::string quoted_text(const std::string &s) { return hostsim::quoted(terminal_text, s); }

std::string engine_text(const std::string &s)
{
    return hex_escaped(s, false, [](unsigned char c) { return (c < 0x20 && c != '\n' && c != '\t') || c >= 0x7f; });
}

int fail(const char *subcommand, const std::string &text)
{
    std::fprintf(stderr, "qhost %s: %s\n", subcommand, text.c_str());
    return 1;
}

namespace {

// The first error of a write to standard output and to standard error since the last clear.
std::atomic<int> first_error_out{0}, first_error_err{0};

// The write of the streams check_standard_writes makes; the cookie is the descriptor.
ssize_t write_checked(void *cookie, const char *bytes, size_t size)
{
    const int fd = (int)(intptr_t)cookie;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            std::atomic<int> &first =
                fd == STDOUT_FILENO && !hostsim::engine_output_aside() ? first_error_out : first_error_err;
            int none = 0;
            if (error != EPIPE)
                first.compare_exchange_strong(none, error);
            break;
        }
        done += (size_t)n;
    }
    // Short of the size, the stream marks itself failed and drops what it held.
    return (ssize_t)done;
}

}  // namespace

void check_standard_writes()
{
    const cookie_io_functions_t io = {nullptr, write_checked, nullptr, nullptr};
    FILE *out = fopencookie((void *)(intptr_t)STDOUT_FILENO, "w", io);
    FILE *err = fopencookie((void *)(intptr_t)STDERR_FILENO, "w", io);
    if (!out || !err) {
        if (out)
            std::fclose(out);
        if (err)
            std::fclose(err);
        return;
    }
    // Buffered as the streams they stand for are: standard output by the line on a terminal,
    // standard error not at all.
    setvbuf(out, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
    setvbuf(err, nullptr, _IONBF, 0);
    std::fflush(stdout);
    stdout = out;
    stderr = err;
}

write_errors write_errors_now()
{
    std::fflush(stdout);
    std::fflush(stderr);
    return {first_error_out.load(), first_error_err.load()};
}

void clear_write_errors()
{
    std::fflush(stdout);
    std::fflush(stderr);
    first_error_out.store(0);
    first_error_err.store(0);
    std::clearerr(stdout);
    std::clearerr(stderr);
}

int checked_writes(const char *subcommand, int code)
{
    const write_errors e = write_errors_now();
    if (e.out)
        std::fprintf(stderr, "qhost%s%s: cannot write standard output: %s\n", subcommand ? " " : "",
                     subcommand ? subcommand : "", std::strerror(e.out));
    return e.out || write_errors_now().err ? std::max(code, 1) : code;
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

std::string use_build_configuration()
{
    const hostsim::engine_library &engine = hostsim::load_engine();
    if (!engine.loaded())
        return "";  // said where the engine is first used
    // The engine's own rules judge the hive; a qhost that went on past one it cannot read would
    // render with a configuration the user never meant.
    if (engine.machine_hive_failure) {
        char why[4096 + 256];
        if (engine.machine_hive_failure(why, sizeof why) > 0)
            return engine_text(why);
    }
#if defined(QHOST_BUILD_DIR) && defined(QHOST_BUILD_CONFIG_DIR)
    if (!is_build_tree_qhost() || !engine.use_build_config_dir)
        return "";  // an installed copy: the engine's own default holds
    // Also where its settings are missing, which the engine then says: the directory fixed at
    // configure time would be another install's.
    engine.use_build_config_dir(QHOST_BUILD_CONFIG_DIR);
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
        looked += (looked.empty() ? "" : " nor ") + terminal_text(installed);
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
    // As it is: the engine escapes the name in the messages that show it.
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
            return "cannot read definition file " + terminal_text(file) + ": " + why;
        // An installed plug-in (a copy of the custom template) holds only its effect's name, not
        // the definition: read as text it would only say that no definition was found.
        if (text.compare(0, 4, "\x7f" "ELF") == 0)
            return terminal_text(file) +
                   " is a compiled module, not a definition file; qhost reads definitions only: give it a file "
                   "holding the effect's (define ...) form (an installed custom effect's is in q_config.text)";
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
        return terminal_text(sim.engine_error());  // the loader names the library by its path
    // What the engine reports while it sets the plug-in up is shown as the frame's messages are.
    const engine_reports before = engine_reports_now(sim);
    bool unread = false;
    std::string e = set_up(files, unread);
    show_host_messages(sim, before);
    if (e.empty())
        return e;
    // Pointed at only where the engine showed some; else where its messages went.
    const bool above = unread && showed_messages(sim, before);
    if (above)
        e += "; see the messages above";
    if (const std::string unshown = unshown_messages(sim, before); !unshown.empty())
        e += unread && !above ? "; " + unshown : " (" + unshown + ")";
    return e;
}

std::string session::set_up(const std::vector<std::string> &files, bool &unread)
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
            names += (names.empty() ? "" : ", ") + terminal_text(f);
        unread = true;
        return "the definitions in " + names + " could not be read (error " + std::to_string(r) + ")";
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
        // An empty name names no file: the read would only fail on it.
        if (a.empty())
            return {"a definition file needs a name, got \"\"", EXIT_WRONG_USE};
        // "-x" is a mistyped option far more often than a file's name; "./-x" names the file.
        if (a[0] != '-') {
            out.files.push_back(a);
            continue;
        }
        if (a == "-")
            return {"\"-\" is no option, and qhost reads no definition from standard input (\"./-\" names a file -)",
                    EXIT_WRONG_USE};
        const bool takes_value = one_of(with_value, a);
        if (!takes_value && !one_of(flags, a))
            return {"unknown option " + quoted_text(a) + " (qhost " + subcommand + " --help lists them)",
                    EXIT_WRONG_USE};
        if (takes_value && i + 1 >= argc)
            return {a + " needs a value", EXIT_WRONG_USE};
        const std::string value = takes_value ? argv[++i] : "";
        if (value.empty() && (a == "--in" || a == "--out" || a == "--overlay"))
            return {a + " needs a file name, got \"\"", EXIT_WRONG_USE};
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

bool decimal_number(const std::string &text, double &value)
{
    size_t i = text.size() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const std::string rest = text.substr(i);
    if (strcasecmp(rest.c_str(), "inf") == 0 || strcasecmp(rest.c_str(), "infinity") == 0) {
        value = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        return true;
    }
    const auto digits = [&text, &i] {
        const size_t from = i;
        while (i < text.size() && std::isdigit((unsigned char)text[i]))
            i++;
        return i - from;
    };
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        i++;
        mantissa += digits();
    }
    if (!mantissa)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i++;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            i++;
        if (!digits())
            return false;
    }
    if (i != text.size())
        return false;
    // What is left is what strtod reads in every locale qhost runs in (it sets none).
    value = std::strtod(text.c_str(), nullptr);
    return true;
}

bool whole_number(const std::string &text, long long &value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // Past the range of a long long the value saturates: every caller refuses it as out of range.
    value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

refusal png_level_option(const command_line &c, int &level)
{
    const char *v = c.value("--png-level");
    if (!v)
        return {};
    if (std::strlen(v) != 1 || v[0] < '0' || v[0] > '9')
        return {"--png-level takes 0 to 9, got " + quoted_text(v), EXIT_WRONG_USE};
    level = v[0] - '0';
    return {};
}

refusal start_effect(session &s, const char *subcommand, const command_line &c, double *read_ms)
{
    // The engine learns the host it runs in once per process, as a plug-in does: the commands of
    // one qhost batch play one host.
    static std::string host_played;
    const std::string &host = s.sim.profile().name;
    if (!host_played.empty() && host != host_played)
        return {"plays the host " + host + ", but this batch's engine plays " + host_played +
                    " (the host of its first command): a batch plays one host, so give the commands of each host a "
                    "batch of their own",
                EXIT_WRONG_USE};
    host_played = host;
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

namespace {

// Where the engine moves its log aside past its size limit.
std::string log_backup_path(const std::string &log) { return log.empty() ? log : log + ".bak"; }

int64_t nanoseconds(const timespec &t) { return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec; }

// Whether the log was moved aside since `started_ns`: the move sets its backup's change time.
bool log_moved_since(const std::string &log, int64_t started_ns)
{
    struct stat st {};
    return !log.empty() && stat(log_backup_path(log).c_str(), &st) == 0 && nanoseconds(st.st_ctim) >= started_ns;
}

// How far the notes shown so far have told of the messages held back: a command's last note
// tells only of those none told of.
struct held_back_told {
    uint64_t unshown = 0, lost = 0;
} told;

// The note on `unshown` messages held back, `lost` of them not taken by the log at `log`, where
// the log and its backup hold `kept` held-back messages now (the newest; -1 when unknown).
std::string held_back_note(uint64_t unshown, uint64_t lost, int64_t kept, const std::string &log, int64_t started_ns)
{
    if (unshown == 0)
        return "";
    // Where the engine names no log, none took them.
    lost = log.empty() ? unshown : std::min(lost, unshown);
    const uint64_t taken = unshown - lost;
    // The log and its backup keep the newest messages: this call's.
    const uint64_t in_files = kept < 0 ? taken : std::min(taken, (uint64_t)kept);
    const uint64_t deleted = taken - in_files;
    // The log was moved aside during the call: those it took may lie in its backup.
    const bool moved = deleted > 0 || log_moved_since(log, started_ns);
    const std::string shown_log = terminal_text(log), backup = terminal_text(log_backup_path(log));
    const auto are = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " is" : " are"); };
    std::string where;
    if (log.empty())
        where = unshown == 1 ? "it is in no error log" : "they are in no error log";
    else if (in_files == unshown)
        where = (unshown == 1 ? "it is in the error log " : "they are in the error log ") + shown_log +
                (moved ? " or its backup " + backup : "");
    else if (deleted == unshown)
        where = (unshown == 1 ? "it is in neither the error log " : "they are in neither the error log ") + shown_log +
                " nor its backup " + backup + " (gone as the log was moved aside again or removed)";
    else if (lost == unshown)
        where = (unshown == 1 ? "it is" : "they are") + std::string(" in no error log, as ") + shown_log +
                " did not take " + (unshown == 1 ? "it" : "them");
    else {
        if (in_files > 0)
            where = are(in_files) + " in the error log " + shown_log + (moved ? " or its backup " + backup : "");
        if (deleted > 0)
            where += (where.empty() ? are(deleted) + " in neither the error log " + shown_log + " nor its backup " + backup
                                    : ", " + std::to_string(deleted) + " in neither") +
                     " (gone as the log was moved aside again or removed)";
        if (lost > 0)
            where += ", " + std::to_string(lost) + " in no error log, as " + shown_log + " did not take them";
    }
    return std::to_string(unshown) + (unshown == 1 ? " message was" : " messages were") +
           " not shown, past five a minute or from a worker thread: " + where;
}

int64_t coarse_now_ns()
{
    // The coarse clock is the one file times are stamped from.
    timespec now {};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now);
}

}  // namespace

engine_reports engine_reports_now(const hostsim::host_sim &sim)
{
    engine_reports r{sim.engine_error_count(), sim.vds_messages.size(), sim.engine_unshown_count(),
                     sim.engine_lost_count()};
    r.counts_messages = sim.engine_message_count(r.messages);
    r.started_ns = coarse_now_ns();
    return r;
}

bool showed_messages(const hostsim::host_sim &sim, const engine_reports &before)
{
    uint64_t messages = 0;
    if (!before.counts_messages || !sim.engine_message_count(messages))
        return true;
    return messages - before.messages > sim.engine_unshown_count() - before.unshown;
}

std::string unshown_messages(const hostsim::host_sim &sim, const engine_reports &before)
{
    const uint64_t unshown = sim.engine_unshown_count(), lost = sim.engine_lost_count();
    if (unshown == before.unshown)
        return "";
    told = {unshown, lost};
    uint64_t kept = 0;
    return held_back_note(unshown - before.unshown, lost - before.lost,
                          sim.engine_kept_count(kept) ? (int64_t)kept : -1, sim.engine_error_log_path(),
                          before.started_ns);
}

engine_reports held_back_now()
{
    const hostsim::engine_library &engine = hostsim::load_engine();
    engine_reports r;
    r.unshown = engine.unshown_count ? engine.unshown_count() : 0;
    r.lost = engine.lost_count ? engine.lost_count() : 0;
    r.started_ns = coarse_now_ns();
    return r;
}

void note_untold_messages(const char *subcommand, const engine_reports &before)
{
    const engine_reports now = held_back_now();
    // Those a note of the command told of are told.
    const held_back_told from = told.unshown > before.unshown ? told : held_back_told{before.unshown, before.lost};
    if (now.unshown <= from.unshown)
        return;
    told = {now.unshown, now.lost};
    const hostsim::engine_library &engine = hostsim::load_engine();
    const int64_t kept = engine.kept_count ? (int64_t)engine.kept_count() : -1;
    std::fprintf(stderr, "qhost %s: note: %s\n", subcommand,
                 held_back_note(now.unshown - from.unshown, now.lost - from.lost, kept,
                                hostsim::error_log_path(engine), before.started_ns)
                     .c_str());
}

void show_host_messages(const hostsim::host_sim &sim, const engine_reports &before)
{
    for (size_t i = before.host_messages; i < sim.vds_messages.size(); i++)
        std::fprintf(stderr, "%s\n", engine_text(sim.vds_messages[i]).c_str());
}

int frame_status(const hostsim::host_sim &sim, const engine_reports &before, const char *subcommand,
                 const char *picture)
{
    // An error the engine only reported leaves the call's result at success; the host's own
    // result must not say so.
    const uint64_t errors = sim.engine_error_count() - before.errors;
    if (errors == 0)
        return 0;
    // Points at the messages above only where the engine showed some.
    const std::string unshown = unshown_messages(sim, before);
    std::string where = showed_messages(sim, before) ? "see above" : "";
    if (!unshown.empty())
        where += (where.empty() ? "" : "; ") + unshown;
    std::fprintf(stderr,
                 "qhost %s: the engine reported %llu error%s during the render%s; %s was written as a host would "
                 "show it\n",
                 subcommand, (unsigned long long)errors, errors == 1 ? "" : "s",
                 where.empty() ? "" : (" (" + where + ")").c_str(), picture);
    return EXIT_ENGINE_ERRORS;
}

}  // namespace qhost
