// The iterated box blur: the stated radius splits and scales, edge modes, caps, fields, and a
// naive O(r) reference for random images, radii and worker counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "runtime/saturate.h"
#include "support/eval_rig.h"
#include "nodes/common/box_blur.h"
#include "nodes/common/plane_kernels.h"
#include "support/node_rig.h"

namespace {

// The blurred values and the scale they are at.
struct blurred {
    std::vector<int32_t> values;
    int32_t scale;
};

// Blurs into a fresh w*h work buffer, checks that the result points at that buffer, and returns
// its copy together with the scale.
blurred blur_with_scale(const std::vector<int16_t> &img, int w, int h, int rx, int ry, int edge, int passes, int frac,
                        int fields = 0, const pixel_aspect &aspect = {})
{
    std::vector<int32_t> work((size_t)w * h);
    const box_blur_output out =
        iterated_box_blur(img.data(), work.data(), rx, ry, edge, passes, frac, fields, w, h, aspect);
    EXPECT_EQ(out.work, work.data());
    return {work, out.scale};
}

std::vector<int32_t> blur_of(const std::vector<int16_t> &img, int w, int h, int rx, int ry, int edge, int passes,
                             int frac, int fields = 0)
{
    return blur_with_scale(img, w, h, rx, ry, edge, passes, frac, fields).values;
}

// Radii are in units of 4096 per pixel. With 6144, three fractional passes get floors {0,0,1},
// ceilings {0,1,1} and fraction 0.5. The scale 36864 is 4096 times 9, the product of the ceiling
// boxes' widths 1, 3 and 3.
TEST(BoxBlur, RadiusSplitsAndScale)
{
    box_blur_params p{};
    p.passes = 3;
    p.fractional = 1;
    int32_t scale = 4096;
    split_box_radius(p, 6144, 100 / 2 - 1, &scale);
    EXPECT_EQ(std::vector<int>(p.floor_radii, p.floor_radii + 3), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(std::vector<int>(p.ceil_radii, p.ceil_radii + 3), (std::vector<int>{0, 1, 1}));
    EXPECT_FLOAT_EQ(p.fraction, 0.5f);
    EXPECT_EQ(scale, 36864);

    p.fractional = 0;
    scale = 4096;
    split_box_radius(p, 6144, 49, &scale);
    EXPECT_EQ(std::vector<int>(p.floor_radii, p.floor_radii + 3), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(std::vector<int>(p.ceil_radii, p.ceil_radii + 3), (std::vector<int>{0, 1, 1}));

    scale = 4096;
    // Ten pixels over three passes split as 3, 3 and 4.
    split_box_radius(p, 10 * 4096, 49, &scale);
    EXPECT_EQ(std::vector<int>(p.floor_radii, p.floor_radii + 3), (std::vector<int>{3, 3, 4}));
    // Larger than the image: every pass is capped at width / 2 - 1.
    scale = 4096;
    split_box_radius(p, 1000 * 4096, 10 / 2 - 1, &scale);
    EXPECT_EQ(std::vector<int>(p.floor_radii, p.floor_radii + 3), (std::vector<int>{4, 4, 4}));
}

TEST(BoxBlur, ConstantImageByEdgeMode)
{
    node_rig rig;
    rig.geometry(20, 12);
    std::vector<int16_t> img(20 * 12, 1000);
    // Arguments: horizontal radius 2 px, vertical 3 px, edge 1 (mirrored), three passes, not
    // fractional.
    const blurred mirrored = blur_with_scale(img, 20, 12, 2 * 4096, 3 * 4096, 1, 3, 0);
    const int64_t s = mirrored.scale;
    // Each pass multiplies the scale by its box width 2r+1: the widths 1, 3, 3 and 3, 3, 3 give
    // 243.
    EXPECT_EQ(s, 4096LL * 1 * 3 * 3 * 3 * 3 * 3);   // radii 0,1,1 and 1,1,1
    for (int32_t v : mirrored.values) ASSERT_EQ(v, 1000 * s / 4096);
    auto zeroed = blur_of(img, 20, 12, 2 * 4096, 3 * 4096, 0, 3, 0);
    EXPECT_LT(zeroed[0], 1000 * s / 4096);
    // Pixel (10, 6) lies farther from every edge than the summed radii, 2 horizontally and 3
    // vertically, so no zeroed sample reaches it.
    EXPECT_EQ(zeroed[6 * 20 + 10], 1000 * s / 4096);
}

TEST(BoxBlur, IdentityNarrowImageAndPassLimits)
{
    node_rig rig;
    rig.geometry(9, 7);
    std::vector<int16_t> img(63);
    for (int i = 0; i < 63; i++) img[i] = (int16_t)(i * 37 - 900);
    std::vector<int32_t> same(img.begin(), img.end());
    for (const blurred &b : {blur_with_scale(img, 9, 7, 0, 0, 1, 3, 1),
                             blur_with_scale(img, 9, 7, 5 * 4096, 5 * 4096, 1, 0, 0)}) {   // no radius, no passes
        EXPECT_EQ(b.values, same);
        EXPECT_EQ(b.scale, 4096);
    }

    // One pixel wide: the cap is 0, nothing happens horizontally.
    rig.geometry(1, 7);
    std::vector<int16_t> col(img.begin(), img.begin() + 7);
    const blurred r = blur_with_scale(col, 1, 7, 8 * 4096, 0, 1, 3, 0);
    EXPECT_EQ(r.values, std::vector<int32_t>(col.begin(), col.end()));
    EXPECT_EQ(r.scale, 4096);

    // More than three passes count as three.
    rig.geometry(9, 7);
    const blurred three = blur_with_scale(img, 9, 7, 6 * 4096, 0, 1, 3, 0);
    const blurred seven = blur_with_scale(img, 9, 7, 6 * 4096, 0, 1, 7, 0);
    EXPECT_EQ(seven.values, three.values);
    EXPECT_EQ(seven.scale, three.scale);

    // Nothing to blur hands back no buffer.
    std::vector<int32_t> work(63);
    // A null image, a zero width or a null work buffer each give a null buffer and scale 0.
    for (const box_blur_output out : {iterated_box_blur(nullptr, work.data(), 4096, 4096, 1, 3, 0, 0, 9, 7, {}),
                                      iterated_box_blur(img.data(), work.data(), 4096, 4096, 1, 3, 0, 0, 0, 7, {}),
                                      iterated_box_blur(img.data(), nullptr, 4096, 4096, 1, 3, 0, 0, 9, 7, {})}) {
        EXPECT_EQ(out.work, nullptr);
        EXPECT_EQ(out.scale, 0);
    }
}

TEST(BoxBlur, FieldsNeverMix)
{
    node_rig rig;
    rig.geometry(3, 21);
    std::vector<int16_t> img(3 * 21, 0);
    img[10 * 3 + 1] = 4096;   // an impulse on an even row
    // The vertical radius of 4 rows is halved to 2 within a field, so the impulse reaches even
    // rows 6 to 14 only. One pass of width 5 sets the scale to 4096 * 5.
    const blurred r = blur_with_scale(img, 3, 21, 0, 4 * 4096, 1, 1, 0, 1);
    for (int y = 0; y < 21; y++) {
        const int32_t v = r.values[y * 3 + 1];
        if (y % 2) EXPECT_EQ(v, 0) << y;
        else EXPECT_EQ(v != 0, std::abs(y - 10) <= 4) << y;   // radius 2 within the field
    }
    EXPECT_EQ(r.scale, 4096 * 5);
}

// Pixels that are not square scale the vertical radius into rows; square ones leave it alone
// whatever their scale says.
TEST(BoxBlur, PixelAspectScalesTheVerticalRadius)
{
    node_rig rig;
    rig.geometry(5, 40);
    std::vector<int16_t> img(5 * 40, 0);
    img[20 * 5 + 2] = 4096;
    const blurred square = blur_with_scale(img, 5, 40, 0, 6 * 4096, 1, 1, 0);
    const blurred tall = blur_with_scale(img, 5, 40, 0, 12 * 4096, 1, 1, 0, 0, pixel_aspect{true, 0.5f, false});
    EXPECT_EQ(tall.values, square.values);
    EXPECT_EQ(tall.scale, square.scale);
    const blurred ignored = blur_with_scale(img, 5, 40, 0, 6 * 4096, 1, 1, 0, 0, pixel_aspect{false, 0.5f, false});
    EXPECT_EQ(ignored.values, square.values);
}

// The naive reference: the same radius tables and shifts, every box sum taken term by term.
int32_t naive_at(const std::vector<int32_t> &l, int64_t i, int edge)
{
    const int64_t n = (int64_t)l.size();
    if (i < 0) return edge == 1 ? l[-i - 1] : 0;
    if (i >= n) return edge == 1 ? l[2 * n - 1 - i] : 0;
    return l[i];
}
std::vector<int32_t> naive_box(const std::vector<int32_t> &l, int r, int edge)
{
    std::vector<int32_t> out(l.size());
    for (int64_t x = 0; x < (int64_t)l.size(); x++) {
        int64_t s = 0;
        for (int k = -r; k <= r; k++) s += naive_at(l, x + k, edge);
        out[x] = (int32_t)s;
    }
    return out;
}
// Each pass first shifts by its shift. When the radii differ, a fractional pass mixes the floor
// box, or the line itself at radius 0, by mix and the ceiling box by fraction, truncated toward
// zero. Otherwise a radius of 0 leaves the line as it is.
void naive_line(std::vector<int32_t> &l, const box_blur_params &p)
{
    for (int j = 0; j < p.passes; j++) {
        for (auto &v : l) v >>= p.shifts[j];
        const int fr = p.floor_radii[j], cr = p.ceil_radii[j];
        if (p.fractional && fr != cr) {
            auto c = naive_box(l, cr, p.edge_mode);
            auto f = fr > 0 ? naive_box(l, fr, p.edge_mode) : l;
            for (size_t i = 0; i < l.size(); i++)
                l[i] = (int32_t)std::trunc((double)f[i] * p.mix[j] + (double)c[i] * p.fraction);
        } else if (fr > 0) {
            l = naive_box(l, fr, p.edge_mode);
        }
    }
}
// Rows come first, then columns. Each split is capped at half the line minus one, and the scale
// carries from the horizontal split into the vertical one.
std::vector<int32_t> naive_blur(const std::vector<int16_t> &img, int w, int h, int rx, int ry, int edge, int passes,
                                int frac)
{
    std::vector<int32_t> work(img.begin(), img.end());
    box_blur_params p{};
    p.passes = passes;
    p.fractional = frac;
    p.edge_mode = edge;
    int32_t scale = 4096;
    if (rx > 0) {
        split_box_radius(p, rx, w / 2 - 1, &scale);
        for (int y = 0; y < h; y++) {
            std::vector<int32_t> l(work.begin() + y * w, work.begin() + (y + 1) * w);
            naive_line(l, p);
            std::copy(l.begin(), l.end(), work.begin() + y * w);
        }
    }
    if (ry > 0) {
        split_box_radius(p, ry, h / 2 - 1, &scale);
        for (int x = 0; x < w; x++) {
            std::vector<int32_t> l(h);
            for (int y = 0; y < h; y++) l[y] = work[y * w + x];
            naive_line(l, p);
            for (int y = 0; y < h; y++) work[y * w + x] = l[y];
        }
    }
    return work;
}

TEST(BoxBlur, MatchesNaiveReferenceOnAnyWorkerCount)
{
    std::mt19937 gen(7);
    node_rig rig;
    for (int trial = 0; trial < 12; trial++) {
        // Sizes range from 5x5 to 64x49. Samples range from -2048 to 6143, and radii up to 40 and
        // 30 pixels, fractions included.
        const int w = 5 + (int)(gen() % 60), h = 5 + (int)(gen() % 45);
        rig.geometry(w, h);
        std::vector<int16_t> img((size_t)w * h);
        for (auto &v : img) v = (int16_t)((int)(gen() % 8192) - 2048);
        const int rx = (int)(gen() % (40 * 4096)), ry = (int)(gen() % (30 * 4096));
        const int edge = (int)(gen() % 2), passes = 1 + (int)(gen() % 3), frac = (int)(gen() % 2);
        const auto want = naive_blur(img, w, h, rx, ry, edge, passes, frac);
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            EXPECT_EQ(blur_of(img, w, h, rx, ry, edge, passes, frac), want)
                << "trial " << trial << " workers " << workers << " " << w << "x" << h << " r " << rx << "," << ry
                << " edge " << edge << " passes " << passes << " frac " << frac;
        }
    }
    // Back to one worker so the later tests start from it.
    use_workers(1);
}

// The simple form of the blur: every row, then every column (or field column), one line at a
// time through run_box_passes. The block kernels must give exactly this, saturation included.
std::vector<int32_t> line_by_line_blur(const std::vector<int16_t> &img, int w, int h, int rx, int ry, int edge,
                                       int passes, int frac, int fields)
{
    std::vector<int32_t> work(img.begin(), img.end());
    box_blur_params p{};
    p.passes = std::min(passes, 3);
    p.fractional = frac;
    p.edge_mode = edge;
    int32_t scale = 4096;
    const int n = std::max(w, h) + 4;
    std::vector<int32_t> line(n), other(n), ceil_line(n);
    auto run = [&](int32_t *first, int64_t stride, int64_t count) {
        for (int64_t i = 0; i < count; i++) line[i] = first[i * stride];
        const int32_t *r = run_box_passes(line.data(), other.data(), ceil_line.data(), count, p);
        for (int64_t i = 0; i < count; i++) first[i * stride] = r[i];
    };
    if (rx > 0) {
        split_box_radius(p, rx, w / 2 - 1, &scale);
        for (int y = 0; y < h; y++) run(&work[(size_t)y * w], 1, w);
    }
    // Fields halve the vertical radius and cap it at half of one field's height. For h = 21, the
    // even field has 11 rows and the odd field 10, each walked with stride 2w.
    const int vr = fields ? ry >> 1 : ry;
    if (vr > 0) {
        split_box_radius(p, vr, (fields ? h / 2 : h) / 2 - 1, &scale);
        for (int x = 0; x < w; x++) {
            if (fields) {
                run(&work[x], 2 * w, h - h / 2);
                if (h > 1) run(&work[w + x], 2 * w, h / 2);
            } else {
                run(&work[x], w, h);
            }
        }
    }
    return work;
}

TEST(BoxBlur, BlockKernelsMatchTheLineByLineForm)
{
    std::mt19937 gen(11);
    node_rig rig;
    for (int trial = 0; trial < 40; trial++) {
        // Widths and heights that leave partial blocks of sixteen columns and eight rows.
        const int w = 1 + (int)(gen() % 90), h = 1 + (int)(gen() % 70);
        rig.geometry(w, h);
        std::vector<int16_t> img((size_t)w * h);
        // Full-range samples make the 32-bit sums saturate; small ones keep them exact.
        const bool hot = trial % 3 == 0;
        for (auto &v : img) v = hot ? (int16_t)(gen() % 65535 - 32767) : (int16_t)(gen() % 6000 - 1000);
        const int rx = (int)(gen() % (50 * 4096)), ry = (int)(gen() % (40 * 4096));
        const int edge = (int)(gen() % 2), passes = 1 + (int)(gen() % 4), frac = (int)(gen() % 2);
        const int fields = trial % 4 == 1;
        const auto want = line_by_line_blur(img, w, h, rx, ry, edge, passes, frac, fields);
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            ASSERT_EQ(blur_of(img, w, h, rx, ry, edge, passes, frac, fields), want)
                << "trial " << trial << " workers " << workers << " " << w << "x" << h << " r " << rx << "," << ry
                << " edge " << edge << " passes " << passes << " frac " << frac << " fields " << fields;
        }
    }
    use_workers(1);
}

// A large radius over full-range samples on a frame wide enough for whole blocks.
TEST(BoxBlur, SaturatingSumsMatchOnWholeBlocks)
{
    node_rig rig;
    const int w = 300, h = 200;
    rig.geometry(w, h);
    std::vector<int16_t> img((size_t)w * h);
    // Broad areas near either end of the range, so whole windows add up beyond 32 bits.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            img[(size_t)y * w + x] = (int16_t)((y < 150 ? 32767 : -32767) + (x * 7 + y * 3) % 50 * (y < 150 ? -1 : 1));
    for (int frac : {0, 1}) {
        const auto want = line_by_line_blur(img, w, h, 140 * 4096 + 1000, 90 * 4096 + 3000, 1, 3, frac, 0);
        use_workers(3);
        EXPECT_EQ(blur_of(img, w, h, 140 * 4096 + 1000, 90 * 4096 + 3000, 1, 3, frac), want) << frac;
    }
    use_workers(1);
}

// Blurring into a plane gives the blur's work buffer converted at gain / scale, whether the
// vertical passes write the plane or the conversion runs after the horizontal ones alone.
TEST(BoxBlur, BlurIntoPlaneEqualsBlurThenConversion)
{
    std::mt19937 gen(23);
    node_rig rig;
    for (int trial = 0; trial < 24; trial++) {
        const int w = 1 + (int)(gen() % 80), h = 1 + (int)(gen() % 60);
        rig.geometry(w, h);
        std::vector<int16_t> img((size_t)w * h);
        for (auto &v : img) v = (int16_t)(gen() % 65535 - 32767);
        // Every fourth trial has no vertical radius, so the conversion follows the horizontal
        // passes alone.
        const int rx = (int)(gen() % (30 * 4096)), ry = trial % 4 == 0 ? 0 : (int)(gen() % (30 * 4096));
        const int edge = (int)(gen() % 2), passes = 1 + (int)(gen() % 3), frac = (int)(gen() % 2);
        // A unit gain of 4096 on every third trial, otherwise a gain from -6000 to 13999.
        const int32_t gain = trial % 3 == 0 ? 4096 : (int32_t)(gen() % 20000) - 6000;
        const auto wide = line_by_line_blur(img, w, h, rx, ry, edge, passes, frac, 0);
        int32_t scale = 4096;
        {
            box_blur_params p{};
            p.passes = passes;
            p.fractional = frac;
            // The scale is rebuilt with the same split calls the blur makes, so the expected plane
            // is the wide result times gain over that scale.
            if (rx > 0) split_box_radius(p, rx, w / 2 - 1, &scale);
            if (ry > 0) split_box_radius(p, ry, h / 2 - 1, &scale);
        }
        std::vector<int16_t> want(img.size());
        for (size_t i = 0; i < want.size(); i++)
            want[i] = clamp16(trunc_to_i32((double)wide[i] * (double)gain / (double)scale));
        for (int workers : {1, 3}) {
            use_workers(workers);
            std::vector<int16_t> got = img;
            std::vector<int32_t> work(img.size());
            // got starts as the image and is overwritten in place with the converted result.
            iterated_box_blur_to_plane(got.data(), work.data(), gain, rx, ry, edge, passes, frac, w, h, {});
            ASSERT_EQ(got, want) << "trial " << trial << " workers " << workers << " " << w << "x" << h;
        }
    }
    use_workers(1);
}

}  // namespace
