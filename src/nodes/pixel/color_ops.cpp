// Colour operators: integer RGB and HSV conversions, hue shifts, saturation and hot spots.
// Colours are not clamped: negative channels and channels above 1.0 pass through.

#include <cmath>

#include "nodes/common/line_body.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_family.h"
#include "genotype/eval_builtin.h"

using namespace pix;
using namespace fixnum;

namespace pixel_ops {

// The value is the signed channel of largest magnitude, and the saturation is the channel spread
// over that magnitude, scaled by 4096. The hue is built in sixths of 4096, and the last line
// divides it by six. Pure red (4096, 0, 0) gives hue 0, saturation 4096 and value 4096. (-4096, 0,
// 0) is negated to the same red, with value -4096.
void rgb_to_hsv_pixel(int32_t r, int32_t g, int32_t b, int32_t *hue, int32_t *sat, int32_t *val) {
    int32_t mn = fixnum::min(r, fixnum::min(g, b));
    int32_t mx = fixnum::max(r, fixnum::max(g, b));
    int32_t hi, lo;
    // When the most negative channel outweighs the largest, the colour is read negated.
    if (mx < neg(mn)) {
        *val = mn;
        r = neg(r);
        g = neg(g);
        b = neg(b);
        hi = neg(mn);
        lo = neg(mx);
    } else {
        *val = mx;
        hi = mx;
        lo = mn;
    }
    // A grey has d of 0 and therefore saturation 0, and it returns below before d is ever used as
    // a divisor.
    int32_t d = sub(hi, lo);
    int32_t s = quot(mul(d, 4096), hi);
    *sat = s;
    if (s == 0) {
        *hue = 0;
        return;
    }
    int32_t h;
    // Ties go to red first, then green. Red's raw hue runs from -4096 to 4096, and a negative
    // result wraps by 24576, six sixths. Green is offset by 8192 and blue by 16384, so h lies in
    // 0..24576. Pure green (0, 4096, 0) gives h = 8192, about 1365 after the division.
    if (r == hi) {
        h = quot(mul(sub(g, b), 4096), d);
        if (h < 0) h = add(h, 24576);
    } else if (g == hi) {
        h = add(quot(mul(sub(b, r), 4096), d), 8192);
    } else {
        h = add(quot(mul(sub(r, g), 4096), d), 16384);
    }
    // Sixths of a turn to turns, with the single-precision constant a little above 1/6.
    *hue = trunc_or_min((double)((float)h * 0.1666667f));
}

void hsv_to_rgb_pixel(int32_t h, int32_t s, int32_t v, int32_t *r, int32_t *g, int32_t *b) {
    if (s == 0) {
        *r = *g = *b = v;
        return;
    }
    // A negative saturation is the opposite hue.
    int32_t f = ((s < 0 ? sub(h, 2048) : h) & 4095) * 6;
    int32_t sector = f >> 12;
    // p is the lowest channel. Across the sector, q falls and t rises by the fractional part of f,
    // so neighbouring sectors meet at their border.
    int32_t bb = mul12(v, fixnum::abs(s));
    int32_t p = sub(v, bb);
    int32_t q = sub(v, mul12(f - sector * 4096, bb));
    int32_t t = sub(v, mul12((sector + 1) * 4096 - f, bb));
    switch (sector) {
    case 0: *r = v; *g = t; *b = p; break;
    case 1: *r = q; *g = v; *b = p; break;
    case 2: *r = p; *g = v; *b = t; break;
    case 3: *r = p; *g = q; *b = v; break;
    case 4: *r = t; *g = p; *b = v; break;
    default: *r = v; *g = p; *b = q; break;
    }
}

namespace {

// A per-pixel colour function of (r, g, b) and one per-pixel parameter w; a 4-element colour's
// alpha is copied.
template <class F> void colour_body(node *n, F f) {
    // The colour's first three channels and the parameter's channel 0 feed f pixel by pixel,
    // writing three output lines. Only a four-element result gets channel 3, copied from the
    // colour.
    const int len = row_length();
    arg_ref c = arg(n, 0), w = arg(n, 1);
    src in[4] = {chan_src(c, 0), chan_src(c, 1), chan_src(c, 2), chan_src(w, 0)};
    int32_t *const out[3] = {n->line[0], n->line[1], n->line[2]};
    pixelwise(in, out, len, [f](const int32_t *v, int32_t *r) { f(v[0], v[1], v[2], v[3], r); });
    if (n->elnum == 4) copy_src(n->line[3], chan_src(c, 3), len);
}

void shift_hue(int32_t r, int32_t g, int32_t b, int32_t shift, int32_t *o) {
    int32_t h, s, v;
    rgb_to_hsv_pixel(r, g, b, &h, &s, &v);
    hsv_to_rgb_pixel(add(h, shift), s, v, &o[0], &o[1], &o[2]);
}

void shift_hue_keep_luma(int32_t r, int32_t g, int32_t b, int32_t shift, int32_t *o) {
    shift_hue(r, g, b, shift, o);
    // The shifted colour is scaled by l0 / l1 so that its luma matches the input's: l0 = 2000 and
    // l1 = 4000 halve each channel. A non-positive new luma is left unscaled, which also keeps the
    // division away from zero.
    int32_t l0 = luma(r, g, b), l1 = luma(o[0], o[1], o[2]);
    if (l1 == l0 || l1 <= 0) return;
    double k = (double)l0 / (double)l1;
    for (int i = 0; i < 3; i++) o[i] = trunc_or_min(o[i] * k);
}

void scale_sat(int32_t r, int32_t g, int32_t b, int32_t s, int32_t *o) {
    // Mixes the luma grey and the colour in 4096 units: o = c * s + l * (4096 - s). s = 4096 keeps
    // the colour and s = 0 gives the grey exactly through the early return. s above 4096 pushes
    // the channels away from the grey, and a negative s pushes them past it.
    int32_t l = luma(r, g, b);
    if (s == 0) {
        o[0] = o[1] = o[2] = l;
        return;
    }
    int32_t base = mul12(l, sub(4096, s));
    o[0] = add(mul12(r, s), base);
    o[1] = add(mul12(g, s), base);
    o[2] = add(mul12(b, s), base);
}

inline int32_t pos(int32_t x) { return x > 0 ? x : 0; }

// The colour rescaled so that its clamped channel sum equals the total excess above the
// thresholds. `count` channels (2 or 3) against thresholds t.
inline void hot(const int32_t *c, const int32_t *t, int count, int32_t *o) {
    // e is the summed positive excess over the thresholds and m the summed positive channels. With
    // c = (3000, 1000, 0) and every threshold 2000, e = 1000, m = 4000 and k = 1024. The output is
    // c scaled by a quarter, (750, 250, 0), whose sum is e.
    int32_t e = 0, m = 0;
    for (int i = 0; i < count; i++) {
        e = add(e, pos(sub(c[i], t[i])));
        m = add(m, pos(c[i]));
    }
    // No excess or no positive channel gives zeros, which also keeps m from becoming a zero
    // divisor.
    if (e <= 0 || m <= 0) {
        for (int i = 0; i < count; i++) o[i] = 0;
        return;
    }
    int32_t k = quot(mul(e, 4096), m);
    for (int i = 0; i < count; i++) o[i] = mul12(c[i], k);
}

}  // namespace

void rgb_to_hsv(node *n) {
    const int len = row_length();
    arg_ref c = arg(n, 0);
    src in[3] = {chan_src(c, 0), chan_src(c, 1), chan_src(c, 2)};
    int32_t *const out[3] = {n->line[0], n->line[1], n->line[2]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) { rgb_to_hsv_pixel(v[0], v[1], v[2], &r[0], &r[1], &r[2]); });
}

void hsv_to_rgb(node *n) {
    const int len = row_length();
    arg_ref c = arg(n, 0);
    src in[3] = {chan_src(c, 0), chan_src(c, 1), chan_src(c, 2)};
    int32_t *const out[3] = {n->line[0], n->line[1], n->line[2]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) { hsv_to_rgb_pixel(v[0], v[1], v[2], &r[0], &r[1], &r[2]); });
}

void hue_shift_3_1(node *n) { colour_body(n, [](int32_t r, int32_t g, int32_t b, int32_t w, int32_t *o) { shift_hue(r, g, b, w, o); }); }
void hue_shift_4_1(node *n) { colour_body(n, [](int32_t r, int32_t g, int32_t b, int32_t w, int32_t *o) { shift_hue(r, g, b, w, o); }); }
void hue_shift_preserve_luma_3_1(node *n) { colour_body(n, [](int32_t r, int32_t g, int32_t b, int32_t w, int32_t *o) { shift_hue_keep_luma(r, g, b, w, o); }); }
void hue_shift_preserve_luma_4_1(node *n) { colour_body(n, [](int32_t r, int32_t g, int32_t b, int32_t w, int32_t *o) { shift_hue_keep_luma(r, g, b, w, o); }); }
void sat_scale_3_1(node *n) { colour_body(n, [](int32_t r, int32_t g, int32_t b, int32_t w, int32_t *o) { scale_sat(r, g, b, w, o); }); }
void sat_scale_4_1(node *n) { colour_body(n, [](int32_t r, int32_t g, int32_t b, int32_t w, int32_t *o) { scale_sat(r, g, b, w, o); }); }

namespace {
// The first N channels against N thresholds (read once per row).
template <int N> void hot_body(node *n, const int32_t (&t)[N]) {
    // The thresholds are captured by reference, so the array passed in must outlive the pixelwise
    // call, as the callers' locals do.
    const int len = row_length();
    arg_ref c = arg(n, 0);
    src in[N];
    int32_t *out[N];
    for (int i = 0; i < N; i++) {
        in[i] = chan_src(c, i);
        out[i] = n->line[i];
    }
    pixelwise(in, out, len, [&t](const int32_t *v, int32_t *r) { hot(v, t, N, r); });
}
}  // namespace

// One threshold per channel; a 4-element colour's alpha is dropped.
void hotspots_n_3(node *n) {
    arg_ref th = arg(n, 1);
    // Only the first value of each threshold channel is used. With a four-element colour N is 3,
    // so channel 3 is neither read nor written.
    const int32_t t[3] = {th.first(0), th.first(1), th.first(2)};
    hot_body(n, t);
}

void hotspots_3_1(node *n) {
    // The threshold's first value serves all three channels.
    const int32_t t1 = arg(n, 1).first(0);
    const int32_t t[3] = {t1, t1, t1};
    hot_body(n, t);
}

// Both channels are tested as colour channels (the second is not treated as alpha).
void hotspots_2_1(node *n) {
    const int32_t t1 = arg(n, 1).first(0);
    const int32_t t[2] = {t1, t1};
    hot_body(n, t);
}

void hotspots_1_n(node *n) {
    const int len = row_length();
    // The result is the excess above the threshold's first value, floored at 0: 3000 against 2000
    // gives 1000. In the one-by-three combination only the threshold's channel 0 is read.
    const int32_t t = arg(n, 1).first(0);
    map1(n->line[0], chan_src(arg(n, 0), 0), len, [t](int32_t v) { return pos(sub(v, t)); });
}

int32_t sat_scale_pass_arg(node *n) {
    // Returns the index of the argument the node equals, or -1 to evaluate it. The colour passes
    // unchanged when scale is constant 4096, or when the colour has fewer than three elements,
    // matching the copy_node_line rows.
    if (arg_constant_all(n, 1, 4096) || arg_elnum(n, 0) < 3) return 0;
    return -1;
}

}  // namespace pixel_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each combination lists the arguments' element counts, then the result's element count and the
// body that fills it. A one-element colour under sat_scale or the hue shifts is copied, as is a
// two-element colour under sat_scale.
constexpr node_decl color_ops_rows[] = {
    {.name = "hsv_to_rgb", .arg_number = 1, .weight = 3, .category = 4, .value = 1.0f,
     .args = {{"hsv", 0}},
     .combos = {{{3}, 3, pixel_ops::hsv_to_rgb}}},
    {.name = "rgb_to_hsv", .arg_number = 1, .weight = 3, .category = 4, .value = 0.5f,
     .args = {{"rgb", 0}},
     .combos = {{{3}, 3, pixel_ops::rgb_to_hsv}}},
    {.name = "sat_scale", .arg_number = 2, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"color", 0}, {"scale", 0}},
     .combos = {{{1, 1}, 1, copy_node_line},
                {{2, 1}, 2, copy_node_line},
                {{3, 1}, 3, pixel_ops::sat_scale_3_1},
                {{4, 1}, 4, pixel_ops::sat_scale_4_1}},
     .pass_arg = pixel_ops::sat_scale_pass_arg},
    {.name = "hue_shift", .arg_number = 2, .weight = 3, .category = 4, .value = 1.0f,
     .args = {{"color", 0}, {"shift", 0}},
     .combos = {{{1, 1}, 1, copy_node_line},
                {{3, 1}, 3, pixel_ops::hue_shift_3_1},
                {{4, 1}, 4, pixel_ops::hue_shift_4_1}},
     .pass_arg = minus_pass_arg},
    {.name = "hue_shift_preserve_luma", .arg_number = 2, .weight = 3, .category = 4, .value = 1.0f,
     .args = {{"color", 0}, {"shift", 0}},
     .combos = {{{1, 1}, 1, copy_node_line},
                {{3, 1}, 3, pixel_ops::hue_shift_preserve_luma_3_1},
                {{4, 1}, 4, pixel_ops::hue_shift_preserve_luma_4_1}},
     .pass_arg = minus_pass_arg},
    {.name = "hotspots", .arg_number = 2, .weight = 2, .category = 1, .value = 0.0f,
     .args = {{"value", 0}, {"threshold", ARG_KIND_PLAIN}},
     .combos = {{{1, 1}, 1, pixel_ops::hotspots_1_n},
                {{1, 3}, 1, pixel_ops::hotspots_1_n},
                {{2, 1}, 2, pixel_ops::hotspots_2_1},
                {{3, 1}, 3, pixel_ops::hotspots_3_1},
                {{3, 3}, 3, pixel_ops::hotspots_n_3},
                {{4, 3}, 3, pixel_ops::hotspots_n_3}}},
};

}  // namespace

// Wraps the rows so the registry can read them.
const node_decls color_ops_decls{color_ops_rows};
