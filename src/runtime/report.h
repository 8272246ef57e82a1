#pragma once

// The diagnostic report "q_log.text": build, host, machine, environment and render information
// and both error logs, gathered scrambled with a rolling one-byte key and written in base64
// lines of 64 characters. Written once per process, after the first plain render.

#include <cstddef>
#include <string>

struct in_data;

enum {
    REPORT_KEY_START = 23,
    REPORT_KEY_STEP = 7,
    UNSCRAMBLE_KEY = 0x5A,
    REPORT_LINE_CHARS = 64,
    // The most of each included log that goes in: its last this many bytes.
    REPORT_FILE_MAX_BYTES = 64 << 10,
};

// The destination raster's size goes into the render section (0 x 0: none was rendered).
void write_diagnostic_report(in_data *in, int dest_width = 0, int dest_height = 0);
// Makes the next write_diagnostic_report write again (tests).
void rearm_diagnostic_report();

void report_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Appends raw bytes scrambled (the text of an included file).
void report_append_bytes(const char *bytes, size_t count);
// Appends a regular file's last REPORT_FILE_MAX_BYTES, up to the first NUL of each 4096-byte
// piece, between "=== Contents of" and "=== End of" lines; anything else is left out.
void report_append_file(const char *path);
// Writes the gathered report to `path` whole (replace_file), clearing first the temporary files
// that writers killed in the middle left beside it; a report that cannot be written is said, as a
// warning, where report_failure_is_said holds for the reason.
void write_report_file(const char *path);
// Whether a report that failed with `error` (an errno) is said. Not where its folder is missing or
// no folder (the settings' message names it), nor where the folder or the report is not this
// user's to write (permission, a read-only file system), so that a shared or read-only install
// stays quiet; a write that began and failed (a full disk, the file-size limit, a quota, an I/O
// error) is, as is a folder standing at the report's name.
bool report_failure_is_said(int error);
// Drops the gathered text and resets the key.
void reset_report_buffer();

// Standard base64 with "=" padding, one line of REPORT_LINE_CHARS characters after another.
std::string base64_encode_lines(const unsigned char *bytes, size_t count);
// Decodes up to the first "="; the output must hold unscrambled_length(in) + 1 bytes and is
// zero-filled first. Characters outside the alphabet (line ends) are skipped. Returns the
// decoded byte count.
size_t base64_decode(const char *in, char *out);
size_t unscrambled_length(const char *in);
// base64-decodes and undoes the fixed one-byte key.
char *unscramble_string(char *out, const char *in);
// Reverses a written report: base64 lines back to the plain text (tests, support).
std::string decode_report_text(const std::string &file_text);
