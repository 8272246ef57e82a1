// Fractal gradient noise: octave counts, turbulence, seeds, frequencies and lattice points.

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "nodes/common/noise_hash.h"
#include "nodes/pixel/noise_ops.h"
#include "pixel/noise_support.h"
#include "support/pixel_eval.h"

namespace {

struct GradientNoise : ::testing::Test {
    void SetUp() override { ensure_pixel_engine(); }

    // One value of a gradient noise at a constant coordinate (folded like the engine does).
    static int32_t value(const char *name, std::vector<int32_t> coords, std::vector<int32_t> freq, int32_t octaves,
                         int32_t seed, int32_t abs_mode = 0)
    {
        return fold_value(name, {coords, freq, {octaves}, {seed}, {abs_mode}})[0];
    }
    // A row of coordinates (x varying, fixed y and z).
    static std::vector<int32_t> row(const char *name, int three, int32_t y, std::vector<int32_t> freq, int32_t octaves,
                                    int32_t seed, int32_t abs_mode = 0, int len = 400)
    {
        pixel_rig rig;
        channels c(three ? 3 : 2, std::vector<int32_t>((size_t)len));
        for (int i = 0; i < len; i++) {
            c[0][(size_t)i] = i * 97 - 20000;
            c[1][(size_t)i] = y;
            if (three)
                c[2][(size_t)i] = y / 3 + 700;
        }
        node *coords = rig.line_arg(c);
        node *out = rig.op(1, {coords, rig.const_arg(freq), rig.const_arg({octaves}), rig.const_arg({seed}),
                               rig.const_arg({abs_mode})},
                           len);
        int r = 0;
        node_line_fun body = find_body(name, {three ? 3 : 2, (int)freq.size(), 1, 1, 1}, &r);
        return rig.run(body, out, len)[0];
    }
};

// Octave counts round half up and stay within 1..8.
TEST_F(GradientNoise, OctaveCountsRoundAndClamp)
{
    struct { int32_t given, same_as; } cases[] = {
        {1638, 4096}, {6144, 8192}, {20 * 4096, 8 * 4096}, {-4096, 4096}, {INT32_MIN, 4096}, {INT32_MAX, 8 * 4096}};
    for (const char *name : {"perlin_noise", "simplex_noise"})
        for (int three : {0, 1})
            for (const auto &c : cases)
                EXPECT_EQ(row(name, three, 5000, {3000}, c.given, 9), row(name, three, 5000, {3000}, c.same_as, 9))
                    << name << " " << c.given;
    EXPECT_NE(row("perlin_noise", 0, 5000, {3000}, 4096, 9), row("perlin_noise", 0, 5000, {3000}, 8192, 9));
}

// At an integer lattice point every corner term vanishes: one octave gives 0.
TEST_F(GradientNoise, ZeroAtLatticePoints)
{
    for (int32_t seed : {0, 1, 4096, -77}) {
        const int32_t lo = (int32_t)(hash_mix((uint32_t)seed) & 0xffff);
        // frequency 0.5 doubles to one lattice unit per coordinate unit
        for (int k : {-3, 0, 2, 7})
            EXPECT_EQ(value("perlin_noise", {4096 * k - lo, 4096 * 5}, {2048}, 4096, seed), 0) << seed << " " << k;
        EXPECT_EQ(value("perlin_noise", {4096 * 2 - lo, -4096, 4096 * 3}, {2048}, 4096, seed), 0) << seed;
    }
    // Simplex noise at the origin, for a seed whose x offset is 0.
    uint32_t seed = 0;
    while (hash_mix(seed) & 0xffff)
        seed++;
    EXPECT_EQ(value("simplex_noise", {0, 0}, {2048}, 4096, (int32_t)seed), 0);
    EXPECT_EQ(value("simplex_noise", {0, 0, 0}, {2048}, 4096, (int32_t)seed), 0);
}

// Turbulence folds every octave: on for 1.0 and above and for every negative value.
TEST_F(GradientNoise, TurbulenceIsNonNegative)
{
    for (const char *name : {"perlin_noise", "simplex_noise"})
        for (int three : {0, 1}) {
            for (int32_t mode : {4096, -410, INT32_MIN}) {
                const auto v = row(name, three, 1234, {5000}, 3 * 4096, 42, mode);
                for (int32_t x : v)
                    ASSERT_GE(x, 0) << name << " mode " << mode;
            }
            const auto off = row(name, three, 1234, {5000}, 3 * 4096, 42, 4055);
            const sample_stats s = stats_of(off);
            EXPECT_LT(s.lo, 0) << name;
        }
}

// The seed enters perlin noise only through the low 16 bits of its mixed word.
TEST_F(GradientNoise, SeedsWithTheSameLowBitsGiveTheSamePerlinPattern)
{
    std::map<uint32_t, int32_t> by_low;
    int32_t a = 0, b = 0;
    for (int32_t s = 1; s < 400000; s++) {
        const uint32_t low = hash_mix((uint32_t)s) & 0xffff;
        auto it = by_low.find(low);
        if (it != by_low.end()) {
            a = it->second;
            b = s;
            break;
        }
        by_low[low] = s;
    }
    ASSERT_NE(b, 0);
    EXPECT_EQ(row("perlin_noise", 0, 777, {6000}, 4 * 4096, a), row("perlin_noise", 0, 777, {6000}, 4 * 4096, b));
    EXPECT_NE(row("perlin_noise", 0, 777, {6000}, 4 * 4096, a), row("perlin_noise", 0, 777, {6000}, 4 * 4096, a + 1));
    EXPECT_NE(row("simplex_noise", 0, 777, {6000}, 4 * 4096, a), row("simplex_noise", 0, 777, {6000}, 4 * 4096, a + 1));
}

TEST_F(GradientNoise, FrequencyPerAxis)
{
    for (const char *name : {"perlin_noise", "simplex_noise"}) {
        // A zero x frequency makes a row constant; a zero y frequency ignores y.
        const auto flat = row(name, 0, 9000, {0, 5000}, 2 * 4096, 3);
        for (int32_t v : flat)
            ASSERT_EQ(v, flat[0]) << name;
        EXPECT_EQ(row(name, 0, 9000, {5000, 0}, 2 * 4096, 3), row(name, 0, -3000, {5000, 0}, 2 * 4096, 3)) << name;
        // For 3-D coordinates a one-element frequency scales z like x.
        EXPECT_EQ(row(name, 1, 9000, {5000}, 2 * 4096, 3), row(name, 1, 9000, {5000, 5000, 5000}, 2 * 4096, 3)) << name;
    }
}

// 3-D perlin noise varies continuously with z.
TEST_F(GradientNoise, PerlinIsContinuousInZ)
{
    int32_t prev = value("perlin_noise", {3000, 2000, 0}, {4096}, 4096, 5);
    for (int z = 16; z <= 8192; z += 16) {
        const int32_t v = value("perlin_noise", {3000, 2000, z}, {4096}, 4096, 5);
        ASSERT_LE(std::abs(v - prev), 64) << z;
        prev = v;
    }
}

// Large samples: centred on 0, within about -1..1, with real spread.
TEST_F(GradientNoise, LargeSampleStatistics)
{
    for (const char *name : {"perlin_noise", "simplex_noise"})
        for (int three : {0, 1}) {
            std::vector<int32_t> all;
            for (int y = -40000; y < 40000; y += 1999) {
                const auto v = row(name, three, y, {7000}, 4 * 4096, 11);
                all.insert(all.end(), v.begin(), v.end());
            }
            const sample_stats s = stats_of(all);
            EXPECT_NEAR(s.mean, 0, 250) << name << three;
            EXPECT_GE(s.lo, -4600) << name << three;
            EXPECT_LE(s.hi, 4600) << name << three;
            EXPECT_LT(s.lo, -1200) << name << three;
            EXPECT_GT(s.hi, 1200) << name << three;
        }
}

// Far lattice positions wrap without undefined arithmetic and still give bounded values.
TEST_F(GradientNoise, ExtremeCoordinatesStayBounded)
{
    for (const char *name : {"perlin_noise", "simplex_noise"})
        for (int32_t x : {INT32_MIN, INT32_MAX, -1})
            for (int32_t f : {INT32_MAX, INT32_MIN, 4096}) {
                const int32_t v = value(name, {x, x, x}, {f}, 8 * 4096, x);
                EXPECT_LE(std::abs((double)v), 8192.0) << name << " " << x << " " << f;
            }
}

}  // namespace
