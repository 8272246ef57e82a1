// The stamp renderer: a fixed sequence of seeded draws picks the stamp, its orientation, size,
// wobble, position, flips, opacity and colour, then one pyramid level is resampled bilinearly and
// blended as coverage into the band of rows.

#include "nodes/film/stamp_draw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "nodes/common/noise_hash.h"
#include "runtime/messages.h"
#include "platform/printable.h"

namespace {

double draw(uint32_t &s)
{
    s = hash_mix(s);
    return unit_fraction(s);
}

// floor computed as truncation toward zero, minus 1 below zero (as the resampler's indices are).
int32_t floor_index(double u)
{
    if (!(u > -2e9 && u < 2e9))
        return u > 0 ? 2000000000 : -2000000000;
    const int32_t i = (int32_t)u;
    return u < 0 ? i - 1 : i;
}

int32_t round_half_away(double v)
{
    if (!(v == v))
        return 0;
    const double r = v < 0 ? v - 0.5 : v + 0.5;
    return r > 2e9 ? 2000000000 : r < -2e9 ? -2000000000 : (int32_t)r;
}

// The slow wobble of one value over time: three octaves of interpolated hashed values.
double wobble(uint32_t S, double T, double noise_amp)
{
    double w[3];
    for (int j = 0; j < 3; j++) {
        const double phase = unit_fraction(hash_mix(S + 701u + (uint32_t)j)) / 2 - 0.25;
        const double xj = std::ldexp(1.0, j) * T + phase;
        const double fi = std::floor(xj);
        const double f = xj - fi;
        const uint32_t i = (uint32_t)(int64_t)(fi > -9e18 && fi < 9e18 ? fi : 0);
        const double a = unit_fraction(seeded_hash(S + i, (uint32_t)j));
        const double b = unit_fraction(seeded_hash(S + i + 1u, (uint32_t)j));
        w[j] = a + f * (b - a);
    }
    return 0.5714 * (2 * (w[0] - 0.5) + (w[1] - 0.5) + 0.5 * (w[2] - 0.5)) * noise_amp;
}

// The samples blend_stamp_level visits for a level drawn at (x, y) with sx x sy output pixels per
// level sample: per row of the target it covers, its columns there and the level's samples they
// read.
double stamp_draw_work(const stamp_target &t, const stamp_level &lv, float sx, float sy, double x, double y)
{
    if (!(sx > 0) || !(sy > 0))
        return 0;
    auto covered = [](double from, double extent, double size) {
        const double a = std::max(from, 0.0), b = std::min(from + extent, size);
        return b > a ? b - a + 1 : 0.0;
    };
    const double rows = covered(y, (double)sy * lv.height, (double)t.r1 - t.r0);
    const double cols = covered(x, (double)sx * lv.width, (double)t.W);
    return rows > 0 && cols > 0 ? rows * (cols + std::min((double)lv.width, cols / sx + 3)) : 0.0;
}

}  // namespace

const stamp_level &pick_stamp_level(const stamp &d, float &sx, float &sy, bool per_field, uint32_t *li, uint32_t *lj)
{
    auto level_for = [](float s, uint32_t count) {
        const double v = 0.5 - std::log2((double)s);
        if (!(v == v))
            return 0u;
        int64_t l = v > 1e9 ? (int64_t)1e9 : v < -1e9 ? (int64_t)-1e9 : (int64_t)v;
        if (l < 0)
            l = 0;
        if (l > (int64_t)count - 1)
            l = (int64_t)count - 1;
        return (uint32_t)l;
    };
    const uint32_t lx = level_for(sx, d.x_levels);
    uint32_t ly = level_for(sy, d.y_levels);
    if (per_field && ly > 0)
        ly--;
    const stamp_level &lv = d.levels[lx][ly];
    sx = sx * (float)d.width / (float)lv.width;
    sy = sy * (float)d.height / (float)lv.height;
    if (li)
        *li = lx;
    if (lj)
        *lj = ly;
    return lv;
}

void blend_stamp_level(const int16_t *level, int32_t lw, int32_t lh, int32_t level_stride, const stamp_target &t,
                       float sx, float sy, float x, float y, bool flip_x, bool flip_y, const float colour[4],
                       float opacity)
{
    const int32_t W = t.W, r0 = t.r0, r1 = t.r1;
    if (!(sx > 0) || !(sy > 0) || !(opacity > 0))
        return;
    // Coverage times opacity must fit the 16-bit mask row: opacities above 8 count as 8.
    opacity = std::min(opacity, 8.0f);
    if (-x / sx > lw || (r0 - y) / sy > lh || (W - x) / sx < 0 || (r1 - y) / sy < 0)
        return;
    std::vector<int32_t> col_index((size_t)W), col_weight((size_t)W);
    int32_t first_col = -1, last_col = -2;
    for (int32_t X = 0; X < W; X++) {
        const double u = flip_x ? (x + (double)sx * lw - (X + 0.5)) / sx - 0.5 : ((X + 0.5) - x) / sx - 0.5;
        const int32_t i = floor_index(u);
        col_index[X] = i;
        col_weight[X] = round_half_away(4096.0 * (u - i));
        if (u > -1 && u < lw) {
            if (first_col < 0)
                first_col = X;
            last_col = X;
        }
    }
    if (first_col < 0)
        return;
    // Only the level's samples the covered columns read are resampled per row: the others of a
    // level far wider than the frame would cost every row its whole width.
    const int32_t k0 = std::max(std::min(col_index[first_col], col_index[last_col]), 0);
    const int32_t k1 = std::min(std::max(col_index[first_col], col_index[last_col]) + 1, lw - 1);
    int32_t T[4];
    for (int k = 0; k < t.e; k++)
        T[k] = k < 3 ? round_half_away(4096.0 * colour[k]) : 4096;
    std::vector<int32_t> rowbuf((size_t)lw + 2);
    int32_t *r = rowbuf.data() + 1;   // r[-1] and r[lw] stay 0
    std::vector<int16_t> mask((size_t)W);
    for (int32_t Y = r0; Y < r1; Y++) {
        const double v = flip_y ? (y + (double)sy * lh - (Y + 0.5)) / sy - 0.5 : ((Y + 0.5) - y) / sy - 0.5;
        const int32_t j = floor_index(v);
        const double g = v - j;
        const double wu = (1 - g) * opacity, wl = g * opacity;
        const bool use_j = wu > 0 && j >= 0 && j < lh;
        const bool use_j1 = wl > 0 && j + 1 >= 0 && j + 1 < lh;
        if (!use_j && !use_j1)
            continue;
        const int16_t *a = use_j ? level + (size_t)j * level_stride : nullptr;
        const int16_t *b = use_j1 ? level + (size_t)(j + 1) * level_stride : nullptr;
        for (int32_t k = k0; k <= k1; k++) {
            double sum = 0.5;
            if (a)
                sum += wu * a[k];
            if (b)
                sum += wl * b[k];
            r[k] = (int32_t)sum;
        }
        for (int32_t X = first_col; X <= last_col; X++) {
            const int32_t i = col_index[X];
            const int32_t ri = i >= -1 && i < lw ? r[i] : 0, ri1 = i + 1 >= -1 && i + 1 <= lw ? r[i + 1] : 0;
            int32_t m = ri + (int32_t)(((int64_t)(ri1 - ri) * col_weight[X]) >> 12);
            // Opacities far above 1 would overflow the coverage: full cover at most twice over.
            m = m > 32767 ? 32767 : m;
            mask[X] = (int16_t)m;
        }
        for (int k = 0; k < t.e; k++) {
            int16_t *p = t.planes[k] + (size_t)Y * W;
            for (int32_t X = first_col; X <= last_col; X++) {
                const int64_t v16 = p[X] + (((int64_t)(T[k] - p[X]) * mask[X]) >> 12);
                p[X] = (int16_t)(v16 < -32768 ? -32768 : v16 > 32767 ? 32767 : v16);
            }
        }
    }
}

uint32_t draw_stamp(stamp_collection &c, uint32_t s, const stamp_style &st, const stamp_frame &fr, uint8_t *used,
                    const stamp_target &t, bool prepare, double *work)
{
    if (work)
        *work = 0;
    const uint32_t n = c.count;
    if (n == 0)
        return s;
    const double T = std::floor(fr.frame_time) * st.noise_freq;
    // Pick: a stamp not used yet in this pass while there is one.
    s = hash_mix(s);
    uint32_t idx = s % n;
    if (used[idx] && !used[n]) {
        bool found = false;
        for (uint32_t p = 1; p <= n; p++) {
            const uint32_t k = (idx + p) % n;
            if (!used[k]) {
                idx = k;
                found = true;
                break;
            }
        }
        if (!found)
            used[n] = 1;
    }
    used[idx] = 1;
    // Orientation.
    const uint32_t h = seeded_hash(s, idx);
    stamp &own = c.stamps[idx];
    const bool twin = unit_fraction(h) > 0.5;
    s = hash_mix(h);
    // Size.
    const double u1 = draw(s), u2 = draw(s);
    double f = 1 + (u1 * u1 - 0.5) * st.vary_scale;
    f = f > 0 ? f : 0;
    const double sp = st.scale * f;
    const double a = 0.9 + 0.2 * u2;
    // The twin's fields are those of the stamp, swapped, so they can be read before it is loaded.
    const float dw = twin ? (float)own.height : (float)own.width, dh = twin ? (float)own.width : (float)own.height;
    const float dxs = twin ? own.y_scale : own.x_scale, dys = twin ? own.x_scale : own.y_scale;
    double sx, sy;
    if (st.use_stamp_scale) {
        const double v = st.vary_scale < 1 ? st.vary_scale : 1;
        const double X = own.size_factor * (1 - v) + dxs * v, Y = own.size_factor * (1 - v) + dys * v;
        sx = X * sp * st.unit_x * a;
        sy = Y * sp * st.unit_y / a;
    } else {
        sx = st.unit_x * sp;
        sy = st.unit_y * sp;
    }
    // Wobble: four values, always drawn.
    double N[4];
    for (int k = 0; k < 4; k++) {
        s = hash_mix(s);
        N[k] = wobble(s, T, st.noise_amp);
    }
    sx *= 1 + N[2];
    sy *= 1 + N[3];
    // Position: from fully off the left (top) edge to fully off the right (bottom) edge.
    const double u3 = draw(s), u4 = draw(s);
    const double x = u3 * (fr.frame_width + dw * sx) - dw * sx * (1 - N[0]);
    const double y = u4 * (fr.frame_height + dh * sy) - dh * sy * (1 - N[1]);
    const bool flip_x = draw(s) > 0.5;
    const bool flip_y = draw(s) > 0.5;
    const double lo = std::max(st.opacity - st.vary_opacity / 2.0, 0.0), hi = st.opacity + st.vary_opacity / 2.0;
    double o = lo + (hi - lo) * draw(s);
    o = o > 0 ? o : 0;
    const double mix = draw(s);
    double base[3];
    for (int k = 0; k < 3; k++)
        base[k] = (st.color1[k] * mix + st.color2[k] * (1 - mix)) / 4096.0;
    double b = 1 - st.vary_brightness / 2.0 + st.vary_brightness * draw(s);
    b = b > 0 ? b : 0;
    float colour[4];
    for (int k = 0; k < 3; k++) {
        const double ck = base[k] - st.vary_color / 2.0 + st.vary_color * draw(s);
        colour[k] = (float)((ck > 0 ? ck : 0) * b);
    }
    colour[3] = 1.0f;

    const uint32_t twin_index = c.count + idx;
    if (prepare) {
        if (!own.has_pixels && !own.unusable) {
            const std::string path = own.path;
            const size_t bytes = (size_t)own.width * own.height * sizeof(int16_t);
            if (path.empty()) {
                own.unusable = true;
            } else if (!charge_stamp_bytes(c, bytes)) {
                report_message(MSG_WARNING, "JPEG stamp %s is over the stamp memory budget of %s; it is skipped.",
                               printable(path).c_str(), printable(c.name).c_str());
                own.unusable = true;
            } else if (!load_stamp_jpeg(path.c_str(), own, false) || own.pixels.size() * sizeof(int16_t) != bytes) {
                // Unreadable, or not the size its header gave when the collection was listed.
                c.sample_bytes -= bytes;
                own.pixels = std::vector<int16_t>();
                own.has_pixels = 0;
                own.unusable = true;
            }
            own.path.clear();
            make_transposed_stamp(own, c.stamps[twin_index]);
        }
        // The level this draw reads is made here, on the calling thread, so the workers only read.
        if (own.has_pixels && !own.unusable) {
            stamp &d = twin ? c.stamps[twin_index] : own;
            float fsx = (float)sx, fsy = (float)sy;
            uint32_t li = 0, lj = 0;
            const stamp_level &lv = pick_stamp_level(d, fsx, fsy, fr.per_field, &li, &lj);
            if (!prepare_stamp_level(&c, d, li, lj)) {
                if (!own.over_budget) {
                    own.over_budget = true;
                    report_message(MSG_WARNING,
                                   "Stamp %u of %s: a reduced copy is over the stamp memory budget; it is not drawn.",
                                   idx, printable(c.name).c_str());
                }
            } else if (work) {
                *work = stamp_draw_work(t, lv, fsx, fsy, x, y);
            }
        }
        return s;
    }
    // A stamp whose pixels could not be loaded keeps its place in the sequence but draws nothing.
    if (!own.has_pixels || own.unusable)
        return s;
    const stamp &d = twin ? c.stamps[twin_index] : own;
    float fsx = (float)sx, fsy = (float)sy;
    uint32_t li = 0, lj = 0;
    const stamp_level &lv = pick_stamp_level(d, fsx, fsy, fr.per_field, &li, &lj);
    const int16_t *samples = d.level_samples(li, lj);
    if (!samples)   // refused for the budget in the preparation pass
        return s;
    blend_stamp_level(samples, (int32_t)lv.width, (int32_t)lv.height, (int32_t)lv.width, t, fsx, fsy, (float)x,
                      (float)y, flip_x, flip_y, colour, (float)o);
    return s;
}
