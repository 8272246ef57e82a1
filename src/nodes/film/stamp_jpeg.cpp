// JPEG stamps: one greyscale picture per file. libjpeg's errors jump back here, so a corrupt file
// is reported and skipped instead of ending the process.

#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "nodes/common/jpeg_errors.h"
#include "nodes/film/stamps.h"
#include "platform/regular_file.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/runtime_state.h"

namespace {

enum jpeg_outcome { JPEG_GOOD, JPEG_CORRUPT, JPEG_TOO_LARGE };

// Only trivially destructible locals here: libjpeg leaves this frame by longjmp on an error.
jpeg_outcome read_jpeg(std::FILE *f, stamp &s, bool header_only, char *message)
{
    jpeg_decompress_struct cinfo;
    jpeg_jump_errors err;
    jpeg_decoder_bounds bounds;
    cinfo.err = init_jpeg_jump_errors(err);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", err.message);
        return JPEG_CORRUPT;
    }
    jpeg_create_decompress(&cinfo);
    bound_jpeg_decoder(cinfo, bounds);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // Refused on the header's claim: starting the decompression would first buffer a
    // progressive file's coefficients at that size.
    if (!stamp_size_allowed(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return JPEG_TOO_LARGE;
    }
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    const uint32_t w = cinfo.output_width, h = cinfo.output_height;
    if (!stamp_size_allowed(w, h) || cinfo.output_components != 1) {
        jpeg_destroy_decompress(&cinfo);
        return JPEG_TOO_LARGE;
    }
    if (cinfo.saw_JFIF_marker && cinfo.density_unit == 1 && cinfo.X_density > 0 && cinfo.Y_density > 0) {
        s.x_scale = 100.0f / (float)cinfo.X_density;
        s.y_scale = 100.0f / (float)cinfo.Y_density;
    } else {
        s.x_scale = s.y_scale = 1.0f;
    }
    if (header_only) {
        s.width = w;
        s.height = h;
        jpeg_destroy_decompress(&cinfo);
        return JPEG_GOOD;
    }
    allocate_stamp_pyramid(s, w, h);
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE, w, 1);
    while (cinfo.output_scanline < h) {
        const uint32_t y = cinfo.output_scanline;
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1)
            break;
        int16_t *out = s.pixels.data() + (size_t)y * w;
        for (uint32_t x = 0; x < w; x++)
            out[x] = stamp_sample(row[0][x]);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    s.has_pixels = 1;
    return JPEG_GOOD;
}

}  // namespace

bool load_stamp_jpeg(const char *path, stamp &s, bool header_only)
{
    // Only a regular file: a FIFO in a stamp folder would block the render for ever.
    regular_open_failure why = regular_open_failure::none;
    int err = 0;
    std::FILE *f = fopen_regular_file(path, "rb", &why, &err);
    if (!f) {
        report_message(MSG_ERROR, "Can't open stamp file %s: %s", printable(path).c_str(),
                       regular_open_reason(why, err).c_str());
        return false;
    }
    runtime_state.open_file_count++;
    char message[JMSG_LENGTH_MAX] = "";
    const jpeg_outcome got = read_jpeg(f, s, header_only, message);
    runtime_state.open_file_count--;
    if (std::fclose(f) != 0) {
        report_message(MSG_ERROR, "Close file failed.");
        std::perror("Reason");
    }
    if (got == JPEG_CORRUPT) {
        report_message(MSG_ERROR, "JPEG stamp %s could not be read (%s); it is skipped.", printable(path).c_str(),
                       message);
        return false;
    }
    if (got == JPEG_TOO_LARGE) {
        report_message(MSG_ERROR, "JPEG stamp %s is outside the stamp size limits; it is skipped.",
                       printable(path).c_str());
        return false;
    }
    if (header_only)
        s.path = path;
    else
        s.path.clear();
    return true;
}
