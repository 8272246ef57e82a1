// One-argument operators: magnitudes, table trigonometry and roots, and the mipmap logarithms.

#include <bit>
#include <cmath>

#include "nodes/common/fixmath.h"
#include "nodes/common/line_body.h"
#include "nodes/pixel/pixel_env.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_family.h"

using namespace pix;
using namespace fixnum;

namespace {

// Each result channel from the same argument channel. A constant argument is broadcast: such a
// node is normally folded, but a broadcast keeps a body that is called anyway inside its one
// value.
template <class F> void unary_body(node *n, F f) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    for (int i = 0; i < n->elnum; i++) map1(n->line[i], chan_src(a, i), len, f);
}


// About 4096 * log2(L / 4096): 4096 per octave, linear in the mantissa within an octave, read
// from the exponent and top mantissa bits of L * 2^21 as a single-precision float.
int32_t mip_log(float l) {
    uint32_t bits = std::bit_cast<uint32_t>(l * 2097152.0f);
    return (int32_t)((bits & 0x1FFFFFFFu) >> 11) - 131072;
}
int32_t mip_log_int(int32_t l) { return mip_log((float)l); }
// |a| as a float, exact for INT_MIN too.
float magnitude(int32_t a) { return (float)std::fabs((double)a); }

// |m| + |n|/2 with the larger magnitude in full.
int32_t approx_length(int32_t m, int32_t n) {
    int32_t am = fixnum::abs(m), an = fixnum::abs(n);
    return am > an ? add(am, an >> 1) : add(an, am >> 1);
}

}  // namespace

namespace pixel_ops {

void abs(node *n) { unary_body(n, [](int32_t a) { return fixnum::abs(a); }); }
void negate(node *n) { unary_body(n, [](int32_t a) { return neg(a); }); }
void one_minus(node *n) { unary_body(n, [](int32_t a) { return sub(4096, a); }); }
void sin(node *n) { unary_body(n, [](int32_t a) { return sin_turns(a); }); }
void cos(node *n) { unary_body(n, [](int32_t a) { return cos_turns(a); }); }
void nsin(node *n) { unary_body(n, [](int32_t a) { return (sin_turns(a) >> 1) + 2048; }); }
void ncos(node *n) { unary_body(n, [](int32_t a) { return (cos_turns(a) >> 1) + 2048; }); }
void sqrt(node *n) { unary_body(n, [](int32_t a) { return fixed_sqrt(a); }); }

void log_for_mipmap_n(node *n) {
    unary_body(n, [](int32_t a) { return mip_log(magnitude(a)); });
}

// Four elements give two: the lengths of (c0, c1) and (c2, c3) with the pixel aspect applied, as
// logarithms of 2048 per octave.
void log_for_mipmap_4(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0);
    const int32_t p = pixel_env::pixel_aspect_fixed(n), q = pixel_env::pixel_aspect_inv_fixed(n);
    src c0 = chan_src(a, 0), c1 = chan_src(a, 1), c2 = chan_src(a, 2), c3 = chan_src(a, 3);
    int32_t *o0 = n->line[0], *o1 = n->line[1];
    const int count = pixels_to_compute(a.cst, len);
    for (int i = 0; i < count; i++) {
        int32_t l0 = approx_length(c0[i], mul12(c1[i], p));
        int32_t l1 = approx_length(mul12(c2[i], q), c3[i]);
        o0[i] = mip_log_int(l0) >> 1;
        o1[i] = mip_log_int(l1) >> 1;
    }
    spread_first(n->line, 2, count, len);
}

// The level of a rotated and scaled lookup along x and y, from an angle in degrees and a scale.
// Every pixel gets its own value, so a varying argument is handled as well as a folded one.
void log_for_mipmap_rotate(node *n) {
    const int len = row_length();
    arg_ref r = arg(n, 0), s = arg(n, 1);
    src sr = chan_src(r, 0), ss = chan_src(s, 0);
    const double ratio = (double)(float)pixel_env::pixel_aspect(n);
    const double deg = 3.14159265358979323846 / 180.0;
    int32_t *o0 = n->line[0], *o1 = n->line[1];
    const int count = pixels_to_compute(sr.cst && ss.cst, len);
    for (int i = 0; i < count; i++) {
        double theta = sr[i] / 4096.0 * deg;
        double sc = ss[i] / 4096.0;
        double x = sc * std::cos(theta), y = sc * std::sin(theta);
        int32_t l0 = rha_or_min(4096.0 * std::sqrt(x * x + (ratio * y) * (ratio * y)));
        int32_t l1 = rha_or_min(4096.0 * std::sqrt(x * x + (y / ratio) * (y / ratio)));
        o0[i] = mip_log_int(l0) >> 1;
        o1[i] = mip_log_int(l1) >> 1;
    }
    spread_first(n->line, 2, count, len);
}

}  // namespace pixel_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl unary_ops_rows[] = {
    {.name = "abs", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::abs},
                {{2}, 2, pixel_ops::abs},
                {{3}, 3, pixel_ops::abs},
                {{4}, 4, pixel_ops::abs}},
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_ABS},
    {.name = "negate", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::negate},
                {{2}, 2, pixel_ops::negate},
                {{3}, 3, pixel_ops::negate},
                {{4}, 4, pixel_ops::negate}},
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_NEG},
    {.name = "one_minus", .arg_number = 1, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::one_minus},
                {{2}, 2, pixel_ops::one_minus},
                {{3}, 3, pixel_ops::one_minus},
                {{4}, 4, pixel_ops::one_minus}},
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_ONE_MINUS},
    {.name = "sin", .arg_number = 1, .weight = 1, .category = 4, .value = 1.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::sin},
                {{2}, 2, pixel_ops::sin},
                {{3}, 3, pixel_ops::sin},
                {{4}, 4, pixel_ops::sin}}},
    {.name = "cos", .arg_number = 1, .weight = 1, .category = 4, .value = 1.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::cos},
                {{2}, 2, pixel_ops::cos},
                {{3}, 3, pixel_ops::cos},
                {{4}, 4, pixel_ops::cos}}},
    {.name = "nsin", .arg_number = 1, .weight = 1, .category = 4, .value = 1.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::nsin},
                {{2}, 2, pixel_ops::nsin},
                {{3}, 3, pixel_ops::nsin},
                {{4}, 4, pixel_ops::nsin}}},
    {.name = "ncos", .arg_number = 1, .weight = 1, .category = 4, .value = 1.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::ncos},
                {{2}, 2, pixel_ops::ncos},
                {{3}, 3, pixel_ops::ncos},
                {{4}, 4, pixel_ops::ncos}}},
    {.name = "sqrt", .arg_number = 1, .weight = 1, .category = 4, .value = 1.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::sqrt},
                {{2}, 2, pixel_ops::sqrt},
                {{3}, 3, pixel_ops::sqrt},
                {{4}, 4, pixel_ops::sqrt}},
     .pointwise = true},
    {.name = "log_for_mipmap", .arg_number = 1, .weight = 1, .category = 4, .value = 0.0f,
     .args = {{"value", 0}},
     .combos = {{{1}, 1, pixel_ops::log_for_mipmap_n},
                {{2}, 2, pixel_ops::log_for_mipmap_n},
                {{4}, 2, pixel_ops::log_for_mipmap_4}}},
    {.name = "log_for_mipmap_rotate", .arg_number = 2, .weight = 1, .category = 4, .value = 0.0f,
     .args = {{"rotate", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN}},
     .combos = {{{1, 1}, 2, pixel_ops::log_for_mipmap_rotate}}},
};

}  // namespace

const node_decls unary_ops_decls{unary_ops_rows};
