#pragma once

// Leveled messages: every engine message goes through report_message, which appends it to the
// error log and hands it to the current handler.

typedef int (*message_handler)(int level, const char *text);

// Levels 0..9; anything else is treated as 7.
int report_message(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Builds the line the handlers show ("Warning: text", bare text for levels 0 and 5).
void format_message_line(int level, const char *text, char *buffer, int size);

// Display name of a level ("" for 0 and 5 and for out-of-range levels).
const char *message_level_name(int level);

int console_message_handler(int level, const char *text);
int plugin_message_handler(int level, const char *text);

// Installs a handler (null installs the console handler) and returns the previous one.
message_handler set_message_handler(message_handler handler);
void install_plugin_message_handler();

int too_many_messages();
int is_main_thread();

// A line with the last system error text on standard output; bypasses the log and the handler.
void log_system_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
