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

// The operator's formula on one value (b is not read by the unary ones).
inline int32_t lane_scalar(lane_op op, int32_t a, int32_t b) {
    const uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
    auto wrap_abs = [](int32_t v) { return v < 0 ? (int32_t)(0u - (uint32_t)v) : v; };
    switch (op) {
    case LANE_ADD: return (int32_t)(ua + ub);
    case LANE_SUB: return (int32_t)(ua - ub);
    case LANE_MUL12: return (int32_t)(ua * ub) >> 12;
    case LANE_MIN: return a < b ? a : b;
    case LANE_MAX: return a > b ? a : b;
    case LANE_DIFF: return wrap_abs((int32_t)(ua - ub));
    case LANE_ABS: return wrap_abs(a);
    case LANE_NEG: return (int32_t)(0u - ua);
    case LANE_ONE_MINUS: return (int32_t)(4096u - ua);
    default: return 0;
    }
}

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
