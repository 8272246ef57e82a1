// Noise images (lattice refinement into planes on the worker pool) and the warp noises.

#include <gtest/gtest.h>

#include <cstring>

#include "genotype/defuns.h"
#include "host/render_state.h"
#include "nodes/pixel/noise_ops.h"
#include "pixel/noise_support.h"
#include "support/pixel_eval.h"
#include "runtime/abort.h"

namespace {

using planes = std::vector<std::vector<int16_t>>;

struct NoiseImages : ::testing::Test {
    // Filled with 0x7f7f7f7f by raster(), so float_buffer_used() can tell whether the renderer
    // wrote any entry.
    std::vector<int32_t> float_buffer;

    void SetUp() override { ensure_pixel_engine(); }
    // Clears the render_state fields that raster() pointed at float_buffer, so no later test is
    // left holding a pointer into this fixture's buffer.
    void TearDown() override
    {
        render_state.long_image = nullptr;
        render_state.long_width = render_state.long_height = 0;
        render_state.long_owned = 0;
    }

    // Sets up a W x H raster and gives the renderer a float buffer of its size.
    void raster(eval_rig &rig, int w, int h)
    {
        rig.frame(PTYPE_RGBA8, w, h);
        float_buffer.assign((size_t)w * (size_t)h, 0x7f7f7f7f);
        render_state.long_image = float_buffer.data();
        render_state.long_width = w;
        render_state.long_height = h;
        render_state.long_owned = 0;
    }

    // Allocates count planes of temp_width x temp_height samples, each prefilled with -12345, so a
    // sample the renderer skips stays detectable. shx and shy are the shift; scale and offset
    // default to 1.0 and 0.5.
    planes render(int count, uint32_t seed, float fx, float fy, float octaves, float shx = 0, float shy = 0,
                  float scale = 1.0f, float offset = 0.5f)
    {
        const size_t n = (size_t)render_env.temp_width * (size_t)render_env.temp_height;
        planes p((size_t)count, std::vector<int16_t>(n, (int16_t)-12345));
        // Holds three pointers, so count must be 1 to 3; every caller here passes one of those.
        int16_t *ptr[3];
        for (int c = 0; c < count; c++)
            ptr[c] = p[(size_t)c].data();
        noise_ops::render_noise_images(make_render_context(), ptr, count, seed, fx, fy, octaves, shx, shy, scale, offset);
        return p;
    }
    // Returns true as soon as any entry differs from the fill value.
    bool float_buffer_used() const
    {
        for (int32_t v : float_buffer)
            if (v != 0x7f7f7f7f)
                return true;
        return false;
    }
};

// Same planes with 1, 3 and 8 workers, through the plane and through the float buffer.
TEST_F(NoiseImages, SameSamplesForAnyWorkerCount)
{
    // Only the third case, with a y frequency of 400, is expected to go through the float buffer.
    // The other two must leave it untouched.
    struct { int w, h; float fx, fy, oct; bool temp; } cases[] = {
        {640, 360, 8.0f, 8.0f, 5.0f, false}, {333, 211, 3.0f, 1.5f, 8.0f, false}, {300, 200, 4.0f, 400.0f, 3.0f, true}};
    for (const auto &c : cases) {
        // The planes from the first worker count. Every later count must reproduce them exactly.
        planes first;
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            eval_rig rig;
            raster(rig, c.w, c.h);
            planes p = render(3, 77, c.fx, c.fy, c.oct, 0.1f, -0.2f);
            EXPECT_EQ(float_buffer_used(), c.temp) << c.w;
            if (first.empty())
                first = p;
            else
                ASSERT_EQ(p, first) << c.w << "x" << c.h << " with " << workers << " workers";
        }
        // Checking only the first set is enough, since every other set was asserted equal to it.
        for (const auto &plane : first)
            for (int16_t v : plane)
                ASSERT_NE(v, -12345) << "a sample was left unwritten";
    }
}

// One octave is the smooth refinement of the lattice: centred on 2048 within 0..4095.
TEST_F(NoiseImages, OneOctaveStatistics)
{
    use_workers(3);
    eval_rig rig;
    raster(rig, 400, 300);
    const planes p = render(1, 5, 20.0f, 20.0f, 1.0f);
    std::vector<int32_t> all(p[0].begin(), p[0].end());
    const sample_stats s = stats_of(all);
    EXPECT_GE(s.lo, 0);
    EXPECT_LE(s.hi, 4095);
    EXPECT_NEAR(s.mean, 2048, 300);
    // A spread over 1000 rules out a nearly flat image that would still pass the bounds and mean
    // checks.
    EXPECT_GT(s.hi - s.lo, 1000);
}

TEST_F(NoiseImages, OctavesAndFrequencies)
{
    use_workers(3);
    eval_rig rig;
    raster(rig, 256, 160);
    // Below 2 octaves there is no detail level.
    EXPECT_EQ(render(1, 9, 6.0f, 6.0f, 0.5f), render(1, 9, 6.0f, 6.0f, 1.9f));
    // Adding octaves beyond the first must change the image.
    EXPECT_NE(render(1, 9, 6.0f, 6.0f, 1.0f), render(1, 9, 6.0f, 6.0f, 3.0f));
    // Octave counts of 1e9 and 1e30 render identically, so the count has a ceiling below 1e9.
    EXPECT_EQ(render(1, 9, 6.0f, 6.0f, 1e9f), render(1, 9, 6.0f, 6.0f, 1e30f));
    // A zero x frequency: every row constant.
    const planes flat = render(1, 9, 0.0f, 6.0f, 4.0f);
    for (int y = 0; y < 160; y++)
        for (int x = 1; x < 256; x++)
            ASSERT_EQ(flat[0][(size_t)(y * 256 + x)], flat[0][(size_t)(y * 256)]) << x << "," << y;
    // Three images share the window but take different fields of the hashes.
    const planes three = render(3, 9, 6.0f, 6.0f, 4.0f);
    // The first of three images is the same as a single image with the same seed and arguments.
    EXPECT_EQ(three[0], render(1, 9, 6.0f, 6.0f, 4.0f)[0]);
    EXPECT_NE(three[0], three[1]);
    EXPECT_NE(three[1], three[2]);
}

// noise2 at scale 1.0 is noise without its 0.5 offset, through the node bodies and their
// arguments; a constant zero scale passes the scale through instead of rendering.
TEST_F(NoiseImages, Noise2IsNoiseWithoutTheOffset)
{
    use_workers(3);
    eval_rig rig;
    raster(rig, 200, 120);
    const size_t n = 200 * 120;
    std::vector<int16_t> a(n), b0(n), b1(n);
    // Values are in units of 4096: frequency 3, 4 octaves, and a shift of (300, -500) in raw
    // units.
    node *freq = rig.constant(1, 3 * 4096), *oct = rig.constant(1, 4 * 4096), *shift = rig.constant(2, 300, -500);
    node *seed = rig.constant(1, 31);
    node *plain = rig.call("noise", {freq, oct, shift, seed});
    node *scaled = rig.call("noise2", {freq, oct, shift, seed, rig.constant(1, 4096)});
    // Images are attached by hand and combo_fun is called directly, bypassing the pixel loop.
    plain->image_count = 1;
    plain->node_images[0] = a.data();
    scaled->image_count = 2;
    scaled->node_images[0] = b0.data();
    scaled->node_images[1] = b1.data();
    plain->combo_fun(plain);
    scaled->combo_fun(scaled);
    // The 0.5 offset is 2048 in these units, so every noise2 sample must be 2048 below the
    // matching noise sample.
    for (size_t i = 0; i < n; i++)
        ASSERT_EQ(b0[i], a[i] - 2048) << i;
    EXPECT_NE(b0, b1);
    // With a constant scale of 0, the pass hook returns 4, the index of the scale argument, which
    // is then passed through. A scale of 1 returns -1, and so does a zero scale given as a row (L)
    // rather than a constant.
    EXPECT_EQ(pass_answer("noise2", {C({3 * 4096}), C({4096}), C({0, 0}), C({1}), C({0})}), 4);
    EXPECT_EQ(pass_answer("noise2", {C({3 * 4096}), C({4096}), C({0, 0}), C({1}), C({1})}), -1);
    EXPECT_EQ(pass_answer("noise2", {C({3 * 4096}), C({4096}), C({0, 0}), C({1}), L({0})}), -1);
}

TEST_F(NoiseImages, BadImagesAreFatal)
{
    use_workers(1);
    eval_rig rig;
    raster(rig, 16, 16);
    message_recorder log;
    std::vector<int16_t> a(256);
    // noise3 must get three images. Both failures below must throw, and the log must name the node
    // by node_name.
    node *n = rig.call("noise3", {rig.constant(1, 4096), rig.constant(1, 4096), rig.constant(2, 0, 0), rig.constant(1, 0)});
    n->node_name = const_cast<char *>("grain");
    n->image_count = 1;
    n->node_images[0] = a.data();
    EXPECT_THROW(n->combo_fun(n), QuorvaneAbortException);
    EXPECT_TRUE(log.contains("node grain has image_count 1, expected 3.")) << log.all();
    // With the count corrected, the second check looks at each image pointer, and the null third
    // image gives its own message.
    n->image_count = 3;
    n->node_images[1] = a.data();
    n->node_images[2] = nullptr;
    EXPECT_THROW(n->combo_fun(n), QuorvaneAbortException);
    EXPECT_TRUE(log.contains("node grain has NULL image 2.")) << log.all();
    n->node_name = nullptr;
}

// Tiny and odd rasters, huge frequencies and shifts: every sample written, nothing outside.
TEST_F(NoiseImages, SmallRastersAndExtremeArguments)
{
    use_workers(3);
    // Covers 7 widths x 6 heights x 4 frequencies x 3 shifts, which is 504 renders of two planes
    // each. The shift of -3e38 is close to the float limit.
    for (int w : {1, 2, 3, 4, 5, 7, 70})
        for (int h : {1, 2, 3, 5, 6, 33}) {
            eval_rig rig;
            raster(rig, w, h);
            for (float f : {0.0f, 1.0f, 300.0f, 1e7f})
                for (float shift : {0.0f, 1e6f, -3e38f}) {
                    // The y frequency is 0.7 of the x frequency, so the two axes differ.
                    const planes p = render(2, 3, f, f * 0.7f, 6.0f, shift, shift);
                    for (const auto &plane : p)
                        for (int16_t v : plane)
                            ASSERT_NE(v, -12345) << w << "x" << h << " f " << f;
                }
        }
}

// A far shift with a tiny frequency: the window sits far out and is refined through many
// levels; the limits must stay representable and the scale of noise2 may be anything.
TEST_F(NoiseImages, FarWindowsAndLargeScales)
{
    use_workers(3);
    eval_rig rig;
    raster(rig, 512, 64);
    for (float shift : {3e38f, -1e12f, 1e6f})
        for (float f : {1e-4f, 0.01f}) {
            // The y shift is the negation of the x shift, so both signs are exercised in each
            // render.
            const planes p = render(1, 3, f, f, 6.0f, shift, -shift);
            for (int16_t v : p[0])
                ASSERT_NE(v, -12345);
        }
    // Offset 0 in both renders, so any difference comes from the scale alone.
    const planes big = render(2, 3, 4.0f, 4.0f, 3.0f, 0, 0, 1e9f, 0.0f);
    const planes small = render(2, 3, 4.0f, 4.0f, 3.0f, 0, 0, 0.25f, 0.0f);
    EXPECT_NE(big, small);
}

// ---- warp noise --------------------------------------------------------------------------------

struct WarpNoise : ::testing::Test {
    void SetUp() override { ensure_pixel_engine(); }
    // Each call gets its own fresh cache, so no result depends on earlier queries. It asks for
    // three channels and returns channel ch. k is the octave count in units of 4096.
    static int32_t at(int32_t x, int32_t y, int32_t k, uint32_t seed, int32_t scale = 4096, int ch = 0)
    {
        auto cache = fresh_cache();
        int32_t out[3];
        noise_ops::fix_solid_noise(x, y, k, seed, scale, 3, cache.get(), out);
        return out[ch];
    }
};

TEST_F(WarpNoise, OctaveWeights)
{
    for (int32_t x = -9000; x < 9000; x += 731)
        for (int32_t y : {-5000, 123, 7777}) {
            // r2, r25 and r3 are 2, 2.5 and 3 octaves (8192, 10240 and 12288).
            const int32_t r2 = at(x, y, 8192, 4), r25 = at(x, y, 10240, 4), r3 = at(x, y, 12288, 4);
            // The fractional third octave has half the weight of a whole one (0.5 / 4).
            EXPECT_NEAR(2 * (r25 - r2), r3 - r2, 3) << x << "," << y;
            // k of 1000, or even INT32_MIN, matches one octave, and 40000 matches 32768. So
            // octaves are clamped to the range 1 to 8.
            EXPECT_EQ(at(x, y, 1000, 4), at(x, y, 4096, 4));
            EXPECT_EQ(at(x, y, INT32_MIN, 4), at(x, y, 4096, 4));
            EXPECT_EQ(at(x, y, 40000, 4), at(x, y, 32768, 4));
            // A negative scale mirrors every channel around 2048.
            for (int ch = 0; ch < 3; ch++)
                EXPECT_NEAR(at(x, y, 12288, 4, -4096, ch) - 2048, -(at(x, y, 12288, 4, 4096, ch) - 2048), 4);
        }
}

TEST_F(WarpNoise, CacheNeverChangesAResult)
{
    struct query { int32_t x, y, k; uint32_t seed; int32_t scale; };
    // Consecutive queries differ in one field at a time (k, seed, scale, x). Whatever the shared
    // cache kept from the previous query must still give the fresh-cache answer.
    const query qs[] = {{100, 200, 4096, 1, 4096},    {100, 200, 8192, 1, 4096}, {100, 200, 8192, 2, 4096},
                        {100, 200, 8192, 2, 2048},    {130, 200, 8192, 1, 2048}, {-32000, -32000, 4096, 0, 4096},
                        {9000, -9000, 32768, 5, 4096}, {9000, -9000, 32768, 6, 4096}};
    auto shared = fresh_cache();
    for (const query &q : qs) {
        int32_t a[3], b[3];
        auto fresh = fresh_cache();
        noise_ops::fix_solid_noise(q.x, q.y, q.k, q.seed, q.scale, 3, shared.get(), a);
        noise_ops::fix_solid_noise(q.x, q.y, q.k, q.seed, q.scale, 3, fresh.get(), b);
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(a[c], b[c]) << q.x << " " << q.k << " " << q.seed << " " << q.scale;
    }
}

// Octaves and seed taken per row from a y-dependent value, through the pixel loop with 1, 3 and
// 8 workers: every pixel equals its fresh-cache value.
TEST_F(WarpNoise, PixelLoopResultsMatchFreshCachesForAnyWorkerCount)
{
    for (const char *name : {"warp_noise", "warp_noise2", "warp_noise3"})
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            eval_rig rig;
            rig.frame(PTYPE_RGBA8, 40, 36);
            node *xy = rig.var(VAR_XY, 2);
            node *yv = rig.var(VAR_Y, 1);
            const frame_values coords = render_values(rig, xy);
            const bool two = std::strcmp(name, "warp_noise2") == 0;
            // Arguments are coordinates, a frequency of (5, 3) in units of 4096, and the y value
            // used both as octaves and as seed. warp_noise2 also takes a scale of -3000.
            std::vector<node *> args = {xy, rig.constant(2, 5 * 4096, 3 * 4096), yv, yv};
            if (two)
                args.push_back(rig.constant(1, -3000));
            node *n = rig.call(name, args);
            const frame_values got = render_values(rig, n);
            // The reference multiplies coordinates by twice the frequency, so kx = 10 and ky = 6.
            // For example, a y coordinate of 4096 becomes Y = 24576.
            const float kx = (float)(2.0 * 5 * 4096 / 4096.0), ky = (float)(2.0 * 3 * 4096 / 4096.0);
            for (int y = 0; y < 36; y++)
                for (int x = 0; x < 40; x++) {
                    const size_t i = (size_t)(y * 40 + x);
                    const int32_t X = (int32_t)std::round((float)coords[0][i] * kx);
                    const int32_t Y = (int32_t)std::round((float)coords[1][i] * ky);
                    // The row's y value, clamped to 4096..32768 (1 to 8 octaves), gives the
                    // octaves the node should have used. The unclamped value is the seed.
                    const int32_t k = std::clamp(coords[1][i], 4096, 32768);
                    int32_t want[3];
                    auto fresh = fresh_cache();
                    // Channel count comes from the node's elnum. The scale is -3000 only for
                    // warp_noise2 and 4096 otherwise.
                    noise_ops::fix_solid_noise(X, Y, k, (uint32_t)coords[1][i], two ? -3000 : 4096, n->elnum,
                                               fresh.get(), want);
                    for (int c = 0; c < n->elnum; c++)
                        ASSERT_EQ(got[(size_t)c][i], want[c]) << name << " workers " << workers << " at " << x << "," << y;
                }
        }
}

TEST_F(WarpNoise, LargeSampleStatistics)
{
    // One cache is shared across about 79 x 82 samples, so it fills as the scan proceeds.
    auto cache = fresh_cache();
    std::vector<int32_t> all;
    for (int32_t y = -40000; y < 40000; y += 1013)
        for (int32_t x = -40000; x < 40000; x += 977) {
            int32_t out[1];
            noise_ops::fix_solid_noise(x, y, 3 * 4096, 8, 4096, 1, cache.get(), out);
            all.push_back(out[0]);
        }
    const sample_stats s = stats_of(all);
    EXPECT_NEAR(s.mean, 2048, 250);
    EXPECT_GE(s.lo, -2048);
    // Bounds of -2048..6144 are wider than 0..4095, allowing three octaves to overshoot the
    // single-octave range.
    EXPECT_LE(s.hi, 6144);
    EXPECT_GT(s.hi - s.lo, 1500);
}

}  // namespace
