// The gamma and inverse gamma tables.

#include <gtest/gtest.h>

#include "blur/fft_rig.h"
#include "nodes/common/fft_state.h"
#include "nodes/common/gamma_tables.h"

TEST(GammaTables, EntriesAndCaps)
{
    fft_rig::use_workers(3);
    // With gamma 1 and gain 8, entry i is 8 * i, so 4095 maps to 32760.
    make_gamma_table(1.0f, 8.0f);
    const int32_t *g = gamma_table_entries();
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], 8);
    EXPECT_EQ(g[4095], 32760);
    make_gamma_table(0.01f, 2.0f);   // limited by 16x near 0
    EXPECT_EQ(gamma_table_entries()[1], 32);
    EXPECT_EQ(gamma_table_entries()[0], 0);
    make_gamma_table(2.0f, 1.0f);
    // 4096 * (2048 / 4096)^2 = 1024; entry 4096 exists, so the table runs one past 4095.
    EXPECT_EQ(gamma_table_entries()[2048], 1024);
    EXPECT_EQ(gamma_table_entries()[4096], 4096);

    make_inverse_gamma_table(2.0f, 1.0f);
    // The inverse table's cap follows the gain: 4096 at gain 1 and 32767 at gain 8. With gamma 2,
    // 1024 maps to 4096 * sqrt(0.25) = 2048.
    EXPECT_EQ(inverse_gamma_cap(), 4096);
    EXPECT_EQ(inverse_gamma_table_entries()[1024], 2048);
    make_inverse_gamma_table(1.0f, 8.0f);
    EXPECT_EQ(inverse_gamma_cap(), 32767);
    EXPECT_EQ(inverse_gamma_table_entries()[4095], 32760);
    EXPECT_EQ(inverse_gamma_table_entries()[4096], 32767);   // 32768 exceeds the cap
    EXPECT_EQ(inverse_gamma_table_entries()[4000], 32000);
}

TEST(GammaTables, BuiltOnceForTheSamePair)
{
    fft_rig::use_workers(2);
    make_gamma_table(2.2f, 1.0f);
    // The build counter shows that a repeated (gamma, gain) pair reuses the table, while a new
    // gain rebuilds it.
    const long builds = fft_state.gamma.builds;
    make_gamma_table(2.2f, 1.0f);
    EXPECT_EQ(fft_state.gamma.builds, builds);
    make_gamma_table(2.2f, 0.5f);
    EXPECT_EQ(fft_state.gamma.builds, builds + 1);
}

TEST(GammaTables, ApplyClampsIndexes)
{
    fft_rig::use_workers(2);
    make_gamma_table(1.0f, 2.0f);
    std::vector<int16_t> p = {-5, 0, 100, 4095, 20000};
    apply_gamma_table(p.data(), p.size());
    // Indexes clamp to [0, 4095] before lookup: -5 reads entry 0 and 20000 reads entry 4095,
    // giving 8190.
    EXPECT_EQ(p, (std::vector<int16_t>{0, 0, 200, 8190, 8190}));
    make_inverse_gamma_table(1.0f, 1.0f);
    std::vector<int16_t> q = {-5, 100, 4095, 20000};
    apply_inverse_gamma_table(q.data(), q.size(), 4096);
    EXPECT_EQ(q, (std::vector<int16_t>{0, 100, 4095, 4095}));
    std::vector<int16_t> r = {100, 8000};
    apply_inverse_gamma_table(r.data(), r.size(), 2048);   // prescale one half
    // 8000 comes out as 4000, not 2047, which shows that the prescale is applied before the 4095
    // clamp.
    EXPECT_EQ(r, (std::vector<int16_t>{50, 4000}));
}
