// Two-argument arithmetic and math operators.

#include "nodes/pixel/binary_ops.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_family.h"

using namespace pix;

namespace pixel_ops {

// Each use defines three bodies for one pix operator. name_n_n applies the operator's f to every
// channel. name_3_4 takes the alpha from a second, rgba argument and name_4_3 from a first, rgba
// argument, each by the operator's own alpha rule or line copy. round is not expanded here because
// its n_n body has a fast path of its own below.
#define PIXEL_BINARY_BODIES(name, op)                          \
    void name##_n_n(node *n) { body_n_n<op>(n); }              \
    void name##_3_4(node *n) { body_3_4<op>(n); }              \
    void name##_4_3(node *n) { body_4_3<op>(n); }

// Thirteen operators, each giving the three bodies the registry table below refers to, such as
// plus_n_n, plus_3_4 and plus_4_3.
PIXEL_BINARY_BODIES(plus, op_plus)
PIXEL_BINARY_BODIES(minus, op_minus)
PIXEL_BINARY_BODIES(diff, op_diff)
PIXEL_BINARY_BODIES(times, op_times)
PIXEL_BINARY_BODIES(divide, op_divide)
PIXEL_BINARY_BODIES(mod, op_mod)
PIXEL_BINARY_BODIES(bounce, op_bounce)
PIXEL_BINARY_BODIES(min, op_min)
PIXEL_BINARY_BODIES(max, op_max)
PIXEL_BINARY_BODIES(overlay, op_overlay)
PIXEL_BINARY_BODIES(expt, op_expt)
PIXEL_BINARY_BODIES(log, op_log)
PIXEL_BINARY_BODIES(atan, op_atan)

#undef PIXEL_BINARY_BODIES

// Spelled out: the bitwise names are operator tokens and cannot be pasted.
void xor_n_n(node *n) { body_n_n<op_xor>(n); }
// With op_xor the mixed-combo alpha is the rgba alpha xor 4096 in either direction, since f(a,
// 4096) and f(4096, a) are equal. An alpha of 4096 becomes 0 and an alpha of 0 becomes 4096.
void xor_3_4(node *n) { body_3_4<op_xor>(n); }
void xor_4_3(node *n) { body_4_3<op_xor>(n); }
// With op_and the mixed-combo alpha keeps only the 4096 bit of the rgba alpha. So 4096 stays 4096,
// 2048 becomes 0 and 6144 becomes 4096.
void and_n_n(node *n) { body_n_n<op_and>(n); }
void and_3_4(node *n) { body_3_4<op_and>(n); }
void and_4_3(node *n) { body_4_3<op_and>(n); }
// With op_or the mixed-combo alpha gains the 4096 bit. So 2048 becomes 6144 and 4096 stays 4096.
void or_n_n(node *n) { body_n_n<op_or>(n); }
void or_3_4(node *n) { body_3_4<op_or>(n); }
void or_4_3(node *n) { body_4_3<op_or>(n); }

// The alpha here is op_round::f(4096, a): 1.0 taken as the value and rounded with the rgba
// argument's alpha as the step. An alpha of 0 gives 4096 back, because f returns v for a zero
// step.
void round_3_4(node *n) { body_3_4<op_round>(n); }
// The alpha here is the rgba alpha rounded with a step of 4096 by the general formula
// op_round::f(a, 4096), not by the mask that round_n_n uses.
void round_4_3(node *n) { body_4_3<op_round>(n); }

// A constant step of exactly 1.0 keeps the whole part: the largest multiple of 4096 not above v
// (so -4096 stays -4096, where the general formula moves it one step lower).
void round_n_n(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    // The fast path is chosen one channel at a time. With a per-channel step argument, some
    // channels can take the mask and others the general formula.
    for (int i = 0; i < n->elnum; i++) {
        src sb = chan_src(b, i);
        // Clearing the low 12 bits rounds toward minus infinity in two's complement. For example,
        // 10000 gives 8192 and -5000 gives -8192.
        if (sb.cst && sb.p[0] == 4096)
            map1(n->line[i], chan_src(a, i), len, [](int32_t v) { return (int32_t)(v & ~4095); });
        else
            map2(n->line[i], chan_src(a, i), sb, len, [](int32_t v, int32_t w) { return op_round::f(v, w); });
    }
}

// op_screen::f(v, w) is v plus (4096 - v) scaled by w. For example, 2048 with 2048 gives about
// 2048 + 1024 = 3072.
void screen_n_n(node *n) { body_n_n<op_screen>(n); }
// One body serves both mixed combos. It looks at whether the first argument's node has 4 elements
// and hands over to body_4_3 or body_3_4. Either way the alpha comes out as 4096, since
// op_screen's alpha rules ignore their input.
void screen_rgb_rgba(node *n) { body_rgb_rgba<op_screen>(n); }
// screen_clamp takes the largest of the screen value and both inputs, so a channel is never below
// either input. For example, 6000 with 1000 screens to about 5535, and the clamp returns 6000.
void screen_clamp_n_n(node *n) { body_n_n<op_screen_clamp>(n); }
// Mixed combos again give alpha 4096, since op_screen_clamp's alpha rules are constant.
void screen_clamp_rgb_rgba(node *n) { body_rgb_rgba<op_screen_clamp>(n); }

namespace {

// The colour-only operators: colour channels by the operator, the alpha channel (the last of a
// 2- or 4-element result) from whichever argument has one, the other counting as `missing`.
template <class Op> void colour_only_body(node *n, int32_t missing) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    // ac indexes the last result channel, taken as alpha: 1 for a 2-element result and 3 for a
    // 4-element one. The loop below covers only the channels before it.
    const int e = n->elnum, ac = e - 1;
    for (int i = 0; i < ac; i++)
        map2(n->line[i], chan_src(a, i), chan_src(b, i), len, [](int32_t v, int32_t w) { return Op::f(v, w); });
    // An argument counts as carrying alpha only when its element count equals the result's;
    // otherwise the constant `missing` is read for its alpha. value_src takes the address of the
    // parameter, which lives until the map2 below has run.
    src sa = a.elnum == e ? chan_src(a, ac) : value_src(&missing);
    src sb = b.elnum == e ? chan_src(b, ac) : value_src(&missing);
    // The alpha goes through the same f as the colours, not through the operator's alpha43 or
    // alpha34 rules.
    map2(n->line[ac], sa, sb, len, [](int32_t v, int32_t w) { return Op::f(v, w); });
}

}  // namespace

// With 0 as `missing` and plus as the operator, add_rgb keeps the alpha of whichever argument has
// one. For example, (3,4) gives 0 + b's alpha.
void add_rgb_n_n(node *n) { colour_only_body<op_plus>(n, 0); }
// With 0 as `missing`, subtract_rgb keeps the first argument's alpha when only it has one. When
// only the second argument has one, the result is 0 minus that alpha, so (1,4) with a b alpha of
// 4096 gives -4096.
void subtract_rgb_n_n(node *n) { colour_only_body<op_minus>(n, 0); }

// Scaling leaves the alpha of whichever argument has one as it is.
void scale_rgb_n_n(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    const int e = n->elnum, ac = e - 1;
    for (int i = 0; i < ac; i++)
        map2(n->line[i], chan_src(a, i), chan_src(b, i), len, [](int32_t v, int32_t w) { return op_times::f(v, w); });
    // The alpha is copied rather than multiplied: from the first argument when its count matches
    // the result, else from the second. So (4,1) scales colours 0 to 2 by the 1-element argument
    // and keeps a's alpha, while (1,4) keeps b's.
    copy_src(n->line[ac], a.elnum == e ? chan_src(a, ac) : chan_src(b, ac), len);
}

// abs(v - w) in every channel; a 2- or 4-element result keeps the first argument's alpha when it
// has one, else 4096.
void diff_rgb(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    const int e = n->elnum;
    // Only 2- and 4-element results have an alpha. For 1 or 3 elements every channel is a colour
    // channel and takes the absolute difference.
    const bool has_alpha = (e == 2 || e == 4);
    const int colour = has_alpha ? e - 1 : e;
    for (int i = 0; i < colour; i++)
        map2(n->line[i], chan_src(a, i), chan_src(b, i), len, [](int32_t v, int32_t w) { return op_diff::f(v, w); });
    if (has_alpha) {
        // The alpha follows the first argument only. (4,3) and (2,1) copy a's alpha, while (3,4)
        // and (1,2) get 4096 even though b carries an alpha.
        if (a.elnum == e)
            copy_src(n->line[e - 1], chan_src(a, e - 1), len);
        else
            fill(n->line[e - 1], 4096, len);
    }
}

// The product in double so that it does not wrap; beyond 32 bits it is INT_MIN.
void big_mult(node *n) {
    const int len = row_length();
    arg_ref a = arg(n, 0), b = arg(n, 1);
    // Each channel multiplies in double and divides by 4096, so no 32-bit product is formed before
    // scaling. For example, 8192 times 8192 (2.0 by 2.0) gives 16384. The registry pairs this body
    // only with a 1-element second argument.
    for (int i = 0; i < n->elnum; i++)
        map2(n->line[i], chan_src(a, i), chan_src(b, i), len,
             [](int32_t v, int32_t w) { return rha_or_min((double)v * (double)w / 4096.0); });
}

// ---- pass-through predicates ------------------------------------------------------------------

int32_t plus_pass_arg(node *n) {
    // Returns the index of the argument that the result equals unchanged, or -1 if neither. An
    // all-zero second argument leaves the first (0), and an all-zero first leaves the second (1).
    if (arg_constant_all(n, 1, 0)) return 0;
    if (arg_constant_all(n, 0, 0)) return 1;
    return -1;
}

// Zero absorbs a product, so an all-zero argument is itself the result. A factor of all 4096 (1.0)
// leaves the other argument, hence the crossed indices in the last two tests. big_mult registers
// this predicate too.
int32_t times_pass_arg(node *n) {
    if (arg_constant_all(n, 0, 0)) return 0;
    if (arg_constant_all(n, 1, 0)) return 1;
    if (arg_constant_all(n, 1, 4096)) return 0;
    if (arg_constant_all(n, 0, 4096)) return 1;
    return -1;
}

int32_t scale_rgb_pass_arg(node *n) {
    // The zero tests are made only where scale_rgb multiplies every channel: odd results, or equal
    // element counts. In the even, unequal combos, scale_rgb_n_n copies alpha, so (4,1) with a
    // zero second argument gives zero colours with a's alpha, equal to neither argument.
    if ((n->elnum & 1) || arg_elnum(n, 0) == arg_elnum(n, 1)) {
        if (arg_constant_all(n, 0, 0)) return 0;
        if (arg_constant_all(n, 1, 0)) return 1;
    }
    // A 4096 factor still passes in those combos. The colours then equal the other argument's
    // colours, and scale_rgb_n_n copies that argument's alpha.
    if (arg_constant_all(n, 1, 4096)) return 0;
    if (arg_constant_all(n, 0, 4096)) return 1;
    return -1;
}

int32_t divide_pass_arg(node *n) {
    // Zero divided by anything is zero, and a divisor of 1.0 leaves the dividend, so both cases
    // give back argument 0. No test returns 1. The expt row registers this same predicate.
    if (arg_constant_all(n, 0, 0) || arg_constant_all(n, 1, 4096)) return 0;
    return -1;
}

int32_t screen_pass_arg(node *n) {
    // f(v, 0) is v and f(0, w) is w, so a zero input passes the other argument through.
    if (arg_constant_all(n, 1, 0)) return 0;
    if (arg_constant_all(n, 0, 0)) return 1;
    // A 4096 input makes the result 4096, which is that input itself. For example, f(v, 4096) = v
    // + (4096 - v) = 4096 and f(4096, w) = 4096 + 0.
    if (arg_constant_all(n, 1, 4096)) return 1;
    if (arg_constant_all(n, 0, 4096)) return 0;
    return -1;
}

}  // namespace pixel_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each row names a node, its two argument names with their defaults, and its combos. Each combo
// gives the element counts of the two arguments, the result's count and the body to run. For
// example, {{3,4},4,plus_3_4} runs plus on an rgb first and rgba second argument into 4 channels.
// A combo not listed has no body in that row: big_mult lists only (n,1).
constexpr node_decl arith_ops_rows[] = {
    {.name = "+", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"offset", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::plus_n_n},
                {{2, 2}, 2, pixel_ops::plus_n_n},
                {{2, 1}, 2, pixel_ops::plus_n_n},
                {{1, 2}, 2, pixel_ops::plus_n_n},
                {{3, 3}, 3, pixel_ops::plus_n_n},
                {{3, 1}, 3, pixel_ops::plus_n_n},
                {{1, 3}, 3, pixel_ops::plus_n_n},
                {{4, 4}, 4, pixel_ops::plus_n_n},
                {{4, 1}, 4, pixel_ops::plus_n_n},
                {{1, 4}, 4, pixel_ops::plus_n_n},
                {{3, 4}, 4, pixel_ops::plus_3_4},
                {{4, 3}, 4, pixel_ops::plus_4_3}},
     .pass_arg = pixel_ops::plus_pass_arg,
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_ADD},
    {.name = "add_rgb", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"scale", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::plus_n_n},
                {{2, 2}, 2, pixel_ops::plus_n_n},
                {{3, 3}, 3, pixel_ops::plus_n_n},
                {{3, 1}, 3, pixel_ops::plus_n_n},
                {{1, 3}, 3, pixel_ops::plus_n_n},
                {{4, 4}, 4, pixel_ops::plus_n_n},
                {{3, 4}, 4, pixel_ops::add_rgb_n_n},
                {{4, 3}, 4, pixel_ops::add_rgb_n_n},
                {{2, 1}, 2, pixel_ops::add_rgb_n_n},
                {{1, 2}, 2, pixel_ops::add_rgb_n_n},
                {{4, 1}, 4, pixel_ops::add_rgb_n_n},
                {{1, 4}, 4, pixel_ops::add_rgb_n_n}},
     .pass_arg = pixel_ops::plus_pass_arg,
     .pointwise = true},
    {.name = "-", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"offset", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::minus_n_n},
                {{2, 2}, 2, pixel_ops::minus_n_n},
                {{2, 1}, 2, pixel_ops::minus_n_n},
                {{1, 2}, 2, pixel_ops::minus_n_n},
                {{3, 3}, 3, pixel_ops::minus_n_n},
                {{3, 1}, 3, pixel_ops::minus_n_n},
                {{1, 3}, 3, pixel_ops::minus_n_n},
                {{4, 4}, 4, pixel_ops::minus_n_n},
                {{4, 1}, 4, pixel_ops::minus_n_n},
                {{1, 4}, 4, pixel_ops::minus_n_n},
                {{3, 4}, 4, pixel_ops::minus_3_4},
                {{4, 3}, 4, pixel_ops::minus_4_3}},
     .pass_arg = minus_pass_arg,
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_SUB},
    {.name = "subtract_rgb", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"scale", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::minus_n_n},
                {{2, 2}, 2, pixel_ops::minus_n_n},
                {{3, 3}, 3, pixel_ops::minus_n_n},
                {{3, 1}, 3, pixel_ops::minus_n_n},
                {{1, 3}, 3, pixel_ops::minus_n_n},
                {{4, 4}, 4, pixel_ops::minus_n_n},
                {{3, 4}, 4, pixel_ops::subtract_rgb_n_n},
                {{4, 3}, 4, pixel_ops::subtract_rgb_n_n},
                {{2, 1}, 2, pixel_ops::subtract_rgb_n_n},
                {{1, 2}, 2, pixel_ops::subtract_rgb_n_n},
                {{4, 1}, 4, pixel_ops::subtract_rgb_n_n},
                {{1, 4}, 4, pixel_ops::subtract_rgb_n_n}},
     .pass_arg = minus_pass_arg,
     .pointwise = true},
    {.name = "diff", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"value2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::diff_n_n},
                {{2, 2}, 2, pixel_ops::diff_n_n},
                {{2, 1}, 2, pixel_ops::diff_n_n},
                {{1, 2}, 2, pixel_ops::diff_n_n},
                {{3, 3}, 3, pixel_ops::diff_n_n},
                {{3, 1}, 3, pixel_ops::diff_n_n},
                {{1, 3}, 3, pixel_ops::diff_n_n},
                {{4, 4}, 4, pixel_ops::diff_n_n},
                {{4, 1}, 4, pixel_ops::diff_n_n},
                {{1, 4}, 4, pixel_ops::diff_n_n},
                {{3, 4}, 4, pixel_ops::diff_3_4},
                {{4, 3}, 4, pixel_ops::diff_4_3}},
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_DIFF},
    {.name = "diff_rgb", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"value2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::diff_rgb},
                {{2, 2}, 2, pixel_ops::diff_rgb},
                {{2, 1}, 2, pixel_ops::diff_rgb},
                {{1, 2}, 2, pixel_ops::diff_rgb},
                {{3, 3}, 3, pixel_ops::diff_rgb},
                {{3, 1}, 3, pixel_ops::diff_rgb},
                {{1, 3}, 3, pixel_ops::diff_rgb},
                {{4, 4}, 4, pixel_ops::diff_rgb},
                {{4, 1}, 4, pixel_ops::diff_rgb},
                {{1, 4}, 4, pixel_ops::diff_rgb},
                {{3, 4}, 4, pixel_ops::diff_rgb},
                {{4, 3}, 4, pixel_ops::diff_rgb}}},
    {.name = "*", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"scale", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::times_n_n},
                {{2, 2}, 2, pixel_ops::times_n_n},
                {{2, 1}, 2, pixel_ops::times_n_n},
                {{1, 2}, 2, pixel_ops::times_n_n},
                {{3, 3}, 3, pixel_ops::times_n_n},
                {{3, 1}, 3, pixel_ops::times_n_n},
                {{1, 3}, 3, pixel_ops::times_n_n},
                {{4, 4}, 4, pixel_ops::times_n_n},
                {{4, 1}, 4, pixel_ops::times_n_n},
                {{1, 4}, 4, pixel_ops::times_n_n},
                {{3, 4}, 4, pixel_ops::times_3_4},
                {{4, 3}, 4, pixel_ops::times_4_3}},
     .pass_arg = pixel_ops::times_pass_arg,
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_MUL12},
    {.name = "big_mult", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"big_scale", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::big_mult},
                {{2, 1}, 2, pixel_ops::big_mult},
                {{3, 1}, 3, pixel_ops::big_mult},
                {{4, 1}, 4, pixel_ops::big_mult}},
     .pass_arg = pixel_ops::times_pass_arg,
     .pointwise = true},
    {.name = "scale_rgb", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"scale", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::times_n_n},
                {{2, 2}, 2, pixel_ops::times_n_n},
                {{3, 3}, 3, pixel_ops::times_n_n},
                {{3, 1}, 3, pixel_ops::times_n_n},
                {{1, 3}, 3, pixel_ops::times_n_n},
                {{4, 4}, 4, pixel_ops::times_n_n},
                {{3, 4}, 4, pixel_ops::times_3_4},
                {{4, 3}, 4, pixel_ops::times_4_3},
                {{2, 1}, 2, pixel_ops::scale_rgb_n_n},
                {{1, 2}, 2, pixel_ops::scale_rgb_n_n},
                {{4, 1}, 4, pixel_ops::scale_rgb_n_n},
                {{1, 4}, 4, pixel_ops::scale_rgb_n_n}},
     .pass_arg = pixel_ops::scale_rgb_pass_arg,
     .pointwise = true},
    {.name = "/", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"inv_scale", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::divide_n_n},
                {{2, 2}, 2, pixel_ops::divide_n_n},
                {{2, 1}, 2, pixel_ops::divide_n_n},
                {{1, 2}, 2, pixel_ops::divide_n_n},
                {{3, 3}, 3, pixel_ops::divide_n_n},
                {{3, 1}, 3, pixel_ops::divide_n_n},
                {{1, 3}, 3, pixel_ops::divide_n_n},
                {{4, 4}, 4, pixel_ops::divide_n_n},
                {{4, 1}, 4, pixel_ops::divide_n_n},
                {{1, 4}, 4, pixel_ops::divide_n_n},
                {{3, 4}, 4, pixel_ops::divide_3_4},
                {{4, 3}, 4, pixel_ops::divide_4_3}},
     .pass_arg = pixel_ops::divide_pass_arg,
     .pointwise = true,
     .per_channel = true},
    {.name = "mod", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"limit", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::mod_n_n},
                {{2, 2}, 2, pixel_ops::mod_n_n},
                {{2, 1}, 2, pixel_ops::mod_n_n},
                {{1, 2}, 2, pixel_ops::mod_n_n},
                {{3, 3}, 3, pixel_ops::mod_n_n},
                {{3, 1}, 3, pixel_ops::mod_n_n},
                {{1, 3}, 3, pixel_ops::mod_n_n},
                {{4, 4}, 4, pixel_ops::mod_n_n},
                {{4, 1}, 4, pixel_ops::mod_n_n},
                {{1, 4}, 4, pixel_ops::mod_n_n},
                {{3, 4}, 4, pixel_ops::mod_3_4},
                {{4, 3}, 4, pixel_ops::mod_4_3}}},
    {.name = "bounce", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"limit", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::bounce_n_n},
                {{2, 2}, 2, pixel_ops::bounce_n_n},
                {{2, 1}, 2, pixel_ops::bounce_n_n},
                {{1, 2}, 2, pixel_ops::bounce_n_n},
                {{3, 3}, 3, pixel_ops::bounce_n_n},
                {{3, 1}, 3, pixel_ops::bounce_n_n},
                {{1, 3}, 3, pixel_ops::bounce_n_n},
                {{4, 4}, 4, pixel_ops::bounce_n_n},
                {{4, 1}, 4, pixel_ops::bounce_n_n},
                {{1, 4}, 4, pixel_ops::bounce_n_n},
                {{3, 4}, 4, pixel_ops::bounce_3_4},
                {{4, 3}, 4, pixel_ops::bounce_4_3}}},
    {.name = "round", .arg_number = 2, .weight = 2, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"step", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::round_n_n},
                {{2, 2}, 2, pixel_ops::round_n_n},
                {{2, 1}, 2, pixel_ops::round_n_n},
                {{1, 2}, 2, pixel_ops::round_n_n},
                {{3, 3}, 3, pixel_ops::round_n_n},
                {{3, 1}, 3, pixel_ops::round_n_n},
                {{1, 3}, 3, pixel_ops::round_n_n},
                {{4, 4}, 4, pixel_ops::round_n_n},
                {{4, 1}, 4, pixel_ops::round_n_n},
                {{1, 4}, 4, pixel_ops::round_n_n},
                {{3, 4}, 4, pixel_ops::round_3_4},
                {{4, 3}, 4, pixel_ops::round_4_3}}},
    {.name = "min", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"bound", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::min_n_n},
                {{2, 2}, 2, pixel_ops::min_n_n},
                {{2, 1}, 2, pixel_ops::min_n_n},
                {{1, 2}, 2, pixel_ops::min_n_n},
                {{3, 3}, 3, pixel_ops::min_n_n},
                {{3, 1}, 3, pixel_ops::min_n_n},
                {{1, 3}, 3, pixel_ops::min_n_n},
                {{4, 4}, 4, pixel_ops::min_n_n},
                {{4, 1}, 4, pixel_ops::min_n_n},
                {{1, 4}, 4, pixel_ops::min_n_n},
                {{3, 4}, 4, pixel_ops::min_3_4},
                {{4, 3}, 4, pixel_ops::min_4_3}},
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_MIN},
    {.name = "max", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"bound", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::max_n_n},
                {{2, 2}, 2, pixel_ops::max_n_n},
                {{2, 1}, 2, pixel_ops::max_n_n},
                {{1, 2}, 2, pixel_ops::max_n_n},
                {{3, 3}, 3, pixel_ops::max_n_n},
                {{3, 1}, 3, pixel_ops::max_n_n},
                {{1, 3}, 3, pixel_ops::max_n_n},
                {{4, 4}, 4, pixel_ops::max_n_n},
                {{4, 1}, 4, pixel_ops::max_n_n},
                {{1, 4}, 4, pixel_ops::max_n_n},
                {{3, 4}, 4, pixel_ops::max_3_4},
                {{4, 3}, 4, pixel_ops::max_4_3}},
     .pointwise = true,
     .per_channel = true,
     .lanes = LANE_MAX},
    {.name = "xor", .arg_number = 2, .weight = 1, .category = 2, .value = 1.0f,
     .args = {{"value", 0}, {"value2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::xor_n_n},
                {{2, 2}, 2, pixel_ops::xor_n_n},
                {{2, 1}, 2, pixel_ops::xor_n_n},
                {{1, 2}, 2, pixel_ops::xor_n_n},
                {{3, 3}, 3, pixel_ops::xor_n_n},
                {{3, 1}, 3, pixel_ops::xor_n_n},
                {{1, 3}, 3, pixel_ops::xor_n_n},
                {{4, 4}, 4, pixel_ops::xor_n_n},
                {{4, 1}, 4, pixel_ops::xor_n_n},
                {{1, 4}, 4, pixel_ops::xor_n_n},
                {{3, 4}, 4, pixel_ops::xor_3_4},
                {{4, 3}, 4, pixel_ops::xor_4_3}}},
    {.name = "and", .arg_number = 2, .weight = 1, .category = 2, .value = 1.0f,
     .args = {{"value", 0}, {"value2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::and_n_n},
                {{2, 2}, 2, pixel_ops::and_n_n},
                {{2, 1}, 2, pixel_ops::and_n_n},
                {{1, 2}, 2, pixel_ops::and_n_n},
                {{3, 3}, 3, pixel_ops::and_n_n},
                {{3, 1}, 3, pixel_ops::and_n_n},
                {{1, 3}, 3, pixel_ops::and_n_n},
                {{4, 4}, 4, pixel_ops::and_n_n},
                {{4, 1}, 4, pixel_ops::and_n_n},
                {{1, 4}, 4, pixel_ops::and_n_n},
                {{3, 4}, 4, pixel_ops::and_3_4},
                {{4, 3}, 4, pixel_ops::and_4_3}}},
    {.name = "or", .arg_number = 2, .weight = 1, .category = 2, .value = 1.0f,
     .args = {{"value", 0}, {"value2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::or_n_n},
                {{2, 2}, 2, pixel_ops::or_n_n},
                {{2, 1}, 2, pixel_ops::or_n_n},
                {{1, 2}, 2, pixel_ops::or_n_n},
                {{3, 3}, 3, pixel_ops::or_n_n},
                {{3, 1}, 3, pixel_ops::or_n_n},
                {{1, 3}, 3, pixel_ops::or_n_n},
                {{4, 4}, 4, pixel_ops::or_n_n},
                {{4, 1}, 4, pixel_ops::or_n_n},
                {{1, 4}, 4, pixel_ops::or_n_n},
                {{3, 4}, 4, pixel_ops::or_3_4},
                {{4, 3}, 4, pixel_ops::or_4_3}}},
    {.name = "screen", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"value2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::screen_n_n},
                {{2, 2}, 2, pixel_ops::screen_n_n},
                {{2, 1}, 2, pixel_ops::screen_n_n},
                {{1, 2}, 2, pixel_ops::screen_n_n},
                {{3, 3}, 3, pixel_ops::screen_n_n},
                {{3, 1}, 3, pixel_ops::screen_n_n},
                {{1, 3}, 3, pixel_ops::screen_n_n},
                {{4, 4}, 4, pixel_ops::screen_n_n},
                {{4, 1}, 4, pixel_ops::screen_n_n},
                {{1, 4}, 4, pixel_ops::screen_n_n},
                {{3, 4}, 4, pixel_ops::screen_rgb_rgba},
                {{4, 3}, 4, pixel_ops::screen_rgb_rgba}},
     .pass_arg = pixel_ops::screen_pass_arg,
     .pointwise = true},
    {.name = "screen_clamp", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"value", 0}, {"value2", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::screen_clamp_n_n},
                {{2, 2}, 2, pixel_ops::screen_clamp_n_n},
                {{2, 1}, 2, pixel_ops::screen_clamp_n_n},
                {{1, 2}, 2, pixel_ops::screen_clamp_n_n},
                {{3, 3}, 3, pixel_ops::screen_clamp_n_n},
                {{3, 1}, 3, pixel_ops::screen_clamp_n_n},
                {{1, 3}, 3, pixel_ops::screen_clamp_n_n},
                {{4, 4}, 4, pixel_ops::screen_clamp_n_n},
                {{4, 1}, 4, pixel_ops::screen_clamp_n_n},
                {{1, 4}, 4, pixel_ops::screen_clamp_n_n},
                {{3, 4}, 4, pixel_ops::screen_clamp_rgb_rgba},
                {{4, 3}, 4, pixel_ops::screen_clamp_rgb_rgba}},
     .pass_arg = pixel_ops::screen_pass_arg,
     .pointwise = true},
    {.name = "overlay", .arg_number = 2, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"front", 0}, {"back", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::overlay_n_n},
                {{2, 2}, 2, pixel_ops::overlay_n_n},
                {{2, 1}, 2, pixel_ops::overlay_n_n},
                {{1, 2}, 2, pixel_ops::overlay_n_n},
                {{3, 3}, 3, pixel_ops::overlay_n_n},
                {{3, 1}, 3, pixel_ops::overlay_n_n},
                {{1, 3}, 3, pixel_ops::overlay_n_n},
                {{4, 4}, 4, pixel_ops::overlay_n_n},
                {{4, 1}, 4, pixel_ops::overlay_n_n},
                {{1, 4}, 4, pixel_ops::overlay_n_n},
                {{3, 4}, 4, pixel_ops::overlay_3_4},
                {{4, 3}, 4, pixel_ops::overlay_4_3}}},
    {.name = "expt", .arg_number = 2, .weight = 4, .category = 4, .value = 1.0f,
     .args = {{"base", 0}, {"power", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::expt_n_n},
                {{2, 2}, 2, pixel_ops::expt_n_n},
                {{2, 1}, 2, pixel_ops::expt_n_n},
                {{1, 2}, 2, pixel_ops::expt_n_n},
                {{3, 3}, 3, pixel_ops::expt_n_n},
                {{3, 1}, 3, pixel_ops::expt_n_n},
                {{1, 3}, 3, pixel_ops::expt_n_n},
                {{4, 4}, 4, pixel_ops::expt_n_n},
                {{4, 1}, 4, pixel_ops::expt_n_n},
                {{1, 4}, 4, pixel_ops::expt_n_n},
                {{3, 4}, 4, pixel_ops::expt_3_4},
                {{4, 3}, 4, pixel_ops::expt_4_3}},
     .pass_arg = pixel_ops::divide_pass_arg},
    {.name = "log", .arg_number = 2, .weight = 4, .category = 4, .value = 0.0f,
     .args = {{"value", 0}, {"base", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::log_n_n},
                {{2, 2}, 2, pixel_ops::log_n_n},
                {{2, 1}, 2, pixel_ops::log_n_n},
                {{1, 2}, 2, pixel_ops::log_n_n},
                {{3, 3}, 3, pixel_ops::log_n_n},
                {{3, 1}, 3, pixel_ops::log_n_n},
                {{1, 3}, 3, pixel_ops::log_n_n},
                {{4, 4}, 4, pixel_ops::log_n_n},
                {{4, 1}, 4, pixel_ops::log_n_n},
                {{1, 4}, 4, pixel_ops::log_n_n},
                {{3, 4}, 4, pixel_ops::log_3_4},
                {{4, 3}, 4, pixel_ops::log_4_3}}},
    {.name = "atan", .arg_number = 2, .weight = 4, .category = 4, .value = 1.0f,
     .args = {{"y", 0}, {"x", 0}},
     .combos = {{{1, 1}, 1, pixel_ops::atan_n_n},
                {{2, 2}, 2, pixel_ops::atan_n_n},
                {{2, 1}, 2, pixel_ops::atan_n_n},
                {{1, 2}, 2, pixel_ops::atan_n_n},
                {{3, 3}, 3, pixel_ops::atan_n_n},
                {{3, 1}, 3, pixel_ops::atan_n_n},
                {{1, 3}, 3, pixel_ops::atan_n_n},
                {{4, 4}, 4, pixel_ops::atan_n_n},
                {{4, 1}, 4, pixel_ops::atan_n_n},
                {{1, 4}, 4, pixel_ops::atan_n_n},
                {{3, 4}, 4, pixel_ops::atan_3_4},
                {{4, 3}, 4, pixel_ops::atan_4_3}}},
};

}  // namespace

// The only name this file exports for the table. The rows stay in the anonymous namespace, so
// other files reach them only through this object.
const node_decls arith_ops_decls{arith_ops_rows};
