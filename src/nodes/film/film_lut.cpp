// Film response tables and grain amplitude curves.

#include "nodes/film/film_lut.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "nodes/common/plane_kernels.h"
#include "nodes/film/film_state.h"
#include "runtime/fork.h"
#include "runtime/messages.h"

namespace {

// The derivative arrays of the films being prepared, per channel; empty when the channel has no curve.
struct prepared_film {
    // A film with no curve for a channel leaves that channel's vector empty.
    const film_curves *film = nullptr;
    std::vector<float> y2[3];
};

// Only channel 0's point count is tested.
bool has_curves(const film_curves *f) { return f && f->curve_point_count[0] > 0; }

// Type 0 is log10 exposure, type 1 is log2 exposure (log10 divided by log10 2), and any other type
// is linear. Each adds the film's normal grey exposure plus a type-specific shift.
float axis(const film_curves &f, float e)
{
    switch (f.curve_x_type) {
    case 0:
        return std::log10(e) + (f.normal_gray_exposure + 0.7f);
    case 1:
        return std::log10(e) / 0.301029995f + (f.normal_gray_exposure + 2.33f);
    default:
        return e + f.normal_gray_exposure;
    }
}

// The film being prepared holds derivatives; any other film's are computed on the spot.
thread_local const prepared_film *prepared_neg = nullptr, *prepared_print = nullptr;

// Fewer than 2 points leave x unchanged, and the count is capped at FILM_MAX_CURVE_POINTS.
// Prepared derivatives are used only when the film matches by address. Otherwise they are rebuilt
// into a local vector on every call. A null bracket gets a fresh one.
float eval_film_curve(const film_curves &f, int c, float x, spline_bracket *bracket)
{
    const int n = f.curve_point_count[c];
    if (n < 2)
        return x;
    const int count = n < FILM_MAX_CURVE_POINTS ? n : FILM_MAX_CURVE_POINTS;
    std::vector<float> own;
    const float *y2 = nullptr;
    for (const prepared_film *pf : {prepared_neg, prepared_print})
        if (pf && pf->film == &f && !pf->y2[c].empty())
            y2 = pf->y2[c].data();
    if (!y2) {
        own.resize((size_t)count);
        spline_setup(f.curve_x[c], f.curve_y[c], count, own.data());
        y2 = own.data();
    }
    spline_bracket fresh{0, 0};
    return spline(f.curve_x[c], f.curve_y[c], y2, count, x, bracket ? *bracket : fresh);
}

// Across u = j/64, t rises from 0 to 1 at the midtone m and falls back to 0 at u = 1. The cubic s
// = t + t² - t³ keeps 0 at 0 and 1 at 1. Each entry runs from darks (below m) or brights (above m)
// up to 1 at m, times factor. For example, m = 0.5 and u = 0.25 give t = 0.5 and s = 0.625, so
// darks of 0.2 give 0.7 × factor.
void amplitude_curve(float *curve, float m, float darks, float brights, float factor)
{
    const float m_lo = m > 0.0001f ? m : 0.0001f;
    const float m_hi = 1 - m > 0.0001f ? 1 - m : 0.0001f;
    for (int j = 0; j < FILM_CURVE_SIZE; j++) {
        const float u = j * 0.015625f;
        float t, base;
        if (u < m) {
            t = u / m_lo;
            base = darks;
        } else {
            t = (1 - u) / m_hi;
            base = brights;
        }
        const float s = t + t * t - t * t * t;
        curve[j] = (base + (1 - base) * s) * factor;
    }
}

// A NaN becomes 0. Other values round half away from zero and are clamped to ±32767.
int16_t round_entry(float h)
{
    const double v = 4096.0 * h;
    if (!(v == v))
        return 0;
    const double r = std::trunc(v < 0 ? v - 0.5 : v + 0.5);
    return (int16_t)(r < -32767 ? -32767 : r > 32767 ? 32767 : r);
}

struct lut_job {
    const prepared_film *neg, *print;
    const film_response_params *p;
    int c;
    int16_t *lut;
};

// Each worker fills its band of the table. It points the thread's prepared films at the job's, so
// eval_film_curve reuses their derivatives.
void forked_fill_film_lut(const lut_job &j)
{
    const band b = worker_band(FILM_LUT_SIZE);
    if (b.count <= 0)
        return;
    prepared_neg = j.neg;
    prepared_print = j.print;
    spline_bracket nb{0, 0}, pb{0, 0};
    float details[8];
    auto at = [&](int i) { return film_response(i, j.neg->film, j.print->film, j.c, &nb, &pb, *j.p, details, 0); };
    // The response is computed at every 16th entry and the last, and interpolated between: the
    // anchors are fixed by the table, not by the band, so the entries do not depend on the
    // number of workers.
    const int first = b.first, end = b.first + b.count, last = FILM_LUT_SIZE - 1;
    // The first anchor is the multiple of 16 at or below the band's start. For example, a band
    // starting at 100 evaluates 96 and 112 and writes 100..111 by interpolation, plus 112 if it
    // lies in the band. Entries are written only inside the band, so bands never overlap.
    int prev_i = first - first % 16;
    float prev_h = at(prev_i);
    if (prev_i == first)
        j.lut[first] = round_entry(prev_h);
    while (prev_i < end - 1) {
        const int next_i = prev_i + 16 < last ? prev_i + 16 : last;
        const float next_h = at(next_i);
        for (int i = std::max(prev_i + 1, first); i < next_i && i < end; i++)
            j.lut[i] = round_entry(prev_h + (next_h - prev_h) * (float)(i - prev_i) / (float)(next_i - prev_i));
        if (next_i < end)
            j.lut[next_i] = round_entry(next_h);
        prev_i = next_i;
        prev_h = next_h;
    }
    // The pointers are cleared because the prepared films live on the preparing caller's stack.
    prepared_neg = prepared_print = nullptr;
}

// This compares the mode, both film indices and 15 input floats. The floor, balance and range are
// derived from these, so they are not compared. A NaN never equals itself, so a request holding
// one is always recomputed.
bool same_request(const film_response_params &a, const film_response_params &b)
{
    if (a.mode != b.mode || a.neg_film != b.neg_film || a.print_film != b.print_film)
        return false;
    const float fa[] = {a.mix,           a.gamma_in,      a.gamma_out,     a.neg_gain,      a.print_gain[0],
                        a.print_gain[1], a.print_gain[2], a.grain_amp[0],  a.grain_amp[1],  a.grain_amp[2],
                        a.darks,         a.brights,       a.midtones[0],   a.midtones[1],   a.midtones[2]};
    const float fb[] = {b.mix,           b.gamma_in,      b.gamma_out,     b.neg_gain,      b.print_gain[0],
                        b.print_gain[1], b.print_gain[2], b.grain_amp[0],  b.grain_amp[1],  b.grain_amp[2],
                        b.darks,         b.brights,       b.midtones[0],   b.midtones[1],   b.midtones[2]};
    for (size_t k = 0; k < sizeof fa / sizeof fa[0]; k++)
        if (!(fa[k] == fb[k]))
            return false;
    return true;
}

// An index from a definition into its list: out of range means the list's "None".
int clamp_film_index(int32_t index, bool print)
{
    const int n = film_type_count(print);
    return index >= 0 && index < n ? index : 0;
}

}  // namespace

// This computes the second derivatives of a cubic spline that has zero curvature at both ends. A
// forward sweep of the tridiagonal system stores its factors in y2 and u, and back substitution
// then solves it. Coincident x values give zero terms instead of a division by zero.
void spline_setup(const float *x, const float *y, int n, float *y2)
{
    if (n < 2)
        return;
    std::vector<float> u((size_t)n + 3, 0.0f);
    y2[0] = u[0] = 0;
    for (int i = 1; i < n - 1; i++) {
        const float span = x[i + 1] - x[i - 1];
        const float sig = span != 0 ? (x[i] - x[i - 1]) / span : 0.5f;
        const float p = sig * y2[i - 1] + 2;
        y2[i] = (sig - 1) / p;
        const float d1 = x[i + 1] - x[i], d0 = x[i] - x[i - 1];
        // Coincident points give no slope rather than a division by zero.
        const float s1 = d1 != 0 ? (y[i + 1] - y[i]) / d1 : 0, s0 = d0 != 0 ? (y[i] - y[i - 1]) / d0 : 0;
        u[i] = span != 0 ? (6 * (s1 - s0) / span - sig * u[i - 1]) / p : 0;
    }
    y2[n - 1] = 0;
    for (int k = n - 2; k >= 0; k--)
        y2[k] = y2[k] * y2[k + 1] + u[k];
}

// lo and hi are 1-based. The bracket from the previous call is reused while x still lies inside
// it, which suits rising table entries; otherwise bisection finds a new one. An x beyond either
// end extrapolates from the end interval.
float spline(const float *xa, const float *ya, const float *y2a, int n, float x, spline_bracket &b)
{
    if (n < 2)
        return x;
    if (b.lo < 1 || b.lo > n || b.hi < 1 || b.hi > n) {
        b.lo = 1;
        b.hi = n;
    }
    if (!(b.hi - b.lo == 1 && xa[b.lo - 1] <= x && x <= xa[b.hi - 1])) {
        b.lo = 1;
        b.hi = n;
        while (b.hi - b.lo > 1) {
            const int k = (b.hi + b.lo) / 2;
            if (xa[k - 1] > x)
                b.hi = k;
            else
                b.lo = k;
        }
    }
    const float h = xa[b.hi - 1] - xa[b.lo - 1];
    if (h == 0) {
        report_message(MSG_ERROR, "spline: x indices %d and %d are not distinct.", b.lo, b.hi);
        // The mean of the two points stands for the undefined value.
        return (ya[b.lo - 1] + ya[b.hi - 1]) / 2;
    }
    const float a = (xa[b.hi - 1] - x) / h, bb = (x - xa[b.lo - 1]) / h;
    return a * ya[b.lo - 1] + bb * ya[b.hi - 1] +
           ((a * a * a - a) * y2a[b.lo - 1] + (bb * bb * bb - bb) * y2a[b.hi - 1]) * (h * h) / 6.0f;
}

float film_response(int32_t value, const film_curves *neg, const film_curves *print, int c, spline_bracket *nb,
                    spline_bracket *pb, const film_response_params &p, float *details, int neg_only)
{
    float d[8] = {};
    const float x = value / 4096.0f;
    // x = value / 4096 is raised to the input gamma to give the exposure E.
    float E = std::pow(x, p.gamma_in);
    bool neg_curves = has_curves(neg);
    const bool print_curves = has_curves(print);
    // A reversal print replaces the negative with list entry 0 and ignores its curves, so the
    // exposure goes straight to the print.
    if (print && print->is_reversal) {
        neg = film_type_at(false, 0);
        neg_curves = false;
    }
    float V = 0, H = 0;
    bool to_print = false;
    // With no curves at all, V is E held at the floor, and H is only V times the print gain.
    if (!neg_curves && !print_curves) {
        V = std::max(E, p.floor);
        d[0] = E;
    } else {
        E = (E + p.floor) * p.neg_gain;
        d[0] = E;
        if (neg_curves) {
            const float X1 = axis(*neg, E);
            const float Y1 = eval_film_curve(*neg, c, X1, nb);
            // The curve gives a density, and 10^-density is the transmission. Without a print,
            // 1.5T + 0.75 is used unless neg_only asks for T itself.
            const float T = 1.0f / std::pow(10.0f, Y1);
            d[1] = X1;
            d[2] = Y1;
            if (print_curves) {
                V = T;
                to_print = true;
            } else {
                V = neg_only ? T : 1.5f * T + 0.75f;
            }
        } else {
            // 0.45454544 is 1/2.2. With print curves only, V falls from 0.5 as E rises, or is E
            // itself for a reversal print.
            V = print && print->is_reversal ? E : 0.5f - 0.5f * std::pow(E, 0.45454544f);
            V = std::max(V, p.floor);
            to_print = true;
        }
    }
    d[3] = V;
    if (to_print) {
        // to_print is set only on branches where print_curves holds, so print is non-null here.
        const float W = V * p.print_gain[c] * p.print_balance[c] * print->exposure_compensation[c];
        const float X2 = axis(*print, W);
        const float Y2 = eval_film_curve(*print, c, X2, pb);
        H = 1.0f / std::pow(10.0f, Y2);
        d[4] = W;
        d[5] = X2;
        d[6] = Y2;
    } else {
        H = p.print_gain[c] * V;
    }
    d[7] = H;
    if (details)
        for (int k = 0; k < 8; k++)
            details[k] = d[k];
    // An output gamma of 0 is taken as 1.
    const float g = p.gamma_out != 0 ? p.gamma_out : 1.0f;
    const float J = std::pow(std::max(H, 0.0f), 1.0f / g);
    const float K = (J + p.range_offset) * p.range_scale;
    // A mix of 0 returns the input exactly, and a mix of 1 returns the range-mapped response K.
    return x + p.mix * (K - x);
}

void prepare_film_response(film_response_params &p)
{
    film_response_cache &cache = film_state.response;
    // A cache hit copies the whole cached request back, which fills the derived floor, balance and
    // range into p.
    if (cache.valid && same_request(cache.request, p)) {
        p = cache.request;
        return;
    }
    // A nonzero mode builds only the grain curves, each scaled by its grain amplitude alone, and
    // leaves the tables as they were.
    if (p.mode != 0) {
        for (int c = 0; c < 3; c++)
            amplitude_curve(cache.curve[c], p.midtones[c], p.darks, p.brights, p.grain_amp[c]);
        cache.request = p;
        cache.valid = true;
        return;
    }
    p.neg_film = clamp_film_index(p.neg_film, false);
    p.print_film = clamp_film_index(p.print_film, true);
    const film_curves *print = film_type_at(true, p.print_film);
    const film_curves *neg = film_type_at(false, p.neg_film);
    bool neg_curves = has_curves(neg);
    const bool print_curves = has_curves(print);
    if (print_curves && print->is_reversal) {
        neg = film_type_at(false, 0);
        neg_curves = false;
    }
    prepared_film pn, pp;
    pn.film = neg;
    pp.film = print;
    // This computes the derivatives per film and channel for every channel with at least 2 points,
    // capped as in eval_film_curve.
    for (prepared_film *pf : {&pn, &pp})
        for (int c = 0; c < 3; c++) {
            const int n = std::min(pf->film->curve_point_count[c], (int32_t)FILM_MAX_CURVE_POINTS);
            if (n >= 2) {
                pf->y2[c].resize((size_t)n);
                spline_setup(pf->film->curve_x[c], pf->film->curve_y[c], n, pf->y2[c].data());
            }
        }
    // These are set so the balance and range evaluations below reuse the prepared derivatives.
    prepared_neg = &pn;
    prepared_print = &pp;
    // The floor is 1/63 of full scale whenever either film has curves.
    p.floor = neg_curves || print_curves ? 0.015873f : 0.0f;
    // Balance: a mid-grey input leaves the negative with the transmission the print sees as 0.5.
    if (print->is_reversal) {
        neg = film_type_at(false, 0);
        pn.film = neg;
    }
    // q is a neutral copy: mix, output gamma and gains of 1, no balance and an identity range, so
    // the measured mid-grey value is the negative's own output.
    film_response_params q = p;
    q.mix = q.gamma_out = q.neg_gain = 1;
    for (int c = 0; c < 3; c++)
        q.print_gain[c] = q.print_balance[c] = 1;
    q.range_scale = 1;
    q.range_offset = 0;
    for (int c = 0; c < 3; c++) {
        // The negative alone is evaluated at mid-grey (2048) with neg_only. For example, h = 0.25
        // gives a balance of 2.
        const float h = has_curves(neg) ? film_response(2048, neg, nullptr, c, nullptr, nullptr, q, nullptr, 1) : 0.5f;
        // A negative that passes no light at mid-grey gives no balance.
        p.print_balance[c] = q.print_balance[c] = h > 0 ? 0.5f / h : 1.0f;
    }
    // Range: black and white over the three channels stretched onto 0..1.
    q.gamma_out = p.gamma_out;
    if (!has_curves(neg) && !has_curves(print)) {
        p.range_offset = 0;
        p.range_scale = 1;
    } else {
        float lo = 1000, hi = -1000;
        for (int c = 0; c < 3; c++)
            for (int32_t v : {0, 4096}) {
                const float r = film_response(v, neg, print, c, nullptr, nullptr, q, nullptr, 0);
                if (r < lo)
                    lo = r;
                if (r > hi)
                    hi = r;
            }
        p.range_offset = -lo;
        p.range_scale = hi > lo ? 1.0f / (hi - lo) : 1.0f;
    }
    // The pointers are cleared before the fork. Each worker sets its own thread's copy from the
    // job.
    prepared_neg = prepared_print = nullptr;
    for (int c = 0; c < 3; c++) {
        Q_fork_with(forked_fill_film_lut, lut_job{&pn, &pp, &p, c, cache.lut[c]});
        const float n = neg->grain[c], pr = print->grain[c];
        // The grain factor is 2 · amp · (n + pr + max(n, pr)). For example, n = 0.1 and pr = 0.2
        // give exactly amp.
        amplitude_curve(cache.curve[c], p.midtones[c], p.darks, p.brights, 2 * p.grain_amp[c] * (n + pr + std::max(n, pr)));
    }
    cache.request = p;
    cache.valid = true;
}

// These return the cached arrays, which hold a request's values only after prepare_film_response
// has run for it.
const int16_t *film_lut(int c) { return film_state.response.lut[c]; }
const float *film_grain_curve(int c) { return film_state.response.curve[c]; }
