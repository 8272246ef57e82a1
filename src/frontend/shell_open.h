#pragma once

// Opening the download address with the desktop's opener, and the texts for a failed start.

#include <cstddef>

// True for an http or https address without blanks or control characters: the only kind of
// address kestrel hands to the opener.
bool is_web_address(const char *url);

// Starts the desktop's opener ("xdg-open", found on PATH) with the address as its one argument,
// never through a shell. Returns a start result: above 32 when it started, else a failure code
// of the table in shell_error_text (2 no opener, 5 access denied, 8 out of memory, 0 otherwise).
int open_web_address(const char *url);

// The text telling the user that a start failed; false (and an untouched buffer) when
// shell_result, above 32, means success. "%s" in a text stands for `file`.
bool shell_error_text(int shell_result, const char *file, char *text, size_t size);
