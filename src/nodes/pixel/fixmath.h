#pragma once

// Fixed-point roots, angles and table trigonometry shared by the pixel operators, the noise
// generators and the warp, glow and emboss nodes. Values are 4096 = 1.0; angles are in turns
// (4096 per turn). Everything reads three quarter-resolution tables of 1025 entries that are
// built once per process and only read afterwards.

#include <cstdint>

#include "nodes/pixel/fixnum.h"
#include "runtime/tables.h"

// The tables (rha = rounding halves away from zero) are the engine's start-up tables:
//   quarter_sine_table[k] = rha(4096 * sin(2*pi*k/4096))      a quarter wave, [1024] = 4096
//   atan_table[k]         = rha(4096 * atan(k/1024) / (2*pi))  [1024] = 512
//   sqrt_table[k]         = rha(2^24 * sqrt(k/4096))           [1024] = 8388608
// They are filled by set_tables_and_globals before any operator runs.

namespace fixmath_detail {
// One interpolated step of a root segment: Q[k] + ((f * (Q[k+1] - Q[k])) >> s).
inline int32_t root_step(int32_t k, int32_t f, int s) {
    const int32_t *q = sqrt_table;
    return q[k] + ((f * (q[k + 1] - q[k])) >> s);
}
inline int64_t mag64(int32_t v) { return v < 0 ? -(int64_t)v : (int64_t)v; }
}  // namespace fixmath_detail

// 4096 * sqrt(a / 4096), that is 64 * sqrt(a); 0 for a negative value.
inline int32_t fixed_sqrt(int32_t a) {
    using fixmath_detail::root_step;
    if (a < 0) return 0;
    if (a < 1024) return (sqrt_table[a] + 2048) >> 12;
    if (a < 16384) return (root_step(a >> 4, a & 15, 4) + 512) >> 10;
    if (a < 262144) return (root_step(a >> 8, a & 255, 8) + 128) >> 8;
    if (a < 4194304) return (root_step(a >> 12, (a >> 2) & 1023, 10) + 32) >> 6;
    if (a < 67108864) return (root_step(a >> 16, (a >> 6) & 1023, 10) + 8) >> 4;
    if (a < 1073741824) return (root_step(a >> 20, (a >> 10) & 1023, 10) + 2) >> 2;
    return root_step(a >> 24, (a >> 14) & 1023, 10);
}

// Integer root of a sum of squares: the length in fixed point of a vector whose squared
// components (raw 32-bit products) were summed. A negative sum is how a wrapped sum arrives:
// it gives 65536 (16.0).
inline int32_t sqrt_sum_squares(int32_t s) {
    using fixmath_detail::root_step;
    if (s < 0) return 65536;
    if (s < 16384) return (root_step(s >> 4, s & 15, 4) + 32768) >> 16;
    if (s < 262144) return (root_step(s >> 8, s & 255, 8) + 8192) >> 14;
    if (s < 4194304) return (root_step(s >> 12, (s >> 2) & 1023, 10) + 2048) >> 12;
    if (s < 67108864) return (root_step(s >> 16, (s >> 6) & 1023, 10) + 512) >> 10;
    if (s < 1073741824) return (root_step(s >> 20, (s >> 10) & 1023, 10) + 128) >> 8;
    return (root_step(s >> 22, (s >> 12) & 1023, 10) + 64) >> 7;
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
    int32_t m = (u & 1024) ? quarter_sine_table[1024 - n] : quarter_sine_table[n];
    return (u & 2048) ? -m : m;
}
inline int32_t cos_turns(int32_t theta) {
    uint32_t u = (uint32_t)theta;
    uint32_t n = u & 1023;
    int32_t m = (u & 1024) ? quarter_sine_table[n] : quarter_sine_table[1024 - n];
    return ((u + 1024) & 2048) ? -m : m;
}
