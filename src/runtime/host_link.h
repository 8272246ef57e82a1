#pragma once

// The runtime's calls into the host interface: the host's message display, its abort callback,
// the forced pixel aspect ratio and the render-farm test. The host interface installs them when
// it is linked (host/globals.cpp); without it nothing is shown through a host, nothing is
// cancelled, a forced ratio waits for the next render set-up and the process is no render farm.

struct host_link {
    // Shows a formatted message through the host ("VDS App Suite"); 0 when the host showed it,
    // nonzero when there is no current record with in-data or the host did not show it.
    int (*show_message)(int level, const char *text);
    // Asks the host whether the user cancelled (the steps of ae_check_abort after the sticky flag).
    int (*ask_abort)();
    // Makes a ratio from the settings file the pixel aspect ratio of every render.
    void (*apply_forced_pixel_aspect_ratio)(double ratio);
    // Nonzero when host detection marked the process as a render node or batch renderer.
    int (*is_render_farm)();
};

// The installed table (never null); install_host_link(nullptr) puts the stand-ins back.
const host_link &host_link_services();
void install_host_link(const host_link *link);

inline int show_message_through_host(int level, const char *text)
{
    return host_link_services().show_message(level, text);
}
inline int ask_host_abort() { return host_link_services().ask_abort(); }
inline void apply_forced_pixel_aspect_ratio(double ratio) { host_link_services().apply_forced_pixel_aspect_ratio(ratio); }
inline int host_is_render_farm() { return host_link_services().is_render_farm(); }
