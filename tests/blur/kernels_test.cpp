// The plane kernels' stated values, the halving and doubling rules, and equal results on 1 and
// N workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "runtime/saturate.h"
#include "support/eval_rig.h"
#include "nodes/common/plane_kernels.h"

namespace {

// Runs a job on one element, a and optionally b, and returns a, where the job writes its result; j
// is a copy, so the caller's job is left unchanged.
int16_t one(void (*job)(const plane_job &), plane_job j, int16_t a, int16_t b = 0)
{
    j.a = &a;
    j.b = &b;
    j.count = 1;
    run_plane_job(job, j);
    return a;
}

TEST(PlaneKernels, ScaleAddUnsharpBandPassValues)
{
    plane_job j;
    j.gain = 2048;
    // Gain 4096 is 1.0, so 2048 halves: -0.5 truncates to 0 where floor would give -1.
    EXPECT_EQ(one(forked_scale_short_buffer, j, -1), 0);   // truncation, not floor
    j.gain = 8192;
    // Doubling 30000 clamps to 32767, and the negative case clamps to -32767, not -32768.
    EXPECT_EQ(one(forked_scale_short_buffer, j, 30000), 32767);
    EXPECT_EQ(one(forked_scale_short_buffer, j, -30000), -32767);
    j.gain = 0;
    EXPECT_EQ(one(forked_scale_short_buffer, j, 1234), 0);

    plane_job add;
    add.saturate = 1;
    EXPECT_EQ(one(forked_add_short_buffers, add, 30000, 30000), 32767);
    add.saturate = 0;
    // Without saturation the sum wraps: 60000 - 65536 = -5536.
    EXPECT_EQ(one(forked_add_short_buffers, add, 30000, 30000), -5536);

    plane_job u;
    u.gain = 4096;
    // Unsharp adds (a - b) * gain / 4096 to a: 3000 + 1000 = 4000, and with half gain 3000 + 500 =
    // 3500.
    EXPECT_EQ(one(forked_unsharp, u, 3000, 2000), 4000);
    u.gain = 2048;
    EXPECT_EQ(one(forked_unsharp, u, 3000, 2000), 3500);

    plane_job bp;
    bp.gain = 4096;
    bp.offset = 2048;
    // (1000 - 400) * 4096 / 4096 + 2048 = 2648.
    EXPECT_EQ(one(forked_band_pass_difference, bp, 1000, 400), 2648);
    bp.gain = 8192 * 4;   // saturating path
    EXPECT_EQ(one(forked_band_pass_difference, bp, 30000, -30000), 32767);

    plane_job lim;
    lim.limit = 100;
    // The limit caps only from above: 300 becomes 100, and -300 passes through.
    EXPECT_EQ(one(forked_limit_short_buffer, lim, 300), 100);
    EXPECT_EQ(one(forked_limit_short_buffer, lim, -300), -300);
}

TEST(PlaneKernels, Thresholds)
{
    const int32_t thr[3] = {1000, 1000, 1000};
    auto rgb = [&](int32_t gain, int16_t r, int16_t g, int16_t b) {
        plane_job j;
        j.planes[0] = &r;
        j.planes[1] = &g;
        j.planes[2] = &b;
        j.thresholds = thr;
        j.gain = gain;
        j.count = 1;
        run_plane_job(forked_threshold_rgb, j);
        return std::vector<int>{r, g, b};
    };
    // All three channels shrink by the same ratio, about 6/11. A large gain leaves them unchanged,
    // and channels all below the threshold go to zero.
    EXPECT_EQ(rgb(4096, 3000, 2000, 500), (std::vector<int>{1636, 1090, 272}));
    EXPECT_EQ(rgb(16384, 3000, 2000, 500), (std::vector<int>{3000, 2000, 500}));
    EXPECT_EQ(rgb(4096, 500, 500, 500), (std::vector<int>{0, 0, 0}));

    auto mono = [&](int32_t gain, int16_t v) {
        plane_job j;
        j.planes[0] = &v;
        j.thresholds = thr;
        j.gain = gain;
        j.count = 1;
        run_plane_job(forked_threshold_mono, j);
        return (int)v;
    };
    // 3000 - 1000 = 2000 at unit gain, and 800 is under the threshold. With gain 12288 the result
    // stays at the input 3000 instead of growing.
    EXPECT_EQ(mono(4096, 3000), 2000);
    EXPECT_EQ(mono(4096, 800), 0);
    EXPECT_EQ(mono(12288, 3000), 3000);
}

TEST(PlaneKernels, WideConversions)
{
    std::vector<int32_t> wide = {1000, -1000, 2000000000};
    std::vector<int16_t> a(3);
    plane_job j;
    j.wide = wide.data();
    j.a = a.data();
    j.count = 3;
    j.float_gain = 0.5f;
    // 2e9 * 0.5 = 1e9 clamps to 32767.
    run_plane_job(forked_scale_ints_to_shorts, j);
    EXPECT_EQ(a, (std::vector<int16_t>{500, -500, 32767}));
    j.float_gain = 3.0f;   // beyond 32 bits: saturates, never undefined
    run_plane_job(forked_scale_int_buffer, j);
    EXPECT_EQ(wide, (std::vector<int32_t>{3000, -3000, INT32_MAX}));
    j.float_gain = 1.5f;
    // The shorts 500, -500 and 32767 are scaled back into wide; 32767 * 1.5 = 49150.5 truncates to
    // 49150.
    run_plane_job(forked_scale_shorts_to_ints, j);
    EXPECT_EQ(wide, (std::vector<int32_t>{750, -750, 49150}));
}

// The exact ratio w * num / den through the double division, truncated and clamped: the simple
// form the conversion must keep to, checked where a faster form could slip (exact quotients,
// quotients a hair below an integer, large denominators, both signs, the clamp).
TEST(PlaneKernels, RatioConversionEqualsTheDoubleDivision)
{
    // A fixed seed makes any failing case reproducible.
    std::mt19937_64 gen(5);
    const int64_t nums[] = {4096, 1, -4096, 4095, 1 << 22, -(1 << 22), 12345, 8192};
    for (int trial = 0; trial < 600; trial++) {
        // Two trials in three use a listed numerator; the third draws one from [-2^22, 2^22).
        const int64_t num = trial % 3 ? nums[trial % 8] : (int64_t)(gen() % (1 << 23)) - (1 << 22);
        // Odd trials draw denominators up to 2^31 - 1 and even trials up to 1000, and every fifth
        // trial uses 2^31 - 1 itself.
        int64_t den = 1 + (int64_t)(gen() % (trial % 2 ? 2147483647u : 1000u));
        if (trial % 5 == 0) den = 2147483647;
        std::vector<int32_t> wide(37);
        for (size_t i = 0; i < wide.size(); i++) {
            const int64_t k = (int64_t)(gen() % 70000) - 35000;   // the quotient aimed at
            // k * den / num puts the quotient near k, and its neighbours at ±1 straddle the
            // integer boundary.
            const int64_t target = num != 0 ? k * den / num : 0;
            // A multiple of den / gcd(num, den) gives an exact integer quotient.
            const int64_t g = std::gcd(std::llabs(num), den), step = den / g;
            // The bound on m keeps the exact quotient (num / g) * m within about ±40000, just past
            // the int16 clamp.
            const int64_t m_max = num != 0 ? 40000 * g / std::llabs(num) + 1 : 1;
            const int64_t exact = step * ((int64_t)(gen() % (2 * m_max + 1)) - m_max);
            const int64_t pick[] = {target, target - 1, target + 1, exact, exact - 1, (int64_t)(int32_t)gen()};
            const int64_t v = pick[gen() % 6];
            // Large denominators can push target past 32 bits, so values are clamped into int32
            // first.
            wide[i] = (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
        }
        std::vector<int16_t> got(wide.size());
        plane_job j;
        j.wide = wide.data();
        j.a = got.data();
        j.count = (int32_t)wide.size();
        j.ratio_num = num;
        j.ratio_den = den;
        run_plane_job(forked_scale_ints_to_shorts, j);
        for (size_t i = 0; i < wide.size(); i++)
            ASSERT_EQ(got[i], clamp16(trunc_to_i32((double)wide[i] * (double)num / (double)den)))
                << wide[i] << " * " << num << " / " << den;
    }
}

TEST(PlaneKernels, HalvingAndDoubling)
{
    // 3 x 3 with one corner sample: the clamped edges weigh it 9.
    std::vector<int16_t> full(9, 0), half(4, -1);
    // The 3 x 3 plane halves to 2 x 2, and the corner contributes 1600 * 9 / 16 = 900.
    full[0] = 1600;
    plane_job j;
    j.a = full.data();
    j.b_out = half.data();
    j.width = j.height = 3;
    j.half_width = j.half_height = 2;
    run_plane_job(forked_downsample2, j);
    EXPECT_EQ(half, (std::vector<int16_t>{900, 0, 0, 0}));

    std::vector<int16_t> c(35, 4096), h2(18, 0);
    j.a = c.data();
    j.b_out = h2.data();
    j.width = 7;
    j.height = 5;
    j.half_width = 4;
    j.half_height = 3;
    run_plane_job(forked_downsample2, j);
    // Only the 4 x 3 half plane is checked; the remaining entries of h2 lie outside it. A constant
    // plane stays constant.
    for (int v : std::vector<int>(h2.begin(), h2.begin() + 12)) EXPECT_EQ(v, 4096);

    int16_t single = 77, out1 = 0;
    j.a = &single;
    j.b_out = &out1;
    j.width = j.height = j.half_width = j.half_height = 1;
    run_plane_job(forked_downsample2, j);
    // A 1 x 1 plane passes its sample through.
    EXPECT_EQ(out1, 77);

    // Doubling a half row (0, 100) into width 4, then filling the odd row between two rows.
    std::vector<int16_t> halfrows = {0, 100, 200, 300};
    std::vector<int16_t> out(12, -1);
    plane_job u;
    u.b = halfrows.data();
    u.a = out.data();
    u.width = 4;
    u.height = 3;
    u.half_width = 2;
    u.first_row = 0;
    u.end_row = 2;
    run_plane_job(forked_upsample2_columns, u);
    // Even columns copy the half samples, odd columns average their neighbours, and the last
    // column repeats: 0, 50, 100, 100. Half rows 0 and 1 fill full rows 0 and 2.
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4), (std::vector<int16_t>{0, 50, 100, 100}));
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 8, out.end()), (std::vector<int16_t>{200, 250, 300, 300}));
    // The odd row averages the rows above and below it: (0 + 200) / 2 = 100 and (50 + 250) / 2 =
    // 150.
    run_plane_job(forked_upsample2_rows, u);
    EXPECT_EQ(std::vector<int16_t>(out.begin() + 4, out.begin() + 8), (std::vector<int16_t>{100, 150, 200, 200}));
}

TEST(PlaneKernels, SameResultOnOneAndManyWorkers)
{
    // Fewer items than workers, and a count that does not divide evenly.
    for (int count : {3, 1001}) {
        std::vector<int16_t> base(count), other(count);
        for (int i = 0; i < count; i++) {
            // Deterministic values spread over about ±30000, so the unsharp and add steps reach
            // saturation.
            base[i] = (int16_t)((i * 7919) % 60000 - 30000);
            other[i] = (int16_t)((i * 104729) % 60000 - 30000);
        }
        std::vector<int16_t> results[2];
        int k = 0;
        // The same inputs run on 1 and on 8 workers, and the two results must be identical.
        for (int workers : {1, 8}) {
            use_workers(workers);
            std::vector<int16_t> a = base;
            plane_job j;
            j.a = a.data();
            j.b = other.data();
            j.count = count;
            j.gain = 5000;
            run_plane_job(forked_unsharp, j);
            // The second job reuses j, so it adds b again onto the unsharp result, this time
            // saturating.
            j.saturate = 1;
            run_plane_job(forked_add_short_buffers, j);
            results[k++] = a;
        }
        EXPECT_EQ(results[0], results[1]) << count;
    }
    // Leaves the pool at one worker for the tests that follow.
    use_workers(1);
}

}  // namespace
