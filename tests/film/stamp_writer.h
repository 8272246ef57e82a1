#pragma once

// Writes stamp files: GMI containers (raw and run-length images) and greyscale JPEGs with or
// without a resolution. Used by the tests and by the tool that makes the stamps of data/stamps.

#include <cstdint>
#include <string>
#include <vector>

struct gmi_image {
    int coding = 0;   // 0 raw, 1 run-length; anything else is written raw under that code
    uint16_t width = 0, height = 0, x_res = 100, y_res = 100;
    std::vector<uint8_t> samples;
};

// The run-length form of the samples: an escape byte not otherwise common, runs of 4 or more
// (and every escape byte) as escape, count, value.
std::vector<uint8_t> gmi_run_length(const std::vector<uint8_t> &samples);
// The data of one image as it is stored.
std::vector<uint8_t> gmi_image_data(const gmi_image &img);
// A whole GMI file.
std::string gmi_file(const std::vector<gmi_image> &images, uint8_t version = 1);
// A 13-byte image header followed by the given data.
std::string gmi_image_bytes(int coding, uint16_t w, uint16_t h, uint16_t xr, uint16_t yr, const std::vector<uint8_t> &data,
                            uint32_t declared_size);
std::string gmi_file_header(uint8_t version = 1);

// A baseline greyscale JPEG; dpi 0 writes no resolution.
std::string jpeg_grey(int width, int height, const std::vector<uint8_t> &samples, int dpi_x = 0, int dpi_y = 0,
                      int quality = 92);

// A small progressive greyscale JPEG (16 x 16 pixels of data) whose frame header claims
// width x height: a decoder that trusts the claim buffers every coefficient at that size.
std::string jpeg_progressive_claiming(int width, int height);
