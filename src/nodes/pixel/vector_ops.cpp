// Vector and channel operators: building values from channels, taking them apart, changing
// element counts, and measuring vectors.

#include <cmath>

#include "nodes/common/fixmath.h"
#include "nodes/common/line_body.h"
#include "nodes/pixel/pixel_env.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_family.h"
#include "genotype/eval_builtin.h"

using namespace pix;
using namespace fixnum;

namespace {

const int32_t zero_value = 0;
const int32_t one_value = 4096;

// Channel routes of the coercions: a channel of argument 0, or a constant.
enum : int { ROUTE_ZERO = -1, ROUTE_ONE = -2 };

// Fills result channel i from from[i]: a channel index of argument 0, or ROUTE_ZERO / ROUTE_ONE
// for a constant line. N is the array's length, so the result must have at least N lines. For
// example, coerce_to_v3_2's {0, 1, ROUTE_ZERO} copies channels 0 and 1 and writes 0 into channel
// 2.
template <int N> void route(node *n, const int (&from)[N]) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    for (int i = 0; i < N; i++) {
        // The two negative routes are tested before the array value is used as a channel index, so
        // a negative value never reaches chan_src.
        src s = from[i] == ROUTE_ZERO  ? value_src(&zero_value)
                : from[i] == ROUTE_ONE ? value_src(&one_value)
                                       : chan_src(a, from[i]);
        copy_src(n->line[i], s, len);
    }
}

// Result channel = max, min or a combination of the n channels of argument 0.
template <int N, class F> void reduce(node *n, F f) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    src in[N];
    for (int k = 0; k < N; k++) in[k] = chan_src(a, k);
    int32_t *const out[1] = {n->line[0]};
    pixelwise(in, out, len, [f](const int32_t *v, int32_t *r) { r[0] = f(v); });
}

// Two arguments of N channels each, one result line.
template <int N, class F> void pair_reduce(node *n, F f) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    src in[2 * N];
    for (int k = 0; k < N; k++) {
        in[k] = chan_src(a, k);
        in[N + k] = chan_src(b, k);
    }
    int32_t *const out[1] = {n->line[0]};
    pixelwise(in, out, len, [f](const int32_t *v, int32_t *r) { r[0] = f(v, v + N); });
}

// Vector channel j of a selector value: floor(s / 4096) modulo n.
template <int N> int element_index(int32_t s) {
    int32_t k = s >> 12;
    if (N == 4) return k & 3;
    if (N == 2) return k & 1;
    int32_t r = k % N;
    return r < 0 ? r + N : r;
}

// Result channel i is chosen by selector channel i, so a 2-element selector on a 4-vector yields
// two picked elements. A constant selector copies one whole vector channel at once. A varying one
// picks per pixel from all N channels.
template <int N> void element_of(node *n) {
    const int len = row_length();
    arg_ref vec = arg(n, 0), sel = arg(n, 1);
    for (int i = 0; i < n->elnum; i++) {
        src s = chan_src(sel, i);
        if (s.cst) {
            copy_src(n->line[i], chan_src(vec, element_index<N>(s.p[0])), len);
            continue;
        }
        src c[N];
        for (int k = 0; k < N; k++) c[k] = chan_src(vec, k);
        int32_t *out = n->line[i];
        for (int x = 0; x < len; x++) out[x] = c[element_index<N>(s.p[x])][x];
    }
}

// mul keeps each square at 24 fraction bits, so a component of 1.0 (4096) contributes 16777216.
// The sum is meant for sqrt_sum_squares, not for use as a 12-bit value.
int32_t sum_squares(const int32_t *v, int count) {
    int32_t s = 0;
    for (int k = 0; k < count; k++) s = add(s, mul(v[k], v[k]));
    return s;
}
// Each square is brought back to 12 fraction bits by mul12 before it is added, so (4096, 4096)
// sums to 8192, which is 2.0.
int32_t sum_shifted_squares(const int32_t *v, int count) {
    int32_t s = 0;
    for (int k = 0; k < count; k++) s = add(s, mul12(v[k], v[k]));
    return s;
}

// The alpha of the max-alpha bodies from the scale (read once per row).
inline int32_t scaled_alpha(int32_t scale, int32_t m) {
    if (scale == 0) return 0;
    if (scale == 4096) return m;
    return mul12(scale, m);
}

}  // namespace

namespace pixel_ops {

// Result channels come from argument 1. This is the v3_to_v4_if4_a case where both the colour and
// the target type are scalars, so the alpha argument is the result.
void copy_second_arg(node *n) {
    const int len = row_length();
    arg_ref b = arg(n, 1);
    for (int i = 0; i < n->elnum; i++) copy_src(n->line[i], chan_src(b, i), len);
}

// Channel i is argument i.
static void gather(node *n) {
    const int len = row_length();
    for (int i = 0; i < n->elnum; i++) copy_src(n->line[i], chan_src(arg(n, i), 0), len);
}
void v2(node *n) { gather(n); }
void v3(node *n) { gather(n); }
void v4(node *n) { gather(n); }

// Colour channels 0..2 come from argument 0 and the alpha from channel 0 of argument 1. A
// 4-element colour loses its own alpha, and a 3-element alpha argument contributes only its first
// channel.
void v3_to_v4(node *n) {
    const int len = row_length();
    arg_ref c = arg(n, 0), a = arg(n, 1);
    for (int i = 0; i < 3; i++) copy_src(n->line[i], chan_src(c, i), len);
    copy_src(n->line[3], chan_src(a, 0), len);
}

// Shared by the 3- and 4-element combos; a fourth (alpha) channel is not read.
void monochrome_n(node *n) {
    reduce<3>(n, [](const int32_t *v) { return luma(v[0], v[1], v[2]); });
}
void monochrome_a_4(node *n) {
    reduce<3>(n, [](const int32_t *v) { return luma(v[0], v[1], v[2]); });
    copy_src(n->line[1], chan_src(arg(n, 0), 3), row_length());
}

// Used for 1- and 3-element inputs, which carry no alpha, so the result is opaque 1.0.
void get_alpha_n(node *n) { fill(n->line[0], 4096, row_length()); }
// A 2-element value keeps its alpha in channel 1; a 4-element value keeps it in channel 3.
void get_alpha_2(node *n) { route(n, {1}); }
void get_alpha_4(node *n) { route(n, {3}); }
// The coercions below copy channels by index. A scalar is repeated into every colour channel, a
// 3-element value gains an opaque alpha, and the a1 variants give a scalar an alpha of 1.0 instead
// of repeating it. coerce_up_2_4 spreads channel 0 over the three colours and keeps channel 1 as
// the alpha.
void coerce_up_1_2(node *n) { route(n, {0, 0}); }
void coerce_to_v3_1(node *n) { route(n, {0, 0, 0}); }
void coerce_to_v3_2(node *n) { route(n, {0, 1, ROUTE_ZERO}); }
void coerce_to_v3_4(node *n) { route(n, {0, 1, 2}); }
void coerce_to_v4_1(node *n) { route(n, {0, 0, 0, 0}); }
void coerce_to_v4_3(node *n) { route(n, {0, 1, 2, ROUTE_ONE}); }
void coerce_up_2_4(node *n) { route(n, {0, 0, 0, 1}); }
void coerce_up_a1_1_2(node *n) { route(n, {0, ROUTE_ONE}); }
void coerce_up_a1_1_4(node *n) { route(n, {0, 0, 0, ROUTE_ONE}); }

// The colour channels are copied as they are, and the alpha is the largest of the three scaled by
// the scale argument. The 4-element combo uses this too, so an incoming alpha is replaced.
void alpha_from_rgb_max_v4_n_1(node *n) {
    const int len = row_length();
    arg_ref c = arg(n, 0);
    const int32_t scale = arg(n, 1).first(0);
    for (int i = 0; i < 3; i++) copy_src(n->line[i], chan_src(c, i), len);
    src in[3] = {chan_src(c, 0), chan_src(c, 1), chan_src(c, 2)};
    int32_t *const out[1] = {n->line[3]};
    pixelwise(in, out, len, [scale](const int32_t *v, int32_t *r) {
        r[0] = scaled_alpha(scale, fixnum::max(v[0], fixnum::max(v[1], v[2])));
    });
}

// A scalar grey fills all three colour channels, and its scaled value becomes the alpha.
void alpha_from_rgb_max_v4_1_1(node *n) {
    const int len = row_length();
    arg_ref c = arg(n, 0);
    const int32_t scale = arg(n, 1).first(0);
    for (int i = 0; i < 3; i++) copy_src(n->line[i], chan_src(c, 0), len);
    map1(n->line[3], chan_src(c, 0), len, [scale](int32_t s) { return scaled_alpha(scale, s); });
}

void element_of_2_n(node *n) { element_of<2>(n); }
void element_of_3_n(node *n) { element_of<3>(n); }
void element_of_4_n(node *n) { element_of<4>(n); }

void max_element_2(node *n) { reduce<2>(n, [](const int32_t *v) { return fixnum::max(v[0], v[1]); }); }
void max_element_3(node *n) {
    reduce<3>(n, [](const int32_t *v) { return fixnum::max(v[0], fixnum::max(v[1], v[2])); });
}
void max_element_4(node *n) {
    reduce<4>(n, [](const int32_t *v) { return fixnum::max(fixnum::max(v[0], v[1]), fixnum::max(v[2], v[3])); });
}
void min_element_2(node *n) { reduce<2>(n, [](const int32_t *v) { return fixnum::min(v[0], v[1]); }); }
void min_element_3(node *n) {
    reduce<3>(n, [](const int32_t *v) { return fixnum::min(v[0], fixnum::min(v[1], v[2])); });
}
void min_element_4(node *n) {
    reduce<4>(n, [](const int32_t *v) { return fixnum::min(fixnum::min(v[0], v[1]), fixnum::min(v[2], v[3])); });
}
// The shift floors, so (1, 2) averages to 1 and (-1, -2) averages to -2.
void ave_element_2(node *n) { reduce<2>(n, [](const int32_t *v) { return add(v[0], v[1]) >> 1; }); }
// The sum times the single-precision constant 0.333333 (a little below 1/3), truncated.
void ave_element_3(node *n) {
    reduce<3>(n, [](const int32_t *v) {
        // The multiply is done in single precision, so a sum beyond 2^24 loses its low bits before
        // the truncation. (4096, 4096, 4096) sums to 12288 and gives 4095.996, which truncates to
        // 4095 rather than 4096.
        return trunc_or_min((double)((float)add(add(v[0], v[1]), v[2]) * 0.333333f));
    });
}
// Floors like the 2-element case: the saturated sum shifted by two.
void ave_element_4(node *n) {
    reduce<4>(n, [](const int32_t *v) { return add(add(v[0], v[1]), add(v[2], v[3])) >> 2; });
}

// Each product is taken back to 12 fraction bits before the add, e.g. (4096, 0) against (2048,
// 4096) gives 2048.
void dot_2_2(node *n) {
    pair_reduce<2>(n, [](const int32_t *a, const int32_t *b) { return add(mul12(a[0], b[0]), mul12(a[1], b[1])); });
}
void dot_3_3(node *n) {
    pair_reduce<3>(n, [](const int32_t *a, const int32_t *b) {
        return add(add(mul12(a[0], b[0]), mul12(a[1], b[1])), mul12(a[2], b[2]));
    });
}
void dot_4_4(node *n) {
    pair_reduce<4>(n, [](const int32_t *a, const int32_t *b) {
        return add(add(mul12(a[0], b[0]), mul12(a[1], b[1])), add(mul12(a[2], b[2]), mul12(a[3], b[3])));
    });
}
// A vector against a scalar: the scalar applies to every channel.
void dot_3_1(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), s = arg(n, 1);
    src in[4] = {chan_src(a, 0), chan_src(a, 1), chan_src(a, 2), chan_src(s, 0)};
    int32_t *const out[1] = {n->line[0]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) { r[0] = mul12(add(add(v[0], v[1]), v[2]), v[3]); });
}
void dot_1_3(node *n) {
    const int len = row_length();
    arg_ref s = arg(n, 0), b = arg(n, 1);
    src in[4] = {chan_src(s, 0), chan_src(b, 0), chan_src(b, 1), chan_src(b, 2)};
    int32_t *const out[1] = {n->line[0]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) { r[0] = mul12(v[0], add(add(v[1], v[2]), v[3])); });
}

// The 2-D cross product is the single value a0*b1 - a1*b0, e.g. (4096, 0) with (0, 4096) gives
// 4096. Its sign tells on which side b lies.
void cross_2_2(node *n) {
    pair_reduce<2>(n, [](const int32_t *a, const int32_t *b) { return sub(mul12(a[0], b[1]), mul12(a[1], b[0])); });
}
// Each component is a difference of two 12-fraction-bit products, so the result keeps the scale of
// the inputs.
void cross_3_3(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    src in[6] = {chan_src(a, 0), chan_src(a, 1), chan_src(a, 2), chan_src(b, 0), chan_src(b, 1), chan_src(b, 2)};
    int32_t *const out[3] = {n->line[0], n->line[1], n->line[2]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) {
        const int32_t *p = v, *q = v + 3;
        r[0] = sub(mul12(p[1], q[2]), mul12(p[2], q[1]));
        r[1] = sub(mul12(p[2], q[0]), mul12(p[0], q[2]));
        r[2] = sub(mul12(p[0], q[1]), mul12(p[1], q[0]));
    });
}

// A scalar distance needs no root: the absolute difference.
void dist_1_1(node *n) {
    pair_reduce<1>(n, [](const int32_t *a, const int32_t *b) { return fixnum::abs(sub(a[0], b[0])); });
}
// The differences are squared at 24 fraction bits and summed, then taken back to a length by
// sqrt_sum_squares, as in mag_2.
void dist_2_2(node *n) {
    pair_reduce<2>(n, [](const int32_t *a, const int32_t *b) {
        int32_t d[2] = {sub(a[0], b[0]), sub(a[1], b[1])};
        return sqrt_sum_squares(sum_squares(d, 2));
    });
}
void dist_3_3(node *n) {
    pair_reduce<3>(n, [](const int32_t *a, const int32_t *b) {
        int32_t d[3] = {sub(a[0], b[0]), sub(a[1], b[1]), sub(a[2], b[2])};
        return sqrt_sum_squares(sum_squares(d, 3));
    });
}
// The square is taken back to 12 fraction bits, so a difference of 1.0 gives 4096.
void dist_squared_1_1(node *n) {
    pair_reduce<1>(n, [](const int32_t *a, const int32_t *b) {
        int32_t d = sub(a[0], b[0]);
        return mul12(d, d);
    });
}
// Summed, then shifted once.
void dist_squared_2_2(node *n) {
    // Shifting once after the sum and shifting each square (as the 3-element case does) can differ
    // in the lowest bits. For example, d = (50, 50) gives 5000 >> 12 = 1 here, where per-square
    // rounding of 2500 each gives a different total.
    pair_reduce<2>(n, [](const int32_t *a, const int32_t *b) {
        int32_t d[2] = {sub(a[0], b[0]), sub(a[1], b[1])};
        return sum_squares(d, 2) >> 12;
    });
}
// Each square shifted before the sum.
void dist_squared_3_3(node *n) {
    pair_reduce<3>(n, [](const int32_t *a, const int32_t *b) {
        int32_t d[3] = {sub(a[0], b[0]), sub(a[1], b[1]), sub(a[2], b[2])};
        return sum_shifted_squares(d, 3);
    });
}

// mag goes through the 24-fraction-bit sum and sqrt_sum_squares. mag_squared stays at 12 fraction
// bits, so it reads 1.0 (4096) for a unit vector.
void mag_2(node *n) { reduce<2>(n, [](const int32_t *v) { return sqrt_sum_squares(sum_squares(v, 2)); }); }
void mag_3(node *n) { reduce<3>(n, [](const int32_t *v) { return sqrt_sum_squares(sum_squares(v, 3)); }); }
void mag_squared_2(node *n) { reduce<2>(n, [](const int32_t *v) { return sum_shifted_squares(v, 2); }); }
void mag_squared_3(node *n) { reduce<3>(n, [](const int32_t *v) { return sum_shifted_squares(v, 3); }); }

// Unit length: above 1.0 through the root of the raw sum, below through the finer fixed_sqrt;
// the zero vector, or a sum that wrapped negative, gives (0, 0).
void normalize_2(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    src in[2] = {chan_src(a, 0), chan_src(a, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) {
        int32_t q = sum_squares(v, 2);
        // Both outputs start at zero, so the paths that divide by nothing (a root of zero or
        // below, or a sum of zero or below) leave (0, 0).
        r[0] = r[1] = 0;
        // 16777216 is the 24-fraction-bit sum of a vector of length exactly 1.0, so this branch
        // handles lengths above 1.0.
        if (q > 16777216) {
            int32_t d = sqrt_sum_squares(q);
            if (d > 0) {
                r[0] = quot(mul(v[0], 4096), d);
                r[1] = quot(mul(v[1], 4096), d);
            }
        } else if (q > 0) {
            // Here the numerator is scaled by 262144 (4096 × 64) rather than 4096, to match the
            // scale of fixed_sqrt's root. normalize_3 uses the same factor.
            int32_t d = fixed_sqrt(q);
            r[0] = quot(mul(v[0], 262144), d);
            r[1] = quot(mul(v[1], 262144), d);
        }
    });
}

// The zero vector gives (0, 0, 1.0).
void normalize_3(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    src in[3] = {chan_src(a, 0), chan_src(a, 1), chan_src(a, 2)};
    int32_t *const out[3] = {n->line[0], n->line[1], n->line[2]};
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) {
        // Unlike normalize_2 there is no split at length 1.0: fixed_sqrt is always used, and the
        // division is done in double with each component truncated.
        int32_t w = fixed_sqrt(sum_squares(v, 3));
        if (w <= 0) {
            r[0] = 0;
            r[1] = 0;
            r[2] = 4096;
            return;
        }
        double f = 262144.0 / w;
        for (int k = 0; k < 3; k++) r[k] = trunc_or_min(v[k] * f);
    });
}

// The vector's angle less the offset, in 0..4095.
void direction(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), o = arg(n, 1);
    src in[3] = {chan_src(a, 0), chan_src(a, 1), chan_src(o, 0)};
    int32_t *const out[1] = {n->line[0]};
    // The mask wraps the difference into one turn of 4096, e.g. angle 100 with offset 200 gives
    // -100 & 4095 = 3996.
    pixelwise(in, out, len, [](const int32_t *v, int32_t *r) { r[0] = sub(angle_of_vector(v[0], v[1]), v[2]) & 4095; });
}

// Screen conversions: a position or size in pixels (times 4096) to the normalised frame. Each
// pixel is converted from its own value, so the rows are written whether or not the node is
// folded.
namespace {
// The frame values are read once per row. The aspect is rounded through single precision, and a
// resolution of zero or below is taken as 1 so that no divisor is zero.
struct screen_frame {
    double w, h, sx, sy, asp, res;
};
screen_frame current_screen_frame(const node *n) {
    screen_frame f;
    f.w = pixel_env::frame_width(n);
    f.h = pixel_env::frame_height(n);
    f.sx = pixel_env::pixel_scale_x(n);
    f.sy = pixel_env::pixel_scale_y(n);
    f.asp = (double)(float)pixel_env::pixel_aspect(n);
    f.res = pixel_env::res(n) > 0 ? pixel_env::res(n) : 1;
    return f;
}
}  // namespace

// A position or size of two channels, converted per pixel by f(frame, x, y, out).
template <class F> static void screen_pair(node *n, F f) {
    const int len = row_length();
    const screen_frame fr = current_screen_frame(n);
    arg_ref a = arg(n, 0);
    src in[2] = {chan_src(a, 0), chan_src(a, 1)};
    int32_t *const out[2] = {n->line[0], n->line[1]};
    pixelwise(in, out, len, [fr, f](const int32_t *v, int32_t *r) { f(fr, (double)v[0], (double)v[1], r); });
}

void screen_to_norm(node *n) {
    screen_pair(n, [](const screen_frame &f, double x, double y, int32_t *r) {
        // x is centred on half the frame width, then scaled so the width spans -4096..4096. With w
        // = 640 and sx = 1, x = 0 gives -4096, and x = 640 × 4096 gives 4096.
        r[0] = rha_or_min((x - 4096.0 * f.w / (2.0 * f.sx)) * 2.0 * f.sx / f.w);
        // y is divided by the width, not the height, so both axes share one unit. With h = 480, w
        // = 640, sy = 1 and asp = 1, y = 0 gives -3072 (-0.75).
        r[1] = rha_or_min((y - 4096.0 * f.h / (2.0 * f.sy)) * 2.0 * f.sy * f.asp / f.w);
    });
}

void screen_to_norm_scale_2(node *n) {
    screen_pair(n, [](const screen_frame &f, double x, double y, int32_t *r) {
        // Sizes are not centred: the full width (640 × 4096 at w = 640) becomes 8192, that is 2.0.
        r[0] = rha_or_min(x * 2.0 / f.w);
        r[1] = rha_or_min(y * 2.0 * f.asp / f.w);
    });
}

void screen_to_norm_scale_1(node *n) {
    const int len = row_length();
    const screen_frame f = current_screen_frame(n);
    // A single size is scaled by the pixel scale and divided by the resolution, e.g. w = 640, sx =
    // 1, res = 1 and x = 320 × 4096 give 4096.
    map1(n->line[0], chan_src(arg(n, 0), 0), len,
         [f](int32_t x) { return rha_or_min(x * 2.0 * f.sx / (f.w * f.res)); });
}

// ---- pass-through predicates ------------------------------------------------------------------

int32_t monochrome_pass_arg(node *n) { return n->elnum == arg_elnum(n, 0) ? 0 : -1; }

// The returned value is the index of the argument the node passes through, or -1 for none. A
// scalar vector is its own element, and its own max, min and average, for the nodes that share
// this.
int32_t element_of_pass_arg(node *n) { return arg_elnum(n, 0) == 1 ? 0 : -1; }

// Argument 0 is tested first, so when both arguments pass the test, argument 0 is the one passed
// through. dot and cross share this predicate.
int32_t dot_pass_arg(node *n) {
    if (arg_constant_all(n, 0, 0)) return 0;
    if (arg_constant_all(n, 1, 0)) return 1;
    return -1;
}

// A target type with an odd element count (1 or 3) passes the colour argument through. A target of
// 4 (or 2) builds a new value.
int32_t v3_to_v4_if4_pass_arg(node *n) { return (arg_elnum(n, 2) & 1) ? 0 : -1; }

// A 3-element target passes the colour through. A scalar colour with a scalar target passes
// argument 1, the alpha, as the copy_second_arg combo does.
int32_t v3_to_v4_if4_a_pass_arg(node *n) {
    if (arg_elnum(n, 2) == 3) return 0;
    if (arg_elnum(n, 0) == 1 && arg_elnum(n, 2) == 1) return 1;
    return -1;
}

}  // namespace pixel_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each combo lists the element counts of the arguments, then the result's element count, then the
// body. A body writes exactly that many lines, e.g. monochrome_a_4 writes two and coerce_to_v4_3
// writes four.
constexpr node_decl vector_ops_rows[] = {
    {.name = "monochrome", .arg_number = 1, .weight = 1, .category = 4, .value = 0.0f,
     .args = {{"color", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 1, copy_node_line},
                {{3}, 1, pixel_ops::monochrome_n},
                {{4}, 1, pixel_ops::monochrome_n}},
     .pass_arg = pixel_ops::monochrome_pass_arg},
    {.name = "monochrome_a", .arg_number = 1, .weight = 1, .category = 4, .value = 0.0f,
     .args = {{"color", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 2, copy_node_line},
                {{3}, 1, pixel_ops::monochrome_n},
                {{4}, 2, pixel_ops::monochrome_a_4}},
     .pass_arg = pixel_ops::monochrome_pass_arg},
    {.name = "v2", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"x", 0}, {"y", 0}},
     .combos = {{{1, 1}, 2, pixel_ops::v2}},
     .pointwise = true},
    {.name = "v3", .arg_number = 3, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"red", 0}, {"green", 0}, {"blue", 0}},
     .combos = {{{1, 1, 1}, 3, pixel_ops::v3}},
     .pointwise = true},
    {.name = "v4", .arg_number = 4, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"red", 0}, {"green", 0}, {"blue", 0}, {"alpha", 0}},
     .combos = {{{1, 1, 1, 1}, 4, pixel_ops::v4}},
     .pointwise = true},
    {.name = "element_of", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"vector", 0}, {"element_n", 0}},
     .combos = {{{1, 1}, 1, copy_node_line},
                {{2, 1}, 1, pixel_ops::element_of_2_n},
                {{2, 2}, 2, pixel_ops::element_of_2_n},
                {{2, 3}, 3, pixel_ops::element_of_2_n},
                {{2, 4}, 4, pixel_ops::element_of_2_n},
                {{3, 1}, 1, pixel_ops::element_of_3_n},
                {{3, 2}, 2, pixel_ops::element_of_3_n},
                {{3, 3}, 3, pixel_ops::element_of_3_n},
                {{3, 4}, 4, pixel_ops::element_of_3_n},
                {{4, 1}, 1, pixel_ops::element_of_4_n},
                {{4, 2}, 2, pixel_ops::element_of_4_n},
                {{4, 3}, 3, pixel_ops::element_of_4_n},
                {{4, 4}, 4, pixel_ops::element_of_4_n}},
     .pass_arg = pixel_ops::element_of_pass_arg,
     .pointwise = true},
    {.name = "v3_to_v4", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v3", 0}, {"alpha", 0}},
     .combos = {{{3, 1}, 4, pixel_ops::v3_to_v4},
                {{3, 3}, 4, pixel_ops::v3_to_v4},
                {{4, 1}, 4, pixel_ops::v3_to_v4},
                {{4, 3}, 4, pixel_ops::v3_to_v4},
                {{1, 1}, 4, pixel_ops::v3_to_v4},
                {{1, 3}, 4, pixel_ops::v3_to_v4}},
     .pointwise = true},
    {.name = "v3_to_v4_if4", .arg_number = 3, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v3", 0}, {"alpha", 0}, {"to_vect_type", 0}},
     .combos = {{{3, 1, 4}, 4, pixel_ops::v3_to_v4},
                {{4, 1, 4}, 4, pixel_ops::v3_to_v4},
                {{1, 1, 4}, 4, pixel_ops::v3_to_v4},
                {{3, 1, 3}, 3, copy_node_line},
                {{1, 1, 3}, 3, pixel_ops::coerce_to_v3_1},
                {{3, 1, 1}, 3, copy_node_line},
                {{1, 1, 1}, 1, copy_node_line},
                {{1, 1, 2}, 2, pixel_ops::v2}},
     .fun_flags2 = FUN2_LAST_ARG_TYPE_ONLY,
     .pass_arg = pixel_ops::v3_to_v4_if4_pass_arg},
    {.name = "v3_to_v4_if4_a", .arg_number = 3, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v3", 0}, {"alpha", 0}, {"to_vect_type", 0}},
     .combos = {{{3, 1, 4}, 4, pixel_ops::v3_to_v4},
                {{4, 1, 4}, 4, pixel_ops::v3_to_v4},
                {{1, 1, 4}, 4, pixel_ops::v3_to_v4},
                {{3, 1, 3}, 3, copy_node_line},
                {{1, 1, 3}, 3, pixel_ops::coerce_to_v3_1},
                {{3, 1, 1}, 3, copy_node_line},
                {{1, 1, 1}, 1, pixel_ops::copy_second_arg},
                {{1, 1, 2}, 2, pixel_ops::v2}},
     .fun_flags2 = FUN2_LAST_ARG_TYPE_ONLY,
     .pass_arg = pixel_ops::v3_to_v4_if4_a_pass_arg},
    {.name = "alpha_from_rgb_max_v4", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"rgb", 0}, {"scale", ARG_KIND_PLAIN}},
     .combos = {{{1, 1}, 4, pixel_ops::alpha_from_rgb_max_v4_1_1},
                {{3, 1}, 4, pixel_ops::alpha_from_rgb_max_v4_n_1},
                {{4, 1}, 4, pixel_ops::alpha_from_rgb_max_v4_n_1}}},
    {.name = "alpha_from_rgb_max", .arg_number = 3, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"rgb", 0}, {"scale", ARG_KIND_PLAIN}, {"coerce_to", 0}},
     .combos = {{{1, 1, 4}, 4, pixel_ops::alpha_from_rgb_max_v4_1_1},
                {{3, 1, 4}, 4, pixel_ops::alpha_from_rgb_max_v4_n_1},
                {{4, 1, 4}, 4, pixel_ops::alpha_from_rgb_max_v4_n_1},
                {{1, 1, 3}, 3, pixel_ops::coerce_to_v3_1},
                {{3, 1, 3}, 3, copy_node_line},
                {{4, 1, 3}, 3, pixel_ops::coerce_to_v3_4},
                {{1, 1, 1}, 3, pixel_ops::coerce_to_v3_1},
                {{3, 1, 1}, 3, copy_node_line},
                {{4, 1, 1}, 3, pixel_ops::coerce_to_v3_4}},
     .fun_flags2 = FUN2_LAST_ARG_TYPE_ONLY,
     .pass_arg = pixel_ops::v3_to_v4_if4_pass_arg},
    {.name = "coerce_to_v3", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v", 0}},
     .combos = {{{1}, 3, pixel_ops::coerce_to_v3_1},
                {{2}, 3, pixel_ops::coerce_to_v3_2},
                {{3}, 3, copy_node_line},
                {{4}, 3, pixel_ops::coerce_to_v3_4}},
     .pass_arg = pixel_ops::monochrome_pass_arg,
     .pointwise = true},
    {.name = "coerce_up_to_v3", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v", 0}},
     .combos = {{{1}, 3, pixel_ops::coerce_to_v3_1},
                {{2}, 3, pixel_ops::coerce_to_v3_2},
                {{3}, 3, copy_node_line},
                {{4}, 4, copy_node_line}},
     .pass_arg = pixel_ops::monochrome_pass_arg},
    {.name = "coerce_to_v4", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v", 0}},
     .combos = {{{1}, 4, pixel_ops::coerce_to_v4_1},
                {{3}, 4, pixel_ops::coerce_to_v4_3},
                {{4}, 4, copy_node_line}},
     .pass_arg = pixel_ops::monochrome_pass_arg,
     .pointwise = true},
    {.name = "coerce_up", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"vector", 0}, {"to_vect_type", 0}},
     .combos = {{{1, 2}, 2, pixel_ops::coerce_up_1_2},
                {{1, 3}, 3, pixel_ops::coerce_to_v3_1},
                {{1, 4}, 4, pixel_ops::coerce_to_v4_1},
                {{3, 4}, 4, pixel_ops::coerce_to_v4_3},
                {{1, 1}, 1, copy_node_line},
                {{2, 1}, 2, copy_node_line},
                {{2, 2}, 2, copy_node_line},
                {{3, 1}, 3, copy_node_line},
                {{3, 3}, 3, copy_node_line},
                {{4, 1}, 4, copy_node_line},
                {{4, 3}, 4, copy_node_line},
                {{4, 4}, 4, copy_node_line},
                {{2, 3}, 3, pixel_ops::coerce_to_v3_2},
                {{2, 4}, 4, pixel_ops::coerce_up_2_4}},
     .fun_flags2 = FUN2_LAST_ARG_TYPE_ONLY,
     .pass_arg = pixel_ops::monochrome_pass_arg},
    {.name = "coerce_up_a1", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"vector", 0}, {"to_vect_type", 0}},
     .combos = {{{1, 2}, 2, pixel_ops::coerce_up_a1_1_2},
                {{1, 4}, 4, pixel_ops::coerce_up_a1_1_4},
                {{1, 3}, 3, pixel_ops::coerce_to_v3_1},
                {{3, 4}, 4, pixel_ops::coerce_to_v4_3},
                {{1, 1}, 1, copy_node_line},
                {{2, 1}, 2, copy_node_line},
                {{2, 2}, 2, copy_node_line},
                {{3, 1}, 3, copy_node_line},
                {{3, 3}, 3, copy_node_line},
                {{4, 1}, 4, copy_node_line},
                {{4, 3}, 4, copy_node_line},
                {{4, 4}, 4, copy_node_line},
                {{2, 3}, 3, pixel_ops::coerce_to_v3_2},
                {{2, 4}, 4, pixel_ops::coerce_up_2_4}},
     .fun_flags2 = FUN2_LAST_ARG_TYPE_ONLY,
     .pass_arg = pixel_ops::monochrome_pass_arg},
    {.name = "coerce_to", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"vector", 0}, {"to_vect_type", 0}},
     .combos = {{{4, 4}, 4, copy_node_line},
                {{3, 4}, 4, pixel_ops::coerce_to_v4_3},
                {{1, 4}, 4, pixel_ops::coerce_to_v4_1},
                {{4, 3}, 3, copy_node_line},
                {{3, 3}, 3, copy_node_line},
                {{1, 3}, 3, pixel_ops::coerce_to_v3_1},
                {{1, 2}, 2, pixel_ops::coerce_up_1_2},
                {{1, 1}, 1, copy_node_line},
                {{2, 1}, 1, copy_node_line}},
     .fun_flags2 = FUN2_LAST_ARG_TYPE_ONLY,
     .pass_arg = pixel_ops::monochrome_pass_arg},
    {.name = "coerce_to_alpha", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 1, pixel_ops::get_alpha_2},
                {{3}, 1, copy_node_line},
                {{4}, 1, pixel_ops::get_alpha_4}},
     .pass_arg = pixel_ops::monochrome_pass_arg},
    {.name = "get_alpha", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v", 0}},
     .combos = {{{1}, 1, pixel_ops::get_alpha_n},
                {{2}, 1, pixel_ops::get_alpha_2},
                {{3}, 1, pixel_ops::get_alpha_n},
                {{4}, 1, pixel_ops::get_alpha_4}},
     .pointwise = true},
    {.name = "get_alpha_or_luma", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v", 0}},
     .combos = {{{1}, 1, pixel_ops::get_alpha_n},
                {{2}, 1, pixel_ops::get_alpha_2},
                {{3}, 1, pixel_ops::monochrome_n},
                {{4}, 1, pixel_ops::get_alpha_4}}},
    {.name = "remove_alpha", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"v", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 1, copy_node_line},
                {{3}, 3, copy_node_line},
                {{4}, 3, copy_node_line}},
     .pass_arg = pixel_ops::monochrome_pass_arg,
     .pointwise = true},
    {.name = "mag_squared", .arg_number = 1, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", 0}},
     .combos = {{{2}, 1, pixel_ops::mag_squared_2},
                {{3}, 1, pixel_ops::mag_squared_3}}},
    {.name = "mag", .arg_number = 1, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", 0}},
     .combos = {{{2}, 1, pixel_ops::mag_2},
                {{3}, 1, pixel_ops::mag_3}}},
    {.name = "normalize", .arg_number = 1, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", 0}},
     .combos = {{{2}, 2, pixel_ops::normalize_2},
                {{3}, 3, pixel_ops::normalize_3}}},
    {.name = "screen_to_norm", .arg_number = 1, .weight = 2, .category = 4, .value = 0.0f,
     .args = {{"vector", ARG_KIND_PLAIN}},
     .combos = {{{2}, 2, pixel_ops::screen_to_norm}}},
    {.name = "screen_to_norm_scale", .arg_number = 1, .weight = 2, .category = 4, .value = 0.0f,
     .args = {{"vector", ARG_KIND_PLAIN}},
     .combos = {{{1}, 1, pixel_ops::screen_to_norm_scale_1},
                {{2}, 2, pixel_ops::screen_to_norm_scale_2}}},
    {.name = "dot", .arg_number = 2, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector1", 0}, {"vector2", 0}},
     .combos = {{{2, 2}, 1, pixel_ops::dot_2_2},
                {{3, 3}, 1, pixel_ops::dot_3_3},
                {{4, 4}, 1, pixel_ops::dot_4_4},
                {{1, 3}, 1, pixel_ops::dot_1_3},
                {{3, 1}, 1, pixel_ops::dot_3_1}},
     .pass_arg = pixel_ops::dot_pass_arg},
    {.name = "cross", .arg_number = 2, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector1", 0}, {"vector2", 0}},
     .combos = {{{2, 2}, 1, pixel_ops::cross_2_2},
                {{3, 3}, 3, pixel_ops::cross_3_3}},
     .pass_arg = pixel_ops::dot_pass_arg},
    {.name = "dist_squared", .arg_number = 2, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"arg1", 0}, {"arg2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::dist_squared_1_1},
                {{2, 2}, 1, pixel_ops::dist_squared_2_2},
                {{3, 3}, 1, pixel_ops::dist_squared_3_3}}},
    {.name = "dist", .arg_number = 2, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"arg1", 0}, {"arg2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::dist_1_1},
                {{2, 2}, 1, pixel_ops::dist_2_2},
                {{3, 3}, 1, pixel_ops::dist_3_3}}},
    {.name = "max_element", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"vector", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 1, pixel_ops::max_element_2},
                {{3}, 1, pixel_ops::max_element_3},
                {{4}, 1, pixel_ops::max_element_4}},
     .pass_arg = pixel_ops::element_of_pass_arg},
    {.name = "min_element", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"vector", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 1, pixel_ops::min_element_2},
                {{3}, 1, pixel_ops::min_element_3},
                {{4}, 1, pixel_ops::min_element_4}},
     .pass_arg = pixel_ops::element_of_pass_arg},
    {.name = "ave_element", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"vector", 0}},
     .combos = {{{1}, 1, copy_node_line},
                {{2}, 1, pixel_ops::ave_element_2},
                {{3}, 1, pixel_ops::ave_element_3},
                {{4}, 1, pixel_ops::ave_element_4}},
     .pass_arg = pixel_ops::element_of_pass_arg},
    {.name = "direction", .arg_number = 2, .weight = 2, .category = 4, .value = 1.0f,
     .args = {{"vector", 0}, {"offset", ARG_KIND_PLAIN}},
     .combos = {{{2, 1}, 1, pixel_ops::direction}}},
};

}  // namespace

const node_decls vector_ops_decls{vector_ops_rows};
