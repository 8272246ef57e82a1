#pragma once

// Opening outside files for reading without being stalled or fooled by what the path names: a
// FIFO, device or folder given where a file is expected would block the open or the read for
// ever, or read as an empty file. Only regular files are opened.

#include <cstdio>
#include <string>

enum class regular_open_failure {
    none,
    missing,      // nothing at the path (ENOENT, or a parent folder missing)
    not_regular,  // a FIFO, device, socket or folder
    too_large,    // a regular file larger than the caller's limit
    unreadable,   // any other failure to open or inspect it
};

struct regular_open_result {
    int fd = -1;  // open for reading, blocking, close-on-exec; -1 on failure
    regular_open_failure failure = regular_open_failure::none;
    int error = 0;  // the errno of an `unreadable` or `missing` failure
    unsigned mode = 0;  // st_mode of what was opened (0 when nothing was), to say what it is
};

// Opens without blocking, checks the opened file's type with fstat, and hands the descriptor
// back in blocking mode when it is a regular file of at most max_bytes (0: any size).
regular_open_result open_regular_file(const char *path, long long max_bytes = 0);

// The same as a stdio stream ("rb" or "r"); null on failure, with the reason in *failure_out
// and *error_out when those are given.
std::FILE *fopen_regular_file(const char *path, const char *mode,
                              regular_open_failure *failure_out = nullptr,
                              int *error_out = nullptr, long long max_bytes = 0);

// A short reason for a failed open: "not a regular file", "larger than the size limit" or the
// system's error text.
std::string regular_open_reason(regular_open_failure failure, int error);
