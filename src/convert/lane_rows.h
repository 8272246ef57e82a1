#pragma once

// Rows of one per-channel operator over an input layer, computed in vector lanes from the
// layer's pixels straight to the host's: the reading, the operator and the writing of each
// block of pixels stay in registers, where the row path stores lines between them.

#include <cstdint>

#include "convert/raster.h"

// The operators with a lane form, each as its fix-point formula (sums, differences and products
// wrap at 32 bits; the product is shifted right by 12, rounding down).
enum lane_op : uint8_t {
    LANE_NONE,
    LANE_ADD,        // a + b
    LANE_SUB,        // a - b
    LANE_MUL12,      // (a * b) >> 12
    LANE_MIN,        // min(a, b)
    LANE_MAX,        // max(a, b)
    LANE_DIFF,       // |a - b|
    LANE_ABS,        // |a|
    LANE_NEG,        // -a
    LANE_ONE_MINUS,  // 4096 - a
};

// One operator node: each argument is the input layer's channel or a constant per channel
// (red, green, blue, alpha). Unary operators read argument 0 only.
struct lane_job {
    lane_op op = LANE_NONE;
    bool input[2] = {false, false};
    int32_t constant[2][4] = {};
    // Float results as the planes the lines would be stored in hold them (clamped to -32767 ..
    // 32767 first, as a root written out unstored gives them), else as the lines hold them.
    bool as_planes = false;
};

// Writes count pixels: pixel i of dest from the source's pixel at column x0 + i of row y, as
// reading the four channels into lines, the operator and writing the result give
// (dest_converter with n 1, or with as_planes the lines as the planes they would be stored in
// would hold them; the integer types clamp below the planes' range either way). The conditions of rows_convert_alone must hold. Returns false, without
// writing, when the row is not wholly inside the source raster, count is below 16, the row
// would be written over itself or the processor has no 256-bit lanes.
bool lane_row_through(const uint8_t *pixels, const raster_description *source, int x0, int y, uint8_t *dest,
                      int count, const lane_job &job);
