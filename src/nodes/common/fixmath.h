#pragma once

// Fixed-point roots, angles and table trigonometry shared by the pixel operators, the noise
// generators and the warp, glow and emboss nodes. Values are 4096 = 1.0; angles are in turns
// (4096 per turn). Everything reads three quarter-resolution tables of 1025 entries that are
// built once per process and only read afterwards.

#include <cstdint>

#include "nodes/common/fixnum.h"
#include "runtime/tables.h"

// The tables (rha = rounding halves away from zero) are the engine's start-up tables:
//   quarter_sine_table[k] = rha(4096 * sin(2*pi*k/4096))      a quarter wave, [1024] = 4096
//   atan_table[k]         = rha(4096 * atan(k/1024) / (2*pi))  [1024] = 512
//   sqrt_table[k]         = rha(2^24 * sqrt(k/4096))           [1024] = 8388608
// They are filled by set_tables_and_globals before any operator runs.

namespace fixmath_detail {

// One magnitude segment of the interpolated roots: k = a >> kshift is the table index,
// f = (a >> fshift) & fmask the fraction, u = Q[k] + ((f * (Q[k+1] - Q[k])) >> s) the
// interpolated value, and (u + add) >> out the result. Segments are chosen by bit length, so a
// row of unrelated magnitudes costs no mispredicted branches.
struct root_segment {
    uint8_t kshift, fshift, s, out;
    int32_t fmask, add;
};

// fixed_sqrt: a < 1024 reads the table directly; then segments of four bits each.
inline constexpr root_segment fixed_sqrt_segments[7] = {
    {0, 0, 0, 12, 0, 2048},  {4, 0, 4, 10, 15, 512},  {8, 0, 8, 8, 255, 128},  {12, 2, 10, 6, 1023, 32},
    {16, 6, 10, 4, 1023, 8}, {20, 10, 10, 2, 1023, 2}, {24, 14, 10, 0, 1023, 0},
};
// sqrt_sum_squares: below 16384 the table is interpolated between the roots of multiples of 16.
inline constexpr root_segment sum_squares_segments[6] = {
    {4, 0, 4, 16, 15, 32768},     {8, 0, 8, 14, 255, 8192},    {12, 2, 10, 12, 1023, 2048},
    {16, 6, 10, 10, 1023, 512},   {20, 10, 10, 8, 1023, 128},  {22, 12, 10, 7, 1023, 64},
};

// Segment of each bit length 0..32 (0 and 1 share a segment, so v | 1 needs no zero test).
inline constexpr uint8_t fixed_sqrt_segment_of_bits[33] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6};
inline constexpr uint8_t sum_squares_segment_of_bits[33] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5};

inline int bit_length(int32_t v) { return 32 - __builtin_clz((uint32_t)v | 1u); }

inline int32_t root_in_segment(int32_t a, const root_segment &g) {
    const int32_t *q = sqrt_table;
    int32_t k = a >> g.kshift, f = (a >> g.fshift) & g.fmask;
    int32_t u = q[k] + ((f * (q[k + 1] - q[k])) >> g.s);
    return (u + g.add) >> g.out;
}

inline int64_t mag64(int32_t v) { return v < 0 ? -(int64_t)v : (int64_t)v; }

}  // namespace fixmath_detail

// 4096 * sqrt(a / 4096), that is 64 * sqrt(a); 0 for a negative value. Segments by magnitude:
// below 1024 the table entry itself; 1024..16383 index a >> 4; 16384..262143 a >> 8; then
// a >> 12, a >> 16, a >> 20 and a >> 24 with 10-bit fractions.
inline int32_t fixed_sqrt(int32_t a) {
    using namespace fixmath_detail;
    // A negative value is read as 0, whose root is 0 (no branch on the sign).
    int32_t v = a < 0 ? 0 : a;
    int b = bit_length(v);
    return root_in_segment(v, fixed_sqrt_segments[fixed_sqrt_segment_of_bits[b]]);
}

// Integer root of a sum of squares: the length in fixed point of a vector whose squared
// components (raw 32-bit products) were summed. A negative sum is how a wrapped sum arrives:
// it gives 65536 (16.0). Segments: s >> 4 below 16384, then s >> 8, s >> 12, s >> 16, s >> 20
// and s >> 22.
inline int32_t sqrt_sum_squares(int32_t s) {
    using namespace fixmath_detail;
    int32_t v = s < 0 ? 0 : s;
    int b = bit_length(v);
    int32_t r = root_in_segment(v, sum_squares_segments[sum_squares_segment_of_bits[b]]);
    return s < 0 ? 65536 : r;
}

// Angle of the point (x, y) in turns, -2048..2048; 0 for (0, 0). The ratio of the smaller to
// the larger magnitude is formed in 64 bits so that large coordinates keep the table index in
// 0..1024.
inline int32_t angle_of_vector(int32_t x, int32_t y) {
    using fixmath_detail::mag64;
    if (x == 0 && y == 0) return 0;
    int64_t ax = mag64(x), ay = mag64(y);
    int64_t lo = ax < ay ? ax : ay, hi = ax < ay ? ay : ax;
    int32_t r = (int32_t)(lo * 4096 / hi);
    int32_t t = atan_table[r >> 2];
    if (x >= 0) {
        if (y >= 0) return ay < ax ? t : 1024 - t;
        return ay < ax ? -t : t - 1024;
    }
    if (y >= 0) return ay < ax ? 2048 - t : 1024 + t;
    return ay < ax ? t - 2048 : -1024 - t;
}

// Table sine and cosine of an angle in turns; only its low 12 bits matter.
inline int32_t sin_turns(int32_t theta) {
    uint32_t u = (uint32_t)theta;
    uint32_t n = u & 1023;
    // One table read at an index chosen without a branch (angles vary unpredictably).
    uint32_t idx = (u & 1024) ? 1024 - n : n;
    int32_t m = quarter_sine_table[idx];
    return (u & 2048) ? -m : m;
}
inline int32_t cos_turns(int32_t theta) {
    uint32_t u = (uint32_t)theta;
    uint32_t n = u & 1023;
    uint32_t idx = (u & 1024) ? n : 1024 - n;
    int32_t m = quarter_sine_table[idx];
    return ((u + 1024) & 2048) ? -m : m;
}
