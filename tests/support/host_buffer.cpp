/*
 * Wraps a byte vector in a raster_description for one host pixel type taken from the type_info
 * table. pixel() turns layer coordinates, shifted by the raster origin, into a byte address using
 * row_bytes(); the slot accessors read and write raw samples there, and the rgba overloads map
 * channels through slot_of and scale by the type's full value. fill_pattern feeds the rgba setter
 * for every pixel.
 */
#include "support/host_buffer.h"

#include <cmath>

host_buffer::host_buffer(int type, int w, int h, int x0, int y0, int pad_samples)
{
    const test_type &t = type_info(type);
    ptype = type;
    width = w;
    height = h;
    raster.row_pixels = w;
    raster.rows = h;
    raster.x_origin = x0;
    raster.y_origin = y0;
    raster.width = w;
    raster.height = h;
    raster.ptype = type;
    // The sample width follows the sample format: 8, 16 or 32 bits.
    raster.bits_per_sample = t.sample == S8 ? 8 : t.sample == S16 ? 16 : 32;
    raster.alpha_kind = t.a >= 0 ? 2 : 1;
    raster.bytes_per_pixel = t.bytes;
    raster.pixel_scale = 1;
    raster.row_pad_samples = pad_samples;
    raster.alpha_level = 1.0f;
    // Padding in bytes; 3 padding samples of a 16-bit type give 6 bytes.
    pad_bytes = pad_samples * raster.bits_per_sample / 8;
    // For rgba16 with w=10, pad 2 and h=3, row_bytes is 10*8 + 2*16/8 = 84, so 3*84 + 64 = 316
    // bytes; the 64 trailing zeros are the slack.
    bytes.assign(row_bytes() * h + 64, 0);
}

void host_buffer::make(int type, int w, int h, int x0, int y0, int pad)
{
    const test_type &t = type_info(type);
    ptype = type;
    width = w;
    height = h;
    pad_bytes = pad;
    raster = raster_description{};
    raster.row_pixels = w;
    raster.rows = h;
    raster.x_origin = x0;
    raster.y_origin = y0;
    raster.width = w;
    raster.height = h;
    raster.ptype = type;
    // With four slots per pixel, twice the pixel bytes equals the sample width: 4 gives 8, 8 gives
    // 16, 16 gives 32.
    raster.bits_per_sample = t.bytes * 2;
    raster.alpha_kind = 2;
    raster.bytes_per_pixel = t.bytes;
    raster.pixel_scale = 1;
    // Byte padding is turned back into samples so row_bytes() matches the w * bytes + pad row
    // length allocated below.
    raster.row_pad_samples = pad / (raster.bits_per_sample / 8);
    raster.alpha_level = 1.0f;
    bytes.assign((size_t)(w * t.bytes + pad) * (size_t)h, 0);
}

double host_buffer::get(int x, int y, int slot) const
{
    const test_type &t = type_info(raster.ptype);
    const uint8_t *p = pixel(x, y);
    // A pixel's samples sit back to back, so slot k starts k samples in; memcpy avoids unaligned
    // loads.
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

void host_buffer::set(int x, int y, int slot, double v)
{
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

void host_buffer::get(int x, int y, double rgba[4]) const
{
    const test_type &t = type_info(raster.ptype);
    for (int c = 0; c < 4; c++)
        rgba[c] = slot_of(c) < 0 ? 1.0 : get(x, y, slot_of(c)) / t.full;
}

void host_buffer::set(int x, int y, const double rgba[4])
{
    const test_type &t = type_info(raster.ptype);
    for (int c = 0; c < 4; c++) {
        if (slot_of(c) < 0) continue;
        // Integer types round to the nearest sample: 0.5 on an 8-bit type is 127.5, stored as 128.
        const double v = rgba[c] * t.full;
        set(x, y, slot_of(c), t.sample == SF ? v : (double)std::lround(v));
    }
}

void host_buffer::fill_pattern(unsigned seed)
{
    unsigned v = seed * 2654435761u + 1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            double rgba[4];
            for (int c = 0; c < 4; c++) {
                v = v * 1664525u + 1013904223u;
                // Takes 12 bits of the generator state, a code from 0 to 4095.
                const unsigned code = (v >> 20) & 4095u;
                switch (ptype) {
                // 8-bit types keep the top 8 bits, so each value is exactly k/255.
                case PTYPE_RGBA8: case PTYPE_BGRA8: case PTYPE_RGB8: case PTYPE_BGR8: rgba[c] = (code >> 4) / 255.0; break;
                // Full scale 32768 turns code/4096 into code*8, an exact integer.
                case PTYPE_RGBA16: case PTYPE_RGB16: rgba[c] = code / 4096.0; break;
                // Copying the top 4 bits into the low 4 gives a 16-bit value that divided by 65535
                // round-trips exactly.
                case PTYPE_BGRA16: rgba[c] = ((code << 4) | (code >> 8)) / 65535.0; break;
                default: rgba[c] = code / 4096.0;
                }
            }
            set(raster.x_origin + x, raster.y_origin + y, rgba);
        }
}

std::string ptype_label(int ptype)
{
    for (const test_type &t : converted_types())
        if (t.ptype == ptype) return t.name;
    // An unknown type is named by its number, as "ptype42".
    return "ptype" + std::to_string(ptype);
}
