/*
 * Describes each test pixel type in a fixed table (bytes per pixel, slot of each channel, sample
 * width, integer full scale) and builds byte buffers and int16 plane sets around a
 * raster_description, so tests can set and check single samples by layer coordinate. host_buffer
 * looks its type up through type_info on every access, takes the row stride from row_pixels plus
 * pad samples, and offsets pixels from the raster origin. plane_set keeps four separate w x h
 * planes and a ptr array into them, which is the form the converters take as plane pointers.
 */
#pragma once

// Host pixel buffers for the tests, described independently of the converters: per type the
// pixel size, the slot of each channel and the sample format.

#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/raster.h"

// Sample width: S8 is one byte, S16 two, SF a four-byte float; get, set and the constructor's
// bits_per_sample all branch on it.
enum test_sample { S8, S16, SF };

struct test_type {
    int ptype;
    const char *name;
    // Every listed type has four sample slots, so this is 4, 8 or 16; types without alpha leave
    // one slot unused.
    int bytes;
    int r, g, b, a;  // slot indexes; a = -1 without alpha
    test_sample sample;
    int full;        // integer full scale (255, 32768, 65535; 1 for float)
};

// Built once on first call. Full scale is 32768 for rgb16 and rgba16 but 65535 for bgra16.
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
    // An unknown ptype, including one a test writes into raster.ptype after construction, falls
    // back to the first entry, rgb8.
    return converted_types()[0];
}

// A buffer of w x h pixels with pad samples at the end of each row.
struct host_buffer {
    raster_description raster{};
    std::vector<uint8_t> bytes;

    host_buffer(int ptype, int w, int h, int x0 = 0, int y0 = 0, int pad = 0) {
        const test_type &t = type_info(ptype);
        raster.row_pixels = w;
        raster.rows = h;
        raster.x_origin = x0;
        raster.y_origin = y0;
        raster.width = w;
        raster.height = h;
        raster.ptype = ptype;
        raster.bits_per_sample = t.sample == S8 ? 8 : t.sample == S16 ? 16 : 32;
        raster.alpha_kind = t.a >= 0 ? 2 : 1;
        raster.bytes_per_pixel = t.bytes;
        raster.pixel_scale = 1;
        raster.row_pad_samples = pad;
        raster.alpha_level = 1.0f;
        // Zero-filled, with 64 bytes of slack after the last row.
        bytes.assign(row_bytes() * h + 64, 0);
    }
    // Pad is counted in samples: rgba8 with 3 pixels and pad 1 gives 3*4 + 1*8/8 = 13 bytes.
    size_t row_bytes() const {
        return (size_t)raster.row_pixels * raster.bytes_per_pixel +
               (size_t)raster.row_pad_samples * raster.bits_per_sample / 8;
    }
    // Takes layer coordinates, not indexes: with origin (2, 1) and 13-byte rows, pixel(4, 2) is 13
    // + 2*4 = 21 bytes in. There is no bounds check.
    uint8_t *pixel(int x, int y) {
        return bytes.data() + (size_t)(y - raster.y_origin) * row_bytes() +
               (size_t)(x - raster.x_origin) * raster.bytes_per_pixel;
    }
    // Raw sample access by slot; floats as float, integers as their unsigned value.
    double get(int x, int y, int slot) {
        const test_type &t = type_info(raster.ptype);
        uint8_t *p = pixel(x, y);
        if (t.sample == S8) return p[slot];
        if (t.sample == S16) {
            uint16_t v;
            memcpy(&v, p + 2 * slot, 2);
            return v;
        }
        float f;
        memcpy(&f, p + 4 * slot, 4);
        return f;
    }
    void set(int x, int y, int slot, double v) {
        const test_type &t = type_info(raster.ptype);
        uint8_t *p = pixel(x, y);
        if (t.sample == S8) p[slot] = (uint8_t)v;
        else if (t.sample == S16) {
            uint16_t s = (uint16_t)v;
            memcpy(p + 2 * slot, &s, 2);
        } else {
            float f = (float)v;
            memcpy(p + 4 * slot, &f, 4);
        }
    }
    // Channel access: c 0..3 = red, green, blue, alpha.
    int slot_of(int c) const {
        const test_type &t = type_info(raster.ptype);
        // Any c other than 0, 1 or 2 gives the alpha slot.
        return c == 0 ? t.r : c == 1 ? t.g : c == 2 ? t.b : t.a;
    }
    double channel(int x, int y, int c) { return get(x, y, slot_of(c)); }
    void set_channel(int x, int y, int c, double v) { set(x, y, slot_of(c), v); }
};

// Planes laid out like a temporary raster.
struct plane_set {
    raster_description raster{};
    std::vector<int16_t> data[4];
    int16_t *ptr[4] = {};

    // Rows have no padding, so row_pixels equals w and at() indexes each plane as one flat w x h
    // array.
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
    // Layer coordinates: the origin is subtracted first, as in host_buffer::pixel.
    int16_t &at(int c, int x, int y) {
        return data[c][(size_t)(y - raster.y_origin) * raster.row_pixels + (x - raster.x_origin)];
    }
};
