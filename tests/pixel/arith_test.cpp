// Two-argument arithmetic and math operators: the stated values, the alpha rules of colour
// against colour with alpha, the traps that must not trap, the pass-through predicates, and an
// independent wide-integer and float reference over random rows of every combination.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "runtime/wide_vectors.h"
#include "support/engine_setup.h"
#include "support/pixel_eval.h"

using V = std::vector<int32_t>;

namespace {

// Keeps the low 32 bits of a 64-bit value as a signed 32-bit result, so 2147483648 (INT_MAX + 1)
// becomes INT_MIN; every reference result passes through here so overflow wraps the same way the
// operators are expected to.
int32_t wrap(int64_t x) { return (int32_t)(uint32_t)(uint64_t)x; }
// Works in 64 bits so the magnitude of INT_MIN is 2147483648 rather than an overflow;
// wrap(mag(INT_MIN)) gives INT_MIN again, which is what the diff overflow check expects.
int64_t mag(int32_t x) { return x < 0 ? -(int64_t)x : x; }

int32_t trunc_ref(double x)
{
    // Non-finite or out-of-range values map to INT_MIN, e.g. expt(0, -4096) computes pow(0, -1) =
    // infinity and log(8192, 4096) divides by log(1) = 0, and both are stated as INT_MIN.
    if (!std::isfinite(x) || x >= 2147483648.0 || x <= -2147483649.0) return INT_MIN;
    return (int32_t)std::trunc(x);
}

// Reference formulas, written from the operators' definitions with 64-bit intermediates that are
// then reduced to 32 bits.
int32_t ref_screen(int32_t v, int32_t w) { return wrap((int64_t)v + (wrap((int64_t)wrap(4096 - (int64_t)v) * w) >> 12)); }

// Built once on first call and keyed by operator name; values are fixed point with 4096 standing
// for 1.0, and std::map gives the random test a sorted, repeatable operator order.
const std::map<std::string, std::function<int32_t(int32_t, int32_t)>> &reference()
{
    static const std::map<std::string, std::function<int32_t(int32_t, int32_t)>> ref = {
        {"+", [](int32_t v, int32_t w) { return wrap((int64_t)v + w); }},
        {"-", [](int32_t v, int32_t w) { return wrap((int64_t)v - w); }},
        {"diff", [](int32_t v, int32_t w) { return wrap(mag(wrap((int64_t)v - w))); }},
        {"*", [](int32_t v, int32_t w) { return wrap((int64_t)v * w) >> 12; }},
        {"/", [](int32_t v, int32_t w) {
             // The dividend is scaled by 4096 before dividing, and a zero divisor returns it as
             // is, so 2048 / 0 gives 8388608.
             int32_t s = wrap((int64_t)v * 4096);
             // Dividing in 64 bits keeps INT_MIN / -1 from trapping: -524288 * 4096 is INT_MIN,
             // the quotient 2147483648 wraps back to INT_MIN.
             return w == 0 ? s : wrap((int64_t)s / w);
         }},
        {"mod", [](int32_t v, int32_t w) {
             if (w == 0) return 0;
             // The C++ remainder takes the dividend's sign, so a negative v gets |w| added and
             // lands in (0, |w|]: -4096 mod 4096 gives 0 + 4096 = 4096, and INT_MIN mod -1 gives
             // 1.
             int64_t r = (int64_t)v % w;
             return v >= 0 ? wrap(r) : wrap(r + mag(w));
         }},
        {"round", [](int32_t v, int32_t w) {
             if (w == 0) return v;
             // Truncating division times the step, then one more step down for negative v, even
             // when v is already a multiple: round(-5000, 2048) gives -4096 - 2048 = -6144,
             // round(-4096, 4096) gives -8192, round(INT_MIN, -1) gives -2147483649, which wraps
             // to INT_MAX.
             int64_t q = (int64_t)w * ((int64_t)v / w);
             return v >= 0 ? wrap(q) : wrap(q - mag(w));
         }},
        {"bounce", [](int32_t v, int32_t w) {
             if (w == 0) return 0;
             // A triangle wave with period 2|w|: bounce(5000, 4096) has l2 = 8192, e = 5000 >
             // 4096, so the result is 8192 - 5000 = 3192.
             int32_t l = wrap(mag(w));
             int32_t l2 = wrap(2 * (int64_t)l);
             // For w = INT_MIN both the magnitude and its double wrap, the double to 0, so the
             // result is 0 instead of a remainder by zero.
             if (l2 == 0) return 0;
             int32_t e = (int32_t)((int64_t)v % l2);
             // Folds a negative remainder up into the period, so bounce(-1, 4096) gives e = 8191
             // and then 8192 - 8191 = 1.
             if (e < 0) e = wrap((int64_t)e + l2);
             return e <= l ? e : wrap((int64_t)l2 - e);
         }},
        {"min", [](int32_t v, int32_t w) { return std::min(v, w); }},
        {"max", [](int32_t v, int32_t w) { return std::max(v, w); }},
        {"and", [](int32_t v, int32_t w) { return v & w; }},
        {"or", [](int32_t v, int32_t w) { return v | w; }},
        {"xor", [](int32_t v, int32_t w) { return v ^ w; }},
        {"screen", ref_screen},
        {"screen_clamp", [](int32_t v, int32_t w) { return std::max(std::max(v, w), ref_screen(v, w)); }},
        {"overlay", [](int32_t f, int32_t b) {
             // Backdrop at or below 0.5: twice f times b, so overlay(2048, 2048) gives 2 * 1024 =
             // 2048.
             if (b <= 2048) return wrap(2 * (int64_t)(wrap((int64_t)f * b) >> 12));
             // Above 0.5 the result is twice the screen of b with f minus 1.0: overlay(2048, 4096)
             // gives inner 4096 and 2 * 4096 - 4096 = 4096.
             int32_t inner = wrap((int64_t)b + (wrap((int64_t)wrap(4096 - (int64_t)b) * f) >> 12));
             return wrap(2 * (int64_t)inner - 4096);
         }},
        {"expt", [](int32_t v, int32_t w) {
             // The base is the magnitude of v, so expt(-8192, 4096) is 2 to the power 1, giving
             // 8192; the arguments go through float before the double pow.
             float base = (float)mag(v) / 4096.0f, power = (float)w / 4096.0f;
             return trunc_ref(4096.0 * std::pow((double)base, (double)power));
         }},
        {"log", [](int32_t v, int32_t w) {
             // A value of exactly plus or minus 1.0 gives 0 before dividing, so log(4096, 8192) is
             // 0 and an alpha of -4096 also gives 0.
             if (mag(v) == 4096) return 0;
             float x = (float)mag(v) / 4096.0f, b = (float)mag(w) / 4096.0f;
             return trunc_ref(4096.0 * std::log((double)x) / std::log((double)b));
         }},
    };
    return ref;
}

// Alpha of the (4,3) and (3,4) bodies where it is not the formula with 4096 for the missing one.
int32_t ref_alpha(const std::string &op, bool first_has_alpha, int32_t a)
{
    // at() throws for a name with no reference. The missing alpha counts as 1.0 unless a rule
    // below says otherwise: "/" in the (3,4) form gives 4096 * 4096 / 3000 = 5592.
    auto f = reference().at(op);
    if (op == "*") return a;
    if (op == "/" && first_has_alpha) return a;
    if (op == "expt") return first_has_alpha ? a : 4096;
    if (op == "screen" || op == "screen_clamp") return 4096;
    // In the (3,4) form overlay doubles an alpha at or below 2048, so 2000 gives 4000; above that,
    // and in every (4,3) case, it gives 4096.
    if (op == "overlay") return first_has_alpha ? 4096 : (a <= 2048 ? wrap(2 * (int64_t)a) : 4096);
    if (op == "log" && !first_has_alpha) return 0;
    return first_has_alpha ? f(a, 4096) : f(4096, a);
}

}  // namespace

// Each row is checked twice: once through per-pixel evaluation, and once through folding, where
// only slot 0 is compared. atan rows give the angle of (v, w) as (y, x) in units of 4096 per turn.
TEST(PixelArithmetic, StatedValues)
{
    // Fields are the operator name, its two arguments and the expected result.
    struct row {
        const char *op;
        int32_t v, w, want;
    } rows[] = {
        {"/", 2048, 0, 8388608},
        {"/", 8192, 4096, 8192},
        {"mod", -4096, 4096, 4096},
        {"mod", 5000, 4096, 904},
        {"mod", 1, 0, 0},
        {"bounce", 5000, 4096, 3192},
        {"bounce", -1, 4096, 1},
        {"bounce", 1, 0, 0},
        {"round", 1, 0, 1},
        {"atan", 0, -4096, 2048},
        {"atan", -4096, 0, -1024},
        {"atan", 4096, 4096, 512},
        {"atan", 0, 0, 0},
        {"atan", 4096, 0, 1024},
        {"*", 8192, 2048, 4096},
        {"screen", 2048, 2048, 3072},
        {"screen_clamp", 8192, -4096, 12288},
        {"screen_clamp", -8192, 4096, 4096},
        {"overlay", 2048, 2048, 2048},
        {"overlay", 2048, 4096, 4096},
        {"expt", 8192, 8192, 16384},
        {"expt", -8192, 4096, 8192},
        {"log", 16384, 8192, 8192},
        {"log", 4096, 8192, 0},
        {"log", 8192, 4096, INT_MIN},
        {"expt", 0, -4096, INT_MIN},
        {"big_mult", 65536, 65536, 1048576},
        {"big_mult", INT_MAX, 8192, INT_MIN},
        {"big_mult", 3, 2048, 2},
        {"diff", 1000, 5000, 4000},
        {"min", -3, 7, -3},
        {"max", -3, 7, 7},
    };
    for (auto &r : rows) {
        EXPECT_EQ(eval_pixel(r.op, {L({r.v}), L({r.w})}), V{r.want}) << r.op << "(" << r.v << ", " << r.w << ")";
        // big_mult rows differ from "*": 65536 * 65536 gives 1048576 here, while the reference "*"
        // wraps the product to 0 before shifting.
        EXPECT_EQ(fold_value(r.op, {{r.v}, {r.w}})[0], r.want) << r.op << " folded";
    }
}

// A constant step of 4096 floors to the multiple at or below v, -4095 to -4096, while a per-line
// step of 4096 and a constant 2048 keep the general formula (-4096 to -8192, -5000 to -6144).
TEST(PixelArithmetic, RoundStepOfOneIsFlooredOnlyWhenConstant)
{
    EXPECT_EQ(eval_pixel("round", {L({-4096}), L({4096})}), V{-8192});
    EXPECT_EQ(eval_pixel("round", {L({-4096}), C({4096})}), V{-4096});
    EXPECT_EQ(eval_pixel("round", {L({-4095}), C({4096})}), V{-4096});
    EXPECT_EQ(eval_pixel("round", {L({4097}), C({4096})}), V{4096});
    EXPECT_EQ(eval_pixel("round", {L({5000}), C({2048})}), V{4096});
    EXPECT_EQ(eval_pixel("round", {L({-5000}), C({2048})}), V{-6144});
}

TEST(PixelArithmetic, OverflowWrapsAndTrapsHaveValues)
{
    // Sums and products wrap in 32 bits.
    EXPECT_EQ(eval_pixel("+", {L({INT_MAX}), L({1})}), V{INT_MIN});
    EXPECT_EQ(eval_pixel("-", {L({INT_MIN}), L({1})}), V{INT_MAX});
    // 65536 * 65536 = 2^32 wraps to 0 before the shift by 12.
    EXPECT_EQ(eval_pixel("*", {L({65536}), L({65536})}), V{0});
    EXPECT_EQ(eval_pixel("diff", {L({INT_MIN}), L({0})}), V{INT_MIN});
    // The quotient and remainders of INT_MIN by -1 are the wrapped ones, never a trap.
    EXPECT_EQ(eval_pixel("/", {L({-524288}), L({-1})}), V{INT_MIN});
    EXPECT_EQ(eval_pixel("mod", {L({INT_MIN}), L({-1})}), V{1});
    EXPECT_EQ(eval_pixel("round", {L({INT_MIN}), L({-1})}), V{INT_MAX});
    EXPECT_EQ(eval_pixel("bounce", {L({INT_MIN}), L({-1})}), V{0});
    EXPECT_EQ(eval_pixel("bounce", {L({12345}), L({INT_MIN})}), V{0});
    // Division by zero keeps the scaled dividend.
    EXPECT_EQ(eval_pixel("/", {L({-1}), C({0})}), V{-4096});
}

TEST(PixelArithmetic, AlphaOfColourAgainstColourWithAlpha)
{
    // a is the alpha of whichever argument has four elements; c fills the colour channels and does
    // not affect the alpha results checked here.
    const int32_t a = 3000, c = 1000;
    struct row {
        const char *op;
        int32_t alpha43, alpha34;
    } rows[] = {
        {"+", a + 4096, 4096 + a},
        {"-", a - 4096, 4096 - a},
        {"diff", 1096, 1096},
        {"*", a, a},
        {"scale_rgb", a, a},
        {"/", a, 16777216 / a},
        {"mod", a % 4096, 4096 % a},
        {"round", 0, a * (4096 / a)},
        {"bounce", a, 4096 % 6000 <= 3000 ? 4096 % 6000 : 6000 - 4096 % 6000},
        {"min", a, a},
        {"max", 4096, 4096},
        {"and", a & 4096, a & 4096},
        {"or", a | 4096, a | 4096},
        {"xor", a ^ 4096, a ^ 4096},
        {"screen", 4096, 4096},
        {"screen_clamp", 4096, 4096},
        {"overlay", 4096, 4096},
        {"expt", a, 4096},
        {"log", INT_MIN, 0},
    };
    for (auto &r : rows) {
        // (4,3): only the first argument has alpha. The line below is (3,4).
        V v43 = eval_pixel(r.op, {L({c, c, c, a}), L({c, c, c})});
        V v34 = eval_pixel(r.op, {L({c, c, c}), L({c, c, c, a})});
        ASSERT_EQ(v43.size(), 4u) << r.op;
        ASSERT_EQ(v34.size(), 4u) << r.op;
        EXPECT_EQ(v43[3], r.alpha43) << r.op << " (4,3)";
        EXPECT_EQ(v34[3], r.alpha34) << r.op << " (3,4)";
    }
    // Alpha 2000 and 0 in the (3,4) forms that have special cases.
    EXPECT_EQ(eval_pixel("overlay", {L({c, c, c}), L({c, c, c, 2000})})[3], 4000);
    EXPECT_EQ(eval_pixel("/", {L({c, c, c}), L({c, c, c, 0})})[3], 16777216);
    EXPECT_EQ(eval_pixel("mod", {L({c, c, c}), L({c, c, c, 0})})[3], 0);
    EXPECT_EQ(eval_pixel("round", {L({c, c, c}), L({c, c, c, 0})})[3], 4096);
    EXPECT_EQ(eval_pixel("bounce", {L({c, c, c}), L({c, c, c, 0})})[3], 0);
    EXPECT_EQ(eval_pixel("bounce", {L({c, c, c, -1}), L({c, c, c})})[3], 1);
    EXPECT_EQ(eval_pixel("round", {L({c, c, c, -1}), L({c, c, c})})[3], -4096);
    EXPECT_EQ(eval_pixel("log", {L({c, c, c, -4096}), L({c, c, c})})[3], 0);
    // The missing x alpha counts as 1.0, so atan of (4096, 4096) is an eighth of a turn, 512; in
    // the (3,4) form atan(4096, 0) is a quarter turn, 1024.
    EXPECT_EQ(eval_pixel("atan", {L({c, c, c, 4096}), L({c, c, c})})[3], 512);
    EXPECT_EQ(eval_pixel("atan", {L({c, c, c}), L({c, c, c, 0})})[3], 1024);
}

TEST(PixelArithmetic, ColourOnlyOperatorsLeaveAlphaAlone)
{
    // + counts the missing alpha as 1.0, add_rgb as 0.
    EXPECT_EQ(eval_pixel("+", {L({1, 2, 3, 3000}), L({10, 20, 30})}), (V{11, 22, 33, 7096}));
    EXPECT_EQ(eval_pixel("add_rgb", {L({1, 2, 3, 3000}), L({10, 20, 30})}), (V{11, 22, 33, 3000}));
    EXPECT_EQ(eval_pixel("add_rgb", {L({10, 20, 30}), L({1, 2, 3, 3000})}), (V{11, 22, 33, 3000}));
    // With two elements the second slot is treated as alpha and left alone, like slot 3 with four.
    EXPECT_EQ(eval_pixel("add_rgb", {L({5, 3000}), L({7})}), (V{12, 3000}));
    EXPECT_EQ(eval_pixel("add_rgb", {L({7}), L({5, 3000})}), (V{12, 3000}));
    // A constant scalar is added to the three colour channels only.
    EXPECT_EQ(eval_pixel("add_rgb", {C({7}), L({1, 2, 3, 3000})}), (V{8, 9, 10, 3000}));
    EXPECT_EQ(eval_pixel("subtract_rgb", {L({1, 2, 3, 3000}), L({10})}), (V{-9, -8, -7, 3000}));
    // The second argument's alpha negated when only it has one.
    EXPECT_EQ(eval_pixel("subtract_rgb", {L({10}), L({1, 2, 3, 3000})}), (V{9, 8, 7, -3000}));
    EXPECT_EQ(eval_pixel("subtract_rgb", {L({10, 20, 30}), L({1, 2, 3, 3000})}), (V{9, 18, 27, -3000}));
    // 4096 * 2048 >> 12 gives 2048; alpha 3000 is not scaled.
    EXPECT_EQ(eval_pixel("scale_rgb", {L({4096, 8192, 2048, 3000}), L({2048})}), (V{2048, 4096, 1024, 3000}));
    EXPECT_EQ(eval_pixel("scale_rgb", {L({2048}), L({4096, 8192, 2048, 3000})}), (V{2048, 4096, 1024, 3000}));
    EXPECT_EQ(eval_pixel("scale_rgb", {L({8192, 3000}), C({2048})}), (V{4096, 3000}));
    // The general combinations keep the general bodies, alpha included.
    EXPECT_EQ(eval_pixel("add_rgb", {L({1, 2, 3, 4}), L({10, 20, 30, 40})}), (V{11, 22, 33, 44}));
}

TEST(PixelArithmetic, DiffRgbKeepsTheFirstAlpha)
{
    EXPECT_EQ(eval_pixel("diff_rgb", {L({1, 2, 3, 3000}), L({10, 20, 30})}), (V{9, 18, 27, 3000}));
    // When only the second argument has alpha, the result alpha is 4096 rather than the second
    // argument's alpha.
    EXPECT_EQ(eval_pixel("diff_rgb", {L({1, 2, 3}), L({10, 20, 30, 3000})}), (V{9, 18, 27, 4096}));
    // The scalar 1 is compared against each colour: 9, 19, 29.
    EXPECT_EQ(eval_pixel("diff_rgb", {L({1}), L({10, 20, 30, 3000})}), (V{9, 19, 29, 4096}));
    EXPECT_EQ(eval_pixel("diff_rgb", {L({1, 3000}), L({10})}), (V{9, 3000}));
    EXPECT_EQ(eval_pixel("diff_rgb", {L({10}), L({1, 3000})}), (V{9, 4096}));
    // Three against one: no alpha slot, so the result has three elements.
    EXPECT_EQ(eval_pixel("diff_rgb", {L({1, 2, 3}), L({10})}), (V{9, 8, 7}));
}

TEST(PixelArithmetic, ChannelRuleAndFoldedSlots)
{
    // A constant scalar against four channels reaches alpha too.
    EXPECT_EQ(eval_pixel("+", {L({1, 2, 3, 4}), C({100})}), (V{101, 102, 103, 104}));
    // A two-element result with a one-element argument: channel 1 uses the scalar.
    EXPECT_EQ(eval_pixel("-", {L({10, 20}), L({5})}), (V{5, 15}));
    EXPECT_EQ(eval_pixel("-", {C({5}), L({10, 20})}), (V{-5, -15}));
    // A folded three-element result has 1.0 in slot 3; a one-element result repeats its value.
    EXPECT_EQ(fold_value("+", {{1, 2, 3}, {10}}), (V{11, 12, 13, 4096}));
    EXPECT_EQ(fold_value("*", {{8192}, {8192}}), (V{16384, 16384, 16384, 16384}));
    // Slots past a two-element result repeat its last value, 12.
    EXPECT_EQ(fold_value("+", {{1, 2}, {10}}), (V{11, 12, 12, 12}));
}

// pass_answer gives the index of the argument the result always equals, or -1 when neither: 0 * x
// is the zero itself (0), x * 1.0 is x (0), screen(x, 1.0) is 1.0 (1).
TEST(PixelArithmetic, PassThroughPredicates)
{
    struct row {
        const char *op;
        argv a, b;
        int want;
    } rows[] = {
        {"+", L({5}), C({0}), 0},
        {"+", C({0}), L({5}), 1},
        {"+", L({5}), C({1}), -1},
        {"add_rgb", C({0}), L({5, 5, 5, 5}), 1},
        {"add_rgb", C({0, 0, 0}), L({5, 5, 5, 5}), -1},
        {"-", L({5}), C({0}), 0},
        {"-", C({0}), L({5}), -1},
        {"*", C({0}), L({5}), 0},
        {"*", L({5}), C({0}), 1},
        {"*", L({5}), C({4096}), 0},
        {"*", C({4096}), L({5}), 1},
        {"*", C({0, 0, 1}), L({5, 5, 5}), -1},
        {"big_mult", L({5}), C({4096}), 0},
        // Zero only passes when the result's element count is odd or the counts agree.
        {"scale_rgb", C({0}), L({5, 5, 5, 5}), -1},
        {"scale_rgb", C({0}), L({5, 5}), -1},
        {"scale_rgb", C({0}), L({5, 5, 5}), 0},
        {"scale_rgb", C({4096}), L({5, 5, 5, 5}), 1},
        {"scale_rgb", L({5, 5}), C({0}), -1},
        {"scale_rgb", L({5, 5, 5}), C({0}), 1},
        {"scale_rgb", L({5, 5, 5, 5}), C({4096}), 0},
        {"/", C({0}), L({5}), 0},
        {"/", L({5}), C({4096}), 0},
        {"/", L({5}), C({0}), -1},
        {"expt", L({5}), C({4096}), 0},
        {"screen", L({5}), C({0}), 0},
        {"screen", C({0}), L({5}), 1},
        {"screen", L({5}), C({4096}), 1},
        {"screen", C({4096}), L({5}), 0},
        {"screen_clamp", L({5}), C({0}), 0},
    };
    for (auto &r : rows) EXPECT_EQ(pass_answer(r.op, {r.a, r.b}), r.want) << r.op;
    // A three-element constant has 1.0 in slot 3, so it is not "all zero".
    EXPECT_EQ(pass_answer("+", {L({5, 5, 5}), C({0, 0, 0})}), -1);
    EXPECT_EQ(pass_answer("+", {L({5, 5, 5, 5}), C({0, 0, 0, 0})}), 0);
}

// Every combination of every operator with a reference, over random rows with random constant
// arguments, against the reference by the channel rule and the alpha rules; the 256-bit loops
// and the baseline ones alike.
TEST(PixelArithmetic, RandomRowsMatchTheReference)
{
    ensure_pixel_engine();
    // A fixed seed makes any failing row repeatable.
    std::mt19937 rng(2024);
    const int len = 37;
    // Every operator and combination runs once with the 256-bit loops and once with the baseline
    // ones.
    for (bool wide : {true, false})
    for (auto &[name, f] : reference()) {
        set_wide_vectors(wide);
        const fun_info *fi = find_fun_info(name.c_str());
        ASSERT_NE(fi, nullptr) << name;
        // Each combination has its own element counts for both arguments and the result, and its
        // own body.
        for (int k = 0; k < fi->combo_count; k++) {
            combo_view cv = combo_of(fi, k);
            const int ea = cv.arg_elnums[0], eb = cv.arg_elnums[1], er = cv.result;
            for (int trial = 0; trial < 6; trial++) {
                pixel_rig rig;
                // Trial 0 has both arguments per line, 1 only the second per line, 2 only the
                // first per line, 3 both constant, and 4 and 5 both per line again.
                bool ca = trial == 1 || trial == 3, cb = trial == 2 || trial == 3;
                channels va = random_channels(rng, ea, ca ? 1 : len), vb = random_channels(rng, eb, cb ? 1 : len);
                std::vector<int32_t> sa, sb;
                // A constant argument's value per channel is column 0 of its one-column random
                // row.
                for (auto &ch : va) sa.push_back(ch[0]);
                for (auto &ch : vb) sb.push_back(ch[0]);
                node *na = ca ? rig.const_arg(sa) : rig.line_arg(va);
                node *nb = cb ? rig.const_arg(sb) : rig.line_arg(vb);
                channels out = rig.run(cv.body, rig.op(er, {na, nb}, len), len);
                const bool mixed = (ea == 4 && eb == 3) || (ea == 3 && eb == 4);
                for (int c = 0; c < er; c++)
                    for (int x = 0; x < len; x++) {
                        // Channel rule: a channel past the argument's count reuses its last
                        // channel, so a one-element argument feeds every channel; constants are
                        // read at column 0.
                        int32_t v = va[std::min(c, ea - 1)][ca ? 0 : x];
                        int32_t w = vb[std::min(c, eb - 1)][cb ? 0 : x];
                        int32_t want;
                        if (mixed && c == 3)
                            want = ea == 4 ? ref_alpha(name, true, v) : ref_alpha(name, false, w);
                        else if (name == "round" && cb && w == 4096 && !mixed)
                            want = (int32_t)((uint32_t)v & ~4095u);
                        else
                            want = f(v, w);
                        ASSERT_EQ(out[c][x], want) << name << " combo " << k << " channel " << c << " v=" << v
                                                   << " w=" << w << " wide " << wide;
                    }
            }
        }
    }
    // Leaves the wide loops switched on for the tests that follow.
    set_wide_vectors(true);
}

// atan against the library arctangent: the table is accurate to about one unit.
TEST(PixelArithmetic, AtanFollowsTheLibraryArctangent)
{
    std::mt19937 rng(99);
    pixel_rig rig;
    const int len = 4000;
    channels y = {random_row(rng, len)}, x = {random_row(rng, len)};
    int r = 0;
    // Uses the body for one element against one element.
    node_line_fun body = find_body("atan", {1, 1}, &r);
    channels out = rig.run(body, rig.op(1, {rig.line_arg(y), rig.line_arg(x)}, len), len);
    for (int i = 0; i < len; i++) {
        // The pair (0, 0) is skipped; its value is stated separately as 0.
        if (x[0][i] == 0 && y[0][i] == 0) continue;
        // atan2 in radians converted to 4096 units per turn.
        double want = std::atan2((double)y[0][i], (double)x[0][i]) / (2 * M_PI) * 4096.0;
        // The difference is reduced modulo a full turn, so -2048 and 2048 both match a half turn.
        double d = std::remainder(out[0][i] - want, 4096.0);
        ASSERT_LE(std::fabs(d), 1.6) << "y=" << y[0][i] << " x=" << x[0][i] << " got " << out[0][i];
        ASSERT_GE(out[0][i], -2048);
        ASSERT_LE(out[0][i], 2048);
    }
}
