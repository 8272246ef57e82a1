// The scratches node: the frame's scratch list from time noise, and the row renderer with exact
// coverage of each scratch's footprint.

#include "nodes/film/scratches.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/noise_hash.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/film/film_nodes.h"
#include "runtime/fork.h"
#include "nodes/film/film_family.h"

namespace {

double u(uint32_t x) { return unit_fraction(x); }
uint32_t H(uint32_t x) { return hash_mix(x); }

// floor of a double as a 32-bit word (hash inputs wrap).
uint32_t floor_word(double p)
{
    const double f = std::floor(p);
    // Values outside ±9e18, and NaN, map to 0 so the conversion to int64 stays defined. The
    // narrowing then keeps the low 32 bits, so -1 becomes the all-ones word.
    return (uint32_t)(int64_t)(f > -9e18 && f < 9e18 ? f : 0);
}

// Octaves of linear value noise with per-octave phases: the weighted sum of (v_k - 0.5) 2^(1-k).
double value_noise(uint32_t id, double s, int octaves)
{
    double sum = 0;
    for (int k = 0; k < octaves; k++) {
        // The per-octave phase lies in [-0.25, 0.25). It shifts where each octave's lattice points
        // fall.
        const double phase = u(H(id + 701u + (uint32_t)k)) * 0.5 - 0.25;
        const double p = s * std::ldexp(1.0, k) + phase;
        const double fi = std::floor(p);
        const double f = p - fi;
        const uint32_t i = floor_word(p);
        // Lattice values at i and i + 1, hashed with the octave as seed, are then interpolated
        // linearly by f.
        const double a = u(seeded_hash(id + i, (uint32_t)k)), b = u(seeded_hash(id + i + 1u, (uint32_t)k));
        sum += (a + (b - a) * f - 0.5) * std::ldexp(1.0, 1 - k);
    }
    return sum;
}

// Eight octaves have weights summing to just under 4, so the raw sum stays within ±1.992.
// Multiplying by 0.5019 keeps time noise inside (-1, 1).
double time_noise(uint32_t id, double s) { return 0.5019 * value_noise(id, s, 8); }
// Five octaves bound the sum by ±1.9375. Multiplying by 0.5161 and mapping to (x + 1) / 2 puts row
// noise in (0, 1).
double row_noise(uint32_t id, double s) { return (0.5161 * value_noise(id, s, 5) + 1) / 2; }
double sputter_noise(uint32_t id, double s) { return (0.5019 * value_noise(id, s, 8) + 1) / 2; }

double wander_noise(uint32_t h1, double s)
{
    double sum = 0;
    for (int k = 0; k < 10; k++) {
        const double phase = u(H(h1 + 701u + (uint32_t)k)) * 0.5 - 0.25;
        const double p = s * std::ldexp(1.0, k) + phase;
        // j is p rounded to the nearest integer, so f = p - j + 0.5 lies in [0, 1).
        const double jd = std::floor(p + 0.5);
        const uint32_t j = floor_word(p + 0.5);
        const double f = p - jd + 0.5;
        // Quadratic B-spline weights over the lattice points j - 1, j and j + 1. They sum to 1 for
        // every f, so v stays in [0, 1).
        const double v = 0.5 * (1 - f) * (1 - f) * u(H(h1 + j - 1u)) + (0.5 + f - f * f) * u(H(h1 + j)) +
                         0.5 * f * f * u(H(h1 + j + 1u));
        sum += (2 * v - 1) * std::ldexp(1.0, -k);
    }
    // The octave weights 2^-k sum to just under 2, so the scaled sum stays within about ±1.
    return 0.5005 * sum;
}

// Fills the geometry and per-scratch ranges from four hashes of the seed and index: h1 for
// position and wander, h2 for widths, h3 for alpha and h4 for luma. t_on and t_off must already be
// set, since both ends of the segment come from them.
void init_scratch_record(uint32_t i, const scratch_params &p, scratch_record &r, float T, const scratch_geometry &g)
{
    const uint32_t h1 = H(p.seed + i + 20u), h2 = H(p.seed + i + 30u), h3 = H(p.seed + i + 40u),
                   h4 = H(p.seed + i + 50u);
    const double half_w = g.W / 2;
    const double su = u(H(h1 + 77u));
    // Squaring the draw weights speeds toward slow wander.
    const double speed = su * su * p.x[3];
    // x[0] and x[1] map from -1..1 to 0..W. For example, -1 and 1 cover the whole width.
    const double x_lo = (p.x[0] + 1) * half_w, x_hi = (p.x[1] + 1) * half_w;
    const uint32_t rr = H(h1 + 10101u);
    const double base = x_lo + u(rr) * (x_hi - x_lo);
    const double amp = u(H(rr)) * p.x[2] * half_w;
    const double xa = base + amp * wander_noise(h1, (double)r.t_on * speed);
    const double xb = base + amp * wander_noise(h1, (double)r.t_off * speed);
    // Times are measured from the frame time T in units of H2 rows. So t_on = T gives row 0 and
    // t_on = T + 1 gives row H2.
    const double ya = ((double)r.t_on - T) * g.H2, yb = ((double)r.t_off - T) * g.H2;
    const double dx = xb - xa, dy = yb - ya, sy = g.y_scale * dy;
    const double len = std::sqrt(sy * sy + dx * dx);
    // cosv is the cosine of the path's angle from vertical, with y scaled by the pixel aspect. A
    // vertical path gives 1, and the ratio width factor is then 1.
    const double cosv = len != 0 ? sy / len : 0;
    double ratio = dy != 0 ? len / sy : 0;
    ratio = std::min(ratio, 5.0);
    r.x0 = (float)xa;
    r.y0 = (float)ya;
    // The drawn segment is the path shortened by cosv, so a steep slant yields a short segment.
    r.x1 = (float)(xa + dx * cosv);
    r.y1 = (float)(ya + dy * cosv);
    const double hs = g.H / 486.0 * g.y_scale;
    // Blends the width scale between W / 720 for a vertical path (cosv = 1) and H / 486 times the
    // y scale as cosv goes to 0. The slant ratio then widens it, capped at 5.
    const double scale = ((g.W / 720.0 - hs) * cosv + hs) * ratio;
    const uint32_t ra = H(h2 + 1u), rb = H(ra);
    // The floor of 1 keeps widths below 2 from inflating the wobble frequency.
    const double half = std::max(p.width[0] / 2.0, 1.0);
    r.left_freq = (float)((0.01 + 0.99 * u(ra)) / half * p.width[3]);
    r.right_freq = (float)((0.01 + 0.99 * u(rb)) / half * p.width[3]);
    const uint32_t rc = H(h2 - 1u), rd = H(rc);
    const double wl = ((0.02 + 0.98 * u(rc)) * p.width[1] + 1) * p.width[0] * scale;
    const double wr = ((0.02 + 0.98 * u(rd)) * p.width[1] + 1) * p.width[0] * scale;
    // width[2] spreads each side's half-width by that fraction around its base. For example, 0.5
    // gives 0.5 to 1.5 times wl.
    r.left_lo = (float)((1 - p.width[2]) * wl);
    r.left_hi = (float)((1 + p.width[2]) * wl);
    r.right_lo = (float)((1 - p.width[2]) * wr);
    r.right_hi = (float)((1 + p.width[2]) * wr);
    r.width_seed = h2;
    double tp = p.taper * cosv;
    // When the two sides together are under one pixel wide, the taper shrinks by that total.
    if ((double)r.left_hi + r.right_hi < 1.0)
        tp *= (double)r.left_hi + r.right_hi;
    r.taper_length = (float)((g.H + (g.W - g.H) * cosv) * tp);
    // The luma centre is luma_base moved by up to ±luma[0]; the row noise then varies it by
    // ±luma[1].
    const double c = (2 * u(H(H(h4 - 1u))) - 1) * p.luma[0] + p.luma_base;
    r.luma_lo = (float)(c - p.luma[1]);
    r.luma_hi = (float)(c + p.luma[1]);
    r.luma_seed = h4;
    const double a = ((2 * u(H(H(h3 - 1u))) - 1) * p.alpha[1] + 1) * p.alpha[0];
    r.alpha_lo = (float)(a - p.alpha[0] * p.alpha[2]);
    r.alpha_hi = (float)(a + p.alpha[0] * p.alpha[2]);
    r.alpha_seed = h3;
    r.sputter_threshold = p.sputter[0];
    r.sputter_freq = p.sputter[1];
}

// ---- the row renderer ---------------------------------------------------------------------------

struct active_scratch {
    const scratch_record *r;
    // x is the centre at the top of the current row and slope is its change per row. upper_left
    // and upper_right carry the half-widths at the row's top edge; any value at or below -100
    // means none has been computed yet.
    double x, slope;
    float t;
    double upper_left, upper_right;
};

struct scratch_job {
    int16_t *const *planes;
    int elnum;
    const std::vector<scratch_record> *list;
    const scratch_params *p;
    int32_t W2, H2;
};

double range(double lo, double hi, double m) { return lo + (hi - lo) * m; }

// One row of one scratch: its state for the next row always, the blend only when `draw`.
void draw_node_row(active_scratch &n, int y, double dt, const scratch_job &j, std::vector<float> &cover, bool draw)
{
    const scratch_record &R = *n.r;
    // tau is the time at the row's bottom edge.
    const double tau = (double)n.t + dt;
    // The taper is capped at 60% of the segment's vertical extent.
    const double L = std::min(0.6 * std::fabs((double)R.y1 - R.y0), (double)R.taper_length);
    // The fade at distance d from an end: no taper means no width outside the segment.
    auto fade = [L](double d) { return L > 0 ? std::max(0.0, d / L) : 0.0; };
    double a = R.alpha_lo;
    if (R.alpha_lo != R.alpha_hi)
        a = range(R.alpha_lo, R.alpha_hi, row_noise(R.alpha_seed, j.p->alpha[3] * tau));
    a = std::clamp(a, 0.0, 1.0);
    double g = 1;
    if (R.sputter_threshold < 0.999f) {
        const double nz = sputter_noise(H(R.scratch_id), R.sputter_freq * tau);
        const double th = R.sputter_threshold;
        // The gain ramps linearly across ±0.1 of the threshold. Example: threshold 0.5 and noise
        // 0.45 give a gain of 0.25.
        g = nz < th - 0.1 ? 0 : nz >= th + 0.1 ? 1 : (nz + 0.1 - th) * 5;
        a *= g;
    }
    if (a <= 0) {
        // The carried widths reset to 0, so the next visible row starts narrowing in from nothing.
        n.upper_left = n.upper_right = 0;
        return;
    }
    double l = R.luma_lo;
    if (R.luma_lo != R.luma_hi)
        l = range(R.luma_lo, R.luma_hi, row_noise(R.luma_seed, j.p->luma[2] * tau));
    l = std::clamp(l, 0.0, 1.0);
    const int32_t v = (int32_t)(4096 * l);
    double UL, UR;
    // Only the first row computes its top widths, at time n.t and with the fades applied. Later
    // rows reuse the previous row's bottom widths, so the edges join between rows.
    if (n.upper_left <= -100) {
        UL = range(R.left_lo, R.left_hi, row_noise(R.width_seed, R.left_freq * (double)n.t));
        UR = range(R.right_lo, R.right_hi, row_noise(R.width_seed, R.right_freq * (double)n.t));
        if (y < R.y0 + L) {
            const double f = fade(y - (double)R.y0);
            UL *= f;
            UR *= f;
        }
        if (y > R.y1 - L) {
            const double f = fade((double)R.y1 - y);
            UL *= f;
            UR *= f;
        }
    } else {
        UL = n.upper_left;
        UR = n.upper_right;
    }
    double LL = range(R.left_lo, R.left_hi, row_noise(R.width_seed, R.left_freq * tau));
    double LR = range(R.right_lo, R.right_hi, row_noise(R.width_seed, R.right_freq * tau));
    // When nothing is visible, only the state is kept for the next row.
    if (!(UL > 0 || UR > 0 || LL > 0 || LR > 0)) {
        n.upper_left = LL;
        n.upper_right = LR;
        return;
    }
    if (y + 1 < R.y0 + L) {
        const double f = fade((y + 1) - (double)R.y0);
        LL *= f;
        LR *= f;
    }
    if (R.y1 - L < y + 1) {
        const double f = fade((double)R.y1 - (y + 1));
        LL *= f;
        LR *= f;
    }
    // The sputter gain also narrows the bottom edge, so that is where the next row starts.
    if (g < 1) {
        LL *= g;
        LR *= g;
    }
    n.upper_left = LL;
    n.upper_right = LR;
    if (!draw)
        return;
    // The footprint is a trapezoid: the left side runs from l0 at the row's top to l1 at its
    // bottom, and the right side from r0 to r1.
    const double l0 = n.x - UL, l1 = n.x + n.slope - LL, r0 = n.x + UR, r1 = n.x + n.slope + LR;
    const double lmin = std::min(l0, l1), rmax = std::max(r0, r1);
    if (!(lmin < j.W2) || !(rmax >= 0))
        return;
    const int start = (int)std::max(std::floor(lmin), 0.0);
    const int end = (int)std::min(std::floor(rmax) + 1, (double)j.W2);
    if (start >= end)
        return;
    // Partial row height where the segment starts or ends inside this row. Example: y0 = 10.25 on
    // row 10 gives 0.75.
    double h = 1;
    if (R.y0 > y)
        h = (y + 1) - (double)R.y0;
    else if (y < R.y1 && R.y1 < y + 1)
        h = (double)R.y1 - y;
    for (int i = start; i < end; i++)
        cover[i] = (float)scratch_column_coverage(l0, l1, r0, r1, i);
    for (int k = 0; k < j.elnum; k++) {
        // Planes after the first three are blended toward full value.
        const int32_t value = k < 3 ? v : 4096;
        int16_t *p = j.planes[k] + (size_t)y * j.W2;
        for (int i = start; i < end; i++) {
            const int32_t w = (int32_t)((double)cover[i] * a * h * 4096);
            // Fixed-point blend with weight w in 0..4096. Example: w = 2048, value 4096 and an old
            // value of 0 give 2048.
            p[i] = (int16_t)(((value * w) >> 12) + ((p[i] * (4096 - w)) >> 12));
        }
    }
    // Clears only the span that was written, so cover stays all zeros between calls.
    std::fill(cover.begin() + start, cover.begin() + end, 0.0f);
}

// Moves a node down one row; false when the scratch ends on this row.
bool advance(active_scratch &n, int y, double dt)
{
    // The scratch ends before this row's bottom, so it is not carried further.
    if (y + 1 > n.r->y1)
        return false;
    n.t = (float)(n.t + dt);
    n.x += n.slope;
    return true;
}

// Every band starts a scratch at the row where a single band covering the whole plane would
// start it, and runs its state (widths carried from row to row, fades, sputter) down to the
// band's first row without drawing, so the picture does not depend on the worker count.
void forked_draw_scratch_rows(const scratch_job &j)
{
    const band b = worker_band(j.H2);
    if (b.count <= 0)
        return;
    const std::vector<scratch_record> &list = *j.list;
    std::vector<float> cover((size_t)j.W2, 0.0f);
    std::vector<active_scratch> active;   // in activation order; drawn newest first
    active.reserve(list.size());
    // One frame's time spreads over H2 rows, matching the row mapping in init_scratch_record.
    const double dt = 1.0 / j.H2;
    size_t next = 0;
    const int band_end = b.first + b.count;
    for (int y = b.first; y < band_end; y++) {
        // The list is sorted by y0, so activation is a forward scan. A scratch activates on the
        // first row whose bottom edge lies past y0 - 1.
        while (next < list.size() && list[next].y0 <= y + 1) {
            const scratch_record &R = list[next++];
            // The row where it becomes active from row 0 on: the first y with y0 <= y + 1.
            int ya = y;
            // Example: y0 = 3.4 with the band starting at row 10 gives ya = 3. Rows 3 to 9 are
            // then run without drawing.
            if (y == b.first && R.y0 - 1 < y) {
                const double first = std::ceil((double)R.y0 - 1);
                ya = first < 0 ? 0 : (int)std::min(first, (double)y);
            }
            const double top = std::max((double)R.y0, (double)ya);
            // Scratches that end before ya, or that have no height below their top, are skipped.
            if (!(R.y1 >= ya && R.y1 - top > 0))
                continue;
            active_scratch n{};
            n.r = &R;
            // For ya below y0, x is extended a little above the segment's start.
            n.x = R.x0 + ((double)R.x1 - R.x0) * (ya - (double)R.y0) / ((double)R.y1 - R.y0);
            n.slope = ((double)R.x1 - n.x) / ((double)R.y1 - top);
            n.t = (float)(ya * dt + R.t_on);
            n.upper_left = -1000.0;
            bool alive = true;
            for (int yr = ya; yr < y && alive; yr++) {
                draw_node_row(n, yr, dt, j, cover, false);
                alive = advance(n, yr, dt);
            }
            if (alive)
                active.push_back(n);
        }
        // Walking backwards lets erase(k) shift only entries already drawn on this row.
        for (size_t k = active.size(); k-- > 0;) {
            active_scratch &n = active[k];
            draw_node_row(n, y, dt, j, cover, true);
            if (!advance(n, y, dt))
                active.erase(active.begin() + (ptrdiff_t)k);
        }
    }
}

}  // namespace

double scratch_column_coverage(double l0, double l1, double r0, double r1, int i)
{
    // Between the places where a side meets a column edge or the two sides cross, the covered
    // width is linear in the row height, so the trapezoid rule over those pieces is exact.
    const double lo = i, hi = i + 1.0;
    // Cuts are fractions of the row height. They start with the row's top (0) and bottom (1), and
    // five add_cut calls can add at most five more.
    double cuts[8] = {0, 1};
    int n = 2;
    auto add_cut = [&](double a0, double a1, double level) {
        if (a0 != a1) {
            const double v = (level - a0) / (a1 - a0);
            if (v > 0 && v < 1)
                cuts[n++] = v;
        }
    };
    add_cut(l0, l1, lo);
    add_cut(l0, l1, hi);
    add_cut(r0, r1, lo);
    add_cut(r0, r1, hi);
    // The height where the two sides cross, found where l - r is 0.
    add_cut(l0 - r0, l1 - r1, 0);
    for (int a = 1; a < n; a++)   // at most seven cuts: an insertion sort
        for (int b = a; b > 0 && cuts[b - 1] > cuts[b]; b--)
            std::swap(cuts[b - 1], cuts[b]);
    auto width = [&](double v) {
        const double L = l0 + (l1 - l0) * v, R = r0 + (r1 - r0) * v;
        // The width is clipped to the column and is 0 wherever the sides have crossed.
        return std::max(0.0, std::min(R, hi) - std::max(L, lo));
    };
    double area = 0;
    for (int k = 0; k + 1 < n; k++)
        area += (width(cuts[k]) + width(cuts[k + 1])) / 2 * (cuts[k + 1] - cuts[k]);
    // Example: l0 = l1 = 0.25 and r0 = r1 = 0.75 in column 0 add no cuts and give an area of 0.5.
    return std::clamp(area, 0.0, 1.0);
}

// For each candidate, samples time noise every 0.025 frame from T - 0.2 to about T + 1.2. It emits
// one record for each interval where the noise stays above 0.3, with both crossing times
// interpolated linearly.
std::vector<scratch_record> make_scratch_list(const scratch_params &p, float T, const scratch_geometry &g)
{
    std::vector<scratch_record> list;
    const double count = std::ceil(std::min(p.n, MAX_SCRATCH_CANDIDATES));
    for (uint32_t i = 0; i < (uint32_t)count; i++) {
        const uint32_t id = H(p.seed + 10u + i);
        bool on = false;
        double prev = 0, c = 0;
        float t = -0.2f;
        bool first = true;
        auto emit = [&](double e) {
            scratch_record r{};
            r.t_on = (float)(T + c);
            r.t_off = (float)(T + e);
            r.scratch_id = id;
            init_scratch_record(i, p, r, T, g);
            // Values far outside any sensible range can make a segment undefined: it is left out.
            if (std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1))
                list.push_back(r);
        };
        for (; t <= 1.2001f; t += 0.025f, first = false) {
            const double s = time_noise(id, ((double)T + t) / p.length);
            if (!on && s > 0.3) {
                // A scratch already on at the first sample starts at the window's start, -0.2.
                // Example: prev = 0.2 and s = 0.4 at t = 0.1 give 0.075 + 0.1 * 0.025 / 0.2 =
                // 0.0875.
                c = first ? -0.2 : (t - 0.025) + (0.3 - prev) * 0.025 / (s - prev);
                on = true;
            } else if (on && s <= 0.3) {
                emit((t - 0.025) + (0.3 - prev) * 0.025 / (s - prev));
                on = false;
            }
            prev = s;
        }
        // A scratch still on after the last sample ends at the time just past the window.
        if (on)
            emit(t);
    }
    // The renderer's activation scan needs ascending y0. Ties order by x0, and the stable sort
    // keeps equal records in the order they were made.
    std::stable_sort(list.begin(), list.end(), [](const scratch_record &a, const scratch_record &b) {
        return a.y0 < b.y0 || (a.y0 == b.y0 && a.x0 < b.x0);
    });
    return list;
}

void draw_scratch_records(int16_t *const *planes, int elnum, const std::vector<scratch_record> &list,
                          const scratch_params &p, const scratch_geometry &g)
{
    // An empty list or a zero-sized plane draws nothing.
    if (list.empty() || g.W2 <= 0 || g.H2 <= 0)
        return;
    Q_fork_with(forked_draw_scratch_rows, scratch_job{planes, elnum, &list, &p, (int32_t)g.W2, (int32_t)g.H2});
}

void draw_scratches(int16_t *const *planes, int elnum, const scratch_params &p, const scratch_geometry &g,
                    float frame_number)
{
    // Written as negated comparisons, so NaN values also draw nothing.
    if (!(p.n > 0) || !(p.length > 0) || !(p.width[0] > 0) || !(p.alpha[0] > 0))
        return;
    // Frame numbers with the same integer part share one scratch list.
    const float T = std::trunc(frame_number);
    draw_scratch_records(planes, elnum, make_scratch_list(p, T, g), p, g);
}

namespace film_nodes {

void scratches(node *n)
{
    const int e = n->elnum;
    require_node_planes(n, e);
    // Plain arguments are fixed point with 4096 as 1.
    auto val = [&](int i, int k) { return (float)(n->arg_values[i][k] / 4096.0); };
    scratch_params p{};
    p.seed = (uint32_t)n->arg_values[1][0];
    p.n = val(2, 0);
    p.length = val(3, 0);
    for (int k = 0; k < 4; k++) {
        p.width[k] = val(4, k);
        p.alpha[k] = val(6, k);
        p.x[k] = val(8, k);
    }
    for (int k = 0; k < 3; k++)
        p.luma[k] = val(5, k);
    p.sputter[0] = val(7, 0);
    p.sputter[1] = val(7, 1);
    p.taper = val(9, 0);
    p.luma_base = 0;
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    // A pixel y scale that is not positive falls back to 1.
    const scratch_geometry g{(float)ctx.render_width, (float)ctx.render_height, (float)ctx.temp_width,
                             (float)ctx.temp_height, ctx.pixel_y_scale > 0 ? ctx.pixel_y_scale : 1.0f};
    // At most four planes are blended.
    const int channels = e < 4 ? e : 4;
    draw_scratches(n->node_images, channels, p, g, ctx.frame_number);
    // The second pass runs only when n_scratches has a second element. It uses a rehashed seed,
    // luma centred on 1, and the second count and length.
    if (n->arg_nodes[2] && n->arg_nodes[2]->elnum > 1) {
        p.seed = H(p.seed);
        p.luma_base = 1;
        p.n = val(2, 1);
        p.length = val(3, 1);
        draw_scratches(n->node_images, channels, p, g, ctx.frame_number);
    }
}

}  // namespace film_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The combos cover one to four image planes, each with one or two elements for n_scratches and
// length.
constexpr node_decl scratches_rows[] = {
    {.name = "scratches", .arg_number = 10, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"image", 0}, {"seed", ARG_KIND_PLAIN}, {"n_scratches", ARG_KIND_PLAIN}, {"length", ARG_KIND_PLAIN},
              {"width", ARG_KIND_PLAIN}, {"luma", ARG_KIND_PLAIN}, {"alpha", ARG_KIND_PLAIN},
              {"sputter", ARG_KIND_PLAIN}, {"x", ARG_KIND_PLAIN}, {"taper", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 4, 3, 4, 2, 4, 1}, 1, film_nodes::scratches},
                {{2, 1, 1, 1, 4, 3, 4, 2, 4, 1}, 2, film_nodes::scratches},
                {{3, 1, 1, 1, 4, 3, 4, 2, 4, 1}, 3, film_nodes::scratches},
                {{4, 1, 1, 1, 4, 3, 4, 2, 4, 1}, 4, film_nodes::scratches},
                {{1, 1, 2, 2, 4, 3, 4, 2, 4, 1}, 1, film_nodes::scratches},
                {{2, 1, 2, 2, 4, 3, 4, 2, 4, 1}, 2, film_nodes::scratches},
                {{3, 1, 2, 2, 4, 3, 4, 2, 4, 1}, 3, film_nodes::scratches},
                {{4, 1, 2, 2, 4, 3, 4, 2, 4, 1}, 4, film_nodes::scratches}},
     .image = image_fun(1, 0, 0, 0)},
};

}  // namespace

const node_decls scratches_decls{scratches_rows};
