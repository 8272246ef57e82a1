// Cellular noise and tiles: voronoi, spots, hexagonal tiles, and their per-node caches.

#include <gtest/gtest.h>

#include <cstring>

#include "genotype/defuns.h"
#include "nodes/common/noise_hash.h"
#include "nodes/pixel/noise_ops.h"
#include "pixel/noise_support.h"
#include "support/pixel_eval.h"
#include "runtime/abort.h"
#include "runtime/tables.h"

namespace {

using noise_ops::fix_voronoi;
using noise_ops::spot_value;

// Each cellular test calls ensure_pixel_engine first, since the falloff table and its cutoff are
// read from engine state.
struct Cellular : ::testing::Test {
    void SetUp() override { ensure_pixel_engine(); }
};

TEST_F(Cellular, SpotFalloffTable)
{
    // The table starts at 4096, halves by index 1152, and is last non-zero at 4536. The cutoff
    // 9074 is twice 4537, the first zero index.
    EXPECT_EQ(falloff_table[0], 4096);
    EXPECT_EQ(falloff_table[1152], 2048);
    EXPECT_EQ(falloff_table[2304], 703);
    EXPECT_GT(falloff_table[4536], 0);
    EXPECT_EQ(falloff_table[4537], 0);
    EXPECT_EQ(runtime_state.tables.falloff_cutoff, 9074);
}

// The feature point of cell (cx, cy) lies (h field * 1638) >> 12 from its centre; there the
// noise is 0. Values never leave 0..4096 and reach close to 4096 on the borders.
TEST_F(Cellular, VoronoiIsZeroAtFeaturePointsAndBoundedElsewhere)
{
    // The seeds include one with the top bit set. Each query gets a fresh cache, so nothing
    // carried between calls can supply the zero.
    for (uint32_t seed : {0u, 9u, 0x80000000u})
        for (int32_t cx : {-3, 0, 5})
            for (int32_t cy : {-1, 2}) {
                // The cell hash mixes the seed with cy shifted left 4 and hashes that against cx,
                // the same way spot_layer does below.
                const uint32_t h = seeded_hash(((uint32_t)cy << 4) ^ seed, (uint32_t)cx);
                const int32_t fx = (lattice_field_a(h) * 1638) >> 12, fy = (lattice_field_b(h) * 1638) >> 12;
                auto cache = fresh_cache();
                EXPECT_EQ(fix_voronoi(4096 * cx - fx, 4096 * cy - fy, 0, seed, cache.get()), 0);
            }
    // One cache is shared across the whole scan of four cells per axis. The odd steps 37 and 61
    // keep samples from lining up with cell edges.
    auto cache = fresh_cache();
    int32_t lo = 4096, hi = 0;
    for (int32_t y = -8192; y < 8192; y += 61)
        for (int32_t x = -8192; x < 8192; x += 37) {
            const int32_t v = fix_voronoi(x, y, 0, 5, cache.get());
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_GE(lo, 0);
    EXPECT_LE(hi, 4096);
    EXPECT_GT(hi, 4000);
    EXPECT_LT(lo, 300);
}

TEST_F(Cellular, VoronoiWholeTurnEqualsNoRotation)
{
    // Each rotation has its own cache, and b serves only rotation 0, so cached values from one
    // rotation cannot hide a difference.
    auto a = fresh_cache(), b = fresh_cache(), c = fresh_cache();
    int differ = 0;
    for (int32_t x = -6000; x < 6000; x += 53) {
        const int32_t y = x / 3 + 700;
        EXPECT_EQ(fix_voronoi(x, y, 4096, 3, a.get()), fix_voronoi(x, y, 0, 3, b.get()));
        differ += fix_voronoi(x, y, 1024, 3, c.get()) != fix_voronoi(x, y, 0, 3, b.get());
    }
    // About 227 positions are sampled; a quarter turn must change more than 50 of them.
    EXPECT_GT(differ, 50);
}

// A cached value is used only when everything it came from is the same: the same position with
// another seed or rotation is computed afresh, and cells hashed under an old seed or rotation are
// not reused.
TEST_F(Cellular, CacheNeverChangesAResult)
{
    struct query { int32_t x, y, third; uint32_t seed; };
    // Consecutive queries change one input at a time (seed, then rotation, then x, then seed
    // back), followed by far and unrelated positions.
    const query qs[] = {{1000, 2000, 0, 1},   {1000, 2000, 0, 2},   {1000, 2000, 512, 2}, {1100, 2000, 512, 2},
                        {1100, 2000, 512, 1}, {-32000, -32000, 0, 0}, {5000, -4000, 0, 7}, {5000, -4000, 0, 8}};
    // The shared caches carry state from every earlier query, while fresh caches start empty for
    // each one, so any stale reuse shows as a mismatch.
    auto shared_v = fresh_cache(), shared_s = fresh_cache();
    for (const query &q : qs) {
        auto fresh_v = fresh_cache(), fresh_s = fresh_cache();
        EXPECT_EQ(fix_voronoi(q.x, q.y, q.third, q.seed, shared_v.get()),
                  fix_voronoi(q.x, q.y, q.third, q.seed, fresh_v.get()))
            << q.x << " " << q.y << " " << q.third << " " << q.seed;
        // The spot radius follows the third value, so the spot query changes whenever the rotation
        // does.
        const int32_t r = 1024 + q.third;
        EXPECT_EQ(spot_value(q.x, q.y, r, q.seed, shared_s.get()), spot_value(q.x, q.y, r, q.seed, fresh_s.get()))
            << q.x << " " << q.y << " " << q.seed;
    }
}

// The same query twice in a row is answered from the last result, without touching the cells.
TEST_F(Cellular, RepeatedPositionIsACacheHit)
{
    auto cache = fresh_cache();
    const int32_t v = fix_voronoi(3000, -700, 0, 4, cache.get());
    const int32_t s = spot_value(3000, -700, 1200, 4, cache.get());
    // Past the header the cache holds slot tables; words 2 and 3 of every slot in both tables are
    // overwritten so that any lookup reaching them would give a wrong answer.
    int32_t *slots = cache.get() + NOISE_CACHE_HEADER;
    for (int i = 0; i < 2 * NOISE_CACHE_SLOTS * NOISE_CACHE_SLOT_WORDS; i += NOISE_CACHE_SLOT_WORDS) {
        slots[i + 2] = 99999;
        slots[i + 3] = -99999;
    }
    // The repeat has to come from the last-result record, since every slot is now corrupted.
    EXPECT_EQ(spot_value(3000, -700, 1200, 4, cache.get()), s);
    auto v_cache = fresh_cache();
    fix_voronoi(3000, -700, 0, 4, v_cache.get());
    // A separate cache is used for voronoi, and its first slot's words 2 and 3 are overwritten
    // with 0x7f7f7f7f.
    std::memset(v_cache.get() + NOISE_CACHE_HEADER + 2, 0x7f, 8);
    EXPECT_EQ(fix_voronoi(3000, -700, 0, 4, v_cache.get()), v);
}

// Seed and rotation taken per row from a y-dependent value, through the real pixel loop: every
// pixel equals the value computed with a fresh cache, whichever worker had which rows.
TEST_F(Cellular, PixelLoopResultsMatchFreshCachesForAnyWorkerCount)
{
    for (const char *name : {"voronoi", "spots"}) {
        for (int workers : {1, 3, 8}) {
            // Worker counts 1, 3 and 8 divide the 40 rows differently, so per-worker caches see
            // different row sequences.
            use_workers(workers);
            eval_rig rig;
            rig.frame(PTYPE_RGBA8, 48, 40);
            node *xy = rig.var(VAR_XY, 2);
            node *row_value = rig.var(VAR_Y, 1);
            const frame_values coords = render_values(rig, xy);
            // Voronoi takes the y value as its rotation, while spots take a constant; both use the
            // y value as the seed in the fourth argument.
            node *third = std::strcmp(name, "voronoi") == 0 ? row_value : rig.constant(1, 4096);
            node *n = rig.call(name, {xy, rig.constant(2, 3 * 4096, 5 * 4096), third, row_value});
            const frame_values got = render_values(rig, n);
            for (int y = 0; y < 40; y++)
                for (int x = 0; x < 48; x++) {
                    const size_t i = (size_t)(y * 48 + x);
                    // The frequency is halved before it scales: 3 * 4096 >> 1 is 6144, so a
                    // coordinate of 4096 becomes X = 6144.
                    const int32_t X = (coords[0][i] * (3 * 4096 >> 1)) >> 12;
                    const int32_t Y = (coords[1][i] * (5 * 4096 >> 1)) >> 12;
                    const int32_t yv = coords[1][i];
                    auto fresh = fresh_cache();
                    const int32_t want = std::strcmp(name, "voronoi") == 0
                                             ? fix_voronoi(X, Y, yv, (uint32_t)yv, fresh.get())
                                             : spot_value(X, Y, 1024, (uint32_t)yv, fresh.get());
                    ASSERT_EQ(got[0][i], want) << name << " workers " << workers << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(Cellular, SpotRadiusRules)
{
    // Each sample covers 64 rows of 512 points: x from -4096 in steps of 16 and y from -4096 in
    // steps of 128, at frequency 8192.
    auto sample = [](int32_t radius, uint32_t seed) {
        pixel_rig rig;
        const int len = 512;
        channels c(2, std::vector<int32_t>(len));
        std::vector<int32_t> all;
        for (int row = 0; row < 64; row++) {
            for (int i = 0; i < len; i++) {
                c[0][(size_t)i] = i * 16 - 4096;
                c[1][(size_t)i] = row * 128 - 4096;
            }
            node *out = rig.op(1, {rig.line_arg(c), rig.const_arg({8192}), rig.const_arg({radius}),
                                   rig.const_arg({(int32_t)seed})},
                               len);
            auto cache = fresh_cache();
            // The op reads its cache through misc_ptr, and a fresh one is attached for each row.
            out->misc_ptr = cache.get();
            int r = 0;
            const auto v = rig.run(find_body("spots", {2, 1, 1, 1}, &r), out, len)[0];
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    };
    for (int32_t radius : {0, 100, 255, -3}) {
        const sample_stats s = stats_of(sample(radius, 1));
        EXPECT_EQ(s.lo, 0) << radius;
        EXPECT_EQ(s.hi, 0) << radius;
    }
    EXPECT_GT(stats_of(sample(-255, 1)).hi, 0);
    // A radius of 6144 already gives the same pattern as 1 << 30 but differs from 4096, so large
    // radii stop mattering somewhere above 4096 and no later than 6144.
    EXPECT_EQ(sample(6144, 2), sample(1 << 30, 2));
    EXPECT_NE(sample(6144, 2), sample(4096, 2));
    const sample_stats s = stats_of(sample(4096, 3));
    EXPECT_GE(s.lo, 0);
    EXPECT_LE(s.hi, 4096);
    EXPECT_GT(s.hi, 3000);
}

// At a layer-0 spot centre the value is the full 4096.
TEST_F(Cellular, SpotCentreIsFull)
{
    // k = 4096 - 2r, here 2048, scales the hashed offset so that a spot of radius r fits inside
    // its cell.
    const int32_t r = 1024, k = 4096 - 2 * r;
    for (uint32_t seed : {0u, 17u})
        for (int32_t cx : {-2, 0, 3}) {
            const int32_t cy = 1;
            const uint32_t h = seeded_hash(((uint32_t)cy << 4) ^ seed, (uint32_t)cx);
            const int32_t ox = lattice_field_a(h) >> 1, oy = lattice_field_b(h) >> 1;
            auto cache = fresh_cache();
            EXPECT_EQ(spot_value(4096 * cx + ((ox * k) >> 12), 4096 * cy + ((oy * k) >> 12), r, seed, cache.get()), 4096);
        }
}

// One layer's spot value, written from the spot rules: the cell of the layer's shifted
// position, its hashed offset kept inside the cell, and the falloff of the squared distance.
int32_t spot_layer(int32_t X, int32_t Y, int32_t r, uint32_t seed, int l)
{
    // Each layer is shifted by half a cell and uses seed + l. Adding 2048 before masking picks the
    // nearest cell corner: Xl = 3000 gives 5048 & ~4095 = 4096.
    const int32_t Xl = X + 2048 * l, Yl = Y + 2048 * l;
    const int32_t Cx = (Xl + 2048) & ~4095, Cy = (Yl + 2048) & ~4095;
    const uint32_t h = seeded_hash(((uint32_t)(Cy >> 12) << 4) ^ (seed + (uint32_t)l), (uint32_t)(Cx >> 12));
    const int32_t k = 4096 - 2 * r;
    const int32_t ox = lattice_field_a(h) >> 1, oy = lattice_field_b(h) >> 1;
    const int32_t dx = std::abs(((ox * k) >> 12) - Xl + Cx), dy = std::abs(((oy * k) >> 12) - Yl + Cy);
    // Outside the square of half-width r the layer contributes nothing.
    if (dx >= r || dy >= r) return 0;
    // The squared distance plus a sixteenth of it, over r^2 / 4096, indexes the table. For r =
    // 1536 and dx = 768, dy = 0 this is (589824 + 36864) / 576 = 1088.
    const int32_t q = (dx * dx + dy * dy + ((dx * dx + dy * dy) >> 4)) / ((r * r) >> 12);
    return q < FALLOFF_TABLE_SIZE ? falloff_table[q] : 0;
}

// Where a pixel lies in a spot of both layers they combine like a screen: a + (4096 - a) * b / 4096.
TEST_F(Cellular, SpotLayersCombineLikeAScreen)
{
    const int32_t r = 1536;
    int both = 0;
    for (uint32_t seed : {0u, 9u})
        for (int32_t Y = -8192; Y <= 8192; Y += 97)
            for (int32_t X = -8192; X <= 8192; X += 89) {
                const int32_t a = spot_layer(X, Y, r, seed, 0), b = spot_layer(X, Y, r, seed, 1);
                // With a = b = 2048 the screen gives 2048 + 2048 * 2048 / 4096 = 3072; with no
                // first-layer spot the second layer stands alone.
                const int32_t want = a <= 0 ? b : a + (((4096 - a) * b) >> 12);
                auto cache = fresh_cache();
                ASSERT_EQ(spot_value(X, Y, r, seed, cache.get()), want) << X << "," << Y << " seed " << seed;
                both += (a > 0 && b > 0);
            }
    // At least 20 samples must fall where both layers overlap, or the screen formula goes
    // untested.
    EXPECT_GT(both, 20);
}

TEST_F(Cellular, NullCacheIsAFatalError)
{
    // The recorder captures the messages printed before each abort.
    message_recorder log;
    for (const char *name : {"voronoi", "spots", "warp_noise"}) {
        pixel_rig rig;
        // No cache is attached to misc_ptr here, unlike SpotRadiusRules, so each body must abort
        // with code 1 rather than return.
        node *out = rig.op(1, {rig.line_arg({{1, 2}, {3, 4}}), rig.const_arg({4096}), rig.const_arg({4096}),
                               rig.const_arg({1})},
                           2);
        int r = 0;
        node_line_fun body = find_body(name, {2, 1, 1, 1}, &r);
        try {
            rig.run(body, out, 2);
            ADD_FAILURE() << name << " ran without a cache";
        } catch (const QuorvaneAbortException &e) {
            EXPECT_EQ(e.code, 1);
        }
    }
    // The messages name the internal routines: voronoi reports from fix_voronoi, spots from
    // fix_spots, and warp_noise from fix_solid_noise.
    EXPECT_TRUE(log.contains("fix_voronoi: noise_cache is NULL."));
    EXPECT_TRUE(log.contains("fix_spots: noise_cache is NULL."));
    EXPECT_TRUE(log.contains("fix_solid_noise: noise_cache is NULL."));
}

TEST_F(Cellular, HexTilesRangeAndRevs)
{
    for (int32_t revs : {0, 300, 1024, 2048, 3000, -700}) {
        std::vector<int32_t> all;
        for (int32_t y = -20000; y < 20000; y += 997) {
            pixel_rig rig;
            const int len = 300;
            channels c(2, std::vector<int32_t>(len));
            for (int i = 0; i < len; i++) {
                c[0][(size_t)i] = i * 131 - 20000;
                c[1][(size_t)i] = y;
            }
            channels rv(1, std::vector<int32_t>(len, revs));
            int r = 0;
            node_line_fun body = find_body("hex_tiles", {2, 2, 1}, &r);
            // The same revs value is given once as a constant and once as a line, and the two
            // bodies must produce identical rows.
            node *a = rig.op(1, {rig.line_arg(c), rig.const_arg({20000, 17000}), rig.const_arg({revs})}, len);
            node *b = rig.op(1, {rig.line_arg(c), rig.const_arg({20000, 17000}), rig.line_arg(rv)}, len);
            const auto va = rig.run(body, a, len)[0];
            ASSERT_EQ(va, rig.run(body, b, len)[0]) << revs;
            all.insert(all.end(), va.begin(), va.end());
        }
        const sample_stats s = stats_of(all);
        EXPECT_GE(s.lo, 0) << revs;
        EXPECT_LE(s.hi, 4096) << revs;
        // Over 40 rows of 300 points each, values stay within 0..4096 and span more than 2500 for
        // every revs, negative ones included.
        EXPECT_GT(s.hi - s.lo, 2500) << revs;
    }
}

}  // namespace

namespace {

// Lattice products wrap for far coordinates; the values stay in their ranges.
TEST(CellularExtremes, FarPositionsStayInRange)
{
    ensure_pixel_engine();
    // The edges sit at and within 2047 of the int32 limits, where adding half a cell and
    // multiplying lattice products can wrap.
    const int32_t edges[] = {INT32_MIN, INT32_MIN + 2047, -32000, -1, 0, 2048, INT32_MAX - 2047, INT32_MAX};
    for (int32_t x : edges)
        for (int32_t y : edges) {
            auto a = fresh_cache(), b = fresh_cache(), c = fresh_cache();
            const int32_t v = noise_ops::fix_voronoi(x, y, y, (uint32_t)x, a.get());
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 4096);
            const int32_t s = noise_ops::spot_value(x, y, 1536, (uint32_t)y, b.get());
            EXPECT_GE(s, 0);
            EXPECT_LE(s, 4096);
            int32_t w[3];
            // fix_solid_noise gets the most negative fourth argument and a fresh cache of its own.
            noise_ops::fix_solid_noise(x, y, 32768, (uint32_t)x, INT32_MIN, 3, c.get(), w);
            const auto hex = fold_value("hex_tiles", {{x, y}, {y, x}, {x}});
            EXPECT_GE(hex[0], 0);
            EXPECT_LE(hex[0], 4096);
        }
}

}  // namespace
