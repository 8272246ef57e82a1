#pragma once

// An error manager for libjpeg that jumps back to the caller instead of ending the process, with
// the failure's text kept. The caller sets it up, points its codec's `err` at `pub` and sets the
// landing point with setjmp(errors.jump) before the first libjpeg call; only trivially
// destructible locals may live in that frame, since libjpeg leaves it by longjmp.

#include <csetjmp>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
// clang-format on

struct jpeg_jump_errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Fills `e` with libjpeg's standard handlers but for the exit, which formats the message and
// jumps, and the warnings, which are dropped. Returns &e.pub for the codec's `err`.
jpeg_error_mgr *init_jpeg_jump_errors(jpeg_jump_errors &e);
