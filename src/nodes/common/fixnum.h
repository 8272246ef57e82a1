#pragma once

// Fixed-point arithmetic of the pixel operators (4096 = 1.0, int32 per channel).
//
// Operator formulas rely on 32-bit two's-complement wrap-around, arithmetic right shifts and
// truncating division. The helpers below give exactly those results without relying on
// undefined behaviour: sums, differences, products and left shifts go through uint32_t, and the
// two division traps (a zero divisor, INT_MIN / -1) never reach the hardware divide.

#include <cmath>
#include <cstdint>
#include <climits>

namespace fixnum {

inline int32_t add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
inline int32_t neg(int32_t a) { return (int32_t)(0u - (uint32_t)a); }
inline int32_t shl(int32_t a, int s) { return (int32_t)((uint32_t)a << s); }
// Arithmetic shift (rounds toward minus infinity); defined for negative values since C++20.
inline int32_t sra(int32_t a, int s) { return a >> s; }
// Wrapping absolute value: abs(INT_MIN) stays INT_MIN, as the 32-bit negation gives.
inline int32_t abs(int32_t a) { return a < 0 ? neg(a) : a; }

// (a * b) >> 12 with the product wrapped to 32 bits first, as the operators define it.
inline int32_t mul12(int32_t a, int32_t b) { return sra(mul(a, b), 12); }

// Truncating division. A zero divisor gives `if_zero`; INT_MIN / -1 gives the wrapped quotient
// INT_MIN (the same value as the wrapping negation).
inline int32_t quot(int32_t a, int32_t b, int32_t if_zero = 0) {
    if (b == 0) return if_zero;
    if (b == -1) return neg(a);
    return a / b;
}
// Truncating remainder with the dividend's sign; x % -1 is 0 and x % 0 gives `if_zero`.
inline int32_t irem(int32_t a, int32_t b, int32_t if_zero = 0) {
    if (b == 0) return if_zero;
    if (b == -1) return 0;
    return a % b;
}

// Float to fixed by truncation toward zero; a value that is not finite or does not fit in
// 32 bits becomes INT_MIN, the operators' "no result" value.
inline int32_t trunc_or_min(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return (int32_t)x;
}
// Rounding halves away from zero, with the same out-of-range value.
inline int32_t rha_or_min(double x) {
    if (!std::isfinite(x)) return INT32_MIN;
    double r = std::round(x);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return INT32_MIN;
    return (int32_t)r;
}
// Rounding halves away from zero, saturating at the 32-bit range; NaN gives 0.
inline int32_t rha_saturate(double x) {
    if (std::isnan(x)) return 0;
    double r = std::round(x);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return (int32_t)r;
}
// Truncation saturating at the 32-bit range; NaN gives 0.
inline int32_t trunc_saturate(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return (int32_t)x;
}

// Truncation toward zero to a 32-bit word that wraps modulo 2^32, as the lattice and tile words
// of the noise generators do (their patterns repeat far within that period); a value that is not
// finite gives 0.
inline int32_t trunc_wrap(double x) {
    if (!std::isfinite(x)) return 0;
    double t = std::trunc(x);
    if (std::fabs(t) >= 9.0e18) t = std::fmod(t, 4294967296.0);
    return (int32_t)(uint32_t)(uint64_t)(int64_t)t;
}

// 64-bit product and sum saturating at the 64-bit range, for sums of products of 32-bit
// arguments whose result is clamped afterwards: an extreme argument gives the clamp's end.
inline int64_t mul64_saturate(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
    return r;
}
inline int64_t add64_saturate(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return a < 0 ? INT64_MIN : INT64_MAX;
    return r;
}

inline int32_t min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace fixnum
