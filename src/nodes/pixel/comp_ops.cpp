// Conditional, compositing and blending operators. Colours with alpha are premultiplied.

#include <cmath>

#include "nodes/common/line_body.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_family.h"

using namespace pix;
using namespace fixnum;

namespace {

// The unit value 4096, used as an opaque alpha and as the full weight in the blends below. Its
// address is handed to value_src as a constant source.
const int32_t one_value = 4096;

// Channel i of an argument read into a result of `result_elnum` elements by the coercion rule:
// into 3 or 4 elements a grey-and-alpha pair gives its grey to the colour channels and its second
// element to channel 3, and a value without alpha has alpha 4096; into 2 elements a scalar fills
// both. Otherwise the channel rule.
src coerced(const arg_ref &a, int i, int result_elnum) {
    // The pair check comes first, so a grey-and-alpha pair's second element becomes channel 3
    // rather than 4096. Into a four-element result, (g, a) reads as (g, g, g, a) and (r, g, b) as
    // (r, g, b, 4096).
    if (result_elnum >= 3) {
        if (a.elnum == 2) return chan_src(a, i < 3 ? 0 : 1);
        if (i == 3 && a.elnum != 4) return value_src(&one_value);
    }
    return chan_src(a, i);
}

// Channel 3 of an argument with fewer than four elements counts as 4096; other channels by the
// channel rule.
src alpha_one(const arg_ref &a, int i) {
    // Unlike coerced, a two-element argument follows the channel rule here too; only its channel 3
    // becomes 4096.
    if (i == 3 && a.elnum < 4) return value_src(&one_value);
    return chan_src(a, i);
}

// Picks then or else per pixel from a test on (value, limit): the test's constant-ness and the
// branches' constant-ness are decided once per channel; a decided test copies the whole line.
template <class Test>
void select_line(int32_t *out, src v, src l, src t, src e, int len, Test test) {
    // When both test inputs are constant, the test runs once and the chosen branch is copied:
    // value 5 against limit 0 copies then for the whole line.
    if (v.cst && l.cst) {
        copy_src(out, test(v.p[0], l.p[0]) ? t : e, len);
        return;
    }
    // These fast paths read raw pointers only when every source they index is per-pixel. A
    // constant limit is read once into lv.
    if (!v.cst && l.cst && !t.cst && !e.cst) {
        const int32_t lv = l.p[0];
        for (int i = 0; i < len; i++) out[i] = test(v.p[i], lv) ? t.p[i] : e.p[i];
        return;
    }
    if (!v.cst && !l.cst && !t.cst && !e.cst) {
        for (int i = 0; i < len; i++) out[i] = test(v.p[i], l.p[i]) ? t.p[i] : e.p[i];
        return;
    }
    // Any other mix, such as a constant branch or a constant value against a varying limit, reads
    // each source through its subscript operator.
    for (int i = 0; i < len; i++) out[i] = test(v[i], l[i]) ? t[i] : e[i];
}


// front + s, s from the back by the matte.
inline int32_t comp_matte(int32_t front, int32_t back, int32_t m) {
    // A matte of 4095 or above counts as fully opaque and returns the front alone. At 0 or below
    // the whole back is added. In between, m = 2048 adds about half the back.
    if (m >= 4095) return front;
    if (m <= 0) return add(front, back);
    return add(front, mul12(sub(4096, m), back));
}

// Front over back with the front's own alpha.
void comp_rgba_front_alpha(node *n) {
    const int len = row_length();
    arg_ref back = arg(n, 0), front = arg(n, 1);
    // A back without alpha counts as opaque, alpha 4096.
    const bool back_alpha = back.elnum == 4;
    src fa = chan_src(front, 3);
    src ba = back_alpha ? chan_src(back, 3) : value_src(&one_value);
    for (int c = 0; c < 3; c++) {
        src f = chan_src(front, c), b = chan_src(back, c);
        // The colours use the front's alpha as the matte, premultiplied: front + back * (4096 -
        // alpha).
        map3(n->line[c], f, b, fa, len, [](int32_t fv, int32_t bv, int32_t a) { return comp_matte(fv, bv, a); });
    }
    // The alpha is the front alpha plus the share of back alpha it leaves, so front 2048 over back
    // 4096 gives about 4096. An opaque front gives exactly 4096 and a clear front gives the back
    // alpha.
    map2(n->line[3], fa, ba, len, [](int32_t a, int32_t bav) {
        if (a >= 4095) return (int32_t)4096;
        if (a <= 0) return bav;
        return add(a, mul12(bav, sub(4096, a)));
    });
}

// One-element front f, its own alpha. `plus_when_clear`: at f <= 0 the result is f + back
// (one-element back) instead of the back unchanged.
void comp_rgba_scalar_front(node *n, bool plus_when_clear) {
    const int len = row_length();
    arg_ref back = arg(n, 0), front = arg(n, 1);
    src f = chan_src(front, 0);
    // Every result channel, including alpha when the result has four, blends with the same scalar
    // front f, which serves as its own alpha.
    for (int c = 0; c < n->elnum; c++) {
        src b = chan_src(back, c);
        const bool alpha = (c == 3);
        map2(n->line[c], f, b, len, [alpha, plus_when_clear](int32_t fv, int32_t bv) {
            // An opaque front (4095 and up) sets the colour channels to f and alpha to 4096. A
            // clear front keeps the back, or adds f to it when plus_when_clear is set. In between,
            // the result is f plus the back scaled by 4096 - f.
            if (fv >= 4095) return alpha ? (int32_t)4096 : fv;
            if (fv <= 0) return plus_when_clear ? add(fv, bv) : bv;
            return add(fv, mul12(bv, sub(4096, fv)));
        });
    }
}

}  // namespace

namespace pixel_ops {

// The value limited to the range between the two bounds, whichever is larger.
void clamp(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0), b1 = arg(n, 1), b2 = arg(n, 2);
    for (int i = 0; i < n->elnum; i++)
        map3(n->line[i], chan_src(v, i), chan_src(b1, i), chan_src(b2, i), len,
             [](int32_t x, int32_t p, int32_t q) {
                 // The bounds are ordered per pixel, so with bounds 3000 and 1000, 4000 clamps to
                 // 3000 and 500 to 1000, whichever argument holds which bound.
                 int32_t lo = p < q ? p : q, hi = p < q ? q : p;
                 return fixnum::min(fixnum::max(x, lo), hi);
             });
}

void times_plus(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0), s = arg(n, 1), o = arg(n, 2);
    // Computes value * scale + offset per channel, with scale in 4096 units, so a scale of 4096
    // leaves the value unchanged.
    for (int i = 0; i < n->elnum; i++)
        map3(n->line[i], chan_src(v, i), chan_src(s, i), chan_src(o, i), len,
             [](int32_t x, int32_t k, int32_t d) { return add(mul12(x, k), d); });
}

// from + (to - from) * p, extrapolating outside 0..1.
void interp(node *n) {
    const int len = row_length();
    arg_ref from = arg(n, 0), to = arg(n, 1), p = arg(n, 2);
    // alpha_one treats a missing alpha as opaque, so blending (r, g, b) with (r, g, b, a) moves
    // between alpha 4096 and a. p = 1024 goes a quarter of the way, and p = -4096 or 8192 lands
    // past either end.
    for (int i = 0; i < n->elnum; i++)
        map3(n->line[i], alpha_one(from, i), alpha_one(to, i), chan_src(p, i), len,
             [](int32_t f, int32_t t, int32_t k) { return add(f, mul12(sub(t, f), k)); });
}

// As interp, but limited: from at or below 0, to at 4095 and above.
void dissolve(node *n) {
    const int len = row_length();
    const int e = n->elnum;
    arg_ref from = arg(n, 0), to = arg(n, 1), p = arg(n, 2);
    // coerced lets two- and three-element arguments meet in a four-element result. In the {2, 3,
    // 1} case, from reads as (g, g, g, a) and to as (r, g, b, 4096). The limits make k at or below
    // 0 give from exactly and k of 4095 or above give to exactly.
    for (int i = 0; i < e; i++)
        map3(n->line[i], coerced(from, i, e), coerced(to, i, e), chan_src(p, i), len,
             [](int32_t f, int32_t t, int32_t k) {
                 if (k <= 0) return f;
                 if (k >= 4095) return t;
                 return add(f, mul12(sub(t, f), k));
             });
}

// front + the back weighted by (1 - matte), premultiplied.
void comp_premult(node *n) {
    const int len = row_length();
    arg_ref back = arg(n, 0), front = arg(n, 1), m = arg(n, 2);
    const int e = n->elnum;
    // Only the colour channels are matted here; a four-element result sets channel 3 below.
    const int colour = e == 4 ? 3 : e;
    for (int i = 0; i < colour; i++)
        map3(n->line[i], chan_src(front, i), chan_src(back, i), chan_src(m, i), len, [](int32_t f, int32_t b, int32_t m) { return comp_matte(f, b, m); });
    if (e == 4) {
        // A three-element back makes the result opaque whatever the front's alpha.
        if (back.elnum == 3)
            fill(n->line[3], 4096, len);
        else if (front.elnum == 3)
            // The matte stands in for the front's missing alpha.
            map3(n->line[3], chan_src(m, 3), chan_src(back, 3), chan_src(m, 3), len, [](int32_t f, int32_t b, int32_t m) { return comp_matte(f, b, m); });
        else
            map3(n->line[3], chan_src(front, 3), chan_src(back, 3), chan_src(m, 3), len, [](int32_t f, int32_t b, int32_t m) { return comp_matte(f, b, m); });
    }
}

// Every front with alpha uses the same body. The back's element count only decides whether its
// alpha is read or taken as 4096.
void comp_rgba_4_4(node *n) { comp_rgba_front_alpha(n); }
void comp_rgba_3_4(node *n) { comp_rgba_front_alpha(n); }
void comp_rgba_1_4(node *n) { comp_rgba_front_alpha(n); }

// An opaque rgb front hides the back.
void comp_rgba_n_3(node *n) {
    // The result takes the front's channels, and the back is never read.
    const int len = row_length();
    arg_ref front = arg(n, 1);
    for (int i = 0; i < n->elnum; i++) copy_src(n->line[i], chan_src(front, i), len);
}

void comp_rgba_4_3(node *n) {
    const int len = row_length();
    arg_ref front = arg(n, 1);
    for (int i = 0; i < 3; i++) copy_src(n->line[i], chan_src(front, i), len);
    // An rgb front is opaque, so it hides the back and the alpha is 4096.
    fill(n->line[3], 4096, len);
}

void comp_rgba_4_1(node *n) { comp_rgba_scalar_front(n, false); }
void comp_rgba_3_1(node *n) { comp_rgba_scalar_front(n, false); }
// Only the one-by-one case adds a clear front to the back instead of keeping the back.
void comp_rgba_1_1(node *n) { comp_rgba_scalar_front(n, true); }

// then where value > 0, else elsewhere; channel 3 of a shorter branch is 4096.
void if_positive(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0), t = arg(n, 1), e = arg(n, 2);
    // The limit is a constant source at 0 that stays alive for the whole call. A value of exactly
    // 0 takes else.
    const int32_t zero = 0;
    for (int i = 0; i < n->elnum; i++)
        select_line(n->line[i], chan_src(v, i), value_src(&zero), alpha_one(t, i), alpha_one(e, i), len, [](int32_t v, int32_t l) { return v > l; });
}

// then where value > limit, else elsewhere (equality takes else); branches coerced.
void if_greater(node *n) {
    const int len = row_length();
    // The branches are coerced to the result's element count r, so then and else may differ in
    // length. A value equal to the limit takes else.
    const int r = n->elnum;
    arg_ref v = arg(n, 0), l = arg(n, 1), t = arg(n, 2), e = arg(n, 3);
    for (int i = 0; i < r; i++)
        select_line(n->line[i], chan_src(v, i), chan_src(l, i), coerced(t, i, r), coerced(e, i, r), len, [](int32_t v, int32_t l) { return v > l; });
}

// Chooses then when value and value2 have the same element count and equal first elements in
// every channel. The test is made once per row and the whole chosen argument is copied, so every
// pixel of the row is written even when the node is not folded.
void if_eq(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0), w = arg(n, 1), t = arg(n, 2), e = arg(n, 3);
    // Differing element counts take else at once; otherwise each channel's first value is
    // compared. Value 1000 against value2 1000 copies then even if later pixels differ, because
    // only first values are read.
    bool same = v.elnum == w.elnum;
    for (int c = 0; same && c < v.elnum; c++) same = v.first(c) == w.first(c);
    const arg_ref &chosen = same ? t : e;
    for (int i = 0; i < n->elnum; i++) copy_src(n->line[i], chan_src(chosen, i), len);
}

// A value without alpha takes else.
void if_has_alpha_n_n_n(node *n) {
    // Used where the value has one or three elements. The table sends two- and four-element values
    // to then through copy_second_arg.
    const int len = row_length();
    arg_ref e = arg(n, 2);
    for (int i = 0; i < n->elnum; i++) copy_src(n->line[i], chan_src(e, i), len);
}

// Levels P + k*S: hard steps (smooth 0) round to the nearest level; soft steps rise with slope
// 4096/smooth around each step's middle. Step, smooth and phase are read once per row.
void posterize(node *n) {
    const int len = row_length();
    arg_ref v = arg(n, 0), st = arg(n, 1), sm = arg(n, 2), ph = arg(n, 3);
    for (int i = 0; i < n->elnum; i++) {
        // Step, smooth and phase come from the first pixel of channel i, and h is half a step.
        const int32_t s = st.first(i), m = sm.first(i), p = ph.first(i);
        const int32_t h = s >> 1;
        int32_t *out = n->line[i];
        src sv = chan_src(v, i);
        // A zero step copies the value, which also keeps quot from dividing by 0. A smooth of 4096
        // or more copies it too.
        if (s == 0 || m >= 4096) {
            copy_src(out, sv, len);
        } else if (m == 0) {
            // Adding h before taking the level rounds to the nearest level, with halves going up.
            // With step 1024 and phase 0, 1500 gives t = 2012 and level 1024, and 1600 gives 2048.
            // -600 gives t = -88, so q drops to -1024.
            map1(out, sv, len, [s, h, p](int32_t x) {
                int32_t t = sub(add(x, h), p);
                int32_t q = mul(s, quot(t, s));
                if (t < 0) q = sub(q, fixnum::abs(s));
                return add(q, p);
            });
        } else {
            // g is the slope of the ramp. Smooth 2048 gives g = 2, so the ramp spans half a step
            // around each step's middle.
            const double g = 4096.0 / m;
            const double lo = -(double)h, hi = (double)h;
            map1(out, sv, len, [s, h, p, g, lo, hi](int32_t x) {
                // q is the level below t, and ef is the offset from the step's middle times g,
                // clamped to plus or minus h. With step 1024, smooth 2048 and phase 0, 1700 gives
                // q = 1024, offset 164, ef = 328 and output 1864. Values up to 1280 flatten at
                // 1024, and values from 1792 flatten at 2048.
                int32_t t = sub(x, p);
                int32_t q = mul(s, quot(t, s));
                if (t < 0) q = sub(q, fixnum::abs(s));
                double ef = std::trunc((double)sub(sub(t, h), q) * g);
                if (ef < lo) ef = lo;
                if (ef > hi) ef = hi;
                return add(add(add(q, p), h), (int32_t)ef);
            });
        }
    }
}

// ---- pass-through predicates ------------------------------------------------------------------

int32_t comp_rgba1_pass_arg(node *n) { return arg_elnum(n, 1) < 4 ? 1 : -1; }

namespace {
// Argument k is constant and every slot satisfies the test.
template <class P> bool all_slots(node *n, int k, P pred) {
    // Tests the four stored slots of a constant argument; a varying argument never passes.
    if (!arg_constant(n, k)) return false;
    const int32_t *c = n->arg_values[k];
    return pred(c[0]) && pred(c[1]) && pred(c[2]) && pred(c[3]);
}
bool same_constants(node *n, int a, int b) {
    // When both arguments are constant with all four slots equal, from and to agree, so any blend
    // of them equals from.
    if (!arg_constant(n, a) || !arg_constant(n, b)) return false;
    const int32_t *x = n->arg_values[a], *y = n->arg_values[b];
    return x[0] == y[0] && x[1] == y[1] && x[2] == y[2] && x[3] == y[3];
}
}  // namespace

int32_t dissolve_pass_arg(node *n) {
    // Returns from (0) at percent 0 or below and to (1) above 4095, which is what the body gives
    // on every pixel.
    if (all_slots(n, 2, [](int32_t p) { return p <= 0; })) return 0;
    if (all_slots(n, 2, [](int32_t p) { return p > 4095; })) return 1;
    if (same_constants(n, 0, 1)) return 0;
    return -1;
}

int32_t interp_pass_arg(node *n) {
    // Percent 0 gives from and 4096 gives to. From 0 with to 4096 makes the result the percent
    // itself, 0 + (4096 - 0) * p in 4096 units, so argument 2 is returned.
    if (arg_constant_all(n, 2, 0)) return 0;
    if (arg_constant_all(n, 2, 4096)) return 1;
    if (same_constants(n, 0, 1)) return 0;
    if (arg_constant_all(n, 0, 0) && arg_constant_all(n, 1, 4096)) return 2;
    return -1;
}

int32_t times_plus_pass_arg(node *n) {
    // A value of 0 or a scale of 0 leaves only the offset (2). With offset 0, scale 4096 returns
    // the value (0) and value 4096 returns the scale (1).
    if (arg_constant_all(n, 0, 0)) return 2;
    if (arg_constant_all(n, 1, 0)) return 2;
    if (arg_constant_all(n, 2, 0)) {
        if (arg_constant_all(n, 1, 4096)) return 0;
        if (arg_constant_all(n, 0, 4096)) return 1;
    }
    return -1;
}

int32_t if_greater_pass_arg(node *n) {
    // Value and limit must both be constant. The result is then (2) when every value slot exceeds
    // its limit slot, else (3) when none does, and -1 on a mix. Equal slots count as not greater.
    if (!arg_constant(n, 0) || !arg_constant(n, 1)) return -1;
    const int32_t *v = n->arg_values[0], *l = n->arg_values[1];
    bool all_greater = true, none_greater = true;
    for (int k = 0; k < 4; k++) {
        if (v[k] > l[k])
            none_greater = false;
        else
            all_greater = false;
    }
    if (all_greater) return 2;
    if (none_greater) return 3;
    return -1;
}

int32_t if_positive_pass_arg(node *n) {
    // A constant value that is positive in all four slots gives then (1), and one non-positive in
    // all four gives else (2). Zero counts as non-positive, as in the body.
    if (all_slots(n, 0, [](int32_t v) { return v > 0; })) return 1;
    if (all_slots(n, 0, [](int32_t v) { return v <= 0; })) return 2;
    return -1;
}

int32_t if_eq_pass_arg(node *n) {
    if (!arg_constant(n, 0) || !arg_constant(n, 1)) return -1;
    const int32_t *v = n->arg_values[0], *w = n->arg_values[1];
    // Counts the equal slots. All four equal gives then (2), none equal gives else (3), and any
    // other count is left to the body.
    int equal = 0;
    for (int k = 0; k < 4; k++) equal += (v[k] == w[k]);
    if (equal == 4) return 2;
    if (equal == 0) return 3;
    return -1;
}

int32_t if_has_alpha_pass_arg(node *n) {
    // Decides by element count alone, so it never returns -1. Two or four elements pass then (1),
    // and any other count passes else (2).
    int e = arg_elnum(n, 0);
    return (e == 2 || e == 4) ? 1 : 2;
}

int32_t posterize_pass_arg(node *n) {
    // A step of 0 or a smooth of 4096 in every slot returns the value, matching the copies in the
    // body.
    if (arg_constant_all(n, 1, 0)) return 0;
    if (arg_constant_all(n, 2, 4096)) return 0;
    return -1;
}

}  // namespace pixel_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each row lists the arguments' element counts, the result's count and the body. Several rows
// share one body, which reads the counts at run time through elnum and the coercion helpers.
constexpr node_decl comp_ops_rows[] = {
    {.name = "clamp", .arg_number = 3, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"bound1", 0}, {"bound2", 0}},
     .combos = {{{1, 1, 1}, 1, pixel_ops::clamp},
                {{2, 1, 1}, 2, pixel_ops::clamp},
                {{2, 2, 2}, 2, pixel_ops::clamp},
                {{3, 1, 1}, 3, pixel_ops::clamp},
                {{1, 1, 3}, 3, pixel_ops::clamp},
                {{3, 3, 3}, 3, pixel_ops::clamp},
                {{4, 1, 1}, 4, pixel_ops::clamp},
                {{4, 4, 4}, 4, pixel_ops::clamp}},
     .pointwise = true},
    {.name = "*+", .arg_number = 3, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"scale", 0}, {"offset", 0}},
     .combos = {{{1, 1, 1}, 1, pixel_ops::times_plus},
                {{2, 2, 2}, 2, pixel_ops::times_plus},
                {{2, 2, 1}, 2, pixel_ops::times_plus},
                {{2, 1, 2}, 2, pixel_ops::times_plus},
                {{2, 1, 1}, 2, pixel_ops::times_plus},
                {{1, 2, 2}, 2, pixel_ops::times_plus},
                {{1, 2, 1}, 2, pixel_ops::times_plus},
                {{1, 1, 2}, 2, pixel_ops::times_plus},
                {{3, 3, 3}, 3, pixel_ops::times_plus},
                {{3, 3, 1}, 3, pixel_ops::times_plus},
                {{3, 1, 3}, 3, pixel_ops::times_plus},
                {{3, 1, 1}, 3, pixel_ops::times_plus},
                {{1, 3, 3}, 3, pixel_ops::times_plus},
                {{1, 3, 1}, 3, pixel_ops::times_plus},
                {{1, 1, 3}, 3, pixel_ops::times_plus}},
     .pass_arg = pixel_ops::times_plus_pass_arg,
     .pointwise = true},
    {.name = "interp", .arg_number = 3, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"from", 0}, {"to", 0}, {"percent", 0}},
     .combos = {{{1, 1, 1}, 1, pixel_ops::interp},
                {{2, 2, 1}, 2, pixel_ops::interp},
                {{2, 1, 1}, 2, pixel_ops::interp},
                {{1, 2, 1}, 2, pixel_ops::interp},
                {{3, 3, 1}, 3, pixel_ops::interp},
                {{3, 1, 1}, 3, pixel_ops::interp},
                {{1, 3, 1}, 3, pixel_ops::interp},
                {{2, 2, 2}, 2, pixel_ops::interp},
                {{2, 1, 2}, 2, pixel_ops::interp},
                {{1, 2, 2}, 2, pixel_ops::interp},
                {{3, 3, 3}, 3, pixel_ops::interp},
                {{3, 1, 3}, 3, pixel_ops::interp},
                {{1, 3, 3}, 3, pixel_ops::interp},
                {{1, 1, 3}, 3, pixel_ops::interp},
                {{1, 1, 4}, 4, pixel_ops::interp},
                {{4, 4, 1}, 4, pixel_ops::interp},
                {{1, 4, 1}, 4, pixel_ops::interp},
                {{4, 1, 1}, 4, pixel_ops::interp},
                {{3, 4, 1}, 4, pixel_ops::interp},
                {{4, 3, 1}, 4, pixel_ops::interp}},
     .pass_arg = pixel_ops::interp_pass_arg,
     .pointwise = true},
    {.name = "dissolve", .arg_number = 3, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"from", 0}, {"to", 0}, {"percent", 0}},
     .combos = {{{1, 1, 1}, 1, pixel_ops::dissolve},
                {{2, 2, 2}, 2, pixel_ops::dissolve},
                {{3, 3, 3}, 3, pixel_ops::dissolve},
                {{2, 2, 1}, 2, pixel_ops::dissolve},
                {{2, 1, 1}, 2, pixel_ops::dissolve},
                {{1, 2, 1}, 2, pixel_ops::dissolve},
                {{3, 3, 1}, 3, pixel_ops::dissolve},
                {{3, 1, 1}, 3, pixel_ops::dissolve},
                {{1, 3, 1}, 3, pixel_ops::dissolve},
                {{1, 3, 3}, 3, pixel_ops::dissolve},
                {{4, 4, 1}, 4, pixel_ops::dissolve},
                {{4, 1, 1}, 4, pixel_ops::dissolve},
                {{1, 4, 1}, 4, pixel_ops::dissolve},
                {{3, 4, 1}, 4, pixel_ops::dissolve},
                {{4, 3, 1}, 4, pixel_ops::dissolve},
                {{2, 4, 1}, 4, pixel_ops::dissolve},
                {{4, 2, 1}, 4, pixel_ops::dissolve},
                {{2, 3, 1}, 4, pixel_ops::dissolve},
                {{3, 2, 1}, 4, pixel_ops::dissolve}},
     .pass_arg = pixel_ops::dissolve_pass_arg},
    {.name = "comp_premult", .arg_number = 3, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"back", 0}, {"front", 0}, {"matte", 0}},
     .combos = {{{4, 4, 1}, 4, pixel_ops::comp_premult},
                {{3, 3, 1}, 3, pixel_ops::comp_premult},
                {{1, 3, 1}, 3, pixel_ops::comp_premult},
                {{3, 1, 1}, 3, pixel_ops::comp_premult},
                {{3, 3, 3}, 3, pixel_ops::comp_premult},
                {{1, 1, 1}, 1, pixel_ops::comp_premult},
                {{1, 4, 1}, 4, pixel_ops::comp_premult},
                {{4, 1, 1}, 4, pixel_ops::comp_premult},
                {{4, 3, 1}, 4, pixel_ops::comp_premult},
                {{3, 4, 1}, 4, pixel_ops::comp_premult}}},
    {.name = "comp_rgba", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"back", 0}, {"front", 0}},
     .combos = {{{4, 4}, 4, pixel_ops::comp_rgba_4_4},
                {{3, 4}, 4, pixel_ops::comp_rgba_3_4},
                {{1, 4}, 4, pixel_ops::comp_rgba_1_4},
                {{4, 3}, 4, pixel_ops::comp_rgba_4_3},
                {{3, 3}, 3, pixel_ops::comp_rgba_n_3},
                {{1, 3}, 3, pixel_ops::comp_rgba_n_3},
                {{4, 1}, 4, pixel_ops::comp_rgba_4_1},
                {{3, 1}, 3, pixel_ops::comp_rgba_3_1},
                {{1, 1}, 1, pixel_ops::comp_rgba_1_1}},
     .pass_arg = pixel_ops::plus_pass_arg,
     .pointwise = true},
    {.name = "comp_rgba1", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"back", 0}, {"front", 0}},
     .combos = {{{4, 4}, 4, pixel_ops::comp_rgba_4_4},
                {{3, 4}, 4, pixel_ops::comp_rgba_3_4},
                {{1, 4}, 4, pixel_ops::comp_rgba_1_4},
                {{4, 3}, 3, pixel_ops::copy_second_arg},
                {{3, 3}, 3, pixel_ops::copy_second_arg},
                {{1, 3}, 3, pixel_ops::copy_second_arg},
                {{4, 1}, 1, pixel_ops::copy_second_arg},
                {{3, 1}, 1, pixel_ops::copy_second_arg},
                {{1, 1}, 1, pixel_ops::copy_second_arg}},
     .pass_arg = pixel_ops::comp_rgba1_pass_arg},
    {.name = "if+", .arg_number = 3, .weight = 1, .category = 1, .value = 0.0f,
     .args = {{"value", 0}, {"then", 0}, {"else", 0}},
     .combos = {{{1, 1, 1}, 1, pixel_ops::if_positive},
                {{1, 2, 2}, 2, pixel_ops::if_positive},
                {{1, 3, 3}, 3, pixel_ops::if_positive},
                {{1, 4, 4}, 4, pixel_ops::if_positive},
                {{2, 2, 2}, 2, pixel_ops::if_positive},
                {{3, 3, 3}, 3, pixel_ops::if_positive},
                {{4, 4, 4}, 4, pixel_ops::if_positive},
                {{3, 1, 1}, 3, pixel_ops::if_positive}},
     .pass_arg = pixel_ops::if_positive_pass_arg},
    {.name = "if+_coerce", .arg_number = 3, .weight = 1, .category = 1, .value = 0.0f,
     .args = {{"value", 0}, {"then", 0}, {"else", 0}},
     .combos = {{{1, 1, 1}, 1, pixel_ops::if_positive},
                {{1, 2, 2}, 2, pixel_ops::if_positive},
                {{1, 3, 3}, 3, pixel_ops::if_positive},
                {{1, 4, 4}, 4, pixel_ops::if_positive},
                {{1, 1, 2}, 2, pixel_ops::if_positive},
                {{1, 2, 1}, 2, pixel_ops::if_positive},
                {{1, 1, 3}, 3, pixel_ops::if_positive},
                {{1, 3, 1}, 3, pixel_ops::if_positive},
                {{1, 1, 4}, 4, pixel_ops::if_positive},
                {{1, 4, 1}, 4, pixel_ops::if_positive},
                {{1, 3, 4}, 4, pixel_ops::if_positive},
                {{1, 4, 3}, 4, pixel_ops::if_positive},
                {{2, 2, 2}, 2, pixel_ops::if_positive},
                {{3, 3, 3}, 3, pixel_ops::if_positive},
                {{4, 4, 4}, 4, pixel_ops::if_positive}},
     .pass_arg = pixel_ops::if_positive_pass_arg},
    {.name = "if>", .arg_number = 4, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"limit", 0}, {"then", 0}, {"else", 0}},
     .combos = {{{1, 1, 1, 1}, 1, pixel_ops::if_greater},
                {{1, 1, 2, 2}, 2, pixel_ops::if_greater},
                {{1, 1, 3, 3}, 3, pixel_ops::if_greater},
                {{1, 1, 4, 4}, 4, pixel_ops::if_greater},
                {{2, 2, 2, 2}, 2, pixel_ops::if_greater},
                {{3, 3, 3, 3}, 3, pixel_ops::if_greater},
                {{4, 4, 4, 4}, 4, pixel_ops::if_greater},
                {{3, 1, 3, 3}, 3, pixel_ops::if_greater},
                {{1, 3, 3, 3}, 3, pixel_ops::if_greater}},
     .pass_arg = pixel_ops::if_greater_pass_arg},
    {.name = "if>_coerce", .arg_number = 4, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"limit", 0}, {"then", 0}, {"else", 0}},
     .combos = {{{1, 1, 1, 1}, 1, pixel_ops::if_greater},
                {{1, 1, 2, 2}, 2, pixel_ops::if_greater},
                {{1, 1, 3, 3}, 3, pixel_ops::if_greater},
                {{1, 1, 4, 4}, 4, pixel_ops::if_greater},
                {{2, 2, 2, 2}, 2, pixel_ops::if_greater},
                {{3, 3, 3, 3}, 3, pixel_ops::if_greater},
                {{1, 1, 2, 1}, 2, pixel_ops::if_greater},
                {{1, 1, 1, 2}, 2, pixel_ops::if_greater},
                {{1, 1, 3, 1}, 3, pixel_ops::if_greater},
                {{1, 1, 1, 3}, 3, pixel_ops::if_greater},
                {{1, 1, 1, 4}, 4, pixel_ops::if_greater},
                {{1, 1, 4, 1}, 4, pixel_ops::if_greater},
                {{1, 1, 3, 4}, 4, pixel_ops::if_greater},
                {{1, 1, 4, 3}, 4, pixel_ops::if_greater},
                {{3, 1, 3, 3}, 3, pixel_ops::if_greater},
                {{1, 3, 3, 3}, 3, pixel_ops::if_greater},
                {{3, 1, 1, 1}, 3, pixel_ops::if_greater},
                {{4, 1, 4, 4}, 4, pixel_ops::if_greater},
                {{1, 1, 2, 4}, 4, pixel_ops::if_greater},
                {{1, 1, 4, 2}, 4, pixel_ops::if_greater},
                {{1, 1, 2, 3}, 4, pixel_ops::if_greater},
                {{1, 1, 3, 2}, 4, pixel_ops::if_greater}},
     .pass_arg = pixel_ops::if_greater_pass_arg},
    {.name = "if_eq", .arg_number = 4, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", ARG_KIND_PLAIN}, {"value2", ARG_KIND_PLAIN}, {"then", ARG_KIND_PLAIN},
              {"else", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1}, 1, pixel_ops::if_eq},
                {{1, 1, 2, 2}, 2, pixel_ops::if_eq},
                {{1, 1, 3, 3}, 3, pixel_ops::if_eq},
                {{1, 1, 4, 4}, 4, pixel_ops::if_eq},
                {{4, 4, 1, 1}, 1, pixel_ops::if_eq},
                {{4, 4, 3, 3}, 3, pixel_ops::if_eq}},
     .pass_arg = pixel_ops::if_eq_pass_arg},
    {.name = "if_has_alpha", .arg_number = 3, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"then", 0}, {"else", 0}},
     .combos = {{{4, 4, 3}, 4, pixel_ops::copy_second_arg},
                {{4, 4, 4}, 4, pixel_ops::copy_second_arg},
                {{3, 4, 3}, 3, pixel_ops::if_has_alpha_n_n_n},
                {{3, 3, 3}, 3, pixel_ops::if_has_alpha_n_n_n},
                {{2, 2, 1}, 2, pixel_ops::copy_second_arg},
                {{1, 2, 1}, 1, pixel_ops::if_has_alpha_n_n_n},
                {{2, 4, 3}, 4, pixel_ops::copy_second_arg},
                {{1, 4, 3}, 3, pixel_ops::if_has_alpha_n_n_n},
                {{4, 1, 1}, 1, pixel_ops::copy_second_arg},
                {{3, 1, 1}, 1, pixel_ops::if_has_alpha_n_n_n},
                {{2, 1, 1}, 1, pixel_ops::copy_second_arg},
                {{1, 1, 1}, 1, pixel_ops::if_has_alpha_n_n_n}},
     .pass_arg = pixel_ops::if_has_alpha_pass_arg},
    {.name = "posterize", .arg_number = 4, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", ARG_KIND_COORDS}, {"step", ARG_KIND_PLAIN}, {"smooth", ARG_KIND_PLAIN},
              {"phase", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 1, 1}, 3, pixel_ops::posterize},
                {{3, 3, 1, 1}, 3, pixel_ops::posterize},
                {{3, 1, 1, 3}, 3, pixel_ops::posterize},
                {{3, 3, 1, 3}, 3, pixel_ops::posterize},
                {{2, 1, 1, 1}, 2, pixel_ops::posterize},
                {{2, 2, 1, 1}, 2, pixel_ops::posterize},
                {{1, 1, 1, 1}, 1, pixel_ops::posterize},
                {{1, 1, 1, 3}, 3, pixel_ops::posterize}},
     .pass_arg = pixel_ops::posterize_pass_arg},
};

}  // namespace

// Wraps the rows so the registry can read them.
const node_decls comp_ops_decls{comp_ops_rows};
