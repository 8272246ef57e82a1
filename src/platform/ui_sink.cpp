#include "platform/ui_sink.h"

#include "platform/printable.h"

#include <atomic>
#include <cstdio>

namespace {

void default_debug_output(const char *) {}

void default_beep(int, int) {}

// The stand-in for a message box is the terminal: a message that names what a definition holds
// is written as the terminal may show it.
int default_show_timed_box(const char *caption, const char *text, int)
{
    print_printable(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return 0;
}

const ui_sink default_sink = {default_debug_output, default_beep, default_show_timed_box};

std::atomic<const ui_sink *> current_sink{&default_sink};

} // namespace

const ui_sink *set_ui_sink(const ui_sink *sink)
{
    return current_sink.exchange(sink ? sink : &default_sink, std::memory_order_acq_rel);
}

const ui_sink *get_ui_sink()
{
    return current_sink.load(std::memory_order_acquire);
}
