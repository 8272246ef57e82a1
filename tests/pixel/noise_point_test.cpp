// Seeded hash, its tables, and the point noises (random, static, the time-axis noise).

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "genotype/defuns.h"
#include "host/render_state.h"
#include "nodes/common/noise_hash.h"
#include "nodes/pixel/noise_ops.h"
#include "pixel/noise_support.h"
#include "support/pixel_eval.h"
#include "runtime/tables.h"

namespace {

struct NoiseTables : ::testing::Test {
    void SetUp() override { ensure_pixel_engine(); }
};

// The random table follows its generator rule: three steps of s -> (4096 s + 150889) mod 714025
// per entry, packed as (s3 << 18) + (s2 << 8) + (s1 >> 2).
TEST_F(NoiseTables, RandomTableFollowsItsRule)
{
    uint32_t s = 0;
    for (int i = 0; i < 256; i++) {
        const uint32_t s1 = s = (s * 4096u + 150889u) % 714025u;
        const uint32_t s2 = s = (s * 4096u + 150889u) % 714025u;
        const uint32_t s3 = s = (s * 4096u + 150889u) % 714025u;
        ASSERT_EQ((uint32_t)noise_perm_table[i], (s3 << 18) + (s2 << 8) + (s1 >> 2)) << "entry " << i;
    }
    EXPECT_EQ((uint32_t)noise_perm_table[0], 4059198298u);
    EXPECT_EQ((uint32_t)noise_perm_table[1], 4171999585u);
    EXPECT_EQ((uint32_t)noise_perm_table[2], 2856824234u);
    EXPECT_EQ((uint32_t)noise_perm_table[3], 877183724u);
}

TEST_F(NoiseTables, HashValuesFollowFromTheTable)
{
    EXPECT_EQ(hash_mix(0), 150285828u);
    EXPECT_EQ(seeded_hash(0, 0), 4022003063u);
    // The seed is added after the first mix, not to the input.
    for (uint32_t v : {0u, 1u, 4096u, 0xffffffffu})
        for (uint32_t s : {1u, 77u, 4097u})
            EXPECT_NE(seeded_hash(v, s), hash_mix(v + s)) << v << " " << s;
    EXPECT_EQ(seeded_hash(123, 456), hash_mix(hash_mix(123) + 456));
}

// The reference permutation: a permutation of 0..255 that begins 151, 160, 137, 91, 90, 15;
// four copies in the byte table and two in the int table.
TEST_F(NoiseTables, PermutationTablesHoldTheReferencePermutation)
{
    std::set<int> seen;
    for (int i = 0; i < 256; i++)
        seen.insert(perlin_perm_ints[i]);
    EXPECT_EQ(seen.size(), 256u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 255);
    const int first[6] = {151, 160, 137, 91, 90, 15};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(perlin_perm_ints[i], first[i]);
    for (int i = 0; i < 512; i++)
        ASSERT_EQ(perlin_perm_ints[i], perlin_perm_ints[i & 255]);
    for (int i = 0; i < 1024; i++)
        ASSERT_EQ((int)perlin_perm_bytes[i], perlin_perm_ints[i & 255]);
}

TEST_F(NoiseTables, GradientTablesHoldRandomUnitVectors)
{
    EXPECT_NEAR(gradient_table_2d[0][0], 0.31314778, 1e-7);
    EXPECT_NEAR(gradient_table_2d[0][1], -0.94970441, 1e-7);
    EXPECT_NEAR(gradient_table_3d[0][0], -0.91366953, 1e-7);
    EXPECT_NEAR(gradient_table_3d[0][1], -0.39539137, 1e-7);
    EXPECT_NEAR(gradient_table_3d[0][2], -0.09419978, 1e-7);
    for (int i = 0; i < 256; i++) {
        const double l2 = std::hypot(gradient_table_2d[i][0], gradient_table_2d[i][1]);
        const double l3 = std::sqrt(gradient_table_3d[i][0] * gradient_table_3d[i][0] +
                                    gradient_table_3d[i][1] * gradient_table_3d[i][1] +
                                    gradient_table_3d[i][2] * gradient_table_3d[i][2]);
        ASSERT_NEAR(l2, 1.0, 1e-6) << i;
        ASSERT_NEAR(l3, 1.0, 1e-6) << i;
    }
}

// ---- random ------------------------------------------------------------------------------------

TEST_F(NoiseTables, RandomOfAConstantSeedFolds)
{
    const auto v = fold_value("random", {{4096}});
    EXPECT_EQ((uint32_t)v[0], hash_mix(4096) & 0xfff);
    const auto w = fold_value("random", {{4097}});
    EXPECT_NE(v[0], w[0]);
    // A row of seeds gives the same value as the folded constant, pixel by pixel.
    EXPECT_EQ(eval_pixel("random", {L({4096})}, 7)[0], v[0]);
    const auto two = fold_value("random", {{4096, 8192}});
    const uint32_t h = seeded_hash(4096, 8192) & 0xfff;
    EXPECT_EQ((uint32_t)two[0], h);
    EXPECT_EQ((uint32_t)two[1], hash_mix(4096 + h) & 0xfff);
    for (int c = 0; c < 2; c++) {
        EXPECT_GE(two[c], 0);
        EXPECT_LE(two[c], 4095);
    }
}

TEST_F(NoiseTables, RandomIsNeverFoldedAwayByItsRegistration)
{
    const fun_info *f = find_fun_info("random");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fun_flags & FUN_NEVER_CONSTANT, 0);
    for (const char *name : {"static", "static2", "static3"})
        EXPECT_NE(find_fun_info(name)->fun_flags & FUN_NEVER_CONSTANT, 0) << name;
}

// ---- static ------------------------------------------------------------------------------------

struct StaticNoise : ::testing::Test {
    void SetUp() override { ensure_pixel_engine(); }
    void TearDown() override { render_env.frame_seed_offset = 0; }
};

// One pattern per frame and field, a function of the pixel's position: the same with 1, 3 and
// 8 workers, the same when the frame is rendered again, different on the next frame.
TEST_F(StaticNoise, PatternDependsOnFrameAndPositionOnly)
{
    for (const char *name : {"static", "static2", "static3"}) {
        frame_values first;
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            eval_rig rig;
            rig.frame(PTYPE_RGBA8, 37, 23);
            render_env.frame_seed_offset = 37 * 23 * 5;
            frame_values v = render_values(rig, rig.call(name, {}));
            if (first.empty())
                first = v;
            else
                ASSERT_EQ(v, first) << name << " with " << workers << " workers";
        }
        use_workers(3);
        eval_rig rig;
        rig.frame(PTYPE_RGBA8, 37, 23);
        render_env.frame_seed_offset = 37 * 23 * 6;
        node *n = rig.call(name, {});
        const frame_values next = render_values(rig, n);
        EXPECT_NE(next, first) << name;
        // Neighbouring pixels hash neighbouring counters: nearly every pixel has its own value.
        std::set<int32_t> distinct(first[0].begin(), first[0].end());
        EXPECT_GT(distinct.size(), first[0].size() * 8 / 10) << name;
    }
}

TEST_F(StaticNoise, ChannelRanges)
{
    use_workers(3);
    eval_rig rig;
    rig.frame(PTYPE_RGBA8, 64, 48);
    render_env.frame_seed_offset = 12345;
    const frame_values two = render_values(rig, rig.call("static2", {}));
    const frame_values three = render_values(rig, rig.call("static3", {}));
    const frame_values one = render_values(rig, rig.call("static", {}));
    for (int c = 0; c < 2; c++) {
        const sample_stats s = stats_of(two[(size_t)c]);
        EXPECT_GE(s.lo, -2048);
        EXPECT_LE(s.hi, 2047);
        EXPECT_NEAR(s.mean, 0, 100);
    }
    for (int c = 0; c < 3; c++) {
        const sample_stats s = stats_of(three[(size_t)c]);
        EXPECT_GE(s.lo, 0);
        EXPECT_LE(s.hi, 4095);
        EXPECT_NEAR(s.mean, 2048, 100);
    }
    // The first pixel of the frame hashes the frame's own counter.
    EXPECT_EQ((uint32_t)one[0][0], hash_mix(12345u) & 0xfff);
    EXPECT_EQ((uint32_t)one[0][64 * 2 + 5], hash_mix(12345u + 64 * 2 + 5) & 0xfff);
}

// ---- the time-axis noise -----------------------------------------------------------------------

struct Sawtooth : ::testing::Test {
    void SetUp() override { ensure_pixel_engine(); }
    static std::pair<int32_t, int32_t> at(uint32_t seed, int32_t time, int32_t octaves, int32_t wn, int32_t ws,
                                          int32_t thr, int32_t fr = 4096, int32_t nf = 4096)
    {
        int32_t out[2];
        noise_ops::sawtooth_point(seed, time, octaves, wn, ws, thr, fr, nf, out);
        return {out[0], out[1]};
    }
};

TEST_F(Sawtooth, SegmentTableTilesTheCycle)
{
    const noise_ops::sawtooth_segment *seg = noise_ops::sawtooth_segments();
    EXPECT_EQ(seg[0].start, 0.0f);
    double sum = 0;
    for (int j = 0; j < 1024; j++) {
        ASSERT_GE(seg[j].width, 0.0f);
        if (j > 0) {
            ASSERT_NEAR(seg[j].start, seg[j - 1].start + seg[j - 1].width, 1e-3);
        }
        sum += seg[j].width;
    }
    EXPECT_NEAR(sum / 1024.0, 1.0, 1e-5);
    EXPECT_NEAR(seg[1023].start + seg[1023].width, 1024.0, 1e-2);
}

TEST_F(Sawtooth, SawIsPiecewiseLinearAndEachCycleDiffers)
{
    int jumps = 0;
    double prev = noise_ops::random_sawtooth(99, 0.0);
    for (int i = 1; i <= 4000; i++) {
        const double v = noise_ops::random_sawtooth(99, i * 0.01);
        // Within a segment the slope is at most 1 in magnitude.
        if (std::fabs(v - prev) > 0.0100001)
            jumps++;
        prev = v;
    }
    EXPECT_GT(jumps, 5);     // segments average one unit: about 40 ends in 40 units
    EXPECT_LT(jumps, 200);
    int same = 0;
    for (int i = 0; i < 100; i++)
        same += noise_ops::random_sawtooth(7, i * 3.3) == noise_ops::random_sawtooth(7, i * 3.3 + 1024.0);
    EXPECT_LT(same, 5);
    // Past the rounded end of the last segment the search still lands on a segment.
    EXPECT_TRUE(std::isfinite(noise_ops::random_sawtooth(0, 1023.99999)));
}

TEST_F(Sawtooth, WeightsThresholdAndOctaves)
{
    for (uint32_t seed : {0u, 5u, 4096u, 0xdeadbeefu})
        for (int32_t time : {0, 4096 * 3, -4096 * 17 + 123, 4096 * 1000}) {
            // Octaves below 1 are the saw alone, linear in its weight.
            const auto one = at(seed, time, 2048, 4096, 4096, 0);
            const auto two = at(seed, time, -8192, 4096, 8192, 0);
            EXPECT_NEAR(two.first, 2 * one.first, 2);
            EXPECT_NEAR(two.second, 2 * one.second, 2);
            EXPECT_EQ(at(seed, time, 0, 4096, 0, 0), std::make_pair(0, 0));
            // A total of exactly 0 is 0 whatever the threshold, a negative one included.
            EXPECT_EQ(at(seed, time, 0, 4096, 0, -4096), std::make_pair(0, 0));
            // A threshold above every total gives 0 in both channels.
            EXPECT_EQ(at(seed, time, 4 * 4096, 4096, 4096, 4096 * 100), std::make_pair(0, 0));
            // The noise alone stays within its normalised range.
            const auto noise = at(seed, time, 5 * 4096, 4096, 0, 0);
            EXPECT_LE(std::abs(noise.first), 4096);
            // More octaves than the normaliser covers count as its last entry; a huge count
            // returns at once.
            EXPECT_EQ(at(seed, time, 17 * 4096, 4096, 4096, 0), at(seed, time, 16 * 4096, 4096, 4096, 0));
            EXPECT_EQ(at(seed, time, INT32_MAX, 4096, 4096, 0), at(seed, time, 16 * 4096, 4096, 4096, 0));
        }
}

// Channel 1 is the change of channel 0 over one unit of time.
TEST_F(Sawtooth, SecondChannelIsTheChangeOverOneUnit)
{
    const uint32_t seed = 31;
    for (int32_t time : {4096 * 10, 4096 * 11 + 1000}) {
        const auto now = at(seed, time, 3 * 4096, 2048, 4096, 0);
        const auto before = at(seed, time - 4096, 3 * 4096, 2048, 4096, 0);
        EXPECT_NEAR(now.second, now.first - before.first, 1);
    }
    // Through the registry with every argument a row, and folded.
    const auto v = fold_value("sawtooth_plus_noise", {{31}, {4096 * 10}, {3 * 4096}, {2048}, {4096}, {0}, {4096}, {4096}});
    const auto direct = at(31, 4096 * 10, 3 * 4096, 2048, 4096, 0);
    EXPECT_EQ(v[0], direct.first);
    EXPECT_EQ(v[1], direct.second);
    const auto row = eval_pixel("sawtooth_plus_noise",
                                {L({31}), L({4096 * 10}), L({3 * 4096}), C({2048}), L({4096}), C({0}), L({4096}), C({4096})});
    EXPECT_EQ(row[0], direct.first);
    EXPECT_EQ(row[1], direct.second);
}

}  // namespace

namespace {

// Every noise entry is served by a real body (none is left on the placeholder), and noise2 has
// its pass-through hook.
TEST(NoiseRegistry, EveryNoiseEntryIsBound)
{
    ensure_pixel_engine();
    const char *names[] = {"warp_noise", "warp_noise2", "warp_noise3", "noise",       "noise2",        "noise3",
                           "static",     "static2",     "static3",     "random",      "spots",         "voronoi",
                           "hex_tiles",  "sawtooth_plus_noise",        "simplex_noise", "perlin_noise"};
    for (const char *name : names) {
        const fun_info *f = find_fun_info(name);
        ASSERT_NE(f, nullptr) << name;
        ASSERT_GT(f->combo_count, 0) << name;
        for (int k = 0; k < f->combo_count; k++)
            EXPECT_NE(f->combo_funs[k], &missing_node_body) << name << " combination " << k;
    }
    EXPECT_EQ(find_fun_info("noise2")->pass_arg_fun, &noise_ops::noise2_pass_arg);
    EXPECT_EQ(find_fun_info("static")->combo_count, 1);
    EXPECT_EQ(find_fun_info("voronoi")->combo_funs[1], &noise_ops::voronoi);
    EXPECT_EQ(find_fun_info("spots")->combo_funs[0], &noise_ops::fix_spots);
}

}  // namespace
