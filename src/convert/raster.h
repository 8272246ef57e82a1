#pragma once

// Host pixel types and the description of one raster of host pixels (or of the temporary
// raster that the 16-bit fix planes cover). The render set-up fills these records; the
// converters only read them.

#include <cstddef>
#include <cstdint>

// Host pixel types. Only some have converters (see convert/ptype.h).
enum : int32_t {
    PTYPE_NONE = 0,
    PTYPE_A8 = 1,
    PTYPE_RGB8 = 2,
    PTYPE_BGR8 = 3,
    PTYPE_RGBA8 = 4,
    PTYPE_BGRA8 = 5,
    PTYPE_A16 = 6,
    PTYPE_RGB16 = 7,
    PTYPE_RGBA16 = 8,
    PTYPE_BGRA16 = 9,
    PTYPE_ARGB16 = 10,
    PTYPE_AF = 11,
    PTYPE_RGBF = 12,
    PTYPE_RGBAF = 13,
    PTYPE_RGBA16Z = 14,
    PTYPE_L8 = 15,
    PTYPE_L16 = 16,
    PTYPE_LF = 17,
    PTYPE_LA8 = 18,
    PTYPE_LA16 = 19,
    PTYPE_LAF = 20,
    PTYPE_RGB10 = 21,
    PTYPE_COUNT = 22,
};

// One raster, in layer coordinates. The set-up zero-fills it before filling it.
//
// Host buffers: pixel (x, y) lies at byte
//   ((y - y_origin) * row_pixels + (x - x_origin)) * bytes_per_pixel
//   + (y - y_origin) * row_pad_samples * bits_per_sample / 8
// from the buffer's pixel base (see raster_row_bytes / raster_pixel_offset).
//
// The temporary raster (the geometry of the fix planes): row_pixels is the plane row length
// (equal to width), rows the plane height (equal to height), x_origin / y_origin its left and
// top; plane sample (x, y) is at (y - y_origin) * (row_pixels + row_pad_samples) + (x - x_origin).
// Its row_pad_samples is 0 as the set-up makes it.
struct raster_description {
    int32_t row_pixels;       // allocated pixels per buffer row, padding excluded
    int32_t rows;             // allocated rows
    int32_t x_origin;         // layer column of the first pixel
    int32_t y_origin;         // layer row of the first pixel
    int32_t width;            // columns holding pixels (valid width)
    int32_t height;           // rows holding pixels (valid height)
    int32_t ptype;            // PTYPE_*
    int32_t bits_per_sample;  // 8, 16 or 32
    int32_t alpha_kind;       // 2: the pixels carry alpha; 1: the alpha is not read
    int32_t bytes_per_pixel;  // 4, 8 or 16
    int32_t reserved0;        // 0
    int32_t reserved1;        // 0
    int32_t pixel_scale;      // 1
    int32_t reserved2;        // 0
    int32_t row_pad_samples;  // padding at the end of each row, in samples; never negative
    float alpha_level;        // alpha written where this layer has no pixel (1.0 = full)
    float dither_amount;      // output dither; on when above 0
    float fill_values[4];     // what a plane made from this raster holds outside it
    // Temporary raster only: the alternate rectangle and the mipmap size of the warp nodes.
    int32_t alt_x_origin;
    int32_t alt_y_origin;
    int32_t alt_width;
    int32_t alt_height;
    int32_t alt_mip_width;
    int32_t alt_mip_height;
    uint8_t flags;            // bit 0: the source is read without alpha (smart render)
};

enum : uint8_t { RASTER_FLAG_NO_ALPHA = 1 };

// Columns of a row that hold pixels: the valid width, never more than the allocated row.
inline int raster_columns(const raster_description &r) {
    return r.width < r.row_pixels ? r.width : r.row_pixels;
}

// Bytes from one buffer row to the next (negative geometry counts as 0).
inline std::ptrdiff_t raster_row_bytes(const raster_description &r) {
    std::ptrdiff_t pix = r.row_pixels > 0 ? r.row_pixels : 0;
    std::ptrdiff_t pad = r.row_pad_samples > 0 ? r.row_pad_samples : 0;
    return pix * r.bytes_per_pixel + pad * r.bits_per_sample / 8;
}

// Byte offset of layer pixel (x, y) from the buffer's pixel base; the caller keeps (x, y) inside.
inline std::ptrdiff_t raster_pixel_offset(const raster_description &r, int x, int y) {
    return (std::ptrdiff_t)(y - r.y_origin) * raster_row_bytes(r) +
           (std::ptrdiff_t)(x - r.x_origin) * r.bytes_per_pixel;
}

// Samples from one plane row to the next in planes laid out like this (temporary) raster.
inline std::ptrdiff_t plane_row_stride(const raster_description &t) {
    return (std::ptrdiff_t)t.row_pixels + (t.row_pad_samples > 0 ? t.row_pad_samples : 0);
}

// One of the effect's input layers as the render set-up describes it.
struct source_image {
    const uint8_t *pixels;       // pixel at (x_origin, y_origin); null when the layer is absent
    raster_description raster;
    // A smart render's placement of a further input past its layer's origin, which its frames
    // at other times take too.
    int32_t x_offset, y_offset;
};

// The layer whose alpha is copied in alpha mode 2 and divided by when unpremultiplying.
// Present when both pixels and raster are non-null.
struct source_layer_info {
    const uint8_t *pixels;
    const raster_description *raster;
    int32_t copy_on;    // the alpha copy is wanted
    int32_t suppress;   // the alpha copy is suppressed for this render
};
