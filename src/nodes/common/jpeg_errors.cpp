// libjpeg errors that jump back to the caller.

#include "nodes/common/jpeg_errors.h"

namespace {

void jump_back(j_common_ptr cinfo)
{
    jpeg_jump_errors *e = reinterpret_cast<jpeg_jump_errors *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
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
