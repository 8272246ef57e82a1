#pragma once

// The runtime's calls into the host interface: the host's message display and its abort
// callback, reached through the current Globals record.

// Shows a formatted message through the host ("VDS App Suite"); 0 when the host showed it,
// nonzero when there is no current record with in-data or the host did not show it.
int show_message_through_host(int level, const char *text);

// Asks the host whether the user cancelled (the steps of ae_check_abort after the sticky flag).
int ask_host_abort();

// Makes a ratio from the settings file the pixel aspect ratio of every render.
void apply_forced_pixel_aspect_ratio(double ratio);

// Nonzero when host detection marked the process as a render node or batch renderer.
int host_is_render_farm();
