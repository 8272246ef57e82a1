#include "runtime/error_log.h"

#include "platform/clock.h"
#include "runtime/config_dir.h"
#include "runtime/runtime_state.h"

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

// Appends to the log; only a regular file is written, and a FIFO in its place never blocks.
// Returns how many bytes the log took.
size_t append_bytes(const std::string &path, const std::string &bytes)
{
    if (bytes.empty())
        return 0;
    // Never through a link: a link at the log's name is not the log, nor is what it points at.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                          0666);
    if (fd < 0)
        return 0;
    size_t done = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (done < bytes.size()) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += (size_t)w;
        }
    }
    ::close(fd);
    return done;
}

// Appends lines [from, to) in one write and marks those the log took whole.
void append_lines(const std::string &log, std::vector<pending_line> &lines, size_t from, size_t to)
{
    std::string chunk;
    for (size_t i = from; i < to; ++i)
        chunk += lines[i].text;
    size_t done = append_bytes(log, chunk);
    for (size_t i = from; i < to && done >= lines[i].text.size(); ++i) {
        lines[i].taken = true;
        done -= lines[i].text.size();
    }
}

// The backup is deleted: the held-back lines it held are in no file now. Under error_log_mutex.
void backup_dropped()
{
    runtime_globals &rt = runtime_state;
    rt.unshown_in_backup = 0;
    rt.backup_first_line = rt.log_first_line;
}

// The log became the backup, and the next line written (number `next_line`) starts a new one.
void log_became_backup(uint64_t next_line)
{
    runtime_globals &rt = runtime_state;
    backup_dropped();
    rt.unshown_in_backup = rt.unshown_in_log;
    rt.unshown_in_log = 0;
    rt.log_first_line = next_line;
}

// A held-back message whose line the log took: counted where that line now is, unless a move
// aside since has deleted it. Under error_log_mutex.
void count_unshown_line(uint64_t number)
{
    runtime_globals &rt = runtime_state;
    if (number >= rt.log_first_line)
        rt.unshown_in_log++;
    else if (number >= rt.backup_first_line)
        rt.unshown_in_backup++;
}

// Whether the backup's name is free for the log, or holds what the log left there before, a file:
// a folder, a FIFO or a link someone put there is not the log's to delete, and the log past its
// limit is then not moved aside.
bool backup_replaceable(const std::string &backup)
{
    struct stat st {};
    if (::lstat(backup.c_str(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// Before the line numbered `next_line` is written.
void move_aside(const std::string &log, const std::string &backup, uint64_t next_line)
{
    const bool backup_gone = ::unlink(backup.c_str()) == 0 || errno == ENOENT;
    if (std::rename(log.c_str(), backup.c_str()) == 0) {
        log_became_backup(next_line);
    } else if (errno == ENOENT || ::unlink(log.c_str()) == 0) {
        // No log is left (lines a hold never wrote counted in it, as one by one they would have been).
        log_became_backup(next_line);
        backup_dropped();
    } else if (backup_gone) {
        backup_dropped();
    }
}

// Writes the lines as appending them one by one would: before each line, a log past
// ERROR_LOG_MAX_BYTES becomes the backup. Generations that a later move would delete again
// are not written at all (taken, as one by one they would have been). Under error_log_mutex.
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
    if (!moves.empty() && !backup_replaceable(backup)) {
        // The log cannot make room: it takes the lines up to its limit, the rest are not written.
        append_lines(log, lines, 0, moves.front());
        return;
    }
    size_t first = 0;
    if (moves.size() >= 2) {
        // Everything before the last but one move ends up deleted.
        first = moves[moves.size() - 2];
        for (auto move = moves.begin(); move != moves.end() - 2; ++move)
            log_became_backup(lines[*move].number);
        moves.erase(moves.begin(), moves.end() - 2);
    }
    for (size_t i = 0; i < first; ++i)
        lines[i].taken = true;
    size_t start = first;
    for (size_t move : moves) {
        append_lines(log, lines, start, move);
        move_aside(log, backup, lines[move].number);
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
    std::lock_guard<std::mutex> lock(runtime_state.error_log_mutex);
    return runtime_state.unshown_in_log + runtime_state.unshown_in_backup;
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
