/*
 * Sends an RGB image through libjpeg compression into a malloc'd memory buffer and straight back
 * out; the encoder and decoder share only that buffer. Errors go through libjpeg's standard error
 * manager, whose default exits the process instead of returning.
 */
#include "support/jpeg_reference.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

void libjpeg_round_trip(const uint8_t *rgb, int w, int h, int linear_quality, uint8_t *out)
{
    jpeg_compress_struct c;
    jpeg_error_mgr e1;
    c.err = jpeg_std_error(&e1);
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // The encoder uses the fast integer DCT; the decoder below uses the slow integer one.
    c.dct_method = JDCT_IFAST;
    // FALSE leaves baseline forcing off, so quantization entries may exceed 255 at low quality.
    jpeg_set_linear_quality(&c, linear_quality, FALSE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // Row k starts k*3*w bytes in; const_cast fits libjpeg's non-const row type.
        JSAMPROW row = const_cast<JSAMPROW>(rgb + (size_t)c.next_scanline * 3 * w);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);

    jpeg_decompress_struct d;
    jpeg_error_mgr e2;
    d.err = jpeg_std_error(&e2);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, buf, size);
    jpeg_read_header(&d, TRUE);
    d.do_block_smoothing = FALSE;
    d.dither_mode = JDITHER_NONE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out + (size_t)d.output_scanline * 3 * w;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    // jpeg_mem_dest allocated buf with malloc, and the decoder read it in place, so it is freed
    // only after decompression.
    std::free(buf);
}
