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

// Bounds on one decompression. A progressive file keeps every coefficient of the picture until
// its last scan, sized by the header's claim (a few kilobytes claiming 30000 x 30000 would take
// gigabytes), and each scan goes over the whole picture (a small file of thousands of empty
// scans would take minutes). Past either bound the reading fails through the error manager,
// which must be a jpeg_jump_errors.
inline constexpr long JPEG_MAX_DECODER_MEMORY = 192L << 20;
enum { JPEG_MAX_SCANS = 500 };

struct jpeg_decoder_bounds {
    jpeg_progress_mgr progress;
};

// Sets both bounds on a created decompressor, before jpeg_read_header; `b` must outlive the
// decompression.
void bound_jpeg_decoder(jpeg_decompress_struct &d, jpeg_decoder_bounds &b);
