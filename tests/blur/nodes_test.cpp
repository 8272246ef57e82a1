// The blur nodes on the node rig: gains and alpha rules, pass-through, masks, channel radii,
// sharpen and band-pass, the needed rectangles, references and worker counts.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/eval_rig.h"
#include "nodes/blur/blur_nodes.h"
#include "runtime/abort.h"
#include "genotype/defuns.h"
#include "genotype/render_context.h"
#include "support/node_rig.h"

namespace {

using blur_nodes::amount_radius;

// An amount (4096 = 1.0) that gives a radius of `px` pixels on a frame `frame_w` wide.
int32_t amount_for(double px, int frame_w) { return (int32_t)std::lround(px * 4096.0 * 8.0 / frame_w); }

// Deterministic test image with values in 0..4095, since the coordinates are non-negative. The 977
// offset per channel gives each plane a different pattern, so a mix-up between planes shows up as
// a mismatch.
int pattern(int c, int x, int y) { return (int)((x * 131 + y * 71 + c * 977) % 4096); }

// amount_radius returns pixels in 4096 fixed point, and one amount unit spans an eighth of the
// rig's third geometry value. With 8192 that is 1024 px, so an amount of -4096 gives -1024 * 4096
// = -4194304.
TEST(BlurNodes, RadiusRuleAndPassCount)
{
    node_rig rig;
    rig.geometry(8, 8, 8192);
    render_context ctx = make_render_context();
    EXPECT_EQ(amount_radius(ctx, 64 * 4096), 268435456);   // overflows 32 bits without the wide product
    // Amounts above 64.0 clamp to 64.0, so 100 * 4096 matches 64 * 4096, which is 65536 px, or
    // 2^28 in fixed point.
    EXPECT_EQ(amount_radius(ctx, 100 * 4096), amount_radius(ctx, 64 * 4096));
    EXPECT_EQ(amount_radius(ctx, -4096), -4194304);
    rig.geometry(8, 8, 30000);
    ctx = make_render_context();
    // At a width of 30000 the clamp gives 64 * 30000 / 8 = 240000 px, and 240000 * 4096 =
    // 983040000. That still fits in 32 bits after the wide product.
    EXPECT_EQ(amount_radius(ctx, INT32_MAX), 983040000);
    // The passes amount maps to 1 + its whole part, kept within 1..3. So 4095 gives 1, 4096 gives
    // 2, 8192 and 7.0 give 3, and a negative amount gives 1.
    const int32_t shapes[][2] = {{0, 1}, {4096, 2}, {8192, 3}, {7 * 4096, 3}, {-4096, 1}, {4095, 1}};
    for (auto &s : shapes) EXPECT_EQ(blur_nodes::pass_count(s[0]), s[1]) << s[0];
}

TEST(BlurNodes, ConstantImageKeepsItsValueAndGainsApply)
{
    node_rig rig;
    rig.geometry(24, 16);
    // Constant planes 1000, 1500, 2000 and 2500. A box mean of a constant is that constant, so
    // only the gains change the samples.
    node *img = rig.image(4, [](int c, int, int) { return 1000 + 500 * c; });
    // 4 channels, 3-element scale: channels scaled, alpha keeps its blurred value.
    node *n = rig.call("blur", {img, rig.constant(2, 4096, 8192), rig.constant(1, 8192), rig.constant(4, 2048, 0, 8192, 1024),
                                rig.constant(1, 0)});
    rig.run(n);
    // The write-back truncates a float product, so a scaled constant may land one below.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 24; x++) {
            // Gain 2048 is 0.5, and 1000 * 0.5 = 500. Likewise 2000 * 2.0 = 4000 and 2500 * 0.25 =
            // 625.
            EXPECT_NEAR(rig.at(n, 0, x, y), 500, 1);
            EXPECT_EQ(rig.at(n, 1, x, y), 0);     // a zero gain clears
            EXPECT_NEAR(rig.at(n, 2, x, y), 4000, 1);
            EXPECT_NEAR(rig.at(n, 3, x, y), 625, 1);   // four-element scale: alpha scaled too
        }
    // A single 0.5 gain with a one-pass amount. Channel 0 halves, and the alpha plane stays at
    // 2500.
    node *n3 = rig.call("blur", {img, rig.constant(1, 4096), rig.constant(1, 0), rig.constant(1, 2048), rig.constant(1, 0)});
    rig.run(n3);
    EXPECT_NEAR(rig.at(n3, 0, 3, 3), 500, 1);
    EXPECT_NEAR(rig.at(n3, 3, 3, 3), 2500, 1);   // one-element scale: alpha unscaled
    // No radius: only the gain.
    node *g = rig.call("blur", {img, rig.constant(1, 0), rig.constant(1, 0), rig.constant(1, 2048), rig.constant(1, 0)});
    rig.run(g);
    EXPECT_EQ(rig.at(g, 0, 5, 5), 500);
    EXPECT_EQ(rig.at(g, 3, 5, 5), 2500);
}

// With a passes amount of 0 there is one box pass of radius 3. Each output should equal the 7 x 7
// mean, with edges read by mirroring.
TEST(BlurNodes, OneBoxPassMatchesNaiveMean)
{
    node_rig rig;
    const int W = 40, H = 30, r = 3;
    rig.geometry(W, H, W);
    node *img = rig.image(1, pattern);
    node *n = rig.call("blur", {img, rig.constant(1, amount_for(r, W)), rig.constant(1, 0), rig.constant(1, 4096),
                                rig.constant(1, 0)});
    rig.run(n);
    // The reflection repeats the edge sample: -1 maps to 0, -2 to 1, and n maps to n - 1.
    auto mir = [](int i, int n) { return i < 0 ? -i - 1 : (i >= n ? 2 * n - 1 - i : i); };
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double s = 0;
            for (int dy = -r; dy <= r; dy++)
                for (int dx = -r; dx <= r; dx++) s += pattern(0, mir(x + dx, W), mir(y + dy, H));
            // A tolerance of 1 allows for the integer truncation of the stored mean.
            ASSERT_NEAR(rig.at(n, 0, x, y), s / ((2 * r + 1) * (2 * r + 1)), 1.0) << x << "," << y;
        }
}

TEST(BlurNodes, ThreePassesApproachAFloatGaussian)
{
    node_rig rig;
    // The 121-wide frame puts the 5 x 5 block at the centre, 60, 60, and leaves room for the
    // spread of the tails.
    const int W = 121, H = 121, r = 12;
    rig.geometry(W, H, W);
    node *img = rig.image(1, [](int, int x, int y) { return (std::abs(x - 60) <= 2 && std::abs(y - 60) <= 2) ? 8000 : 0; });
    node *n = rig.call("blur", {img, rig.constant(1, amount_for(r, W)), rig.constant(1, 2 * 4096), rig.constant(1, 4096),
                                rig.constant(1, 0)});
    rig.run(n);
    // Three boxes of radii 4,4,4 add variance 3 * ((2*4+1)^2 - 1) / 12 per direction to the
    // 5 x 5 block's (25 - 1) / 12; the mass is kept (less the truncation of each sample), and the
    // result is close to the Gaussian of that variance.
    const double var = 3 * (81.0 - 1) / 12 + 2;
    const double total = 25 * 8000.0;
    double mass = 0, mx = 0, my = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double v = rig.at(n, 0, x, y);
            mass += v;
            mx += v * (x - 60) * (x - 60);
            my += v * (y - 60) * (y - 60);
        }
    // Mass within 1 percent and both second moments within 0.5 of 22. Together these check that
    // three passes spread the block like a Gaussian of that variance, with no shift or loss.
    EXPECT_NEAR(mass, total, 0.01 * total);
    EXPECT_NEAR(mx / mass, var, 0.5);
    EXPECT_NEAR(my / mass, var, 0.5);
    // The peak height of a 2-D Gaussian holding the full mass: total / (2 pi var).
    const double peak = total / (2 * M_PI * var);
    double worst = 0;
    // The window is ±20 px, about four sigma, so the pointwise check covers the body and near
    // tails.
    for (int y = 40; y <= 80; y++)
        for (int x = 40; x <= 80; x++) {
            const double d2 = (x - 60) * (x - 60) + (y - 60) * (y - 60);
            worst = std::max(worst, std::abs(rig.at(n, 0, x, y) - peak * std::exp(-d2 / (2 * var))));
        }
    EXPECT_LT(worst, 0.1 * peak);
}

TEST(BlurNodes, PassThroughRules)
{
    node_rig rig;
    node *img3 = rig.image(3), *img2 = rig.image(2);
    // blur_pass_arg gives the index of an argument the node's result can be taken from as is, or
    // -1 when the node has to compute.
    auto pass = [&](node *img, node *amount, node *scale) {
        return blur_nodes::blur_pass_arg(rig.call("blur", {img, amount, rig.constant(1, 0), scale, rig.constant(1, 0)}));
    };
    // No radius and unit gain: the image itself (argument 0) is the result.
    EXPECT_EQ(pass(img3, rig.constant(1, 0), rig.constant(1, 4096)), 0);
    EXPECT_EQ(pass(img3, rig.constant(1, 4096), rig.constant(1, 4096)), -1);
    // A zero scale on three planes gives all zeros, which the constant scale at argument 3 already
    // holds.
    EXPECT_EQ(pass(img3, rig.constant(1, 4096), rig.constant(1, 0)), 3);
    // With two planes, the second is alpha, and a one-element scale leaves it blurred rather than
    // zero. So the node must still run.
    EXPECT_EQ(pass(img2, rig.constant(1, 4096), rig.constant(1, 0)), -1);   // alpha would keep its value
    // A two-element zero scale also clears alpha, so the scale argument serves again.
    EXPECT_EQ(pass(img2, rig.constant(2, 4096, 4096), rig.constant(2, 0, 0)), 3);
    node *varying = rig.image(1);   // not a constant
    EXPECT_EQ(pass(img3, varying, rig.constant(1, 4096)), -1);
}

TEST(BlurNodes, MaskedBlur)
{
    node_rig rig;
    const int W = 30, H = 20;
    rig.geometry(W, H, W);
    node *img = rig.image(3, pattern);
    // Each call builds a flat mask of the given value and a 2 px masked blur of the three-plane
    // pattern.
    auto run = [&](int mask_value) {
        node *m = rig.image(1, [&](int, int, int) { return mask_value; });
        node *n = rig.call("masked_blur", {img, m, rig.constant(1, amount_for(2, W)), rig.constant(1, 0), rig.constant(1, 0)});
        rig.run(n);
        return n;
    };
    // A zero mask leaves every plane exactly as the input.
    node *none = run(0);
    for (int c = 0; c < 3; c++) EXPECT_EQ(rig.samples(none, c), rig.samples(img, c));
    node *full = run(4095);
    // Full mask: the blur with zero beyond the edges, divided by the blurred mask; inside the
    // frame that is the plain box mean.
    auto zero = [&](int c, int x, int y) { return (x < 0 || y < 0 || x >= W || y >= H) ? 0 : pattern(c, x, y); };
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double s = 0, m = 0;
            for (int dy = -2; dy <= 2; dy++)
                for (int dx = -2; dx <= 2; dx++) {
                    s += zero(1, x + dx, y + dy);
                    m += (x + dx < 0 || y + dy < 0 || x + dx >= W || y + dy >= H) ? 0 : 4095;
                }
            const double blurred = s / 25, bm = m / 25;
            // Near the borders the blurred mask falls below full strength, and the result is
            // divided by it. For example, at corner 0,0 only 9 of 25 taps are inside, so bm = 9 *
            // 4095 / 25 ≈ 1474 and the sum over 9 pixels is rescaled. Inside the frame, bm is
            // 4095, and the division is skipped.
            const double want = bm <= 4094 ? blurred * 4096 / bm : blurred;
            ASSERT_NEAR(rig.at(full, 1, x, y), want, 3.0) << x << "," << y;
        }
}

TEST(BlurNodes, ChannelBlurSpreadsOneChannelOverItsRadii)
{
    node_rig rig;
    const int W = 32, H = 24;
    rig.geometry(W, H, W);
    node *img = rig.image(1, pattern);
    // Base amount 4 px times channel amounts 0, 0.5 and -1.0 gives radii 0, 2 and 4 px. The output
    // has one plane per channel amount.
    node *n = rig.call("blur_channels", {img, rig.constant(1, amount_for(4, W)), rig.constant(3, 0, 2048, -4096),
                                         rig.constant(1, 0), rig.constant(1, 4096), rig.constant(1, 0)});
    // The output plane count comes from the three channel amounts, not from the one-plane input.
    ASSERT_EQ(n->elnum, 3);
    rig.run(n);
    EXPECT_EQ(rig.samples(n, 0), rig.samples(img, 0));   // channel amount 0: unblurred
    for (int c = 1; c < 3; c++) {
        const double px = c == 1 ? 2 : 4;   // a negative channel amount blurs by its magnitude
        node *ref = rig.call("blur", {img, rig.constant(1, amount_for(px, W)), rig.constant(1, 0), rig.constant(1, 4096),
                                      rig.constant(1, 0)});
        rig.run(ref);
        // Each output plane must equal, bit for bit, a single-pass blur of the same radius, since
        // both use a passes amount of 0.
        EXPECT_EQ(rig.samples(n, c), rig.samples(ref, 0)) << c;
    }
}

TEST(BlurNodes, SharpenAndBandPass)
{
    node_rig rig;
    const int W = 28, H = 20;
    rig.geometry(W, H, W);
    node *img = rig.image(3, pattern);
    const int32_t r2 = amount_for(2, W);
    node *blurred = rig.call("blur", {img, rig.constant(1, r2), rig.constant(1, 2 * 4096), rig.constant(1, 4096),
                                      rig.constant(1, 0)});
    rig.run(blurred);
    node *s = rig.call("sharpen", {img, rig.constant(3, 4096, 0, 4096), rig.constant(1, r2)});
    rig.run(s);
    for (int i = 0; i < W * H; i++) {
        // Strength 1.0 gives img + (img - blurred) with the three-pass 2 px blur. Any difference
        // in pass count or rounding breaks this exact equality.
        EXPECT_EQ(rig.samples(s, 0)[i], 2 * rig.samples(img, 0)[i] - rig.samples(blurred, 0)[i]);
        EXPECT_EQ(rig.samples(s, 1)[i], rig.samples(img, 1)[i]);   // strength 0
    }
    // A negative radius leaves every plane equal to the input, whatever the strength.
    node *none = rig.call("sharpen", {img, rig.constant(1, 4096), rig.constant(1, -r2)});
    rig.run(none);
    for (int c = 0; c < 3; c++) EXPECT_EQ(rig.samples(none, c), rig.samples(img, c));

    node *flat = rig.image(1, [](int, int, int) { return 3000; });
    // The difference of two blurs of a flat image is zero, and band_pass stores it offset to 2048.
    // Every sample must therefore be exactly 2048.
    node *bp = rig.call("band_pass", {flat, rig.constant(1, r2), rig.constant(1, 2 * r2), rig.constant(1, 4096)});
    rig.run(bp);
    for (int v : rig.samples(bp, 0)) ASSERT_EQ(v, 2048);
    // Both radii 0 make the two blurs equal, which again gives the 2048 offset on every plane.
    node *zero = rig.call("band_pass", {img, rig.constant(1, 0), rig.constant(1, 0), rig.constant(1, 4096)});
    rig.run(zero);
    for (int c = 0; c < 3; c++)
        for (int v : rig.samples(zero, c)) ASSERT_EQ(v, 2048);
}

TEST(BlurNodes, WrongPlaneCountIsAnError)
{
    node_rig rig;
    // The recorder collects the logged messages, so the text of each abort can be checked.
    message_recorder log;
    node *n = rig.call("blur", {rig.image(3), rig.constant(1, 0), rig.constant(1, 0), rig.constant(1, 4096), rig.constant(1, 0)});
    // The blur node needs exactly three images; a count of 2 must abort with the logged count.
    n->image_count = 2;
    EXPECT_THROW(rig.run(n), QuorvaneAbortException);
    EXPECT_TRUE(log.contains("node blur has image_count 2, expected 3.")) << log.all();
    n->image_count = 3;
    // With the count correct, an empty image slot is the next check that aborts.
    n->node_images[1] = nullptr;
    EXPECT_THROW(rig.run(n), QuorvaneAbortException);
    EXPECT_TRUE(log.contains("node blur has NULL image 1.")) << log.all();
}

TEST(BlurNodes, NeededRectangles)
{
    node_rig rig;
    // An amount of 1.0 here is 800 / 8 = 100 px, so 204 / 4096 ≈ 4.98 px rounds up to a 5 px
    // margin.
    rig.geometry(64, 64, 800);   // 1.0 = 100 pixels
    struct row {
        const char *what;
        int32_t a, b;              // amounts (slots 0 and 1), or granularity / blur amounts
        roi_rect want;
    };
    auto grow = [&](const char *name, std::vector<node *> args) {
        node *n = rig.call(name, args);
        // The node's own needed rectangle. The input's starts empty and is filled in by
        // needed_rect_fun.
        roi_rect own{10, 20, 30, 40, 0};
        roi_rect in{0, 0, 0, 0, 1};
        n->roi_rect = &own;
        args[0]->roi_rect = &in;
        n->fun_info->needed_rect_fun(n);
        // Both pointers refer to locals of this lambda, so they are cleared before the locals go
        // out of scope.
        n->roi_rect = nullptr;
        args[0]->roi_rect = nullptr;
        return in;
    };
    auto eq = [](roi_rect a, roi_rect b) {
        return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom && a.empty == b.empty;
    };
    node *img = rig.image(3);
    auto c1 = [&](int32_t v) { return rig.constant(1, v); };
    // blur: 0.0498 = 4.98 -> 5 px horizontally, 0.021 = 2.1 -> 3 px vertically.
    EXPECT_TRUE(eq(grow("blur", {img, rig.constant(2, 204, 86), c1(0), c1(4096), c1(0)}), roi_rect{5, 25, 27, 43, 0}));
    // A negative amount adds no margin, and never narrows.
    EXPECT_TRUE(eq(grow("blur", {img, c1(-4096), c1(0), c1(4096), c1(0)}), roi_rect{10, 20, 30, 40, 0}));
    // A negative sharpen radius adds no margin.
    EXPECT_TRUE(eq(grow("sharpen", {img, c1(4096), c1(-4096)}), roi_rect{10, 20, 30, 40, 0}));
    EXPECT_TRUE(eq(grow("band_pass", {img, c1(-8192), c1(-4096), c1(4096)}), roi_rect{10, 20, 30, 40, 0}));
    // The amounts give 1.0 and 4.98 px. The wider blur sets the margin, 5 px on all four sides.
    EXPECT_TRUE(eq(grow("band_pass", {img, c1(41), c1(204), c1(4096)}), roi_rect{5, 25, 25, 45, 0}));
    // blur_channels: by the magnitude of amount x channel amount.
    EXPECT_TRUE(eq(grow("blur_channels", {img, c1(-204), rig.constant(3, 0, 4096, -8192), c1(0), c1(4096), c1(0)}),
                   roi_rect{0, 30, 20, 50, 0}));
    // A reach of 32767 pixels or more is unbounded.
    rig.geometry(64, 64, 30000);
    // 64.0 clamps to 240000 px, beyond the 32767 limit, so each side is set to ±32767.
    EXPECT_TRUE(eq(grow("blur", {img, c1(64 * 4096), c1(0), c1(4096), c1(0)}), roi_rect{-32767, 32767, -32767, 32767, 0}));
    // Non-square pixels scale the vertical reach by the inverse aspect.
    rig.geometry(64, 64, 800, 0.5);
    // Horizontal 4.98 px rounds to 5. Vertical 4.98 / 0.5 = 9.96 px rounds up to 10, giving top 20
    // and bottom 50.
    EXPECT_TRUE(eq(grow("blur", {img, c1(204), c1(0), c1(4096), c1(0)}), roi_rect{5, 25, 20, 50, 0}));
}

TEST(BlurNodes, SameResultOnOneThreeAndEightWorkers)
{
    std::vector<int16_t> first;
    for (int workers : {1, 3, 8}) {
        // Each worker count gets a fresh rig and graph. The blur and masked blur samples of all
        // four planes must match the one-worker run exactly.
        use_workers(workers);
        node_rig rig;
        const int W = 77, H = 53;
        rig.geometry(W, H, W);
        node *img = rig.image(4, pattern);
        // Unequal horizontal and vertical radii with fractional pixels exercise the rounding in
        // every worker's band.
        node *n = rig.call("blur", {img, rig.constant(2, amount_for(5.3, W), amount_for(2.7, W)), rig.constant(1, 8192),
                                    rig.constant(1, 3000), rig.constant(1, 4096)});
        rig.run(n);
        node *m = rig.call("masked_blur", {img, rig.image(1, [](int, int x, int) { return x * 60; }),
                                           rig.constant(1, amount_for(3.5, W)), rig.constant(1, 4096), rig.constant(1, 4096)});
        rig.run(m);
        std::vector<int16_t> all;
        for (int c = 0; c < 4; c++) {
            auto a = rig.samples(n, c), b = rig.samples(m, c);
            all.insert(all.end(), a.begin(), a.end());
            all.insert(all.end(), b.begin(), b.end());
        }
        // The first pass has one worker and stores the reference that the 3- and 8-worker runs are
        // compared with.
        if (first.empty()) first = all;
        else EXPECT_EQ(all, first) << workers;
    }
    // Restores one worker so that later tests do not run with the last count, 8.
    use_workers(1);
}

}  // namespace
