// Conditional, compositing and blending operators.

#include <gtest/gtest.h>

#include <climits>

#include "support/engine_setup.h"
#include "support/pixel_eval.h"

using V = std::vector<int32_t>;

// if> takes the third argument where the first is strictly greater than the second, and the fourth
// otherwise, so equal tests take the else branch.
TEST(PixelConditional, IfGreaterSelectsAndCoerces)
{
    EXPECT_EQ(eval_pixel("if>", {L({5}), L({5}), L({1}), L({2})}), V{2});
    EXPECT_EQ(eval_pixel("if>", {L({6}), L({5}), L({1}), L({2})}), V{1});
    // A constant one-element test chooses the whole three-element argument at once.
    EXPECT_EQ(eval_pixel("if>", {C({6}), C({5}), L({1, 2, 3}), L({4, 5, 6})}), (V{1, 2, 3}));
    // A three-element test is compared channel by channel against the broadcast 5: 1 > 5 fails
    // (4), 9 > 5 holds (2), 5 > 5 fails (6).
    EXPECT_EQ(eval_pixel("if>", {L({1, 9, 5}), L({5}), L({1, 2, 3}), L({4, 5, 6})}), (V{4, 2, 6}));
    // A grey-and-alpha pair into four channels: grey to the colour, second element to alpha.
    EXPECT_EQ(eval_pixel("if>_coerce", {L({1}), L({0}), L({1000, 2000}), L({1, 2, 3, 4})}), (V{1000, 1000, 1000, 2000}));
    // The else branch is an rgb triple going into four elements, so its missing alpha is filled
    // with 4096.
    EXPECT_EQ(eval_pixel("if>_coerce", {L({0}), L({1}), L({1000, 2000}), L({1, 2, 3})}), (V{1, 2, 3, 4096}));
    // A one-element branch spreads to the three colour channels and gets alpha 4096.
    EXPECT_EQ(eval_pixel("if>_coerce", {L({1}), L({0}), L({7}), L({1, 2, 3, 4})}), (V{7, 7, 7, 4096}));
    // With a two-element result no alpha is filled in, and the single 7 simply repeats.
    EXPECT_EQ(eval_pixel("if>_coerce", {L({1}), L({0}), L({7}), L({1, 2})}), (V{7, 7}));
}

TEST(PixelConditional, IfGreaterWithRowsPicksPerPixel)
{
    pixel_rig rig;
    int r = 0;
    // Looks up the body for four one-element arguments; r is passed by address and not read after
    // the call.
    node_line_fun body = find_body("if>", {1, 1, 1, 1}, &r);
    channels v = {{1, 5, 9, 5}}, l = {{5, 5, 5, 4}};
    // One result element over a row of four pixels. Per pixel: 1 > 5 gives 1, 5 > 5 gives 2, 9 > 5
    // gives the constant 100, 5 > 4 gives 100.
    node *out = rig.op(1, {rig.line_arg(v), rig.line_arg(l), rig.const_arg({100}), rig.line_arg({{1, 2, 3, 4}})}, 4);
    EXPECT_EQ(rig.run(body, out, 4)[0], (V{1, 2, 100, 100}));
}

// if+ tests the first argument for being strictly positive, so 0 and -1 both take the else branch.
TEST(PixelConditional, IfPositiveCountsMissingAlphaAsOne)
{
    EXPECT_EQ(eval_pixel("if+", {L({1}), L({1, 2, 3}), L({4, 5, 6})}), (V{1, 2, 3}));
    EXPECT_EQ(eval_pixel("if+", {L({0}), L({1, 2, 3}), L({4, 5, 6})}), (V{4, 5, 6}));
    // The coerce form gives the chosen rgb triple a 4096 alpha to fill the four-element result.
    EXPECT_EQ(eval_pixel("if+_coerce", {L({1}), L({1, 2, 3}), L({4, 5, 6, 7})}), (V{1, 2, 3, 4096}));
    EXPECT_EQ(eval_pixel("if+_coerce", {L({-1}), L({1, 2, 3}), L({4, 5, 6, 7})}), (V{4, 5, 6, 7}));
    // With a two-element result nothing is added to the chosen pair.
    EXPECT_EQ(eval_pixel("if+_coerce", {L({-1}), L({9}), L({4, 5})}), (V{4, 5}));
    // The one-element then branch repeats into both result elements.
    EXPECT_EQ(eval_pixel("if+_coerce", {L({1}), L({9}), L({4, 5})}), (V{9, 9}));
    // The test is per channel: 1, -1, 1 select 7, 8, 7.
    EXPECT_EQ(eval_pixel("if+", {L({1, -1, 1}), L({7}), L({8})}), (V{7, 8, 7}));
}

TEST(PixelConditional, IfEqDecidesPerRowAndWritesTheWholeRow)
{
    EXPECT_EQ(eval_pixel("if_eq", {C({3}), C({3}), L({1, 2}), L({3, 4})}), (V{1, 2}));
    EXPECT_EQ(eval_pixel("if_eq", {C({3}), C({4}), L({1, 2}), L({3, 4})}), (V{3, 4}));
    // Four-element constant tests are compared as a whole, and the one-element result takes 7 only
    // because all four match.
    EXPECT_EQ(eval_pixel("if_eq", {C({1, 2, 3, 4}), C({1, 2, 3, 4}), L({7}), L({8})}), V{7});
    EXPECT_EQ(eval_pixel("if_eq", {C({1, 2, 3, 4}), C({1, 2, 3, 5}), L({7, 7, 7}), L({8, 8, 8})}), (V{8, 8, 8}));
    // Varying test values use the row's first pixel; every pixel of the row follows it.
    pixel_rig rig;
    int r = 0;
    // All four arguments have one element, yet the rows below differ pixel by pixel.
    node_line_fun body = find_body("if_eq", {1, 1, 1, 1}, &r);
    // The tests agree only at the first pixel (3 and 3); at the others, 9 against 1 and 9 against
    // 2, they differ, and still the whole then row is written.
    node *out = rig.op(1, {rig.line_arg({{3, 9, 9}}), rig.line_arg({{3, 1, 2}}), rig.line_arg({{10, 11, 12}}),
                           rig.line_arg({{20, 21, 22}})},
                       3);
    EXPECT_EQ(rig.run(body, out, 3)[0], (V{10, 11, 12}));
}

TEST(PixelCompositing, FrontOverBack)
{
    // Front alpha 4095 or more: the front colour and full alpha.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({100, 200, 300, 2000}), L({10, 20, 30, 4095})}), (V{10, 20, 30, 4096}));
    // Front alpha 0 or less: front + back and the back's alpha.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({100, 200, 300, 2000}), L({10, 20, 30, 0})}), (V{110, 220, 330, 2000}));
    // Half: front + back / 2, alpha 2048 + back alpha / 2.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({100, 200, 300, 2000}), L({10, 20, 30, 2048})}), (V{60, 120, 180, 3048}));
    // A back without alpha is opaque.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({100, 200, 300}), L({10, 20, 30, 2048})}), (V{60, 120, 180, 4096}));
    // A grey back spreads to three colour channels: 10 + 100/2, 20 + 100/2, 30 + 100/2, with alpha
    // 2048 + 4096/2 = 4096.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({100}), L({10, 20, 30, 2048})}), (V{60, 70, 80, 4096}));
    // A grey front is its own alpha: 2048 + back / 2.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1000, 2000, 3000}), L({2048})}), (V{2548, 3048, 3548}));
    // The same grey front over an rgba back also blends the alpha: 2048 + 4000/2 = 4048.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1000, 2000, 3000, 4000}), L({2048})}), (V{2548, 3048, 3548, 4048}));
    // A grey front of 4095 fills the colour with 4095 and sets alpha to 4096.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1000, 2000, 3000, 4000}), L({4095})}), (V{4095, 4095, 4095, 4096}));
    // A negative grey front over a four-element back returns the back unchanged.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1000, 2000, 3000, 4000}), L({-5})}), (V{1000, 2000, 3000, 4000}));
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1000, 2000, 3000}), L({0})}), (V{1000, 2000, 3000}));
    // With a one-element result the two values add: -5 + 1000 = 995.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1000}), L({-5})}), V{995});
    // A half grey front over a grey back gives 2048 + 1000/2 = 2548.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1000}), L({2048})}), V{2548});
    // An rgb front hides the back.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1, 2, 3}), L({10, 20, 30})}), (V{10, 20, 30}));
    // The rgb front still fills a four-element result, with alpha 4096.
    EXPECT_EQ(eval_pixel("comp_rgba", {L({1, 2, 3, 4}), L({10, 20, 30})}), (V{10, 20, 30, 4096}));
    // comp_rgba1 passes a front without alpha through with its own element count.
    EXPECT_EQ(eval_pixel("comp_rgba1", {L({1, 2, 3, 4}), L({10, 20, 30})}), (V{10, 20, 30}));
    EXPECT_EQ(eval_pixel("comp_rgba1", {L({1, 2, 3, 4}), L({10})}), V{10});
}

TEST(PixelCompositing, PremultipliedWithMatte)
{
    // The third argument is the matte: at 4095 the result is the second argument as it is.
    EXPECT_EQ(eval_pixel("comp_premult", {L({100, 200, 300, 4000}), L({10, 20, 30, 40}), L({4095})}), (V{10, 20, 30, 40}));
    // A matte of 0 adds the two arguments channel by channel, alpha included: 4000 + 40 = 4040.
    EXPECT_EQ(eval_pixel("comp_premult", {L({100, 200, 300, 4000}), L({10, 20, 30, 40}), L({0})}), (V{110, 220, 330, 4040}));
    // At a matte of 2048 the first argument is halved and added: 10 + 100/2 = 60, and alpha 40 +
    // 4000/2 = 2040.
    EXPECT_EQ(eval_pixel("comp_premult", {L({100, 200, 300, 4000}), L({10, 20, 30, 40}), L({2048})}), (V{60, 120, 180, 2040}));
    // An rgb back gives full alpha; an rgb front takes the matte as its alpha.
    EXPECT_EQ(eval_pixel("comp_premult", {L({100, 200, 300}), L({10, 20, 30, 40}), L({2048})}), (V{60, 120, 180, 4096}));
    // The rgb second argument takes the matte as its alpha: 2048 + 4000/2 = 4048.
    EXPECT_EQ(eval_pixel("comp_premult", {L({100, 200, 300, 4000}), L({10, 20, 30}), L({2048})}), (V{60, 120, 180, 4048}));
    // A three-element matte works per channel: 0 gives 10 + 100, 2048 gives 20 + 200/2, 4096 gives
    // 30 alone.
    EXPECT_EQ(eval_pixel("comp_premult", {L({100, 200, 300}), L({10, 20, 30}), L({0, 2048, 4096})}), (V{110, 120, 30}));
}

TEST(PixelCompositing, Blends)
{
    // dissolve takes the second argument from 4095 up and the first from 0 down.
    EXPECT_EQ(eval_pixel("dissolve", {L({100}), L({5000}), L({4095})}), V{5000});
    EXPECT_EQ(eval_pixel("dissolve", {L({100}), L({5000}), L({0})}), V{100});
    // Between the thresholds it gives a + ((b - a) * t >> 12): 100 + (4900 * 2048 >> 12) = 2550.
    EXPECT_EQ(eval_pixel("dissolve", {L({100}), L({5000}), L({2048})}), V{2550});
    // The grey-and-alpha pair coerces to 100, 100, 100 with alpha 3000, which blends halfway to
    // 1000, giving 2000.
    EXPECT_EQ(eval_pixel("dissolve", {L({100, 3000}), L({200, 300, 400, 1000}), L({2048})}), (V{150, 200, 250, 2000}));
    // The rgb first argument has an alpha of 4096, which meets 0 halfway at 2048.
    EXPECT_EQ(eval_pixel("dissolve", {L({100, 200, 300}), L({300, 400, 500, 0}), L({2048})}), (V{200, 300, 400, 2048}));
    // interp is not clamped: a factor of 8192 extrapolates to 1000 + 2 * 2000 = 5000, and -4096
    // goes below the first value.
    EXPECT_EQ(eval_pixel("interp", {L({1000}), L({3000}), L({8192})}), V{5000});
    EXPECT_EQ(eval_pixel("interp", {L({1000}), L({3000}), L({-4096})}), V{-1000});
    // The missing alpha of the rgb argument counts as 4096, so halfway to 0 it gives 2048; the
    // colours give 1 + 4/2 = 3.
    EXPECT_EQ(eval_pixel("interp", {L({1, 2, 3}), L({5, 6, 7, 0}), L({2048})}), (V{3, 4, 5, 2048}));
    // *+ computes (a * b >> 12) + c: (8192 * 2048 >> 12) + 7 = 4103.
    EXPECT_EQ(eval_pixel("*+", {L({8192}), L({2048}), L({7})}), V{4103});
    // The bounds are the smaller and larger of the second and third arguments, in either order.
    EXPECT_EQ(eval_pixel("clamp", {L({5000}), L({4096}), L({0})}), V{4096});
    EXPECT_EQ(eval_pixel("clamp", {L({-5}), L({4096}), L({0})}), V{0});
    // A three-element bound clamps per channel: [0,1] gives 1, [0,2] gives 2, [0,3] gives 2.
    EXPECT_EQ(eval_pixel("clamp", {L({2}), L({0}), L({1, 2, 3})}), (V{1, 2, 2}));
    EXPECT_EQ(eval_pixel("clamp", {L({-5, 9, 2}), L({0}), L({4})}), (V{0, 4, 2}));
}

TEST(PixelCompositing, Posterize)
{
    // Hard steps round to the nearest level, halves up.
    EXPECT_EQ(eval_pixel("posterize", {L({3000}), C({2048}), C({0}), C({0})}), V{2048});
    EXPECT_EQ(eval_pixel("posterize", {L({1000}), C({2048}), C({0}), C({0})}), V{0});
    // 1024 is exactly half a step, so it rounds up to 2048.
    EXPECT_EQ(eval_pixel("posterize", {L({1024}), C({2048}), C({0}), C({0})}), V{2048});
    // A phase of 100 moves the levels to 100 + k * 2048, and 1024 is nearer to 100 than to 2148.
    EXPECT_EQ(eval_pixel("posterize", {L({1024}), C({2048}), C({0}), C({100})}), V{100});
    // Step 0 or smooth 1.0 copy the value.
    EXPECT_EQ(eval_pixel("posterize", {L({1234}), C({0}), C({0}), C({0})}), V{1234});
    EXPECT_EQ(eval_pixel("posterize", {L({1234}), C({2048}), C({4096}), C({0})}), V{1234});
    // Soft steps: flat at the step's ends, a ramp of slope 4096/smooth around its middle.
    EXPECT_EQ(eval_pixel("posterize", {L({1024}), C({2048}), C({2048}), C({0})}), V{1024});
    // The ramp has slope 4096/2048 = 2 through the middle at 1024: 1024 + 76 * 2 = 1176.
    EXPECT_EQ(eval_pixel("posterize", {L({1100}), C({2048}), C({2048}), C({0})}), V{1176});
    // With that slope the ramp reaches 0 at 512 and 2048 at 1536, so 100 and 2000 lie on the flat
    // parts.
    EXPECT_EQ(eval_pixel("posterize", {L({100}), C({2048}), C({2048}), C({0})}), V{0});
    EXPECT_EQ(eval_pixel("posterize", {L({2000}), C({2048}), C({2048}), C({0})}), V{2048});
    // Per channel with three-element step and phase.
    EXPECT_EQ(eval_pixel("posterize", {L({3000, 3000, 3000}), C({2048, 4096, 1000}), C({0}), C({0, 0, 1})}), (V{2048, 4096, 3001}));
}

TEST(PixelConditional, PassThroughPredicates)
{
    // pass_answer gives the index of the argument the node passes through unchanged, or -1 when
    // none is; 6 > 5 selects argument 2.
    EXPECT_EQ(pass_answer("if>", {C({6}), C({5}), L({1}), L({2})}), 2);
    EXPECT_EQ(pass_answer("if>", {C({5}), C({5}), L({1}), L({2})}), 3);
    // Constant tests whose channels disagree, or a varying test, select no single argument.
    EXPECT_EQ(pass_answer("if>", {C({1, 9, 9, 9}), C({5}), L({1, 1, 1, 1}), L({2, 2, 2, 2})}, 4), -1);
    EXPECT_EQ(pass_answer("if>", {L({6}), C({5}), L({1}), L({2})}), -1);
    EXPECT_EQ(pass_answer("if+", {C({1}), L({1}), L({2})}), 1);
    EXPECT_EQ(pass_answer("if+", {C({0}), L({1}), L({2})}), 2);
    EXPECT_EQ(pass_answer("if+", {C({1, 2, -3}), L({1, 1, 1}), L({2, 2, 2})}, 3), -1);
    EXPECT_EQ(pass_answer("if_eq", {C({3}), C({3}), L({1}), L({2})}), 2);
    EXPECT_EQ(pass_answer("if_eq", {C({3}), C({4}), L({1}), L({2})}), 3);
    EXPECT_EQ(pass_answer("if_eq", {C({1, 2, 3, 4}), C({1, 2, 3, 5}), L({1}), L({2})}, 1), -1);
    // if_has_alpha is decided by the first argument's element count: four selects argument 1,
    // three selects argument 2.
    EXPECT_EQ(pass_answer("if_has_alpha", {L({1, 2, 3, 4}), L({1, 2, 3, 4}), L({1, 2, 3})}), 1);
    EXPECT_EQ(pass_answer("if_has_alpha", {L({1, 2, 3}), L({1, 2, 3, 4}), L({1, 2, 3})}), 2);
    // A constant dissolve factor of 0 passes the first argument through, and 4096 passes the
    // second.
    EXPECT_EQ(pass_answer("dissolve", {L({1}), L({2}), C({0})}), 0);
    EXPECT_EQ(pass_answer("dissolve", {L({1}), L({2}), C({4096})}), 1);
    EXPECT_EQ(pass_answer("dissolve", {L({1}), L({2}), C({4095})}), -1);
    // Equal constant ends pass the first argument through whatever the factor.
    EXPECT_EQ(pass_answer("dissolve", {C({7}), C({7}), L({5})}), 0);
    EXPECT_EQ(pass_answer("interp", {L({1}), L({2}), C({0})}), 0);
    EXPECT_EQ(pass_answer("interp", {L({1}), L({2}), C({4096})}), 1);
    // With constant ends 0 and 4096, interp returns its factor, so the third argument passes
    // through.
    EXPECT_EQ(pass_answer("interp", {C({0}), C({4096}), L({5})}), 2);
    EXPECT_EQ(pass_answer("interp", {C({7}), C({7}), L({5})}), 0);
    // A constant zero in either factor of *+ passes the addend through.
    EXPECT_EQ(pass_answer("*+", {C({0}), L({1}), L({2})}), 2);
    EXPECT_EQ(pass_answer("*+", {L({1}), C({0}), L({2})}), 2);
    // Multiplying by 4096, which is 1.0, and adding a constant 0 passes the other factor through.
    EXPECT_EQ(pass_answer("*+", {L({1}), C({4096}), C({0})}), 0);
    EXPECT_EQ(pass_answer("*+", {C({4096}), L({1}), C({0})}), 1);
    EXPECT_EQ(pass_answer("*+", {L({1}), C({4096}), L({2})}), -1);
    // A constant all-zero second argument passes the first through, and an all-zero first passes
    // the second.
    EXPECT_EQ(pass_answer("comp_rgba", {L({1, 1, 1, 1}), C({0, 0, 0, 0})}), 0);
    EXPECT_EQ(pass_answer("comp_rgba", {C({0, 0, 0, 0}), L({1, 1, 1, 1})}), 1);
    // comp_rgba1 passes an rgb second argument through, but not an rgba one.
    EXPECT_EQ(pass_answer("comp_rgba1", {L({1, 1, 1, 1}), L({1, 2, 3})}), 1);
    EXPECT_EQ(pass_answer("comp_rgba1", {L({1, 1, 1, 1}), L({1, 2, 3, 4})}), -1);
    // A step of 0 or a smoothing of 4096 passes the value through, as it does in evaluation.
    EXPECT_EQ(pass_answer("posterize", {L({1}), C({0}), C({0}), C({0})}), 0);
    EXPECT_EQ(pass_answer("posterize", {L({1}), C({5}), C({4096}), C({0})}), 0);
    EXPECT_EQ(pass_answer("posterize", {L({1}), C({5}), C({0}), C({0})}), -1);
}

namespace {

// Keeps the low 32 bits of x as a signed value, so the references repeat the body's 32-bit
// wraparound.
int32_t wrap32(int64_t x) { return (int32_t)(uint32_t)(uint64_t)x; }

// How an argument's channel i is read into a result of r elements.
enum read_rule { CHANNEL, ALPHA_ONE, COERCED };

// Reads pixel x of channel i from an argument of e elements into a result of r elements. A
// constant argument is read at column 0. ALPHA_ONE gives 4096 for the alpha of an argument under
// four elements. COERCED, for results of three or more, spreads a pair as grey to 0..2 and alpha
// to 3, and gives 4096 as the alpha of any other non-four argument. Otherwise the last channel
// repeats: with e = 3, i = 3 reads channel 2.
int32_t read_arg(const channels &a, bool cst, int x, int i, int r, read_rule rule)
{
    const int e = (int)a.size();
    auto at = [&](int c) { return a[c][cst ? 0 : x]; };
    if (rule == ALPHA_ONE && i == 3 && e < 4) return 4096;
    if (rule == COERCED && r >= 3) {
        if (e == 2) return at(i < 3 ? 0 : 1);
        if (i == 3 && e != 4) return 4096;
    }
    return at(std::min(i, e - 1));
}

// A reference for one operator: its name, one read_rule per argument in order, and a scalar
// formula over one read value per argument, at most four of them.
struct three_arg_ref {
    const char *op;
    std::vector<read_rule> rules;
    int32_t (*f)(const int32_t *v);
};

}  // namespace

// Every combination of the blends and conditionals over random rows and random constant
// arguments, against the reading rules (channel rule, 4096 for a missing alpha, coercion) and
// the formulas computed in 64 bits.
TEST(PixelCompositing, RandomRowsFollowTheReadingRules)
{
    ensure_pixel_engine();
    const three_arg_ref refs[] = {
        {"clamp", {CHANNEL, CHANNEL, CHANNEL},
         [](const int32_t *v) { return std::min(std::max(v[0], std::min(v[1], v[2])), std::max(v[1], v[2])); }},
        {"*+", {CHANNEL, CHANNEL, CHANNEL},
         [](const int32_t *v) { return wrap32((int64_t)(wrap32((int64_t)v[0] * v[1]) >> 12) + v[2]); }},
        {"interp", {ALPHA_ONE, ALPHA_ONE, CHANNEL},
         [](const int32_t *v) { return wrap32(v[0] + (int64_t)(wrap32((int64_t)wrap32((int64_t)v[1] - v[0]) * v[2]) >> 12)); }},
        {"dissolve", {COERCED, COERCED, CHANNEL},
         [](const int32_t *v) {
             if (v[2] <= 0) return v[0];
             if (v[2] >= 4095) return v[1];
             return wrap32(v[0] + (int64_t)(wrap32((int64_t)wrap32((int64_t)v[1] - v[0]) * v[2]) >> 12));
         }},
        {"if+", {CHANNEL, ALPHA_ONE, ALPHA_ONE}, [](const int32_t *v) { return v[0] > 0 ? v[1] : v[2]; }},
        {"if+_coerce", {CHANNEL, ALPHA_ONE, ALPHA_ONE}, [](const int32_t *v) { return v[0] > 0 ? v[1] : v[2]; }},
        {"if>", {CHANNEL, CHANNEL, COERCED, COERCED}, [](const int32_t *v) { return v[0] > v[1] ? v[2] : v[3]; }},
        {"if>_coerce", {CHANNEL, CHANNEL, COERCED, COERCED}, [](const int32_t *v) { return v[0] > v[1] ? v[2] : v[3]; }},
    };
    // A fixed seed keeps the random rows the same from run to run.
    std::mt19937 rng(31);
    const int len = 23;
    for (const auto &ref : refs) {
        const fun_info *f = find_fun_info(ref.op);
        ASSERT_NE(f, nullptr);
        // Every combination of element counts the operator has registered is checked.
        for (int k = 0; k < f->combo_count; k++) {
            combo_view cv = combo_of(f, k);
            const int na = (int)cv.arg_elnums.size();
            // Bit a of pattern makes argument a constant, so every mix of constant and varying
            // arguments is tried.
            for (int pattern = 0; pattern < (1 << na); pattern++) {
                pixel_rig rig;
                std::vector<channels> vals;
                std::vector<bool> cst;
                std::vector<node *> args;
                for (int a = 0; a < na; a++) {
                    bool c = (pattern >> a) & 1;
                    // Tests and percentages near their thresholds, values anywhere.
                    channels ch = random_channels(rng, cv.arg_elnums[a], c ? 1 : len);
                    // Operators named with 'i' (the if forms and interp) get their first argument,
                    // or their first two when there are four, redrawn in -2048..6143; dissolve
                    // gets its factor redrawn the same way. This keeps tests and factors near
                    // their thresholds.
                    if ((ref.op[0] == 'i' && a < (na == 4 ? 2 : 1)) || (ref.op[0] == 'd' && a == 2))
                        for (auto &row : ch)
                            for (auto &v : row) v = (int32_t)(rng() % 8192) - 2048;
                    std::vector<int32_t> first;
                    for (auto &row : ch) first.push_back(row[0]);
                    // A constant argument holds each channel's first pixel, and read_arg reads
                    // column 0 of a constant, so the reference sees the same value.
                    args.push_back(c ? rig.const_arg(first) : rig.line_arg(ch));
                    vals.push_back(ch);
                    cst.push_back(c);
                }
                channels out = rig.run(cv.body, rig.op(cv.result, args, len), len);
                for (int i = 0; i < cv.result; i++)
                    for (int x = 0; x < len; x++) {
                        int32_t in[4];
                        // Each argument is read under its own rule, for this result channel and
                        // pixel.
                        for (int a = 0; a < na; a++) in[a] = read_arg(vals[a], cst[a], x, i, cv.result, ref.rules[a]);
                        ASSERT_EQ(out[i][x], ref.f(in)) << ref.op << " combo " << k << " pattern " << pattern << " channel " << i;
                    }
            }
        }
    }
}
