/*
 * Encodes stamp files for the tests and the stamp-making tool. A GMI file is a 16-byte header
 * followed, for each image, by a 13-byte image header and its stored data. gmi_file writes the
 * header, then for each image runs gmi_image_data and gmi_image_bytes, declaring the true data
 * length. gmi_image_bytes can also declare any size, for malformed files. Greyscale JPEGs come
 * from libjpeg writing to a memory buffer. jpeg_progressive_claiming then overwrites the size
 * fields of a small progressive image.
 */
#include "film/stamp_writer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

std::vector<uint8_t> gmi_run_length(const std::vector<uint8_t> &samples)
{
    // The least frequent byte value is the escape.
    size_t freq[256] = {};
    for (uint8_t v : samples)
        freq[v]++;
    int esc = 0;
    // Ties go to the lowest value because the comparison is strict. Empty samples give escape 0
    // and an output of just that byte.
    for (int v = 1; v < 256; v++)
        if (freq[v] < freq[esc])
            esc = v;
    std::vector<uint8_t> out{(uint8_t)esc};
    for (size_t i = 0; i < samples.size();) {
        size_t run = 1;
        // Runs are capped at 255 so the count fits in one byte; a longer run becomes several
        // triples.
        while (i + run < samples.size() && samples[i + run] == samples[i] && run < 255)
            run++;
        // An escape value is always written as a triple, even for a run of 1, so a decoder never
        // sees a literal escape. For example, {5,5,5,5,5,1} has escape 0 (it never occurs) and
        // encodes as {0, 0,5,5, 1}.
        if (run >= 4 || samples[i] == esc) {
            out.push_back((uint8_t)esc);
            out.push_back((uint8_t)run);
            out.push_back(samples[i]);
            i += run;
        } else {
            out.push_back(samples[i]);
            i++;
        }
    }
    return out;
}

std::vector<uint8_t> gmi_image_data(const gmi_image &img)
{
    // Any coding other than 1 is stored raw.
    return img.coding == 1 ? gmi_run_length(img.samples) : img.samples;
}

static void put16(std::string &s, uint32_t v)
{
    // Low byte first, so fields are little-endian.
    s += (char)(v & 255);
    s += (char)((v >> 8) & 255);
}

std::string gmi_file_header(uint8_t version)
{
    std::string s = "GMIF";
    s += (char)version;
    // Pads the header to 16 bytes: 4 magic, 1 version and 11 zeros.
    s.append(11, '\0');
    return s;
}

std::string gmi_image_bytes(int coding, uint16_t w, uint16_t h, uint16_t xr, uint16_t yr, const std::vector<uint8_t> &data,
                            uint32_t declared_size)
{
    std::string s;
    s += (char)coding;
    put16(s, w);
    put16(s, h);
    put16(s, xr);
    put16(s, yr);
    // The 32-bit size is split into two 16-bit halves, low half first, so the whole is
    // little-endian. Because it is a separate argument, tests can declare a size that differs from
    // the data.
    put16(s, declared_size & 0xffff);
    put16(s, declared_size >> 16);
    s.append(data.begin(), data.end());
    return s;
}

std::string gmi_file(const std::vector<gmi_image> &images, uint8_t version)
{
    std::string s = gmi_file_header(version);
    for (const gmi_image &img : images) {
        const std::vector<uint8_t> data = gmi_image_data(img);
        s += gmi_image_bytes(img.coding, img.width, img.height, img.x_res, img.y_res, data, (uint32_t)data.size());
    }
    return s;
}

namespace {

std::string encode_grey(int width, int height, const std::vector<uint8_t> &samples, int dpi_x, int dpi_y, int quality,
                        bool progressive)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // With libjpeg's standard error manager, a fatal error ends the process rather than returning.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows the output buffer; it is released with free after the compressor
    // is destroyed.
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // jpeg_set_defaults resets quality and density fields, so it has to come before the settings
    // that follow.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.write_JFIF_header = TRUE;
    if (dpi_x > 0 && dpi_y > 0) {
        // Unit 1 is dots per inch; unit 0 with 1:1 gives only an aspect ratio, with no resolution.
        c.density_unit = 1;
        c.X_density = (UINT16)dpi_x;
        c.Y_density = (UINT16)dpi_y;
    } else {
        c.density_unit = 0;
        c.X_density = c.Y_density = 1;
    }
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // libjpeg takes non-const rows; samples must hold width * height bytes, one row per
        // scanline.
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + (size_t)c.next_scanline * width);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // Copied before the buffer is freed.
    std::string out((const char *)buffer, size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

}  // namespace

std::string jpeg_grey(int width, int height, const std::vector<uint8_t> &samples, int dpi_x, int dpi_y, int quality)
{
    return encode_grey(width, height, samples, dpi_x, dpi_y, quality, false);
}

std::string jpeg_progressive_claiming(int width, int height)
{
    std::vector<uint8_t> samples(16 * 16);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (uint8_t)(i * 7);
    std::string out = encode_grey(16, 16, samples, 0, 0, 92, true);
    // The progressive frame header (SOF2): marker, length, precision, then height and width.
    const size_t sof = out.find("\xFF\xC2");
    // The SOF2 bytes are: marker at sof and sof+1, length at sof+2 and sof+3, precision at sof+4,
    // then big-endian height at sof+5 and sof+6 and width at sof+7 and sof+8. If no SOF2 is found,
    // the stream is returned unchanged.
    if (sof != std::string::npos && sof + 9 <= out.size()) {
        out[sof + 5] = (char)(height >> 8);
        out[sof + 6] = (char)(height & 0xFF);
        out[sof + 7] = (char)(width >> 8);
        out[sof + 8] = (char)(width & 0xFF);
    }
    return out;
}
