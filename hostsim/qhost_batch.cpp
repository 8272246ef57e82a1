// qhost batch: many qhost command lines in one process, the engine loaded once. Each line's
// standard output and error go to files of their own, so that what a line writes reads as it
// would from a qhost of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qhost_common.h"

// qhost.cpp
int qhost_command(int argc, char **argv);

namespace {

constexpr size_t MAX_COMMANDS_FILE_BYTES = 64u << 20;

// The words of a line as a shell splits them, without expanding anything; false with `why` when
// a quote is left open. A backslash at the line's end (before the carriage return of a CR LF
// line) continues nothing: it is dropped, adding neither a character nor a word.
bool split_words(std::string line, std::vector<std::string> &words, std::string &why)
{
    words.clear();
    // A command line cannot hold a NUL byte: such a line is none.
    if (line.find('\0') != std::string::npos) {
        why = "it holds a NUL byte";
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::string word;
    bool in_word = false;
    for (size_t i = 0; i < line.size(); i++) {
        const char ch = line[i];
        if (ch == ' ' || ch == '\t' || ch == '\r') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        if (ch == '\\' && i + 1 == line.size())
            break;
        in_word = true;
        if (ch == '\'') {
            const size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) {
                why = "a ' is not closed";
                return false;
            }
            word.append(line, i + 1, end - i - 1);
            i = end;
        } else if (ch == '"') {
            for (i++;; i++) {
                if (i >= line.size()) {
                    why = "a \" is not closed";
                    return false;
                }
                if (line[i] == '"')
                    break;
                if (line[i] == '\\' && i + 1 < line.size() && std::strchr("\"\\$`", line[i + 1]))
                    i++;
                word += line[i];
            }
        } else if (ch == '\\') {
            word += line[++i];
        } else {
            word += ch;
        }
    }
    if (in_word)
        words.push_back(word);
    return true;
}

// Why a line's output file cannot be made at `name` in the output folder (open as `dir_fd`;
// `shown` names it in messages): a folder stands there, or the commands file itself
// (`commands`); "" when it can.
std::string refused_output(int dir_fd, const std::string &name, const std::string &shown, const struct stat &commands)
{
    struct stat old {};
    if (fstatat(dir_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return "";
    if (old.st_dev == commands.st_dev && old.st_ino == commands.st_ino)
        return "cannot make " + shown + ": it is the commands file";
    if (S_ISDIR(old.st_mode))
        return "cannot make " + shown + ": it is a folder";
    return "";
}

// A line's output file, made as a new regular file of the batch's own under a temporary name in
// the output folder (`temp`, removed should a signal come through `slot`), to be renamed over
// whatever stands at its name: a link there (symbolic or hard, dangling or not) or a FIFO is
// replaced, never written through or waited on. It gets the permission bits of a new file under
// the umask, as --out's picture does. -1 with `why` when it cannot be made.
int make_temp_output(int dir_fd, qhost::signal_cleanup_slot slot, const std::string &shown, std::string &temp,
                     std::string &why)
{
    temp = ".qhost-batch-XXXXXX";
    const int fd = qhost::create_removed_on_signal(slot, dir_fd, temp);
    if (fd < 0) {
        why = "cannot make " + shown + ": " + std::strerror(errno);
        return -1;
    }
    fchmod(fd, qhost::permissions_under_umask(0666));
    return fd;
}

// Standard output and error pointed at a line's two files for the length of the line, and back.
// Every descriptor is checked: the batch's own lines never go to a line's files.
class redirected_output {
public:
    // Both names are checked, both files made and standard output and error pointed at them
    // before either takes its name, and what stood at both names is kept aside until both new
    // files hold their names: a line refused, whatever refused it, and a signal before then leave
    // both names as they were (a new file where nothing stood is removed), never one old file
    // beside a new one. `line` names the line in messages.
    bool open(int dir_fd, const std::string &folder, const std::string &line, const struct stat &commands,
              std::string &why)
    {
        dir_fd_ = dir_fd;
        names_[0] = line + ".out";
        names_[1] = line + ".err";
        std::string shown[2];
        for (int i = 0; i < 2; i++) {
            shown[i] = qhost::terminal_text(folder + "/" + names_[i]);
            why = refused_output(dir_fd, names_[i], shown[i], commands);
            if (!why.empty())
                return false;
        }
        const auto refuse = [&](const std::string &text) {
            why = text;
            return undo();
        };
        for (int i = 0; i < 2; i++)
            if ((fds_[i] = make_temp_output(dir_fd, temp_slots[i], shown[i], temps_[i], why)) < 0)
                return undo();
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_out_ < 0)
            return refuse("line " + line + ": cannot keep standard output aside: " + std::strerror(errno));
        saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_err_ < 0)
            return refuse("line " + line + ": cannot keep standard error aside: " + std::strerror(errno));
        pointed_ = true;
        for (int i = 0; i < 2; i++)
            if (dup2(fds_[i], i == 0 ? STDOUT_FILENO : STDERR_FILENO) < 0)
                return refuse("line " + line + ": cannot point standard " + (i == 0 ? "output" : "error") +
                                  " at " + shown[i] + ": " + std::strerror(errno));
        // The engine's lines follow standard error to the line's file.
        if (!hostsim::send_engine_output_to_stderr())
            return refuse("line " + line + ": cannot send the engine's output to " + shown[1] + ": " +
                          std::strerror(errno));
        for (int i = 0; i < 2; i++) {
            const int moved = qhost::move_aside_restored_on_signal(aside_slots[i], dir_fd, names_[i],
                                                                   asides_[i] = ".qhost-batch-XXXXXX");
            if (moved < 0)
                return refuse("cannot make " + shown[i] + ": " + std::strerror(errno));
            taken_[i] = true;
            if (moved == 0) {
                asides_[i].clear();
                qhost::remove_new_on_signal(aside_slots[i], names_[i].c_str(), dir_fd);
            }
            // A folder put there since the check goes back.
            struct stat old {};
            if (moved > 0 && fstatat(dir_fd, asides_[i].c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(old.st_mode))
                return refuse("cannot make " + shown[i] + ": it is a folder");
        }
        for (int i = 0; i < 2; i++) {
            if (renameat(dir_fd, temps_[i].c_str(), dir_fd, names_[i].c_str()) != 0)
                return refuse("cannot make " + shown[i] + ": " +
                                  (errno == EISDIR ? std::string("it is a folder") : std::strerror(errno)));
            temps_[i].clear();
            placed_[i] = true;
        }
        // Both in place: from now on a signal keeps them, and the old files go.
        qhost::keep_new_files_on_signal(true);
        for (int i = 0; i < 2; i++)
            if (!asides_[i].empty())
                unlinkat(dir_fd, asides_[i].c_str(), 0);
        finish();
        return true;
    }

    // Standard output and error pointed back at the batch's own; false with `why` when they
    // cannot be.
    bool restore(std::string &why)
    {
        if (!pointed_)
            return true;
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; i++)
            if (dup2(i == 0 ? saved_out_ : saved_err_, i == 0 ? STDOUT_FILENO : STDERR_FILENO) < 0) {
                why = std::string("cannot point standard ") + (i == 0 ? "output" : "error") +
                      " back at the batch's own: " + std::strerror(errno);
                return false;
            }
        pointed_ = false;
        if (!hostsim::send_engine_output_to_stderr()) {
            why = std::string("cannot send the engine's output back to the batch's standard error: ") +
                  std::strerror(errno);
            return false;
        }
        return true;
    }

    // Says `text` on the batch's own standard error, where standard error could not be pointed
    // back at it too: exit code 1.
    int fail(const std::string &text)
    {
        if (!pointed_)
            return qhost::fail("batch", text);
        dprintf(saved_err_, "qhost batch: %s\n", text.c_str());
        return 1;
    }

    ~redirected_output()
    {
        std::string why;
        restore(why);
        for (int fd : {saved_out_, saved_err_})
            if (fd >= 0)
                close(fd);
    }

private:
    static constexpr qhost::signal_cleanup_slot temp_slots[2] = {qhost::CLEANUP_TEMP_OUTPUT,
                                                                 qhost::CLEANUP_TEMP_SECOND_OUTPUT};
    static constexpr qhost::signal_cleanup_slot aside_slots[2] = {qhost::CLEANUP_KEPT_ASIDE,
                                                                  qhost::CLEANUP_SECOND_KEPT_ASIDE};

    // A line refused: its new files gone, what stood at its names back, standard output and error
    // the batch's again. Always false.
    bool undo()
    {
        for (int i = 0; i < 2; i++)
            if (!temps_[i].empty())
                unlinkat(dir_fd_, temps_[i].c_str(), 0);
        for (int i = 0; i < 2; i++) {
            if (!taken_[i])
                continue;
            if (!asides_[i].empty()) {
                // Back over the new file, where it took the name already.
                if (renameat(dir_fd_, asides_[i].c_str(), dir_fd_, names_[i].c_str()) != 0)
                    unlinkat(dir_fd_, asides_[i].c_str(), 0);  // never left behind
            } else if (placed_[i]) {
                unlinkat(dir_fd_, names_[i].c_str(), 0);  // nothing stood there
            }
        }
        finish();
        std::string why;
        restore(why);
        return false;
    }

    // The names no longer armed for a signal, the files' own descriptors closed.
    void finish()
    {
        for (int i = 0; i < 2; i++) {
            qhost::remove_on_signal(aside_slots[i], nullptr);
            qhost::remove_on_signal(temp_slots[i], nullptr);
        }
        qhost::keep_new_files_on_signal(false);
        for (int i = 0; i < 2; i++) {
            if (fds_[i] >= 0)
                close(fds_[i]);
            fds_[i] = -1;
        }
    }

    int dir_fd_ = -1;
    int fds_[2] = {-1, -1};
    std::string names_[2], temps_[2], asides_[2];
    bool taken_[2] = {false, false};   // what stood at the name was kept aside, or nothing stood there
    bool placed_[2] = {false, false};  // the new file holds the name
    int saved_out_ = -1, saved_err_ = -1;
    bool pointed_ = false;  // standard output and error are not the batch's own
};

}  // namespace

// qhost batch COMMANDS-FILE OUTPUT-FOLDER
int qhost_batch(int argc, char **argv)
{
    if (argc != 2)
        return qhost::refuse("batch", {"takes a commands file and an output folder, got " + std::to_string(argc) +
                                           " arguments",
                                       qhost::EXIT_WRONG_USE});
    for (int i = 0; i < argc; i++) {
        if (argv[i][0] == '\0')
            return qhost::refuse("batch", {std::string(i == 0 ? "the commands file" : "the output folder") +
                                               " needs a name, got \"\"",
                                           qhost::EXIT_WRONG_USE});
        if (argv[i][0] == '-')
            return qhost::refuse("batch", {"takes no option, got " + qhost::quoted_text(argv[i]) + " (" +
                                               qhost::quoted_text(std::string("./") + argv[i]) + " names a file)",
                                           qhost::EXIT_WRONG_USE});
    }
    // The text is read whole before any line runs: what the lines write cannot change the lines.
    std::string text, why;
    if (!qhost::read_input_file(argv[0], MAX_COMMANDS_FILE_BYTES, "a commands file", text, why))
        return qhost::fail("batch", "cannot read commands file " + qhost::terminal_text(argv[0]) + ": " + why);
    struct stat commands {};
    if (stat(argv[0], &commands) != 0)
        return qhost::fail("batch", "cannot read commands file " + qhost::terminal_text(argv[0]) + ": " +
                                        std::strerror(errno));
    const std::string folder = argv[1];
    struct stat st {};
    const bool found = stat(folder.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode))
        return qhost::fail("batch", "the output folder " + qhost::terminal_text(folder) +
                                        (!found && errno == ENOENT ? " does not exist" : " is not a folder"));
    // Held open, so that every line's files go to this one folder.
    const int dir_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return qhost::fail("batch", "cannot open the output folder " + qhost::terminal_text(folder) + ": " +
                                        std::strerror(errno));

    int worst = 0;
    size_t line_number = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        line_number++;
        std::vector<std::string> words;
        std::string split_why;
        const bool split = split_words(line, words, split_why);
        if (split && (words.empty() || words[0][0] == '#'))
            continue;
        int code;
        {
            redirected_output to_files;
            std::string why;
            if (!to_files.open(dir_fd, folder, std::to_string(line_number), commands, why)) {
                close(dir_fd);
                return to_files.fail(why);
            }
            // What the line writes is checked from a clean start.
            qhost::clear_write_errors();
            if (!split) {
                code = qhost::refuse("batch", {"line " + std::to_string(line_number) + ": " + split_why,
                                               qhost::EXIT_WRONG_USE});
            } else if (words[0] == "batch") {
                code = qhost::refuse("batch", {"line " + std::to_string(line_number) + " is a batch itself",
                                               qhost::EXIT_WRONG_USE});
            } else {
                std::vector<char *> args = {const_cast<char *>("qhost")};
                for (std::string &w : words)
                    args.push_back(w.data());
                args.push_back(nullptr);
                code = qhost_command((int)args.size() - 1, args.data());
            }
            // A line whose files did not take all it wrote failed, whatever else it answered.
            const qhost::write_errors lost = qhost::write_errors_now();
            if (lost.out || lost.err)
                code = std::max(code, 1);
            if (!to_files.restore(why)) {
                close(dir_fd);
                return to_files.fail("after line " + std::to_string(line_number) + ": " + why);
            }
            qhost::clear_write_errors();
        }
        // A status line that cannot be written ends the batch (qhost_command says why).
        std::printf("%zu %d\n", line_number, code);
        if (qhost::write_errors_now().out) {
            close(dir_fd);
            return 1;
        }
        worst = std::max(worst, code);
    }
    close(dir_fd);
    return worst;
}
