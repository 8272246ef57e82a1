// Angle lines, aspect-corrected angles and the slice conversions.
#include "widgets/kinds/angle_lines.h"

#include <cmath>
#include <cstdint>

#include "runtime/tables.h"
#include "widgets/kinds/kind_common.h"

namespace {

// Truncates the position toward zero; a negative fraction extrapolates inside the cell that
// starts at the wrapped index. The position is kept in double precision: rounded to a float,
// positions just short of a table step (-63.9999992 for -90 degrees) would land on the step.
float table_at(double p)
{
    init_trig_tables();
    const float *T = sin_table_float;
    const double pt = std::trunc(p);
    const int64_t n = std::isfinite(pt) && std::fabs(pt) < 9.0e18 ? (int64_t)pt : 0;
    const double f = p - (double)n;
    const int i = (int)((uint64_t)n & 255u);
    return (float)(T[i] + f * ((double)T[i + 1] - T[i]));
}

constexpr float RAD = 0.017453292f;
constexpr float STEPS = 40.743664f;
constexpr float QUARTER = 1.5707964f;
constexpr float DEG = 57.29578f;
constexpr double RAD_EXACT = 0.017453292519944444;

}  // namespace

float table_sin_degrees(float a)
{
    const float t = a * RAD;
    return table_at((double)t * STEPS);
}

float table_cos_degrees(float a)
{
    const float t = a * RAD;
    return table_at(((double)t + QUARTER) * STEPS);
}

void make_angle_line(angle_line *out, float x, float y, float a)
{
    out->x = x;
    out->y = y;
    out->dx = table_cos_degrees(a);
    out->dy = table_sin_degrees(a);
}

float scale_angle_x(float a, float r, int mode)
{
    const float theta = a * RAD;
    const float c = table_cos_degrees(a), s = table_sin_degrees(a);
    const float k = mode == 0 ? 1.0f / r : r;
    float sigma = mode == 0 ? 1.0f : -1.0f;
    if ((c > 0 && s < 0) || (c < 0 && s > 0))
        sigma = -sigma;
    // A ratio below 1 scales x up instead of down, which turns the direction the other way; without
    // this the two modes would not undo each other and every write would turn the angle.
    if (r < 1)
        sigma = -sigma;
    const float P = k * k * c * c + s * s;
    const float Q = c * c + s * s;
    const float D = (k - 1) * (k - 1) * c * c;
    const float den = 2 * std::sqrt(P * Q);
    float x = den > 0 ? (P + Q - D) / den : 1.0f;
    if (!(x <= 1))
        x = 1;
    if (x < -1)
        x = -1;
    const float delta = std::acos(x);
    return theta * DEG + sigma * delta * DEG;
}

float adjust_angle_for_aspect(float a, int mode) { return scale_angle_x(a, current_kind_frame().G, mode); }

float aspect_stretch(float L, float a)
{
    const double q = current_kind_frame().q;
    const double t = a * RAD_EXACT;
    const double c = std::cos(t), s = std::sin(t) / q;
    return (float)(L * std::sqrt(c * c + s * s));
}

float aspect_unstretch(float L, float a)
{
    const double q = current_kind_frame().q;
    const double theta = a * RAD_EXACT;
    const double s = std::sin(theta), c = std::cos(theta);
    if (s / q == 0)
        return L;
    if (c == 0)
        return (float)(L * q);
    const double t = std::atan2((float)(s / q), (float)c);
    const double ct = std::cos(t), st = std::sin(t);
    return (float)(L * std::sqrt(ct * ct + q * q * st * st));
}

float slice_offset_to_screen(float t, float w, float a) { return aspect_stretch((t + 1) * w, a); }

float slice_offset_from_screen(float offset, float w, float a) { return aspect_unstretch(offset / w, a) - 1; }

float slice_width_from_param(float v)
{
    const float vv = std::fabs(v) < 0.0001f ? 0.0001f : v;
    return current_kind_frame().W / (4 * vv);
}

float slice_width_to_param(float v) { return slice_width_from_param(v); }
