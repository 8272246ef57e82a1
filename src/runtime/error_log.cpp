#include "runtime/error_log.h"

#include "platform/clock.h"
#include "runtime/config_dir.h"
#include "runtime/runtime_state.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lines waiting for the end of a hold, under error_log_mutex. Never destroyed: a message may
// come from another static's destructor at exit.
struct pending_lines {
    std::vector<std::string> lines;
    size_t bytes = 0;
};

pending_lines &pending()
{
    static pending_lines *p = new pending_lines;
    return *p;
}

void log_paths(std::string &log, std::string &backup)
{
    log = std::string(lookup_config_dir()) + "/q_error_log.txt";
    backup = log + ".bak";
}

// Appends to the log; only a regular file is written, and a FIFO in its place never blocks.
void append_bytes(const std::string &path, const std::string &bytes)
{
    if (bytes.empty())
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size_t done = 0;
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
}

void move_aside(const std::string &log, const std::string &backup)
{
    std::remove(backup.c_str());
    if (std::rename(log.c_str(), backup.c_str()) != 0)
        std::remove(log.c_str());
}

// Writes the lines as appending them one by one would: before each line, a log past
// ERROR_LOG_MAX_BYTES becomes the backup. Generations that a later move would delete again
// are not written at all. Under error_log_mutex.
void write_lines(const std::vector<std::string> &lines)
{
    if (lines.empty())
        return;
    std::string log, backup;
    log_paths(log, backup);
    struct stat st {};
    const long long start_size = ::stat(log.c_str(), &st) == 0 ? (long long)st.st_size : -1;

    // The lines before which the log is moved aside.
    std::vector<size_t> moves;
    long long size = start_size;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (size > ERROR_LOG_MAX_BYTES) {
            moves.push_back(i);
            size = 0;
        }
        size += (long long)lines[i].size();
    }
    size_t first = 0;
    if (moves.size() >= 2) {
        // Everything before the last but one move ends up deleted.
        first = moves[moves.size() - 2];
        moves.erase(moves.begin(), moves.end() - 2);
    }
    std::string chunk;
    size_t next_move = 0;
    for (size_t i = first; i < lines.size(); ++i) {
        if (next_move < moves.size() && moves[next_move] == i) {
            append_bytes(log, chunk);
            chunk.clear();
            move_aside(log, backup);
            ++next_move;
        }
        chunk += lines[i];
    }
    append_bytes(log, chunk);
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
    try {
        p.lines.emplace_back(line);
        p.bytes += p.lines.back().size();
        if (rt.error_log_hold_depth == 0 || p.bytes >= ERROR_LOG_HOLD_BYTES)
            flush_locked();
    } catch (const std::bad_alloc &) {
        // No room to hold it: what is held goes out now, and this line is lost.
        flush_locked();
    }
    rt.burst_count.fetch_add(1);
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
