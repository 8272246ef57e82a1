#pragma once

// Float-to-integer conversion with a defined result for every input.

#include <cmath>
#include <cstdint>

// A double truncated toward zero into 32 bits, saturating; NaN gives 0.
inline int32_t trunc_to_i32(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)v;
}
