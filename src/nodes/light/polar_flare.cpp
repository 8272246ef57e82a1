// Polar flare tables (waves, fractal noise, soft arc ends, a shifted edge) and their rendering.

#include "nodes/light/polar_flare.h"

#include <algorithm>
#include <cmath>

#include "runtime/tables.h"

namespace {

// fmod divides by TWO_PI_F while a negative remainder is lifted by TWO_PI, so wrap_angle_f returns
// angles from 0 up to a full turn.
const float TWO_PI = 6.28318530718f;
const float TWO_PI_F = 6.2831855f;
const float PI = 3.14159265359f;

const float octave_norm_table[POLAR_MAX_OCTAVES + 1] = {0,      1,      0.6667f, 0.5714f, 0.5333f, 0.5161f,
                                                        0.5079f, 0.5039f, 0.5019f, 0.501f,  0.5005f, 0.5002f,
                                                        0.5001f, 0.5f,    0.5f,    0.5f,    0.5f};

// log2 taken piecewise-linearly from the float's exponent and mantissa.
float linear_log2(float x)
{
    if (!(x > 0))
        return -1e30f;
    if (std::isinf(x))
        return 1e30f;
    int e;
    const float fr = std::frexp(x, &e);   // x = fr 2^e, fr in [0.5, 1)
    // Exact at powers of two and linear between them: x = 3 gives fr = 0.75 and e = 2, so 1 + 0.5
    // = 1.5, against a true value of about 1.585. Zero, negative and NaN inputs give a huge
    // negative level, which sample_mip_table clamps to level 0.
    return (float)(e - 1) + (2 * fr - 1);
}

uint32_t lattice_hash(uint32_t x)
{
    // Four rounds each fold the low byte through the permutation table into the shifted value. The
    // 30-bit mask keeps the result below 2^30, so the caller's division by 1073741824 lands in [0,
    // 1).
    for (int k = 0; k < 4; k++)
        x = (x >> 8) + (uint32_t)noise_perm_table[x & 255];
    return x & 0x3FFFFFFFu;
}

float wrap_angle_f(float a)
{
    float r = std::fmod(a, TWO_PI_F);
    if (r < 0)
        r += TWO_PI;
    return r;
}

// The level pads and the halved levels.
void finish_levels(mip_table &t, bool radial)
{
    // Levels must go in ascending order, because level l is averaged from level l - 1. Each level
    // holds n = size >> l entries at positions 1..n, with one pad on each side.
    for (int l = 0; l < t.levels; l++) {
        const int64_t n = t.size >> l;
        if (l > 0)
            for (int64_t i = 0; i < n; i++)
                for (int c = 0; c < 4; c++)
                    t.entry(l, 1 + i)[c] = 0.5f * (t.entry(l - 1, 1 + 2 * i)[c] + t.entry(l - 1, 2 + 2 * i)[c]);
        float *lead = t.entry(l, 0), *tail = t.entry(l, n + 1);
        // The pads let sample_mip_table always read an entry and its right neighbour. A wrapping
        // table puts its last entry before the first and its first entry after the last, so
        // blending across the seam stays periodic.
        if (t.wrap) {
            std::copy_n(t.entry(l, n), 4, lead);
            std::copy_n(t.entry(l, 1), 4, tail);
        } else {
            // A non-wrapping table fades to black with alpha 1 past its end. Before its start, the
            // radial table repeats its first colour, while the angular table uses black.
            static const float dark[4] = {0, 0, 0, 1};
            std::copy_n(radial ? t.entry(l, 1) : dark, 4, lead);
            std::copy_n(dark, 4, tail);
        }
    }
}

void build_radial(polar_flare &e, float inv_gamma, float saturation)
{
    mip_table &t = *e.radial_table;
    const int n = e.radius_count;
    float P[SPOT_MAX_COLORS][3];
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 3; k++)
            P[i][k] = powf(e.colors[3 * i + k], inv_gamma);
    const float r0 = e.radii[0], rn = e.radii[n - 1];
    const float denom = (float)std::max(1, t.size - 1);
    for (int32_t j = 0; j < t.size; j++) {
        const float r = (float)j / denom * (rn - r0) + r0;
        float c[3] = {0, 0, 0};
        // The intervals are open on the left, radii[i] < r <= radii[i + 1], so a radius equal to a
        // listed one takes the interval ending there. A radius that falls in no interval stays
        // black.
        for (int i = 0; i + 1 < n; i++)
            if (e.radii[i] < r && r <= e.radii[i + 1]) {
                const float f = (r - e.radii[i]) / (e.radii[i + 1] - e.radii[i]);
                for (int k = 0; k < 3; k++)
                    c[k] = P[i][k] + f * (P[i + 1][k] - P[i][k]);
                break;
            }
        // Saturation mixes each channel with this weighted grey. A saturation of 0 gives pure
        // grey, 1 gives the colour, and values above 1 push away from grey; negative results clamp
        // to 0.
        const float L = 0.3f * c[0] + 0.5f * c[1] + 0.2f * c[2];
        float *out = t.entry(0, 1 + j);
        for (int k = 0; k < 3; k++) {
            const float v = saturation == 0 ? L : c[k] * saturation + L * (1 - saturation);
            out[k] = v > 0 ? v : 0;
        }
        out[3] = 0;
    }
}

// Fills level 0 of the angular table with one entry per step u = j / S. Channels 0-2 hold the
// brightness, and channel 3 holds the inverse radius scale that render_polar_flare multiplies with
// pixel distance. It also sets angle_offset and the extents the renderer's box uses.
void build_angular(polar_flare &e, float Sn, float Sw, float axis_angle)
{
    mip_table &t = *e.angular_table;
    const int32_t S = t.size;
    // Frequencies are truncated to whole cycles, so cosine and lattice patterns meet themselves at
    // v = 0 and v = 1. The clamp keeps the int conversion in range.
    const int32_t WF = (int32_t)std::clamp(e.wave_freq * Sn, -1e6f, 1e6f);
    const float wp = e.wave_width * Sw;
    // Brightness is a cosine raised by o1, with a slope k1 that grows as softness shrinks, clipped
    // to [0, brightness]. For example, brightness 1, softness 0.5 and width 0.5 give k1 = 1 and o1
    // = 0.5, so crests clip at 1 and troughs at 0.
    const float k1 = 0.5f * e.wave_brightness / std::max(e.wave_softness, 0.0001f);
    const float o1 = wp * (e.wave_brightness + 2 * k1) - k1;
    const int32_t NF = (int32_t)std::clamp(e.noise_freq * Sn * 1.75f, -1e6f, 1e6f);
    const float np = e.noise_width * Sw;
    const float k2 = 0.5f * e.noise_brightness / std::max(e.noise_softness, 0.0001f);
    const float o2 = np * (e.noise_brightness + 2 * k2) - k2;
    const float RWF = (float)(int32_t)std::clamp(e.r_wave_freq * Sn, -1e6f, 1e6f) * TWO_PI;
    const int32_t RNF = (int32_t)std::clamp(Sn * e.r_noise_freq * 1.75f, -1e6f, 1e6f);
    const float soft = e.arc_edge_softness * e.angle_width * 0.5f;
    const float ks = 1.0f / std::max(soft, 0.0001f);
    // With a shift edge of exactly 1 turned to the pivot, the pattern runs twice round the circle.
    // In that case v = 2u is folded back into [0, 1], and the angles are offset by half the axis
    // angle.
    const bool doubled = e.shift_edge == 1.0f && e.rotate_to_pivot;
    e.angle_offset = doubled ? -0.5f * axis_angle : 0.0f;
    float minR = INFINITY, maxR = 0;
    for (int32_t j = 0; j < S; j++) {
        const float u = (float)j * (1.0f / (float)S);
        const float theta = wrap_angle_f(e.arc_start + (e.angle_offset + e.rotation) + u * e.arc_span);
        float v = u;
        if (doubled) {
            v = 2 * u;
            if (v > 1)
                v -= 1;
        }
        float bw = 0, bn = 0;
        if (wp > 0)
            bw = std::clamp(k1 * std::cos(v * (float)WF * TWO_PI - e.wave_phase * TWO_PI) + o1, 0.0f,
                            std::max(0.0f, e.wave_brightness));
        if (np > 0)
            bn = std::clamp(k2 * polar_fractal_noise(v, NF, e.noise_octaves, e.rand_seed) + o2, 0.0f,
                            std::max(0.0f, e.noise_brightness));
        float A = bw + bn + e.offset_bright;
        const float d1 = theta - e.start_angle;
        // A raised-cosine fade over soft radians inside each arc end. The factor is 0 at the end
        // itself and 1 at distance soft from it.
        if (soft > d1) {
            A *= 0.5f - 0.5f * std::cos(d1 * ks * PI);
        } else {
            const float d2 = (e.start_angle + e.angle_width) - theta;
            if (soft > d2)
                A *= 0.5f - 0.5f * std::cos(d2 * ks * PI);
        }
        float s = 1;
        // s is the positive root of s^2 + b s + (shift^2 - 1) = 0: the distance along theta from a
        // point shift_edge off the centre to the unit circle. For shift_edge 0.5, theta = 0 gives
        // s = 0.5 and theta = π gives s = 1.5.
        if (e.shift_edge > 0) {
            const float b = -2 * e.shift_edge * std::cos(theta + PI);
            s = 0.5f * (std::sqrt(std::max(0.0f, b * b - 4 * (e.shift_edge * e.shift_edge - 1))) - b);
        }
        float rw = e.r_wave_min;
        // The wave and the noise both lie in [min, max]. r_spikyness raises the 0..1 shape to a
        // power first, so values above 1 narrow the peaks. The noise uses seed + 9999 so it
        // differs from the brightness noise.
        if (e.r_wave_max - e.r_wave_min > 0) {
            float w = 0.5f + 0.5f * std::cos(v * RWF);
            if (e.r_spikyness != 1)
                w = powf(w, e.r_spikyness);
            rw = w * (e.r_wave_max - e.r_wave_min) + e.r_wave_min;
        }
        float rn = e.r_noise_min;
        if (e.r_noise_max - e.r_noise_min > 0) {
            float q = 0.5f + 0.5f * polar_fractal_noise(v, RNF, e.r_noise_octaves, e.rand_seed + 9999);
            if (e.r_spikyness != 1)
                q = powf(q, e.r_spikyness);
            rn = q * (e.r_noise_max - e.r_noise_min) + e.r_noise_min;
        }
        // Both terms are factors around 1, combined by adding their excess: 1.2 and 0.9 give 1.1.
        const float R = std::max(0.0f, rn + (rw - 1));
        minR = std::min(minR, R);
        maxR = std::max(maxR, R);
        float *out = t.entry(0, 1 + j);
        out[0] = out[1] = out[2] = A;
        // The floor keeps a zero radius from dividing by zero. Its scale of 1000 puts such pixels
        // beyond radii[n - 1], so they are skipped.
        out[3] = 1.0f / std::max(s * R, 0.001f);
    }
    e.inner_extent = minR * e.radii[0];
    e.outer_extent = maxR * e.radii[e.radius_count - 1];
}

// The largest table the footprint filtering needs: a frame-sized arc at most.
const double MAX_TABLE_ENTRIES = 65536;

int32_t table_size_for(double n)
{
    // NaN and values below 1 become one entry. The size is capped, then rounded up to a power of
    // two so every level halves exactly: 100 becomes 128, and 3000 becomes 4096.
    if (!(n >= 1))
        n = 1;
    if (n > MAX_TABLE_ENTRIES)
        n = MAX_TABLE_ENTRIES;
    int32_t S = 1;
    while (S < n)
        S <<= 1;
    return S;
}

}  // namespace

// Lays out levels of S, S/2, ... down to 1 entry, each with two pads, at four floats per entry. S
// = 4 gives levels of 6, 4 and 3 entries, which is 52 floats. scale maps [min, max] onto the
// entries `count` times over.
void alloc_mip_table(mip_table &t, double n, float count, float max, float min)
{
    const int32_t S = table_size_for(n);
    int c = 0;
    while ((1 << c) < S)
        c++;
    t.size = S;
    t.levels = c + 1;
    t.inverse = 1.0f / (float)(1 << (c + 1));
    t.min = min;
    t.scale = count * (float)(S - 1) / (max - min);
    t.level_start.assign((size_t)t.levels, 0);
    size_t at = 0;
    for (int l = 0; l < t.levels; l++) {
        t.level_start[(size_t)l] = at;
        at += (size_t)(S >> l) + 2;
    }
    t.block.assign(4 * at, 0.0f);
}

// Starts from -1 and adds k octaves of value noise on a lattice of F points that wraps at v = 1.
// Each octave doubles F (capped at 2^24), halves the amplitude and moves the seed 2^20 on.
float polar_fractal_noise(float v, int32_t F0, int32_t k, int32_t seed)
{
    float total = -1;
    if (k <= 0)
        return total;
    if (k > POLAR_MAX_OCTAVES)
        k = POLAR_MAX_OCTAVES;
    float amp = 2 * octave_norm_table[k];
    int64_t F = F0;
    uint32_t s = (uint32_t)seed;
    for (int o = 0; o < k; o++) {
        F = std::min<int64_t>(2 * F, 1 << 24);
        // A frequency of zero or below skips the octave but still halves the amplitude and moves
        // the seed, so the later octaves keep their weights and values.
        if (F <= 0) {
            amp *= 0.5f;
            s += 1048576u;
            continue;
        }
        const float x = (float)F * v;
        int64_t i = (int64_t)x;
        const float f = x - (float)i;
        // v = 1 gives x = F, which wraps to lattice point 0.
        if (i >= F)
            i -= F;
        const int64_t l = i <= 0 ? F - 1 : i - 1;
        const int64_t r = i >= F - 1 ? 0 : i + 1;
        auto h = [&](int64_t m) { return (float)lattice_hash((uint32_t)m + s) / 1073741824.0f; };
        // Quadratic B-spline weights for the three neighbours, which sum to 1: f = 0 gives 0.5,
        // 0.5, 0, and f = 0.5 gives 0.125, 0.75, 0.125.
        total += amp * ((0.5f - f + 0.5f * f * f) * h(l) + (0.5f + f - f * f) * h(i) + 0.5f * f * f * h(r));
        amp *= 0.5f;
        s += 1048576u;
    }
    return total;
}

bool prepare_polar_flare(polar_flare &e, float inv_gamma, float saturation, float Sn, float Sw, float rotate,
                         float axis_angle, int32_t Wr)
{
    const int n = e.radius_count;
    if (n < 2 || !(e.radii[n - 1] > e.radii[0]) || e.repeats < 1)
        return false;
    if (e.shift_edge != 0) {
        e.rotation = rotate * 0.017453292519944444f;
        e.arc_start = 0;
        e.arc_span = TWO_PI_F;
    } else {
        e.rotation = 0;
        e.arc_start = e.start_angle;
        e.arc_span = e.angle_width;
    }
    if (!(e.arc_span != 0))
        return false;
    if (Wr < 1)
        Wr = 1;
    // Gives about 6 angular entries per pixel of a circle of radius Wr, shared among the repeats
    // over the span. Wr = 1000 with one repeat over a full circle gives 3000, which becomes a
    // 4096-entry table.
    const double N = std::trunc(6.0 * Wr * 3.14159265359 / ((double)e.repeats * e.arc_span));
    const bool axis_matters = e.shift_edge == 1.0f && e.rotate_to_pivot;
    // axis_angle enters the tables only in the doubled case, so any other change of it keeps the
    // existing tables.
    if (e.radial_table && e.angular_table && e.built_inv_gamma == inv_gamma && e.built_saturation == saturation &&
        e.built_rotation == e.rotation && e.built_rays_number == Sn && e.built_rays_width == Sw &&
        (!axis_matters || e.built_axis_angle == axis_angle) && e.angular_table->size == table_size_for(std::fabs(N)) &&
        e.radial_table->size == table_size_for(Wr))
        return true;
    e.built_inv_gamma = inv_gamma;
    e.built_saturation = saturation;
    e.built_rotation = e.rotation;
    e.built_rays_number = Sn;
    e.built_rays_width = Sw;
    e.built_axis_angle = axis_angle;
    e.angular_table = std::make_unique<mip_table>();
    e.radial_table = std::make_unique<mip_table>();
    alloc_mip_table(*e.angular_table, std::fabs(N), (float)e.repeats, std::fabs(e.arc_span), 0);
    alloc_mip_table(*e.radial_table, Wr, 1, e.radii[n - 1], e.radii[0]);
    e.angular_table->wrap = std::fabs(e.angle_width - TWO_PI) < 0.001f || e.repeats > 1;
    e.radial_table->wrap = 0;
    // build_angular reads the radii. finish_levels then derives the pads and every smaller level
    // from level 0, so it must run after both builds.
    build_radial(e, inv_gamma, saturation);
    build_angular(e, Sn, Sw, axis_angle);
    finish_levels(*e.angular_table, false);
    finish_levels(*e.radial_table, true);
    return true;
}

void sample_mip_table(const mip_table &t, float v, float f, float out[4])
{
    const int L = t.levels;
    // lambda picks the level whose entries match the footprint, so a footprint of 4 entries picks
    // level 2. A footprint below one entry stays at level 0.
    float lambda = linear_log2(f * t.scale);
    lambda = std::clamp(lambda, 0.0f, (float)(L - 1));
    const int l = (int)lambda;
    const float tt = lambda - (float)l;
    // Entry k is centred at p = k - 0.5. The pads at 0 and n + 1 cover both sides, and a NaN
    // position reads as 0.
    auto read = [&](int level, double p, float w, float acc[4]) {
        const int64_t n = t.size >> level;
        double fl = std::floor(p + 0.5);
        float u = (float)(p + 0.5 - fl);
        int64_t i;
        if (!(fl == fl))
            fl = 0;
        if (t.wrap) {
            i = (int64_t)std::fmod(fl, (double)n);
            if (i < 0)
                i += n;
        } else if (fl < 0) {
            i = 0;
            u = 0;
        } else if (fl > (double)n) {
            i = n;
            u = 1;
        } else {
            i = (int64_t)fl;
        }
        const float *a = t.entry(level, i), *b = t.entry(level, i + 1);
        for (int c = 0; c < 4; c++)
            acc[c] += w * ((1 - u) * a[c] + u * b[c]);
    };
    const double p = ((double)v - t.min) * t.scale / (double)(1 << l);
    float acc[4] = {0, 0, 0, 0};
    read(l, p, 1 - tt, acc);
    // Blends the two levels around lambda. At the last level there is no coarser one, so the same
    // level is read twice and the weights still sum to 1.
    if (l < L - 1)
        read(l + 1, p * 0.5, tt, acc);
    else
        read(l, p, tt, acc);
    for (int c = 0; c < 4; c++)
        out[c] = acc[c];
}

void render_polar_flare(const polar_flare &e, const polar_draw &d)
{
    if (!e.angular_table || !e.radial_table)
        return;
    const int n = e.radius_count;
    const float r0 = e.radii[0], rN = e.radii[n - 1];
    float a0 = d.rotate * 0.017453292519944444f;
    if (e.shift_edge <= 0)
        a0 += e.start_angle;
    auto fold = [](float a) {
        float r = std::fmod(a, TWO_PI_F) - PI;
        if (r < -PI)
            r += TWO_PI;
        return r;
    };
    float A = fold(a0), B = PI;
    if (e.rotate_to_pivot) {
        const float pa = std::atan2(d.y - d.pivot_y, d.x - d.pivot_x);
        B = fold(PI - pa);
        A = fold(A + e.angle_offset - pa);
    }
    float lo, hi;
    // Without a shifted edge, the table spans just the arc, so both angles start at A and the test
    // range is [0, arc_span]. With a shifted edge, the table is a full circle and the arc is
    // tested from B.
    if (e.shift_edge == 0) {
        B = A;
        lo = 0;
        hi = e.arc_span;
    } else {
        lo = e.start_angle;
        hi = e.start_angle + e.angle_width;
    }
    float sx = d.size_x, sy = d.size_y;
    float color[3] = {d.color[0], d.color[1], d.color[2]};
    if (e.scale_width_by_dist > 0) {
        sx *= e.scale_width_by_dist * d.dist_factor;
        sy *= e.scale_width_by_dist * d.dist_factor;
    }
    if (e.scale_brightness_by_dist != 0)
        for (float &c : color)
            c *= e.scale_brightness_by_dist * d.dist_factor;
    const float syp = sy * e.rel_height;
    // A zero or unusable size draws nothing.
    if (!(sx != 0 && syp != 0) || !std::isfinite(sx) || !std::isfinite(syp) || !(d.aspect > 0))
        return;
    const float kx = 1.0f / sx, ky = d.aspect / syp;
    const float kmax = std::max(kx, ky);
    // The box: every pixel within the outer extent, widened for a shifted edge (whose far side
    // reaches 1 + shift_edge times further).
    const int32_t W = d.planes[0].width;
    const double M = (double)e.outer_extent * (1.0 + std::fabs(e.shift_edge));
    const double hx = M * std::fabs(sx) + 2, hy = M * std::fabs(syp) / d.aspect + 2;
    const double bx0 = std::max<double>(0, std::floor(d.x - hx)), bx1 = std::min<double>(W - 1, std::ceil(d.x + hx));
    const double by0 = std::max<double>(d.y0, std::floor(d.y - hy)),
                 by1 = std::min<double>(d.y1 - 1, std::ceil(d.y + hy));
    if (!(bx0 <= bx1) || !(by0 <= by1))
        return;
    for (int32_t y = (int32_t)by0; y <= (int32_t)by1; y++) {
        const float dy = -((float)y - d.y) * ky;
        int16_t *rows[3] = {d.planes[0].row(y), d.planes[1].row(y), d.planes[2].row(y)};
        for (int32_t x = (int32_t)bx0; x <= (int32_t)bx1; x++) {
            const float dx = ((float)x - d.x) * kx;
            const float ang = std::atan2(dy, dx);
            float a1 = ang - B;
            if (a1 < 0)
                a1 += TWO_PI;
            if (!(lo <= a1 && a1 <= hi))
                continue;
            float a2 = ang - A;
            if (a2 < 0)
                a2 += TWO_PI;
            const float dist = std::sqrt(dx * dx + dy * dy);
            float fa, fr;
            if (dist != 0) {
                // These are the footprints of one pixel: fa in radians of angle, fr in radius
                // units. At the exact centre a pixel covers every angle, so fa is a full turn.
                fa = (ky * std::fabs(dx) + kx * std::fabs(dy)) / (dist * dist);
                fr = (kx * std::fabs(dx) + ky * std::fabs(dy)) / dist;
            } else {
                fa = TWO_PI_F;
                fr = kmax;
            }
            float T[4];
            sample_mip_table(*e.angular_table, a2, fa, T);
            const float rho = dist * T[3];
            if (!(r0 <= rho && rho <= rN))
                continue;
            float C[4];
            sample_mip_table(*e.radial_table, rho, fr * T[3], C);
            for (int k = 0; k < 3; k++) {
                // Adds in 12-bit fixed point: T = 0.5, C = 0.8 and colour 1 add 1638. Each
                // addition is held to ±65536, and the sum to the int16 range.
                const double v = std::trunc((double)T[k] * C[k] * color[k] * 4096.0);
                const int32_t add = v > 65536 ? 65536 : v < -65536 ? -65536 : (int32_t)v;
                int32_t t = rows[k][x] + add;
                rows[k][x] = (int16_t)std::clamp(t, -32768, 32767);
            }
        }
    }
}
