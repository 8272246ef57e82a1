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
// a quote is left open.
bool split_words(const std::string &line, std::vector<std::string> &words, std::string &why)
{
    words.clear();
    // A command line cannot hold a NUL byte: such a line is none.
    if (line.find('\0') != std::string::npos) {
        why = "it holds a NUL byte";
        return false;
    }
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
            if (i + 1 < line.size())
                word += line[++i];
        } else {
            word += ch;
        }
    }
    if (in_word)
        words.push_back(word);
    return true;
}

// A line's output file, made anew: only a regular file is written (a FIFO there would block the
// batch for ever, so it is opened without waiting and refused). -1 with `why` when it cannot be.
int open_output(const std::string &path, std::string &why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return fd;
    why = "cannot make " + qhost::terminal_text(path) + ": " +
          (fd < 0 ? std::string(std::strerror(errno)) : std::string("it is not a regular file"));
    if (fd >= 0)
        close(fd);
    return -1;
}

// Standard output and error pointed at two files for the length of one line, and back.
class redirected_output {
public:
    bool open(const std::string &out_path, const std::string &err_path, std::string &why)
    {
        const int out = open_output(out_path, why);
        const int err = out < 0 ? -1 : open_output(err_path, why);
        if (out < 0 || err < 0) {
            if (out >= 0)
                close(out);
            return false;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        saved_err_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        // The engine's lines follow standard error to the line's file.
        hostsim::send_engine_output_to_stderr();
        return true;
    }
    ~redirected_output()
    {
        if (saved_out_ < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, STDOUT_FILENO);
        dup2(saved_err_, STDERR_FILENO);
        close(saved_out_);
        close(saved_err_);
        hostsim::send_engine_output_to_stderr();
    }

private:
    int saved_out_ = -1, saved_err_ = -1;
};

}  // namespace

// qhost batch COMMANDS-FILE OUTPUT-FOLDER
int qhost_batch(int argc, char **argv)
{
    if (argc != 2)
        return qhost::refuse("batch", {"takes a commands file and an output folder, got " + std::to_string(argc) +
                                           " arguments",
                                       qhost::EXIT_WRONG_USE});
    for (int i = 0; i < argc; i++)
        if (argv[i][0] == '-')
            return qhost::refuse("batch", {"takes no option, got \"" + qhost::terminal_text(argv[i]) +
                                               "\" (\"./" + qhost::terminal_text(argv[i]) + "\" names a file)",
                                           qhost::EXIT_WRONG_USE});
    std::string text, why;
    if (!qhost::read_input_file(argv[0], MAX_COMMANDS_FILE_BYTES, "a commands file", text, why))
        return qhost::fail("batch", "cannot read commands file " + qhost::terminal_text(argv[0]) + ": " + why);
    const std::string folder = argv[1];
    struct stat st {};
    const bool found = stat(folder.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode))
        return qhost::fail("batch", "the output folder " + qhost::terminal_text(folder) +
                                        (!found && errno == ENOENT ? " does not exist" : " is not a folder"));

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
        const std::string stem = folder + "/" + std::to_string(line_number);
        int code;
        {
            redirected_output to_files;
            std::string open_why;
            if (!to_files.open(stem + ".out", stem + ".err", open_why))
                return qhost::fail("batch", open_why);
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
        }
        std::printf("%zu %d\n", line_number, code);
        std::fflush(stdout);
        worst = std::max(worst, code);
    }
    return worst;
}
