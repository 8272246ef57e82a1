#pragma once

// Host pixel buffers for the tests and benchmarks, described independently of the converters:
// per type the pixel size, the slot of each channel and the sample format.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/raster.h"

enum test_sample { S8, S16, SF };

struct test_type {
    int ptype;
    const char *name;
    int bytes;
    int r, g, b, a;  // slot indexes; a = -1 without alpha
    test_sample sample;
    int full;        // integer full scale (255, 32768, 65535; 1 for float)
};

inline const std::vector<test_type> &converted_types() {
    static const std::vector<test_type> t = {
        {PTYPE_RGB8, "rgb8", 4, 1, 2, 3, -1, S8, 255},
        {PTYPE_BGR8, "bgr8", 4, 2, 1, 0, -1, S8, 255},
        {PTYPE_RGBA8, "rgba8", 4, 1, 2, 3, 0, S8, 255},
        {PTYPE_BGRA8, "bgra8", 4, 2, 1, 0, 3, S8, 255},
        {PTYPE_RGB16, "rgb16", 8, 1, 2, 3, -1, S16, 32768},
        {PTYPE_RGBA16, "rgba16", 8, 1, 2, 3, 0, S16, 32768},
        {PTYPE_BGRA16, "bgra16", 8, 2, 1, 0, 3, S16, 65535},
        {PTYPE_RGBF, "rgbf", 16, 1, 2, 3, -1, SF, 1},
        {PTYPE_RGBAF, "rgbaf", 16, 1, 2, 3, 0, SF, 1},
    };
    return t;
}

inline const test_type &type_info(int ptype) {
    for (auto &t : converted_types())
        if (t.ptype == ptype) return t;
    return converted_types()[0];
}

// A host buffer of w x h pixels of a type, with padding after each row. Two ways to make one:
// the constructor (pad in samples, with slack bytes after the last row for converters that read
// in blocks) and make() (pad in bytes, no slack: rows are exactly bytes.size() / height long).
struct host_buffer {
    raster_description raster{};
    std::vector<uint8_t> bytes;
    int ptype = PTYPE_RGBA8;
    int width = 0, height = 0;
    int pad_bytes = 0;   // extra bytes after each row

    host_buffer() = default;
    host_buffer(int ptype, int w, int h, int x0 = 0, int y0 = 0, int pad_samples = 0);
    void make(int ptype, int w, int h, int x0 = 0, int y0 = 0, int pad_bytes = 0);

    size_t row_bytes() const {
        return (size_t)raster.row_pixels * raster.bytes_per_pixel +
               (size_t)raster.row_pad_samples * raster.bits_per_sample / 8;
    }
    // Layer coordinates.
    uint8_t *pixel(int x, int y) {
        return bytes.data() + (size_t)(y - raster.y_origin) * row_bytes() +
               (size_t)(x - raster.x_origin) * raster.bytes_per_pixel;
    }
    const uint8_t *pixel(int x, int y) const { return const_cast<host_buffer *>(this)->pixel(x, y); }
    // Raw sample access by slot; floats as float, integers as their unsigned value.
    double get(int x, int y, int slot) const;
    void set(int x, int y, int slot, double v);
    // Channel access: c 0..3 = red, green, blue, alpha.
    int slot_of(int c) const {
        const test_type &t = type_info(raster.ptype);
        return c == 0 ? t.r : c == 1 ? t.g : c == 2 ? t.b : t.a;
    }
    double channel(int x, int y, int c) const { return get(x, y, slot_of(c)); }
    void set_channel(int x, int y, int c, double v) { set(x, y, slot_of(c), v); }
    // Red, green, blue, alpha on the 0..1 scale (alpha 1 for types without it; rounded to the
    // nearest integer sample when set).
    void get(int x, int y, double rgba[4]) const;
    void set(int x, int y, const double rgba[4]);
    // One value on the engine's 12-bit grid per channel of every pixel, from a seed: exactly
    // representable both ways for every type.
    void fill_pattern(unsigned seed);
};

// Short names of the host types ("rgba8", "bgra16", "rgbaf", ...).
std::string ptype_label(int ptype);

// Planes laid out like a temporary raster.
struct plane_set {
    raster_description raster{};
    std::vector<int16_t> data[4];
    int16_t *ptr[4] = {};

    plane_set(int w, int h, int x0 = 0, int y0 = 0, int16_t fill = 0) {
        raster.row_pixels = w;
        raster.rows = h;
        raster.width = w;
        raster.height = h;
        raster.x_origin = x0;
        raster.y_origin = y0;
        raster.bits_per_sample = 32;
        raster.bytes_per_pixel = 16;
        raster.pixel_scale = 1;
        for (int c = 0; c < 4; ++c) {
            data[c].assign((size_t)w * h, fill);
            ptr[c] = data[c].data();
        }
    }
    int16_t &at(int c, int x, int y) {
        return data[c][(size_t)(y - raster.y_origin) * raster.row_pixels + (x - raster.x_origin)];
    }
};
