#pragma once

// Whether the toolkit will find a display to open: asked before the toolkit starts, because a
// toolkit that finds none writes its own error on the terminal of whoever started kestrel (the
// engine starts the silent check in the background).

// True when an X display (DISPLAY) accepts a connection, or a Wayland compositor listens where
// the toolkit would look for one (WAYLAND_SOCKET, WAYLAND_DISPLAY, else "wayland-0" in
// XDG_RUNTIME_DIR); a GDK_BACKEND list leaves out the kinds it does not name. Writes nothing.
// The X connection stays open until release_display_check: an X server resets when its last
// client leaves, and one started for kestrel alone would then refuse the toolkit's connection.
bool display_available();
void release_display_check();
