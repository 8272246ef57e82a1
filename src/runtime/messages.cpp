#include "runtime/messages.h"

#include "platform/printable.h"
#include "platform/ui_sink.h"
#include "runtime/error_log.h"
#include "runtime/fork.h"
#include "runtime/host_link.h"
#include "runtime/runtime_state.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

const char *const level_names[10] = {"",     "Info",  "Note",    "Info",  "Note",
                                     "",     "Alert", "Warning", "Error", "Fatal Error"};

int corrected_level(int level)
{
    return level < 0 || level > 9 ? 7 : level;
}

// Formats into a 1024-byte line, cut at its end when longer; empty for a null format.
void format_line(char (&line)[1024], const char *format, va_list args)
{
    line[0] = '\0';
    if (format)
        std::vsnprintf(line, sizeof line, format, args);
}

} // namespace

const char *message_level_name(int level)
{
    if (level < 0 || level > 9)
        return "";
    return level_names[level];
}

int report_message(int level, const char *format, ...)
{
    level = corrected_level(level);
    // Counted before anything can end the reporting, so a host learns of every error.
    runtime_state.message_count.fetch_add(1, std::memory_order_relaxed);
    if (level >= MSG_ERROR)
        runtime_state.error_message_count.fetch_add(1, std::memory_order_relaxed);
    // Bounded: a longer text is cut at the buffer's end.
    char text[1024];
    va_list args;
    va_start(args, format);
    format_line(text, format, args);
    va_end(args);
    append_error_log(text);
    // A fatal message may end the process: nothing held back may be lost with it.
    if (level >= MSG_FATAL)
        flush_error_log();
    message_handler handler = runtime_state.handler.load();
    if (!handler)
        handler = console_message_handler;
    return handler(level, text);
}

uint64_t reported_error_count()
{
    return runtime_state.error_message_count.load(std::memory_order_relaxed);
}

CORVID_EXPORT uint64_t get_error_message_count() { return reported_error_count(); }

CORVID_EXPORT uint64_t get_unshown_message_count()
{
    return runtime_state.unshown_message_count.load(std::memory_order_relaxed);
}

CORVID_EXPORT uint64_t get_message_count()
{
    return runtime_state.message_count.load(std::memory_order_relaxed);
}

void format_message_line(int level, const char *text, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    if (!text)
        text = "";
    int length = (int)std::strlen(text);
    while (length > 0 && text[length - 1] == '\n')
        --length;
    int limit = size - 20;
    if (limit < 0)
        limit = 0;
    if (length > limit)
        length = limit;
    if (level == MSG_PLAIN || level == 5)
        std::snprintf(buffer, (size_t)size, "%s%.*s", "", length, text);
    else
        std::snprintf(buffer, (size_t)size, "%s:%s %.*s", message_level_name(corrected_level(level)), "",
                      length, text);
}

int console_message_handler(int level, const char *text)
{
    char line[1024];
    format_message_line(level, text, line, 1023);
    get_ui_sink()->debug_output(line);
    // The names were escaped where the message was formatted; no other control byte reaches the
    // terminal either.
    print_printable(stderr, "%s\n", line);
    std::fflush(stderr);
    // The console program relies on a fatal message ending it.
    if (level == MSG_FATAL)
        std::exit(1);
    return 0;
}

int plugin_message_handler(int level, const char *text)
{
    level = corrected_level(level);
    char line[2038];
    format_message_line(level, text, line, (int)sizeof line);
    const ui_sink *sink = get_ui_sink();
    sink->debug_output(line);

    // Held back: in the error log only, and counted so that a host can say so.
    if (too_many_messages() || (fork_in_progress() && !is_main_thread())) {
        runtime_state.unshown_message_count.fetch_add(1, std::memory_order_relaxed);
        note_unshown_message();
        return 0;
    }
    if (show_message_through_host(level, line) == 0)
        return 0;
    sink->beep(880, 100);
    if (line[0] == '\0')
        return 0;
    char caption[64];
    std::snprintf(caption, sizeof caption, "Quorvane Plug-ins %s", message_level_name(level));
    return sink->show_timed_box(caption, line, level >= MSG_WARNING ? 60000 : 30000);
}

message_handler set_message_handler(message_handler handler)
{
    return runtime_state.handler.exchange(handler ? handler : console_message_handler);
}

void install_plugin_message_handler()
{
    // Also after the last plug-in's set-down put the console handler back: that one ends the
    // process on a fatal message, which a host setting a plug-in up anew must never see.
    const bool pending = runtime_state.plugin_handler_install_pending.exchange(0);
    if (pending || runtime_state.handler.load() == console_message_handler)
        set_message_handler(plugin_message_handler);
}

int too_many_messages()
{
    return error_log_burst_count() > 5;
}

int is_main_thread()
{
    unsigned long self = (unsigned long)pthread_self();
    int n = count_processors();
    if (n > MAX_WORKER_SLOTS)
        n = MAX_WORKER_SLOTS;
    for (int i = 0; i < n; ++i)
        if (runtime_state.slot_thread_id[i].load() == self)
            return i == 0;
    return 1;
}

void log_system_error(const char *format, ...)
{
    int error = errno;
    char line[1024];
    va_list args;
    va_start(args, format);
    format_line(line, format, args);
    va_end(args);
    if (error != 0) {
        char reason[256];
        const char *text = strerror_r(error, reason, sizeof reason);
        print_printable(stdout, "%s, error %d: %s\n", line, error, text);
    } else {
        print_printable(stdout, "%s\n", line);
    }
    std::fflush(stdout);
}
