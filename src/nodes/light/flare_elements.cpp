// The flare element renderer: soft discs, spots and rings of colour segments, hexagons and rays.

#include "nodes/light/flare_elements.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "nodes/light/polar_flare.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/tables.h"
#include "runtime/saturate.h"

namespace {

// 6144 / 4096 = 1.5 pixels, in the same 1/4096-pixel units as the segment radii.
const int32_t flare_fade_width = 6144;   // 1.5 pixel in 1/4096 pixel
// A thinner ray is drawn at this half width with its colour scaled down by width / 1.5 instead.
const float min_ray_half_width = 1.5f;

// Adds in 32 bits, then clamps to the int16 range so a bright overlap saturates instead of
// wrapping.
inline void add_sat(int16_t &s, int32_t v)
{
    int32_t t = s + v;
    if (t > 32767)
        t = 32767;
    if (t < -32768)   // only reachable through negative node colours
        t = -32768;
    s = (int16_t)t;
}

// The table sine of a phase p in 1/4096 turn.
inline int32_t table_sine(int32_t p)
{
    // The phase is folded into one quarter turn. Bit 1024 mirrors the index, and bit 2048 negates
    // the result. Example: p = 1024 reads entry 1024 and p = 1536 reads entry 512, so the table is
    // read at indices 0 to 1024.
    p &= 4095;
    int32_t i = p & 1023;
    if (p & 1024)
        i = 1024 - i;
    const int32_t s = quarter_sine_table[i];
    return (p & 2048) ? -s : s;
}

// R holds n radii in 1/4096 pixel, ascending, and C holds three colour channels per radius.
struct segments {
    int n;
    std::vector<int32_t> R;
    std::vector<int32_t> C;   // 3 per radius
};

// The element's colour at distance d (1/4096 pixel), moving `seg` from the previous pixel's
// segment; -1 is the inner fade, n - 1 the outer fade.
inline void segment_color(const segments &s, int32_t d, int &seg, int32_t out[3])
{
    // Segment k spans R[k] to R[k+1]. Segment -1 is the inner fade from R[0] - 1.5 px to R[0], and
    // n - 1 is the outer fade from R[n-1] to R[n-1] + 1.5 px. Both fades blend toward zero colour.
    auto lo = [&](int k) { return k < 0 ? s.R[0] - flare_fade_width : s.R[k]; };
    auto hi = [&](int k) { return k >= s.n - 1 ? s.R[s.n - 1] + flare_fade_width : s.R[k + 1]; };
    // seg moves one step at a time from the previous pixel's value, so walking outward along a row
    // costs only a few steps per pixel.
    while (seg > -1 && d < lo(seg))
        seg--;
    while (seg < s.n - 1 && d > hi(seg))
        seg++;
    const int32_t rlo = lo(seg), rhi = hi(seg);
    const int32_t *clo = seg < 0 ? nullptr : &s.C[3 * seg];
    const int32_t *chi = seg + 1 >= s.n ? nullptr : &s.C[3 * (seg + 1)];
    static const int32_t zero[3] = {0, 0, 0};
    if (!clo)
        clo = zero;
    if (!chi)
        chi = zero;
    // The denominator is at least 1, so two equal radii do not divide by zero. Example: R = {4096,
    // 8192} and d = 6144 in segment 0 gives f = 0.5, the colour halfway between the two.
    float f = (float)(d - rlo) / (float)std::max<int32_t>(1, rhi - rlo);
    f = std::clamp(f, 0.0f, 1.0f);
    for (int k = 0; k < 3; k++)
        out[k] = clo[k] == chi[k] ? clo[k] : clo[k] + trunc_to_i32((float)(chi[k] - clo[k]) * f);
}

// The centre is in pixels, sx and sy are the element's horizontal and vertical scales, and rows y0
// to y1 - 1 are the band being drawn.
struct element_args {
    const flare_draw *d;
    const float *color;
    float x, y, sx, sy;
    int32_t y0, y1;
};

// Integer radii and colours of a spot-like element; false when nothing can be drawn.
bool make_segments(const flare_spot &e, const element_args &a, segments &s)
{
    const flare_draw &d = *a.d;
    s.n = e.radius_count;
    s.R.resize(s.n);
    s.C.resize(3 * (size_t)s.n);
    for (int i = 0; i < s.n; i++) {
        // Clamped so huge sizes cannot overflow the squared distances.
        const double r = std::clamp((double)a.sx * e.radii[i] * 4096.0, -(double)(1 << 28), (double)(1 << 28));
        s.R[i] = (int32_t)r;
    }
    // Saturation in 1/4096, rounded half away from zero, for saturate_rgb_fixed.
    const int32_t sat = trunc_to_i32(d.saturation * 4096.0f + (d.saturation < 0 ? -0.5f : 0.5f));
    for (int i = 0; i < s.n; i++) {
        int32_t c[3];
        for (int k = 0; k < 3; k++)
            c[k] = trunc_to_i32(std::clamp(powf(e.colors[3 * i + k], d.inv_gamma) * a.color[k] * 4096.0f, -1e6f, 1e6f));
        if (d.saturation != 1.0f)
            saturate_rgb_fixed(c[0], c[1], c[2], sat, &c[0], &c[1], &c[2]);
        for (int k = 0; k < 3; k++)
            s.C[3 * i + k] = std::max(0, c[k]);
    }
    for (int i = 1; i < s.n; i++)
        if (s.R[i] < s.R[i - 1])
            report_fatal("Flare radii are not in order!");
    return true;
}

void render_flare_spot_like(const flare_spot &e, const element_args &a, bool hexagon)
{
    // A single-radius element goes to render_flare_soft_disc instead, so this branch only sees bad
    // data.
    if (e.radius_count < 2) {
        report_message(MSG_ERROR, "lens_flare color_number should be >= 2.");
        return;
    }
    const flare_draw &d = *a.d;
    // Vertical distances are multiplied by q; any q other than 1 makes the element elliptical.
    const float q = d.aspect * a.sx / a.sy;
    const bool elliptical = q != 1.0f;
    segments s;
    make_segments(e, a, s);
    // The drawn extent includes both fades; the inner edge is floored at 0 so a hole cannot go
    // negative.
    const int64_t Rin = std::max<int64_t>(0, s.R[0] - flare_fade_width);
    const int64_t Rout = (int64_t)s.R[s.n - 1] + flare_fade_width;
    if (Rout <= 0 || !(q > 0))
        return;
    const int32_t W = d.planes[0].width;
    // The centre is rounded to a pixel, and fx and fy keep the remainder in 1/16 pixel. dx = fx +
    // 16·(x - ix) is then the distance in 1/16 pixel. Example: a.x = 10.3 gives ix = 10 and fx =
    // -4, so column 12 has dx = 28, about 1.75 px.
    const double fl_x = std::floor((double)a.x + 0.5), fl_y = std::floor((double)a.y + 0.5);
    // Centres beyond 1e8 pixels are dropped so the products below stay within int64.
    if (std::fabs(fl_x) > 1e8 || std::fabs(fl_y) > 1e8)
        return;
    const int64_t ix = (int64_t)fl_x, iy = (int64_t)fl_y;
    const int64_t fx = (int64_t)(16.0 * (fl_x - a.x)), fy = (int64_t)(16.0 * (fl_y - a.y));
    int64_t rx, ry;
    if (hexagon) {
        // The hexagon's box is wider than the circle's; both boxes add a pixel of margin.
        rx = (int64_t)(Rout / 4096.0 / 0.886) + 1;
        ry = (int64_t)((double)(int64_t)(Rout / q) / 4096.0 / 0.886) + 1;
    } else {
        rx = (Rout >> 12) + 1;
        ry = ((int64_t)(Rout / q) >> 12) + 1;
    }
    // These squared radii use the units of v below: 16 times the squared distance in pixels.
    const int64_t inner2 = (int64_t)(16.0 * ((double)Rin / 4096.0) * ((double)Rin / 4096.0));
    const int64_t outer2 = (int64_t)(16.0 * ((double)Rout / 4096.0) * ((double)Rout / 4096.0));
    // Rows are clipped to the band and columns to the plane, so each worker writes only its own
    // rows.
    const int64_t ylo = std::max<int64_t>(a.y0, iy - ry), yhi = std::min<int64_t>(a.y1 - 1, iy + ry);
    const int64_t xlo = std::max<int64_t>(0, ix - rx), xhi = std::min<int64_t>(W - 1, ix + rx);
    if (ylo > yhi || xlo > xhi)
        return;
    const double q2 = (double)q * q;
    int32_t col[3];
    for (int64_t y = ylo; y <= yhi; y++) {
        const int64_t dy = fy + 16 * (y - iy);
        int64_t r = (dy * dy) >> 4;
        if (elliptical)
            r = (int64_t)((double)r * q2);
        // yq is the vertical offset in 1/16 pixel, scaled by q, for the hexagon metric.
        const int64_t yq = elliptical ? (int64_t)((double)std::llabs(dy) * q) : std::llabs(dy);
        int16_t *rows[3] = {d.planes[0].row((int32_t)y), d.planes[1].row((int32_t)y), d.planes[2].row((int32_t)y)};
        // Two walks outward from the centre column: leftward from ix - 1, rightward from ix.
        for (int dir = -1; dir <= 1; dir += 2) {
            int seg = 0;
            // The left walk starts at ix - 1 and the right walk at ix, so the centre column is
            // drawn once. seg restarts at 0 for each walk.
            int64_t x = dir < 0 ? std::min<int64_t>(ix - 1, xhi) : std::max<int64_t>(ix, xlo);
            for (; dir < 0 ? x >= xlo : x <= xhi; x += dir) {
                const int64_t dx = fx + 16 * (x - ix);
                int64_t dist;
                if (hexagon) {
                    const int64_t adx = std::llabs(dx);
                    // 256·|dx| is the horizontal distance in 1/4096 pixel. The second term
                    // measures along a slanted side, and the larger of the two gives the hexagon's
                    // distance.
                    dist = std::max<int64_t>(256 * adx, (2048 * adx + 3547 * yq) >> 4);
                    // On each walk |dx| only grows, so the first pixel beyond Rout ends the walk.
                    // Pixels inside Rin are skipped, which leaves the hole.
                    if (dist > Rout)
                        break;
                    if (dist < Rin)
                        continue;
                } else {
                    const int64_t v = ((dx * dx) >> 4) + r;
                    if (v > outer2)
                        break;
                    if (v < inner2)
                        continue;
                    // v is 16·d², so its table root is 4096·4·d, and >> 2 leaves d in 1/4096
                    // pixel. Example: 3 px gives v = 144, a root of 49152, and 12288 = 3·4096.
                    dist = table_sqrt_4096(v) >> 2;
                }
                segment_color(s, (int32_t)dist, seg, col);
                for (int k = 0; k < 3; k++)
                    add_sat(rows[k][x], col[k]);
            }
        }
    }
}

// A single-radius element drawn as an elliptical disc with a smooth falloff. The per-row weights
// are kept in `line` and reused for all three planes.
void render_flare_soft_disc(const flare_spot &e, const element_args &a, std::vector<float> &line)
{
    const flare_draw &d = *a.d;
    float c[3];
    for (int k = 0; k < 3; k++)
        c[k] = powf(e.colors[k], d.inv_gamma) * a.color[k];
    if (d.saturation != 1.0f)
        saturate_rgb_float(c, c, d.saturation);
    for (float &v : c)
        v = std::max(v, 0.0f);
    const float r = a.sx * e.radii[0];
    const float q = d.aspect * a.sx / a.sy;
    // The negated tests also catch NaN, so a bad radius, aspect or centre draws nothing.
    if (!(r > 0) || !(q > 0) || !std::isfinite(r) || !std::isfinite(a.x) || !std::isfinite(a.y))
        return;
    const int32_t W = d.planes[0].width;
    // Rows run from the centre minus r/q to the centre plus r/q, with one row of margin, clipped
    // to the band.
    const double top = std::max<double>(a.y0, std::trunc((double)a.y - r / q));
    const double bottom = std::min<double>(a.y1 - 1, std::trunc((double)a.y + r / q) + 1);
    if (top > bottom)
        return;
    for (int32_t y = (int32_t)top; y <= (int32_t)bottom; y++) {
        // The row's offset is scaled by q into the disc's round space. Rows at or beyond the
        // radius get nothing.
        const float e_ = ((float)y - a.y) * q;
        if (e_ * e_ >= r * r)
            continue;
        const float h = std::sqrt(r * r - e_ * e_);
        const double x0 = std::max<double>(0, std::trunc((double)a.x - h));
        const double x1 = std::min<double>(W - 1, std::trunc((double)a.x + h) + 1);
        if (x0 > x1)
            continue;
        const int32_t xa = (int32_t)x0, xb = (int32_t)x1;
        for (int32_t x = xa; x <= xb; x++) {
            const float dx = (float)x - a.x;
            const float t = std::min(1.0f, std::sqrt(dx * dx + e_ * e_) / r);
            // The falloff of t = distance / r is 1 at the centre and about 0 at t = 1, where the
            // coefficients sum to nearly zero. t is clamped at 1, so corners of the span stay near
            // 0.
            line[x] = 1.0f - 2.467401f * t + 2.029356f * t * t - 0.6676314f * t * t * t + 0.10567641f * t * t * t * t;
        }
        for (int k = 0; k < 3; k++) {
            int16_t *row = d.planes[k].row(y);
            for (int32_t x = xa; x <= xb; x++)
                add_sat(row[x], trunc_to_i32(line[x] * c[k] * 4096.0f));
        }
    }
}

// A segment's start and end in pixels, the colour at each end, and its half width w.
struct ray_segment {
    float xs, ys, xe, ye;
    const float *cs, *ce;
    float w;
};

// Shared by every worker; each ray set adds to it once, and flare_ray_steps_total reads it.
std::atomic<uint64_t> ray_steps_walked{0};

// The pixels a segment can touch on the whole plane: the steps along its major axis inside the
// plane times its widest cross-section there (at least one). Workers agree on it whatever band
// they draw, so a budget spent by it cuts every band at the same ray.
double ray_segment_cover(const flare_draw &d, const ray_segment &g, bool along_y)
{
    float ms = along_y ? g.ys : g.xs, ns = along_y ? g.xs : g.ys;
    float me = along_y ? g.ye : g.xe, ne = along_y ? g.xe : g.ye;
    if (ms > me) {
        std::swap(ms, me);
        std::swap(ns, ne);
    }
    const double major = along_y ? d.planes[0].height : d.planes[0].width;
    const double minor = along_y ? d.planes[0].width : d.planes[0].height;
    // The walked major indices run from ceil(start) to ceil(end) - 1, clipped to the plane.
    const double first = std::max(0.0, std::ceil((double)ms)), last = std::min(major - 1, std::ceil((double)me) - 1);
    if (!(first <= last))
        return 0;
    const double slope = ((double)ne - ns) / ((double)me - ms);
    // The half width across the minor axis grows with the slope. Example: slope 1 and w = 2 give
    // about 2.83.
    const double h = std::max((double)g.w, (double)min_ray_half_width) * std::sqrt(1.0 + slope * slope);
    // A non-finite width covers the whole minor extent.
    const double across = std::isfinite(h) ? std::min(minor, 2 * h + 1) : minor;
    return (last - first + 1) * std::max(1.0, across);
}

// One segment walked along x (it is wider than tall) or, with `along_y`, along y. Returns the
// steps taken: the columns (or rows) walked and the pixels drawn.
uint64_t draw_ray_segment(const flare_draw &d, ray_segment g, bool along_y, int32_t y0, int32_t y1)
{
    float k = 1.0f;
    if (g.w < min_ray_half_width) {
        k = g.w / min_ray_half_width;
        g.w = min_ray_half_width;
    }
    // Work in (major, minor) coordinates: x and y, or y and x.
    float ms = along_y ? g.ys : g.xs, ns = along_y ? g.xs : g.ys;
    float me = along_y ? g.ye : g.xe, ne = along_y ? g.xe : g.ye;
    const float *cs = g.cs, *ce = g.ce;
    if (ms > me) {
        std::swap(ms, me);
        std::swap(ns, ne);
        std::swap(cs, ce);
    }
    const int32_t W = d.planes[0].width;
    // Along y, the band limits the major range; otherwise it limits the minor range.
    const int32_t major_lo = along_y ? y0 : 0, major_hi = along_y ? y1 - 1 : W - 1;
    const int32_t minor_lo = along_y ? 0 : y0, minor_hi = along_y ? W - 1 : y1 - 1;
    const double first = std::max<double>(major_lo, std::ceil(ms));
    const double last = std::min<double>(major_hi, std::ceil(me) - 1);
    if (first > last)
        return 0;
    const float slope = (ne - ns) / (me - ms);
    const float h = g.w * std::sqrt(1.0f + slope * slope);
    const int64_t H = (int64_t)(4096.0f * h);
    const bool grey = cs[0] == cs[1] && cs[1] == cs[2] && ce[0] == ce[1] && ce[1] == ce[2];
    int64_t c[3], step[3];
    const int32_t m0 = (int32_t)first, m1 = (int32_t)last;
    for (int j = 0; j < 3; j++) {
        // The colour is linear along the major axis, in 2^28 fixed point, starting at its value at
        // the first step and advanced once per step.
        const float dc = k * (ce[j] - cs[j]) / (me - ms);
        c[j] = (int64_t)((k * cs[j] + ((float)m0 - ms) * dc) * 268435456.0f);
        step[j] = (int64_t)(dc * 268435456.0f);
    }
    uint64_t steps = 0;
    for (int32_t m = m0; m <= m1; m++) {
        // The ray's centre on the minor axis at major step m, in 1/4096 pixel.
        const double yc_f = 4096.0 * (double)(ns + ((float)m - ms) * slope);
        steps++;
        // A centre this far off draws nothing, but the step is still counted and the colour still
        // advances.
        if (std::fabs(yc_f) < 1e12) {
            const int64_t Yc = (int64_t)yc_f;
            // Only minor pixels strictly within H of the centre are drawn.
            const int64_t lo = std::max<int64_t>(minor_lo, ((Yc - H) >> 12) + 1);
            const int64_t hi = std::min<int64_t>(minor_hi, (Yc + H) >> 12);
            steps += (uint64_t)std::max<int64_t>(0, hi - lo + 1);
            for (int64_t n = lo; n <= hi; n++) {
                // u runs from 0 at the ray's centre line to 4096 at its edge.
                int64_t u = (int64_t)((double)std::llabs(4096 * n - Yc) / h);
                if (u > 4096)
                    u = 4096;
                // The phase runs from 1024 at the centre to 3072 at the edge. The weight falls
                // from 2048 plus half of table entry 1024 to 2048 minus half of it.
                const int32_t weight = 2048 + (table_sine(1024 + (int32_t)(u >> 1)) >> 1);
                const int32_t x = along_y ? (int32_t)n : m, y = along_y ? m : (int32_t)n;
                if (grey) {
                    // For grey ends, channel 0 serves all three. >> 16 turns 2^28 fixed point into
                    // 1/4096, and the weight in 1/4096 is then divided out.
                    const int32_t v = (int32_t)(((c[0] >> 16) * weight) >> 12);
                    for (int j = 0; j < 3; j++)
                        add_sat(d.planes[j].row(y)[x], v);
                } else {
                    for (int j = 0; j < 3; j++)
                        add_sat(d.planes[j].row(y)[x], (int32_t)(((c[j] >> 16) * weight) >> 12));
                }
            }
        }
        for (int j = 0; j < 3; j++)
            c[j] += step[j];
    }
    return steps;
}

// Draws one ray set, spending `cover` (pixels the rays may still touch on the plane); false once
// it is spent, the ray that would overspend it and all after it left out.
bool render_flare_rays(const flare_rays &e, const element_args &a, double &cover)
{
    const flare_draw &d = *a.d;
    // Ray lengths are drawn between rmin and rmax; w0 is the half width, scaled by sx.
    const float rmin = e.radius_range[0] * a.sx * d.scale_rays_length;
    const float rmax = e.radius_range[1] * a.sx * d.scale_rays_length;
    const float w0 = e.ray_width * 0.5f * a.sx * d.scale_rays_width;
    const float reach = e.radius_range[1] * a.sy * d.scale_rays_length;
    // g squashes the vertical offsets. The width blends from w0·g for a horizontal ray to w0 for a
    // vertical one through sin².
    const float g = a.sy / (d.aspect * a.sx);
    // Even a set that misses this band spends its cover, so every band stops at the same ray.
    const bool in_band = (float)a.y0 <= a.y + std::fabs(reach) && (float)a.y1 > a.y - std::fabs(reach);
    float c[3];
    for (int k = 0; k < 3; k++)
        c[k] = powf(e.color[k], d.inv_gamma) * a.color[k];
    if (d.saturation != 1.0f)
        saturate_rgb_float(c, c, d.saturation);
    for (float &v : c)
        v = std::clamp(v, -7.99f, 7.99f);
    // The ray count comes from the definition and a node value: bounded.
    const double mf = std::clamp((double)e.ray_number * d.scale_rays_number, 0.0, 20000.0);
    // Rays come in opposite pairs, so the count is rounded down to even. Example: 7 rays give 6,
    // drawn as 3 pairs.
    const int32_t m = (int32_t)mf & ~1;
    if (m / 2 < 1)
        return true;
    // The angles step by 2π/m but only i < m/2 is walked; the mirrored side of each pair covers
    // the other half turn.
    const float step = 6.28318530718f / (float)m;
    const float J = step * 0.5f * e.jitter_angles;
    const float base = (e.start_angle + d.rotate) * 3.14159265359f / 180.0f;
    static const float zero[3] = {0, 0, 0};
    // The generator is seeded per set and drawn twice per pair whether or not the pair is in the
    // band. Every band therefore sees the same angles and lengths.
    flare_rng rng{(uint32_t)e.rand_seed};
    uint64_t steps = 0;
    bool spent = false;
    for (int32_t i = 0; i < m / 2 && !spent; i++) {
        const double u1 = rng.next(), u2 = rng.next();
        const float angle = base + (float)i * step + (float)u1 * 2.0f * J - J;
        const float length = rmin + (float)u2 * (rmax - rmin);
        const float dx = length * std::cos(angle), dy = -length * std::sin(angle) * g;
        const float sn = std::sin(angle);
        const float w = w0 * (g + (1.0f - g) * sn * sn);
        for (int side = 0; side < 2; side++) {
            const float ex = side ? a.x - dx : a.x + dx, ey = side ? a.y - dy : a.y + dy;
            // A segment of zero length, or with a non-finite end, is skipped.
            if (ex == a.x && ey == a.y)
                continue;
            if (!std::isfinite(ex) || !std::isfinite(ey))
                continue;
            ray_segment s{a.x, a.y, ex, ey, c, zero, w};
            // A segment at least as tall as it is wide is walked along y.
            const bool along_y = !(std::fabs(ex - a.x) > std::fabs(ey - a.y));
            // The cover is charged before drawing, even off-band. When it goes negative, this set
            // stops, and its false result stops all later sets.
            cover -= ray_segment_cover(d, s, along_y);
            if (cover < 0) {
                spent = true;
                break;
            }
            if (in_band)
                steps += draw_ray_segment(d, s, along_y, a.y0, a.y1);
        }
    }
    // One atomic add per set, not per segment.
    ray_steps_walked.fetch_add(steps, std::memory_order_relaxed);
    return !spent;
}

// The frame width from the render info, or else the temporary width, never below 1.
int32_t geometry_frame_width(const render_context &ctx)
{
    const int32_t w = ctx.info.frame_width;
    return w > 0 ? w : std::max(1, ctx.temp_width);
}

}  // namespace

// Gives about 4096·√v, with negatives giving 0. Each smaller range shifts v so the table index
// stays under 1024, interpolates linearly between neighbouring entries, and shifts the result by
// half as many bits. At 2^22 and above the double root is used, rounded.
int32_t table_sqrt_4096(int64_t v)
{
    const int32_t *T = sqrt_table;
    auto D = [&](int64_t i) { return (int64_t)T[i + 1] - T[i]; };
    if (v < 0)
        return 0;
    if (v < (1 << 10))
        return (int32_t)((T[v] + 32) >> 6);
    if (v < (1 << 14))
        return (int32_t)((T[v >> 4] + (((v & 15) * D(v >> 4)) >> 4) + 8) >> 4);
    if (v < (1 << 18))
        return (int32_t)((T[v >> 8] + (((v & 255) * D(v >> 8)) >> 8) + 2) >> 2);
    if (v < (1 << 22))
        return (int32_t)(T[v >> 12] + ((((v >> 2) & 1023) * D(v >> 12)) >> 10));
    return trunc_to_i32(std::trunc(4096.0 * std::sqrt((double)v) + 0.5));
}

void saturate_rgb_fixed(int32_t r, int32_t g, int32_t b, int32_t s, int32_t *ro, int32_t *go, int32_t *bo)
{
    // L ≈ 0.3125·r + 0.5·g + 0.1875·b, built from shifts. The result is c·s/4096 + L·(4096 -
    // s)/4096, so s = 4096 returns the input and s = 0 returns grey L.
    const int64_t L = ((((int64_t)r + b) >> 1) + g + (((int64_t)r - b) >> 3)) >> 1;
    if (s == 0) {
        *ro = *go = *bo = (int32_t)L;
        return;
    }
    const int64_t k = ((4096 - (int64_t)s) * L) >> 12;
    *ro = (int32_t)((((int64_t)r * s) >> 12) + k);
    *go = (int32_t)((((int64_t)g * s) >> 12) + k);
    *bo = (int32_t)((((int64_t)b * s) >> 12) + k);
}

void saturate_rgb_float(const float *in, float *out, float s)
{
    // Same blend in float, with weights 0.3, 0.5 and 0.2; s = 1 returns the input.
    const float L = (float)(0.3 * in[0] + 0.5 * in[1] + 0.2 * in[2]);
    if (s == 0) {
        out[0] = out[1] = out[2] = L;
        return;
    }
    for (int k = 0; k < 3; k++)
        out[k] = in[k] * s + L * (1.0f - s);
}

// One band's worth of the flare: spots, then ray sets, then polar elements, each checked for an
// abort. Every write stays inside rows y0 to y1 - 1, which lets bands run on separate workers.
void render_flare_band(const render_context &ctx, const flare_draw &d, int32_t y0, int32_t y1)
{
    const int32_t W = d.planes[0].width;
    if (y0 >= y1 || W <= 0)
        return;
    std::vector<float> line((size_t)W);
    const lens_flare_def &def = *d.def;
    // Places an element along the line from the pivot (t = 0) to the centre (t = 1); t = 0.5 is
    // the midpoint.
    auto at = [&](float t, float *x, float *y) {
        *x = d.px + t * (d.cx - d.px);
        *y = d.py + t * (d.cy - d.py);
    };
    bool stopped = false;
    for (int i = 0; i < def.spot_count && !stopped; i++) {
        if (check_abort()) {
            stopped = true;
            break;
        }
        const flare_spot &e = *def.spots[i];
        // Most elements use other_color and a size scaled by scale_other_width. An element whose
        // center is exactly 1 uses hotspot_color at the unscaled size.
        element_args a{&d, d.other_color, 0, 0, d.size_x, d.size_y, y0, y1};
        at(e.center, &a.x, &a.y);
        if (e.center == 1.0f) {
            a.color = d.hotspot_color;
        } else {
            a.sx *= d.scale_other_width;
            a.sy *= d.scale_other_width;
        }
        // A zero or NaN scale draws nothing.
        if (!(a.sx != 0 && a.sy != 0))
            continue;
        // One radius means a soft disc; two or more mean rings, a spot or a hexagon.
        if (e.radius_count == 1)
            render_flare_soft_disc(e, a, line);
        else
            render_flare_spot_like(e, a, e.hexagon != 0);
    }
    // What all ray sets together may touch: far more than any ordinary flare draws, few enough
    // that a library of huge sets ends in bounded time.
    double ray_cover = FLARE_RAY_COVER_FRAMES * (double)W * (double)d.planes[0].height;
    for (int i = 0; i < def.rays_count && !stopped; i++) {
        if (check_abort()) {
            stopped = true;
            break;
        }
        const flare_rays &e = *def.rays[i];
        const float *base = e.center == 1.0f ? d.hotspot_color : d.other_color;
        float c[3];
        for (int k = 0; k < 3; k++)
            c[k] = d.rays_color[k] * base[k];
        element_args a{&d, c, 0, 0, d.size_x, d.size_y, y0, y1};
        at(e.center, &a.x, &a.y);
        // Once the cover is spent, this set and all later sets are left out.
        if (!render_flare_rays(e, a, ray_cover))
            break;
    }
    const float Wf = (float)std::max(1, ctx.frame_width);
    // 4 times the pivot-to-centre distance, divided by the frame width, is given to each polar
    // element as its distance factor.
    const float g = 4.0f * std::hypot(d.cx - d.px, d.cy - d.py) / Wf;
    for (int i = 0; i < def.polar_count && !stopped; i++) {
        if (check_abort()) {
            stopped = true;
            break;
        }
        const polar_flare &e = *def.polars[i];
        polar_draw p{};
        p.planes = d.planes;
        at(e.center, &p.x, &p.y);
        p.pivot_x = d.px;
        p.pivot_y = d.py;
        p.dist_factor = g;
        p.rotate = d.rotate;
        p.aspect = d.aspect;
        p.y0 = y0;
        p.y1 = y1;
        // Ray-type polar elements take the ray colour and length scale; the rest take the other
        // colour and width scale.
        if (e.rays_p) {
            const float *base = e.center == 1.0f ? d.hotspot_color : d.other_color;
            for (int k = 0; k < 3; k++)
                p.color[k] = d.rays_color[k] * base[k];
            p.size_x = d.size_x * d.scale_rays_length;
            p.size_y = d.size_y * d.scale_rays_length;
        } else {
            for (int k = 0; k < 3; k++)
                p.color[k] = d.other_color[k];
            p.size_x = d.size_x * d.scale_other_width;
            p.size_y = d.size_y * d.scale_other_width;
        }
        render_polar_flare(e, p);
    }
    // Every sample is capped at 1.0.
    for (int k = 0; k < 3; k++)
        for (int32_t y = y0; y < y1; y++) {
            int16_t *row = d.planes[k].row(y);
            for (int32_t x = 0; x < W; x++)
                if (row[x] > 4096)
                    row[x] = 4096;
        }
}

namespace {
// Fixed band height in rows.
enum { FLARE_BAND_ROWS = 32 };
}  // namespace

// Nothing is drawn without a definition, without a positive colour component, with a zero size, or
// with an empty plane. Polar elements are prepared once on the calling thread; then the plane is
// split into bands drawn by the workers.
void render_flare_elements(const render_context &ctx, const flare_draw &d)
{
    if (!d.def)
        return;
    bool any = false;
    for (int k = 0; k < 3; k++)
        any = any || d.hotspot_color[k] > 0 || d.other_color[k] > 0 || d.rays_color[k] > 0;
    if (!any || d.size_x == 0 || d.size_y == 0)
        return;
    const int32_t H = d.planes[0].height;
    if (H <= 0 || d.planes[0].width <= 0)
        return;
    // Polar tables are built here, before the workers read them.
    const float axis = std::atan2(d.cy - d.py, d.cx - d.px);
    int32_t Wr = geometry_frame_width(ctx);
    for (int i = 0; i < d.def->polar_count; i++)
        prepare_polar_flare(*d.def->polars[i], d.inv_gamma, d.saturation, d.scale_rays_number, d.scale_rays_width,
                            d.rotate, axis, Wr);
    ensure_engine_threads();
    // Bands of a fixed height, whatever the number of workers: an element drawn over a band
    // starts its stepping at the band's first row, so the bands decide the last bits.
    const int32_t bands = (H + FLARE_BAND_ROWS - 1) / FLARE_BAND_ROWS;
    // Each call draws bands first to first + count - 1; the last band is cut at H.
    Q_fork_chunks(bands, 1, [&](int first, int count) {
        for (int b = first; b < first + count; b++)
            render_flare_band(ctx, d, b * FLARE_BAND_ROWS, std::min(H, (b + 1) * FLARE_BAND_ROWS));
    });
}

// Steps walked by every ray set of every worker, read without ordering.
uint64_t flare_ray_steps_total() { return ray_steps_walked.load(std::memory_order_relaxed); }
