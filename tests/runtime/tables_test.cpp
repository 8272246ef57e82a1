/*
 * Tests the engine's start-up tables: sine, arctangent, square root, falloff, float sine, the
 * noise and Perlin permutations and the gradients. It also tests CPU feature dispatch, sign-aware
 * rounding, source image slots and the defaults of a Globals record, the lightning point budget,
 * and teardown by free_engine_globals. Several tests write engine-wide state such as
 * host_context.current_globals and render_env.info, and they set it back before they end.
 */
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
    // Entries 0 and 1024 are the ends of the quarter wave.
    EXPECT_EQ(quarter_sine_table[1024], 4096);
    EXPECT_EQ(atan_table[1024], 512);
    EXPECT_EQ(sqrt_table[1024], 8388608);
    EXPECT_EQ(falloff_table[0], 4096);
    EXPECT_NE(falloff_table[4536], 0);
    // The falloff table is zero from index 4537 on. The cutoff 9074 is twice that first zero
    // index.
    EXPECT_EQ(falloff_table[4537], 0);
    EXPECT_EQ(runtime_state.tables.falloff_cutoff, 9074);
    // Entry 64 of the float sine table is the quarter turn.
    EXPECT_FLOAT_EQ(sin_table_float[64], 1.0f);
    EXPECT_EQ(sin_table_float[0], 0.0f);
}

TEST(StartupTables, RandomTableFromLoadEqualsARebuild)
{
    int32_t at_load[NOISE_PERM_SIZE];
    std::memcpy(at_load, noise_perm_table, sizeof at_load);
    // Clearing the done flag makes init_random_table rebuild the table rather than return early.
    runtime_state.random_table_done = 0;
    init_random_table();
    EXPECT_EQ(std::memcmp(at_load, noise_perm_table, sizeof at_load), 0);
    // The first entry by hand: three steps of the generator from 0.
    uint64_t x1 = 150889 % 714025, x2 = (4096 * x1 + 150889) % 714025, x3 = (4096 * x2 + 150889) % 714025;
    EXPECT_EQ((uint32_t)noise_perm_table[0], (uint32_t)((x3 << 18) + (x2 << 8) + x1 / 4));
}

TEST(StartupTables, PermutationsAndGradients)
{
    // Building a set from the first 256 entries checks that they are all distinct.
    std::set<int> values(perlin_perm_ints, perlin_perm_ints + 256);
    EXPECT_EQ(values.size(), 256u);
    EXPECT_EQ(perlin_perm_bytes[0], 151);
    EXPECT_EQ(perlin_perm_bytes[5], 15);
    EXPECT_EQ(perlin_perm_bytes[256 + 3], 91);
    EXPECT_EQ(perlin_perm_ints[256 + 1], 160);
    for (int i = 0; i < GRADIENT_TABLE_SIZE; ++i) {
        // Each 2-D and 3-D gradient must have unit length within 1e-5.
        EXPECT_NEAR(std::hypot(gradient_table_2d[i][0], gradient_table_2d[i][1]), 1.0, 1e-5);
        const float *g = gradient_table_3d[i];
        EXPECT_NEAR(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), 1.0, 1e-5);
    }
}

TEST(StartupTables, CpuDispatchLevelFollowsTheFeatures)
{
    detect_cpu_features();
    const engine_tables &t = runtime_state.tables;
    // The highest feature present picks the level: SSE3 gives 2048, SSE2 gives 512, SSE gives 256,
    // MMX gives 128, and none gives 1.
    int expected = t.cpu_sse3 ? 2048 : t.cpu_sse2 ? 512 : t.cpu_sse ? 256 : t.cpu_mmx ? 128 : 1;
    EXPECT_EQ(t.cpu_dispatch_level, expected);
#if defined(__x86_64__)
    EXPECT_EQ(t.cpu_sse2, 1);  // every x86-64 processor has it
#endif
}

TEST(StartupTables, RoundingIsSignAware)
{
    // Halves round away from zero, and -2.4 rounds toward zero, to -2.
    EXPECT_EQ(table_round(2.5), 3);
    EXPECT_EQ(table_round(-2.5), -3);
    EXPECT_EQ(table_round(-2.4), -2);
}

} // namespace

#include "host/globals.h"
#include "runtime/abort.h"

namespace {

TEST(SourceImages, NumbersOneToFourAreStoredWithTheirKind)
{
    Globals g{};
    init_globals_record(&g);
    host_context.current_globals = &g;
    int image = 0;
    // Number n stores its kind in slot GVAR_INPUT_0 + n - 1, so number 4 lands three slots on.
    init_source_image(&image, 1, 4);
    init_source_image(&image, 4, 3);
    EXPECT_EQ(get_source_image(1), &image);
    EXPECT_EQ(get_source_image_kind(1), 4);
    EXPECT_EQ(g.var_elnum[GVAR_INPUT_0], 4);
    EXPECT_EQ(g.var_elnum[GVAR_INPUT_0 + 3], 3);

    // Number 0 still stores its slot's kind (the xy slot) but no image.
    message_recorder rec;
    init_source_image(&image, 0, 1);
    EXPECT_TRUE(rec.saw(8, "init_source_image: bad image_number, should be 1 - 4."));
    EXPECT_EQ(g.var_elnum[GVAR_XY], 1);

    // Number 5 has no slot: an internal error, nothing stored.
    EXPECT_THROW(init_source_image(&image, 5, 4), QuorvaneAbortException);
    EXPECT_TRUE(rec.saw(8, "init_source_image: number is above maximum allowed."));
    EXPECT_THROW(init_source_image(nullptr, 2, 4), QuorvaneAbortException);
    EXPECT_TRUE(rec.saw(8, "init_source_image: image_ptr is NULL."));
    host_context.current_globals = nullptr;
}

TEST(GlobalsDefaults, ZeroedWithItsDefaults)
{
    Globals g;
    // The record is filled with 0x5A first, so every checked field must have been set by
    // init_globals_record.
    std::memset((void *)&g, 0x5A, sizeof g);
    init_globals_record(&g);
    EXPECT_EQ(g.selected_effect, -1);
    EXPECT_EQ(g.rendered_effect, -1);
    EXPECT_EQ(g.n_inputs, -1);
    EXPECT_LT(g.temp_image_total, 0);
    // The element count and image flag of each variable slot. Only the last four slots hold
    // images, with 3 elements each by default.
    const uint8_t elnums[GVAR_COUNT] = {4, 1, 1, 2, 3, 3, 3, 3};
    const uint8_t images[GVAR_COUNT] = {0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(std::memcmp(g.var_elnum, elnums, sizeof elnums), 0);
    EXPECT_EQ(std::memcmp(g.var_is_image, images, sizeof images), 0);
    EXPECT_EQ(g.temp_sets[0].last_time, -1000000);
    EXPECT_EQ(g.temp_sets[1].last_time, -1000000);
    EXPECT_EQ(g.current_temp_set, &g.temp_sets[0]);
    EXPECT_EQ(g.in_data, nullptr);
    EXPECT_EQ(g.plugin_name, nullptr);
}

} // namespace

#include "convert/convert_state.h"
#include "runtime/fork.h"
#include "runtime/report.h"
#include "runtime/teardown.h"

namespace {

TEST(LightningBudget, FollowsFrameWidthScaleAndResolution)
{
    render_info saved = render_env.info;
    render_env.info.frame_width = 1440;
    render_env.info.pixscale = 0.5;
    render_env.info.res = 1;
    runtime_state.lightning_point_count = 99;
    compute_time_seed();
    // compute_time_seed also clears the point count that the test set to 99.
    EXPECT_EQ(runtime_state.lightning_point_budget, 1000000);
    EXPECT_EQ(runtime_state.lightning_point_count, 0);
    render_env.info.res = 0;  // taken as 1
    render_env.info.pixscale = 1.0 / 3.0;
    compute_time_seed();
    // Cutting pixscale from 0.5 to 1/3 scales the budget by 2/3, from 1000000 down to the
    // truncated 666666.
    EXPECT_EQ(runtime_state.lightning_point_budget, 666666);
    render_env.info = saved;
}

TEST(Teardown, FreesWhatItHoldsAndKeepsTablesAndPool)
{
    ensure_engine_threads();
    set_tables_and_globals();
    reset_report_buffer();
    report_printf("half a report");
    ASSERT_NE(runtime_state.report_buffer, nullptr);
    // Gives the worker scratch slices storage, so that the check after teardown shows it was
    // freed.
    grow_worker_scratch(4096);
    free_engine_globals();
    EXPECT_EQ(runtime_state.report_buffer, nullptr);
    EXPECT_EQ(runtime_state.report_length, 0u);
    for (const std::vector<uint8_t> &slice : conv.scratch.slice)
        ASSERT_EQ(slice.capacity(), 0u);
    EXPECT_TRUE(tables_and_globals_done());
    EXPECT_EQ(quarter_sine_table[1024], 4096);
    int index = 0, count = 0;
    get_processor_info(&index, &count);
    // The pool survives teardown with the four slots that the environment's processor count
    // override gave it.
    EXPECT_EQ(count, 4);
    // A second teardown (a later set-down of the same process) finds nothing to free.
    free_engine_globals();
}

} // namespace
