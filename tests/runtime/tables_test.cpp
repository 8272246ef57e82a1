#include "runtime_test_support.h"

#include "runtime/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace {

TEST(StartupTables, EdgeEntries)
{
    set_tables_and_globals();
    EXPECT_TRUE(tables_and_globals_done());
    EXPECT_EQ(quarter_sine_table[0], 0);
    EXPECT_EQ(quarter_sine_table[1024], 4096);
    EXPECT_EQ(atan_table[1024], 512);
    EXPECT_EQ(sqrt_table[1024], 8388608);
    EXPECT_EQ(falloff_table[0], 4096);
    EXPECT_NE(falloff_table[4536], 0);
    EXPECT_EQ(falloff_table[4537], 0);
    EXPECT_EQ(runtime_state.tables.falloff_cutoff, 9074);
    EXPECT_FLOAT_EQ(sin_table_float[64], 1.0f);
    EXPECT_EQ(sin_table_float[0], 0.0f);
}

TEST(StartupTables, RandomTableFromLoadEqualsARebuild)
{
    int32_t at_load[NOISE_PERM_SIZE];
    std::memcpy(at_load, noise_perm_table, sizeof at_load);
    runtime_state.random_table_done = 0;
    init_random_table();
    EXPECT_EQ(std::memcmp(at_load, noise_perm_table, sizeof at_load), 0);
    // The first entry by hand: three steps of the generator from 0.
    uint64_t x1 = 150889 % 714025, x2 = (4096 * x1 + 150889) % 714025, x3 = (4096 * x2 + 150889) % 714025;
    EXPECT_EQ((uint32_t)noise_perm_table[0], (uint32_t)((x3 << 18) + (x2 << 8) + x1 / 4));
}

TEST(StartupTables, PermutationsAndGradients)
{
    std::set<int> values(perlin_perm_ints, perlin_perm_ints + 256);
    EXPECT_EQ(values.size(), 256u);
    EXPECT_EQ(perlin_perm_bytes[0], 151);
    EXPECT_EQ(perlin_perm_bytes[5], 15);
    EXPECT_EQ(perlin_perm_bytes[256 + 3], 91);
    EXPECT_EQ(perlin_perm_ints[256 + 1], 160);
    for (int i = 0; i < GRADIENT_TABLE_SIZE; ++i) {
        EXPECT_NEAR(std::hypot(gradient_table_2d[i][0], gradient_table_2d[i][1]), 1.0, 1e-5);
        const float *g = gradient_table_3d[i];
        EXPECT_NEAR(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), 1.0, 1e-5);
    }
}

TEST(StartupTables, CpuDispatchLevelFollowsTheFeatures)
{
    detect_cpu_features();
    const engine_tables &t = runtime_state.tables;
    int expected = t.cpu_sse3 ? 2048 : t.cpu_sse2 ? 512 : t.cpu_sse ? 256 : t.cpu_mmx ? 128 : 1;
    EXPECT_EQ(t.cpu_dispatch_level, expected);
#if defined(__x86_64__)
    EXPECT_EQ(t.cpu_sse2, 1);  // every x86-64 processor has it
#endif
}

TEST(StartupTables, RoundingIsSignAware)
{
    EXPECT_EQ(table_round(2.5), 3);
    EXPECT_EQ(table_round(-2.5), -3);
    EXPECT_EQ(table_round(-2.4), -2);
}

} // namespace
