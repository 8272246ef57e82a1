#include "runtime/error_log.h"

#include "platform/clock.h"
#include "runtime/config_dir.h"
#include "runtime/runtime_state.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A line waiting for the end of a hold, and what became of it.
struct pending_line {
    std::string text;
    uint64_t number = 0;   // its place among the lines appended since the engine was loaded
    bool unshown = false;  // the message handler held its message back
    bool taken = false;    // the log took it whole (set by write_lines)
};

// Lines waiting for the end of a hold, under error_log_mutex. Never destroyed: a message may
// come from another static's destructor at exit.
struct pending_lines {
    std::vector<pending_line> lines;
    size_t bytes = 0;
};

pending_lines &pending()
{
    static pending_lines *p = new pending_lines;
    return *p;
}

// The number of the line this thread appended last, until its handler says whether it showed it.
thread_local uint64_t last_line_number = 0;

void log_paths(std::string &log, std::string &backup)
{
    // Without a configuration directory both are "", which names no file.
    log = config_dir_file("q_error_log.txt");
    backup = log.empty() ? "" : log + ".bak";
}

// The last bytes written into a file, up to ERROR_LOG_TAIL_BYTES (at least the last line), and
// their hash (64-bit FNV-1a): the same bytes at the same place are taken for the same file.
std::string_view tail_of(std::string_view written)
{
    return written.substr(written.size() - std::min(written.size(), (size_t)ERROR_LOG_TAIL_BYTES));
}

uint64_t tail_hash(std::string_view bytes)
{
    uint64_t hash = 14695981039346656037u;
    for (const char c : bytes)
        hash = (hash ^ (unsigned char)c) * 1099511628211u;
    return hash;
}

// Whether the file open at `fd` (its status `st`) is `file`, holding still the bytes this engine
// wrote there last. A file this process may not read (`fd` -1, or open for writing only) is taken
// for it by its device, inode and size alone.
bool still_holds(int fd, const struct stat &st, const runtime_globals::error_log_file &file)
{
    if (!S_ISREG(st.st_mode) || (uint64_t)st.st_dev != file.device || (uint64_t)st.st_ino != file.inode ||
        (uint64_t)st.st_size < file.end)
        return false;
    char bytes[ERROR_LOG_TAIL_BYTES];
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes, file.tail_length, (off_t)(file.end - file.tail_length));
    if (got < 0 && (fd < 0 || errno == EBADF))
        return true;
    return got == (ssize_t)file.tail_length && tail_hash(std::string_view(bytes, file.tail_length)) == file.tail_hash;
}

// Marks in `found` the files that took lines which stand at `path` with those lines in them. Only
// a regular file that may be one of them is opened. Under error_log_mutex.
void look_for_files_at(const std::string &path, bool *found)
{
    const runtime_globals &rt = runtime_state;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const auto same_inode = [&st](const runtime_globals::error_log_file &file) {
        return file.device == (uint64_t)st.st_dev && file.inode == (uint64_t)st.st_ino;
    };
    if (std::none_of(rt.log_files, rt.log_files + rt.log_file_count, same_inode))
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno != EACCES)
        return;
    if (fd < 0 || ::fstat(fd, &st) == 0)
        for (unsigned i = 0; i < rt.log_file_count; ++i)
            found[i] = found[i] || still_holds(fd, st, rt.log_files[i]);
    if (fd >= 0)
        ::close(fd);
}

// Which files that took lines stand at the log's or the backup's name now. Without memory for
// the names, none is found.
void look_for_files(bool *found) noexcept
{
    try {
        std::string log, backup;
        log_paths(log, backup);
        look_for_files_at(log, found);
        look_for_files_at(backup, found);
    } catch (const std::bad_alloc &) {
    }
}

// The file open at `fd` (its status `st`) took the lines numbered `first` to `last`, the last of
// its bytes being `written` (`end` where they end). Under error_log_mutex.
void note_lines_taken(int fd, const struct stat &st, uint64_t first, uint64_t last, std::string_view written,
                      uint64_t end)
{
    runtime_globals &rt = runtime_state;
    // The file that took the lines before, still: it takes these too.
    runtime_globals::error_log_file *file = rt.log_file_count > 0 ? &rt.log_files[rt.log_file_count - 1] : nullptr;
    if (!file || !still_holds(fd, st, *file)) {
        if (rt.log_file_count == std::size(rt.log_files)) {
            // Room is made among files gone, else by the oldest.
            bool found[std::size(rt.log_files)] = {};
            look_for_files(found);
            unsigned kept = 0;
            for (unsigned i = 0; i < rt.log_file_count; ++i)
                if (found[i])
                    rt.log_files[kept++] = rt.log_files[i];
            if (kept == std::size(rt.log_files)) {
                std::copy(rt.log_files + 1, rt.log_files + kept, rt.log_files);
                --kept;
            }
            rt.log_file_count = kept;
        }
        file = &rt.log_files[rt.log_file_count++];
        *file = runtime_globals::error_log_file{};
        file->device = (uint64_t)st.st_dev;
        file->inode = (uint64_t)st.st_ino;
        file->first_line = first;
    }
    file->last_line = last;
    file->end = end;
    file->tail_length = (unsigned)tail_of(written).size();
    file->tail_hash = tail_hash(tail_of(written));
}

// Appends lines [from, to) in one write and marks those the log took whole. Only a regular file
// is written, and a FIFO in its place never blocks.
void append_lines(const std::string &log, std::vector<pending_line> &lines, size_t from, size_t to)
{
    std::string chunk;
    for (size_t i = from; i < to; ++i)
        chunk += lines[i].text;
    if (chunk.empty())
        return;
    // Never through a link: a link at the log's name is not the log, nor is what it points at.
    // Opened for reading too where it may be, to see whether it is still the file written before.
    const int flags = O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = ::open(log.c_str(), O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES)
        fd = ::open(log.c_str(), O_WRONLY | flags, 0666);
    if (fd < 0)
        return;
    size_t done = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (done < chunk.size()) {
            const ssize_t w = ::write(fd, chunk.data() + done, chunk.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += (size_t)w;
        }
    }
    size_t i = from;
    for (size_t left = done; i < to && left >= lines[i].text.size(); ++i) {
        lines[i].taken = true;
        left -= lines[i].text.size();
    }
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (i > from && end >= 0 && ::fstat(fd, &st) == 0)
        note_lines_taken(fd, st, lines[from].number, lines[i - 1].number, std::string_view(chunk).substr(0, done),
                         (uint64_t)end);
    ::close(fd);
}

// A held-back message whose line the log took: counted in the file that took it, while that file
// is the log or its backup. A line a hold did not write, as a move aside would have deleted it, is
// in none. Under error_log_mutex.
void count_unshown_line(uint64_t number)
{
    runtime_globals &rt = runtime_state;
    for (unsigned i = rt.log_file_count; i-- > 0;)
        if (rt.log_files[i].first_line <= number && number <= rt.log_files[i].last_line) {
            rt.log_files[i].unshown++;
            return;
        }
}

// Whether the backup's name is free for the log, or holds what the log left there before, a file:
// a folder, a FIFO or a link someone put there is not the log's to replace, and the log past its
// limit is then not moved aside.
bool backup_replaceable(const std::string &backup)
{
    struct stat st {};
    if (::lstat(backup.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// Moves the log aside; whether its name is free for a new log now. The rename replaces the old
// backup in the same step, so the log is never deleted: one that cannot be moved (a backup
// another user owns in a folder that keeps it, a backup not the log's to replace) stays as it is
// and takes no more lines.
bool move_aside(const std::string &log, const std::string &backup)
{
    if (!backup_replaceable(backup))
        return false;
    return std::rename(log.c_str(), backup.c_str()) == 0 || errno == ENOENT;
}

// Writes the lines as appending them one by one would: before each line, a log past
// ERROR_LOG_MAX_BYTES becomes the backup, and where it cannot, that line and those after it are
// not taken. Once a move has been made, generations that a later move would delete again are not
// written at all (taken, as one by one they would have been). Under error_log_mutex.
void write_lines(std::vector<pending_line> &lines)
{
    if (lines.empty())
        return;
    std::string log, backup;
    log_paths(log, backup);
    // Only a file is written and moved aside: a folder or a link in the log's place takes no line,
    // and is not renamed over the backup.
    struct stat st {};
    const bool found = ::lstat(log.c_str(), &st) == 0;
    if (found && !S_ISREG(st.st_mode))
        return;
    const long long start_size = found ? (long long)st.st_size : -1;

    // The lines before which the log is moved aside.
    std::vector<size_t> moves;
    long long size = start_size;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (size > ERROR_LOG_MAX_BYTES) {
            moves.push_back(i);
            size = 0;
        }
        size += (long long)lines[i].text.size();
    }
    size_t start = moves.empty() ? 0 : moves.front();
    append_lines(log, lines, 0, start);
    if (!moves.empty() && !move_aside(log, backup))
        return;
    if (moves.size() >= 3) {
        // Everything before the last but one move ends up deleted.
        start = moves[moves.size() - 2];
        for (size_t i = moves.front(); i < start; ++i)
            lines[i].taken = true;
    }
    for (size_t move : moves) {
        if (move <= start)
            continue;
        append_lines(log, lines, start, move);
        if (!move_aside(log, backup))
            return;
        start = move;
    }
    append_lines(log, lines, start, lines.size());
}

// A line the log did not take whose handler has not said yet whether it showed its message:
// kept for a while, so that one held back after another thread wrote its line is still counted.
void remember_lost(uint64_t number)
{
    runtime_globals &rt = runtime_state;
    rt.lost_lines[rt.lost_line_next] = number;
    rt.lost_line_next = (rt.lost_line_next + 1) % (unsigned)std::size(rt.lost_lines);
}

// Never throws: it runs in destructors and on the message path.
void flush_locked() noexcept
{
    pending_lines &p = pending();
    try {
        write_lines(p.lines);
    } catch (const std::bad_alloc &) {
        // The lines held are lost rather than the process.
    }
    for (const pending_line &line : p.lines) {
        if (line.taken && line.unshown)
            count_unshown_line(line.number);
        else if (line.unshown)
            runtime_state.lost_message_count.fetch_add(1, std::memory_order_relaxed);
        else if (!line.taken)
            remember_lost(line.number);
    }
    p.lines.clear();
    p.bytes = 0;
}

}  // namespace

size_t get_error_log_path(char *buffer, size_t size)
{
    // Nothing may leave an exported function: without memory the path is empty.
    std::string log, backup;
    try {
        log_paths(log, backup);
    } catch (const std::bad_alloc &) {
        log.clear();
    }
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", log.c_str());
    return log.size();
}

void append_error_log(const char *text)
{
    if (!text)
        text = "";
    runtime_globals &rt = runtime_state;
    // Several threads may report at once; one line at a time keeps lines whole.
    std::lock_guard<std::mutex> lock(rt.error_log_mutex);

    // Whole seconds, as the calendar clock counts them: a pause is measured between them.
    double now = std::floor(platform_now_seconds());
    if (now - rt.previous_message_time > (double)ERROR_LOG_BURST_SECONDS)
        rt.burst_count.store(0);
    rt.previous_message_time = now;

    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
        --length;
    if (length > ERROR_LOG_MAX_TEXT)
        length = ERROR_LOG_MAX_TEXT;

    time_t seconds = (time_t)now;
    struct tm local{};
    char date[64] = "";
    if (localtime_r(&seconds, &local))
        std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &local);

    char line[4096];
    std::snprintf(line, sizeof line, "%s: %.*s\n", date, (int)length, text);

    pending_lines &p = pending();
    const uint64_t number = ++rt.appended_line_count;
    last_line_number = number;
    try {
        p.lines.push_back(pending_line{line, number});
        p.bytes += p.lines.back().text.size();
        if (rt.error_log_hold_depth == 0 || p.bytes >= ERROR_LOG_HOLD_BYTES)
            flush_locked();
    } catch (const std::bad_alloc &) {
        // No room to hold it: what is held goes out now, and this line is lost.
        remember_lost(number);
        flush_locked();
    }
    rt.burst_count.fetch_add(1);
}

void note_unshown_message()
{
    runtime_globals &rt = runtime_state;
    std::lock_guard<std::mutex> lock(rt.error_log_mutex);
    const uint64_t number = last_line_number;
    last_line_number = 0;
    if (number == 0)
        return;
    // Still held: counted when it is written, if the log does not take it. The newest lines are
    // at the end.
    std::vector<pending_line> &lines = pending().lines;
    for (size_t i = lines.size(); i-- > 0 && lines[i].number >= number;)
        if (lines[i].number == number) {
            lines[i].unshown = true;
            return;
        }
    for (uint64_t &lost : rt.lost_lines)
        if (lost == number) {
            lost = 0;
            rt.lost_message_count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    count_unshown_line(number);
}

CORVID_EXPORT uint64_t get_lost_message_count()
{
    return runtime_state.lost_message_count.load(std::memory_order_relaxed);
}

CORVID_EXPORT uint64_t get_kept_message_count()
{
    runtime_globals &rt = runtime_state;
    std::lock_guard<std::mutex> lock(rt.error_log_mutex);
    // Looked for where they are now: another program may have moved the log aside or removed it.
    bool found[std::size(rt.log_files)] = {};
    look_for_files(found);
    uint64_t kept = 0;
    for (unsigned i = 0; i < rt.log_file_count; ++i)
        if (found[i])
            kept += rt.log_files[i].unshown;
    return kept;
}

void flush_error_log()
{
    std::lock_guard<std::mutex> lock(runtime_state.error_log_mutex);
    flush_locked();
}

int error_log_burst_count()
{
    return runtime_state.burst_count.load();
}

error_log_hold::error_log_hold()
{
    std::lock_guard<std::mutex> lock(runtime_state.error_log_mutex);
    runtime_state.error_log_hold_depth++;
}

error_log_hold::~error_log_hold()
{
    std::lock_guard<std::mutex> lock(runtime_state.error_log_mutex);
    if (--runtime_state.error_log_hold_depth == 0)
        flush_locked();
}
