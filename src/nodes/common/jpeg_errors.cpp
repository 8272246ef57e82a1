// libjpeg errors that jump back to the caller.

#include "nodes/common/jpeg_errors.h"

namespace {

void jump_back(j_common_ptr cinfo)
{
    // The cast holds because `err` points at `pub`, the first member of jpeg_jump_errors.
    jpeg_jump_errors *e = reinterpret_cast<jpeg_jump_errors *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    // The text is formatted before the jump, so it is readable once setjmp returns 1.
    std::longjmp(e->jump, 1);
}

// Warnings and trace output would go to stderr, inside a host's process.
void drop_message(j_common_ptr) {}

}  // namespace

jpeg_error_mgr *init_jpeg_jump_errors(jpeg_jump_errors &e)
{
    jpeg_std_error(&e.pub);
    e.pub.error_exit = jump_back;
    e.pub.output_message = drop_message;
    e.message[0] = 0;
    return &e.pub;
}

namespace {

void count_scans(j_common_ptr cinfo)
{
    // libjpeg calls the monitor for compressors too; only decompressors count scans here.
    if (!cinfo->is_decompressor)
        return;
    const j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // Past JPEG_MAX_SCANS, the reading fails with its own message through the same jump.
    if (d->input_scan_number <= JPEG_MAX_SCANS)
        return;
    jpeg_jump_errors *e = reinterpret_cast<jpeg_jump_errors *>(cinfo->err);
    std::snprintf(e->message, sizeof e->message, "more than %d scans", (int)JPEG_MAX_SCANS);
    std::longjmp(e->jump, 1);
}

}  // namespace

void bound_jpeg_decoder(jpeg_decompress_struct &d, jpeg_decoder_bounds &b)
{
    d.mem->max_memory_to_use = JPEG_MAX_DECODER_MEMORY;
    // The record is zeroed so that the counters the monitor does not set start at zero.
    b.progress = jpeg_progress_mgr{};
    b.progress.progress_monitor = count_scans;
    d.progress = &b.progress;
}
