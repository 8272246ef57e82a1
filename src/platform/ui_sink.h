#pragma once

// Where the engine's user-facing signals go: debugger-style output lines, beeps and message
// boxes that close themselves. The default sink never blocks: it writes boxes to standard error
// (as platform/printable.h's message form) and drops beeps and debug lines. Tests install a
// recorder.

struct ui_sink {
    // One formatted message line, always sent (the debugger output of a desktop build).
    void (*debug_output)(const char *line);
    void (*beep)(int frequency_hz, int duration_ms);
    // Shows caption and text for at most the given time; 0 when the time ran out, else the
    // button the user chose.
    int (*show_timed_box)(const char *caption, const char *text, int milliseconds);
};

// Installs a sink (null restores the default) and returns the previous one. The sink record
// must outlive its installation.
const ui_sink *set_ui_sink(const ui_sink *sink);
const ui_sink *get_ui_sink();
