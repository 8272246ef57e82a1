#pragma once

// The timestamped error log "q_error_log.txt" in the configuration directory, with one previous
// generation kept as "q_error_log.txt.bak" once the log passes 20480 bytes. A log that cannot be
// moved aside is never deleted instead: it stops taking lines at its limit.

enum {
    ERROR_LOG_MAX_BYTES = 20480,
    ERROR_LOG_MAX_TEXT = 4056,
    ERROR_LOG_BURST_SECONDS = 60,
    // Lines held back by an error_log_hold are written once they come to this many bytes.
    ERROR_LOG_HOLD_BYTES = 64 << 10,
    // A file that took lines is known again by this many of the last bytes written into it.
    ERROR_LOG_TAIL_BYTES = 4096,
};

#include "runtime/export.h"

#include <cstddef>
#include <cstdint>

// The log's path ("<configuration directory>/q_error_log.txt") into `buffer`, cut to fit `size`
// with its NUL; returns the path's full length. Exported: a host tells its user where the
// messages the engine did not show went (hostapi/error_count.h).
CORVID_EXPORT size_t get_error_log_path(char *buffer, size_t size);

// Appends one message line and counts it for the burst rule of the message handler.
void append_error_log(const char *text);

// The message handler held back the message whose line this thread appended last: if the log
// does not take that line (now or when a hold ends), the message is counted as lost.
void note_unshown_message();
// Messages held back unshown that the error log did not take either (it could not be written, or
// past its limit moved aside): they are nowhere. Exported beside the count of those held back
// (hostapi/error_count.h).
CORVID_EXPORT uint64_t get_lost_message_count();
// Of the messages held back, how many the log and its backup hold now: the newest of those the
// log took, as a move aside deletes the older backup. Each file that took lines is looked for
// again at both names when asked, so that lines another program moved to the backup's name are
// counted there, and those whose file it moved away or removed are not.
// Exported beside the counts above (hostapi/error_count.h).
CORVID_EXPORT uint64_t get_kept_message_count();

// Writes the lines held back so far.
void flush_error_log();

// Number of messages since the last pause of more than 60 seconds.
int error_log_burst_count();

// While one lives (on any thread), lines are gathered in memory and written in bursts, with
// the log moved aside just where line-by-line appending would have moved it: a file that
// floods the log with complaints then costs one open per burst instead of one per line. The
// last one to end writes what is left.
class error_log_hold {
public:
    error_log_hold();
    ~error_log_hold();
    error_log_hold(const error_log_hold &) = delete;
    error_log_hold &operator=(const error_log_hold &) = delete;
};
