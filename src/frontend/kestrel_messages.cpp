// kestrel's own copy of the leveled messages and the abort exception: the same behaviour as the
// engine's, without an error log and always with the console handler.
#include "platform/printable.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by a level from 0 to 9; every lookup passes through corrected_level or the range check
// in message_level_name, so the table is never read out of bounds.
const char *const level_names[10] = {"",     "Info",  "Note",    "Info",  "Note",
                                     "",     "Alert", "Warning", "Error", "Fatal Error"};

// Any level outside 0..9 becomes 7, so an unknown level is reported with the name at index 7.
int corrected_level(int level)
{
    return level < 0 || level > 9 ? 7 : level;
}

}  // namespace

const char *message_level_name(int level)
{
    if (level < 0 || level > 9) return "";
    return level_names[level];
}

void format_message_line(int level, const char *text, char *buffer, int size)
{
    if (!buffer || size <= 0) return;
    if (!text) text = "";
    int len = (int)strlen(text);
    while (len > 0 && text[len - 1] == '\n') len--;
    // Trailing newlines are dropped first so the caller's own newline is the only one, then 20
    // bytes are kept free for the prefix; with size 1023 the text is cut to 1003 characters.
    int limit = size - 20;
    if (limit < 0) limit = 0;
    if (len > limit) len = limit;
    // Level 5 and MSG_PLAIN print the text alone; every other level gets "Name: text".
    if (level == MSG_PLAIN || level == 5)
        snprintf(buffer, (size_t)size, "%s%.*s", "", len, text);
    else
        snprintf(buffer, (size_t)size, "%s:%s %.*s", message_level_name(corrected_level(level)), "",
                 len, text);
}

int console_message_handler(int level, const char *text)
{
    char line[1024];
    format_message_line(level, text, line, 1023);
    print_printable(stderr, "%s\n", line);
    fflush(stderr);
    // A fatal message ends the process only after the line is flushed; every other level returns
    // 0.
    if (level == MSG_FATAL) exit(1);
    return 0;
}

int report_message(int level, const char *format, ...)
{
    // The formatted text is cut at 1023 characters by vsnprintf before the handler sees it.
    level = corrected_level(level);
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return console_message_handler(level, text);
}

void raise_abort(int code)
{
    throw QuorvaneAbortException{code};
}
