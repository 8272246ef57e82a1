#pragma once

// How many error messages (level 8 "Error" and 9 "Fatal Error") the engine has reported since it
// was loaded, whether it showed them, sent them through the host or held them back. The engine
// shows its messages itself (or through the host's suite), so a host that must know whether a
// call went wrong reads the count before the call and after it.
//
// A host that points its user at the messages above learns the same way whether the engine held
// any of them back: past five messages in a burst (a burst ends at a pause of more than a
// minute) and those a worker thread reports during a render are not shown, only appended to the
// error log, whose path the engine gives. The engine also says how many messages it reported
// in all (those it showed are the rest), and how many of those it held back the error log did not
// take either, as it could not be written (or, past its limit, moved aside). Past 20480 bytes the
// log is moved aside to PATH.bak, replacing the backup before it, so those it took may be gone
// later, as they are when another program moves the files away or removes them: how many
// held-back messages the log and its backup hold now is a count of its own, looked for in the
// files when asked, not one that only grows. Of the N held back during a call, L of them not
// taken, the log and backup hold min(N - L, kept after the call): they keep the newest.

#include <cstddef>
#include <cstdint>

typedef uint64_t (*get_error_message_count_fn)();
// Messages of any level the engine did not show since it was loaded.
typedef uint64_t (*get_unshown_message_count_fn)();
// Messages of any level the engine reported since it was loaded, shown or not.
typedef uint64_t (*get_message_count_fn)();
// Of the messages not shown, those the error log did not take either.
typedef uint64_t (*get_lost_message_count_fn)();
// Of the messages not shown, those the error log and its backup hold now.
typedef uint64_t (*get_kept_message_count_fn)();
// The error log's path, cut to fit `size` (with its NUL); returns the path's full length.
typedef size_t (*get_error_log_path_fn)(char *buffer, size_t size);

#define ERROR_MESSAGE_COUNT_SYMBOL "get_error_message_count"
#define UNSHOWN_MESSAGE_COUNT_SYMBOL "get_unshown_message_count"
#define MESSAGE_COUNT_SYMBOL "get_message_count"
#define LOST_MESSAGE_COUNT_SYMBOL "get_lost_message_count"
#define KEPT_MESSAGE_COUNT_SYMBOL "get_kept_message_count"
#define ERROR_LOG_PATH_SYMBOL "get_error_log_path"
