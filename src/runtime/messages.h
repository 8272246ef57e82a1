#pragma once

// Leveled messages: every engine message goes through report_message, which appends it to the
// error log and hands it to the current handler. A name the text shows (a definition's, a path)
// is escaped by its caller (platform/printable.h), so the log and a host get it escaped; what
// goes to a terminal is written in the message form besides.

#include <cstdint>

#include "hostapi/error_count.h"
#include "runtime/export.h"

typedef int (*message_handler)(int level, const char *text);

// Message levels. 0 and 5 show the bare text; 1-4 are informative; from 7 on a message box stays
// up longer; a fatal error ends the console program. Levels outside 0..9 count as a warning.
enum message_level : int {
    MSG_PLAIN = 0,
    MSG_INFO = 1,
    MSG_NOTE = 2,
    MSG_ALERT = 6,
    MSG_WARNING = 7,
    MSG_ERROR = 8,
    MSG_FATAL = 9,
};

int report_message(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// How many messages of level 8 (error) or 9 (fatal) have been reported since the engine was
// loaded, whatever their handler did with them (also those held back as too many).
uint64_t reported_error_count();
// The same, exported: a host that cannot see the messages themselves learns from two readings
// that a call reported one (hostapi/error_count.h).
CORVID_EXPORT uint64_t get_error_message_count();
// How many messages of any level the plug-in handler has held back since the engine was loaded:
// past five in a burst, or reported by a worker during a fork. Exported for the same reason.
CORVID_EXPORT uint64_t get_unshown_message_count();
// How many messages of any level have been reported since the engine was loaded, shown or not:
// with the count above, a host learns whether a call showed any.
CORVID_EXPORT uint64_t get_message_count();

// Builds the line the handlers show ("Warning: text", bare text for levels 0 and 5).
void format_message_line(int level, const char *text, char *buffer, int size);

// Display name of a level ("" for 0 and 5 and for out-of-range levels).
const char *message_level_name(int level);

int console_message_handler(int level, const char *text);
int plugin_message_handler(int level, const char *text);

// Installs a handler (null installs the console handler) and returns the previous one.
message_handler set_message_handler(message_handler handler);
// At a first plug-in set-up: the plug-in handler, in place of the console one (the first time in
// place of any).
void install_plugin_message_handler();

int too_many_messages();
int is_main_thread();

// A line with the last system error text on standard output; bypasses the log and the handler.
void log_system_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
