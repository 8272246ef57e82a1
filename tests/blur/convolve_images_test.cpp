// The highlight boost of image convolution and the kernel kept aside while its user evaluates
// further arguments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "blur/fft_rig.h"
#include "genotype/render_context.h"
#include "nodes/blur/fft_convolve_images.h"
#include "nodes/common/fft_convolve.h"
#include "nodes/common/kernel_cache.h"
#include "runtime/render_records.h"

using namespace fft_rig;

namespace {

// The headroom convolve_images picks for a boost and its threshold after the gamma.
float headroom(float boost, float R)
{
    const float N = R < 1 ? std::min(std::trunc(4096.0f * boost * (1 - R)), 28671.0f) : 0.0f;
    return std::max(1.0f, 7.99f / ((N + 4095) / 4096.0f));
}

// A render whose planes hold `samples` samples.
render_context planes_of(size_t samples)
{
    render_context ctx{};
    ctx.plane_samples = samples;
    return ctx;
}

}  // namespace

TEST(ConvolveImages, BoostLiftsBySquaredDistance)
{
    use_workers(3);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct boost_case {
        int planes;
        float boost, R;
        int16_t sample;
        int16_t expected;
    } cases[] = {
        // e = trunc(4096 K (d a)^2), the square taken before the product: 3268, not 3267.
        {1, 0.5f, 0.25f, 16754, 16754 + 3268},
        {3, 0.5f, 0.25f, 16754, 16754 + 3268},   // equal channels: luminance is the sample
        {1, 0.5f, 0.25f, 4000, 4000},            // below the threshold times the headroom
        {2, 2.0f, 0.1f, 32000, 32767},           // capped
        {1, 1.0f, 1.0f, 30000, 30000},           // R = 1 lifts nothing
        {1, 1.0f, nan, 30000, 30000},            // a threshold with no power lifts nothing
    };
    for (const boost_case &c : cases) {
        std::vector<std::vector<int16_t>> planes((size_t)c.planes, std::vector<int16_t>(300, c.sample));
        int16_t *ptrs[4] = {};
        for (int p = 0; p < c.planes; p++) ptrs[p] = planes[(size_t)p].data();
        boost_highlights(planes_of(300), ptrs, c.planes, c.boost, c.R, headroom(c.boost, c.R));
        const int touched = c.planes >= 3 ? 3 : 1;
        for (int p = 0; p < c.planes; p++)
            for (int16_t v : planes[(size_t)p])
                ASSERT_EQ(v, p < touched ? c.expected : c.sample)
                    << "planes " << c.planes << " boost " << c.boost << " R " << c.R << " plane " << p;
    }
}

// A kernel user that evaluates arguments between building its kernel and convolving (convolve)
// holds the kernel aside: a kernel built meanwhile neither replaces nor leaks into it.
TEST(KernelCache, HeldKernelSurvivesAKernelBuiltMeanwhile)
{
    use_workers(2);
    const int w = 48, h = 40;
    const auto kernel = random_kernel(9, 9, 5);
    fft_info *held = cache_kernel(kernel, 9, 9, 4, 4, 4, 1, 1, w, h, 0, 0, w, h, "held");
    ASSERT_NE(held->method, FFT_METHOD_DIRECT);
    {
        kernel_cache_hold hold(held);
        // Whatever runs meanwhile finds an empty cache and builds its own kernel there.
        fft_info *other = cache_kernel(random_kernel(15, 3, 6), 15, 3, 7, 1, 4, 0, 0, 64, 64, 0, 0, 64, 64, "other");
        EXPECT_NE(other, held);
        EXPECT_EQ(kernel_cache_differs(held, "held"), 0);
    }
    fft_info *f = get_kernel_cache();
    ASSERT_EQ(f, held);
    EXPECT_EQ(kernel_cache_differs(f, "held"), 0);
    const auto src = random_plane(w, h, 9);
    std::vector<int16_t> out((size_t)w * h, 0);
    fft_convolve_driver(f, src.data(), out.data(), 1.0f, 0);
    double sum = 0;
    for (float v : kernel) sum += v;
    EXPECT_LE(max_difference(out, naive_convolve(src, w, h, kernel, 9, 9, 4, 4, 1.0, sum, 1, 1, 0, 0, w, h, out)), 1);
}

// A kernel moved by whole pixels: every plane's samples land shifted, zero where nothing lands,
// whichever way the shift goes, also one larger than the planes; rows of the destination wider
// than it (a stride) keep their tails.
TEST(ConvolveImages, WholePixelShiftOfTheKernelPlanes)
{
    use_workers(3);
    const int sw = 23, sh = 19, dw = 29, dh = 17, stride = 31;
    const auto a = random_plane(sw, sh, 5, -4000, 4000), b = random_plane(sw, sh, 6);
    int16_t *kernel[2] = {const_cast<int16_t *>(a.data()), const_cast<int16_t *>(b.data())};
    const int shifts[][2] = {{0, 0}, {4, -3}, {-6, 5}, {dw - 1, dh - 1}, {-(sw - 1), -(sh - 1)}};
    for (const auto &s : shifts) {
        SCOPED_TRACE(std::to_string(s[0]) + ", " + std::to_string(s[1]));
        std::vector<int16_t> got[2] = {std::vector<int16_t>((size_t)stride * dh, 99),
                                       std::vector<int16_t>((size_t)stride * dh, 99)};
        int16_t *scratch[2] = {got[0].data(), got[1].data()};
        fill_kernel_buffer(kernel, scratch, 2, sw, sh, sw, dw, dh, stride, 1.0f, 1.0f, (float)s[0], (float)s[1]);
        for (int p = 0; p < 2; p++)
            for (int v = 0; v < dh; v++)
                for (int u = 0; u < stride; u++) {
                    const int su = u - s[0], sv = v - s[1];
                    const int16_t want = u >= dw ? 99 : (su >= 0 && su < sw && sv >= 0 && sv < sh ? kernel[p][sv * sw + su] : 0);
                    ASSERT_EQ(got[p][(size_t)v * stride + u], want) << "plane " << p << " at " << u << ", " << v;
                }
    }
}
