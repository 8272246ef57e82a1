#pragma once

// The per-pixel formulas of the two-argument operators and the body templates that apply them
// to rows: the general body (channel rule), and the colour-against-colour-with-alpha bodies
// whose alpha channel follows each operator's own rule.

#include <cmath>
#include <cstring>

#include "nodes/common/fixmath.h"
#include "nodes/common/line_body.h"

namespace pix {

using namespace fixnum;

// Each operator: f(v, w) for a channel; alpha43(a) for the alpha of (rgba, rgb) and alpha34(a)
// for the alpha of (rgb, rgba); copy43/copy34 mark an alpha that is the rgba argument's alpha
// unchanged (a line copy).
struct op_base {
    static constexpr bool copy43 = false, copy34 = false;
};

struct op_plus : op_base {
    static int32_t f(int32_t v, int32_t w) { return add(v, w); }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_minus : op_base {
    static int32_t f(int32_t v, int32_t w) { return sub(v, w); }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_diff : op_base {
    static int32_t f(int32_t v, int32_t w) { return fixnum::abs(sub(v, w)); }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_times : op_base {
    static constexpr bool copy43 = true, copy34 = true;
    static int32_t f(int32_t v, int32_t w) { return mul12(v, w); }
    static int32_t alpha43(int32_t a) { return a; }
    static int32_t alpha34(int32_t a) { return a; }
};
struct op_divide : op_base {
    static constexpr bool copy43 = true;
    // A zero divisor keeps the scaled dividend.
    static int32_t f(int32_t v, int32_t w) {
        int32_t s = shl(v, 12);
        return quot(s, w, s);
    }
    static int32_t alpha43(int32_t a) { return a; }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_mod : op_base {
    static int32_t f(int32_t v, int32_t w) {
        if (w == 0) return 0;
        int32_t r = irem(v, w);
        return v >= 0 ? r : add(r, fixnum::abs(w));
    }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_round : op_base {
    static int32_t f(int32_t v, int32_t w) {
        if (w == 0) return v;
        int32_t q = mul(w, quot(v, w));
        return v >= 0 ? q : sub(q, fixnum::abs(w));
    }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_bounce : op_base {
    // A triangle wave between 0 and |w|. The period 2|w| is a 32-bit sum as the formula has it;
    // when it wraps to 0 (w = INT_MIN) the result is 0, as for w = 0.
    static int32_t f(int32_t v, int32_t w) {
        if (w == 0) return 0;
        int32_t l = fixnum::abs(w);
        int32_t l2 = add(l, l);
        if (l2 == 0) return 0;
        int32_t e = irem(v, l2);
        if (e < 0) e = add(e, l2);
        return e <= l ? e : sub(l2, e);
    }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_min : op_base {
    static int32_t f(int32_t v, int32_t w) { return v < w ? v : w; }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_max : op_base {
    static int32_t f(int32_t v, int32_t w) { return v > w ? v : w; }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_xor : op_base {
    static int32_t f(int32_t v, int32_t w) { return v ^ w; }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_and : op_base {
    static int32_t f(int32_t v, int32_t w) { return v & w; }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_or : op_base {
    static int32_t f(int32_t v, int32_t w) { return v | w; }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};
struct op_screen : op_base {
    static int32_t f(int32_t v, int32_t w) { return add(v, mul12(sub(4096, v), w)); }
    static int32_t alpha43(int32_t) { return 4096; }
    static int32_t alpha34(int32_t) { return 4096; }
};
struct op_screen_clamp : op_base {
    static int32_t f(int32_t v, int32_t w) {
        int32_t s = op_screen::f(v, w);
        int32_t m = v > w ? v : w;
        return m > s ? m : s;
    }
    static int32_t alpha43(int32_t) { return 4096; }
    static int32_t alpha34(int32_t) { return 4096; }
};
struct op_overlay : op_base {
    // f is the front (first argument), b the back.
    static int32_t f(int32_t fr, int32_t b) {
        if (b <= 2048) return mul(mul12(fr, b), 2);
        return sub(mul(add(b, mul12(sub(4096, b), fr)), 2), 4096);
    }
    static int32_t alpha43(int32_t) { return 4096; }
    static int32_t alpha34(int32_t a) { return a <= 2048 ? mul(a, 2) : 4096; }
};
struct op_expt : op_base {
    static constexpr bool copy43 = true;
    // Both operands are single-precision floats; the power itself in double.
    static int32_t f(int32_t v, int32_t w) {
        float base = (float)std::fabs((double)v) / 4096.0f;
        float power = (float)w / 4096.0f;
        return trunc_or_min(4096.0 * std::pow((double)base, (double)power));
    }
    static int32_t alpha43(int32_t a) { return a; }
    static int32_t alpha34(int32_t) { return 4096; }
};
struct op_log : op_base {
    // A base of magnitude 1.0 divides by ln 1 = 0 and gives INT_MIN.
    static int32_t f(int32_t v, int32_t w) {
        if (v == 4096 || v == -4096) return 0;
        float x = (float)std::fabs((double)v) / 4096.0f;
        float b = (float)std::fabs((double)w) / 4096.0f;
        return trunc_or_min(4096.0 * std::log((double)x) / std::log((double)b));
    }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t) { return 0; }
};
struct op_atan {
    static constexpr bool copy43 = false, copy34 = false;
    // v is y, w is x.
    static int32_t f(int32_t v, int32_t w) { return angle_of_vector(w, v); }
    static int32_t alpha43(int32_t a) { return f(a, 4096); }
    static int32_t alpha34(int32_t a) { return f(4096, a); }
};

// General body: every channel by the channel rule.
template <class Op> void body_n_n(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    for (int i = 0; i < n->elnum; i++)
        map2(n->line[i], chan_src(a, i), chan_src(b, i), len, [](int32_t v, int32_t w) { return Op::f(v, w); });
}

// First argument rgba, second rgb.
template <class Op> void body_4_3(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    for (int i = 0; i < 3; i++)
        map2(n->line[i], chan_src(a, i), chan_src(b, i), len, [](int32_t v, int32_t w) { return Op::f(v, w); });
    if (Op::copy43)
        copy_src(n->line[3], chan_src(a, 3), len);
    else
        map1(n->line[3], chan_src(a, 3), len, [](int32_t x) { return Op::alpha43(x); });
}

// First argument rgb, second rgba.
template <class Op> void body_3_4(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    for (int i = 0; i < 3; i++)
        map2(n->line[i], chan_src(a, i), chan_src(b, i), len, [](int32_t v, int32_t w) { return Op::f(v, w); });
    if (Op::copy34)
        copy_src(n->line[3], chan_src(b, 3), len);
    else
        map1(n->line[3], chan_src(b, 3), len, [](int32_t x) { return Op::alpha34(x); });
}

// (3,4) and (4,3) in one body, as screen and screen_clamp register them.
template <class Op> void body_rgb_rgba(node *n) {
    if (n->arg_nodes[0]->elnum == 4)
        body_4_3<Op>(n);
    else
        body_3_4<Op>(n);
}

}  // namespace pix
