#pragma once

// Test-only driver of kestrel's windows, active only when KESTREL_TEST_DRIVER is set: every
// frame shown is written to standard output, and commands read from standard input press
// buttons ("press <id>"), ask the frames to close as the window manager would ("close") or
// list the frames again ("dump"). Message boxes are written instead
// of shown. Without the variable every function here does nothing.

#include <wx/string.h>

class wxFrame;

void test_driver_start();
void test_driver_stop();
void test_driver_frame_shown(wxFrame *frame);
// True when the driver took the box (it is then not shown).
bool test_driver_message_box(const wxString &caption, const wxString &text, long style);
