// Plane convolution by every method against a naive double-precision convolution, the method
// choice, the descriptor cache and the kernel cache.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "blur/fft_rig.h"
#include "nodes/common/fft_convolve.h"
#include "nodes/common/fft_facade.h"
#include "nodes/common/fft_state.h"
#include "nodes/common/kernel_cache.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

using namespace fft_rig;

namespace {

std::vector<std::string> seen;
int record(int, const char *text)
{
    seen.push_back(text);
    return 0;
}
struct recorder {
    message_handler previous;
    recorder()
    {
        seen.clear();
        previous = set_message_handler(record);
    }
    ~recorder() { set_message_handler(previous); }
};

struct conv_case {
    const char *name;
    int workers;
    int w, h;             // plane
    int kw, kh, cx, cy;   // kernel
    int out_x, out_y, out_w, out_h;
    int expected_method;
};

// Convolves a random plane with a random kernel in every edge mode and compares with the naive
// convolution; returns the method the cache chose.
int check_against_naive(const conv_case &c, bool same_buffer = false)
{
    use_workers(c.workers);
    const auto src = random_plane(c.w, c.h, 7u + c.w);
    const auto kernel = random_kernel(c.kw, c.kh, 11u + c.kh);
    const std::vector<int16_t> background((size_t)c.w * c.h, 1234);
    int method = 0;
    for (int ex = 0; ex < 3; ex++)
        for (int ey = 0; ey < 3; ey++) {
            fft_info *f = cache_kernel(kernel, c.kw, c.kh, c.cx, c.cy, 4, ex, ey, c.w, c.h, c.out_x, c.out_y,
                                       c.out_w, c.out_h);
            method = f->method;
            std::vector<int16_t> out = same_buffer ? src : background;
            if (same_buffer) {
                fft_convolve_driver(f, out.data(), out.data(), 0.75f, 0);
            } else {
                fft_convolve_driver(f, src.data(), out.data(), 0.75f, 0);
            }
            double sum = 0;
            for (float v : kernel) sum += v;
            const auto expect = naive_convolve(src, c.w, c.h, kernel, c.kw, c.kh, c.cx, c.cy, 0.75, sum, ex, ey,
                                               c.out_x, c.out_y, c.out_w, c.out_h, same_buffer ? src : background);
            // Inside the output rectangle within 1; the tiled method may write whole tiles past it.
            int worst = 0;
            for (int y = c.out_y; y < c.out_y + c.out_h; y++)
                for (int x = c.out_x; x < c.out_x + c.out_w; x++)
                    worst = std::max(worst, std::abs(out[(size_t)y * c.w + x] - expect[(size_t)y * c.w + x]));
            EXPECT_LE(worst, 1) << c.name << " edges " << ex << "," << ey;
            int outside = 0;
            if (method != FFT_METHOD_TILED && !same_buffer)
                for (int y = 0; y < c.h; y++)
                    for (int x = 0; x < c.w; x++)
                        if ((x < c.out_x || y < c.out_y || x >= c.out_x + c.out_w || y >= c.out_y + c.out_h) &&
                            out[(size_t)y * c.w + x] != 1234)
                            outside++;
            EXPECT_EQ(outside, 0) << c.name << " wrote outside the output rectangle";
        }
    return method;
}

}  // namespace

TEST(FftConvolve, EveryMethodMatchesNaiveConvolution)
{
    const conv_case cases[] = {
        // Whole-plane: fewer than four tiles fit the output height.
        {"whole plane", 3, 61, 47, 11, 9, 5, 4, 0, 0, 61, 47, FFT_METHOD_WHOLE},
        {"whole plane, inner rectangle, off-centre kernel", 8, 53, 41, 13, 6, 1, 4, 5, 3, 37, 29, FFT_METHOD_WHOLE},
        {"kernel larger than the plane", 3, 23, 19, 41, 37, 20, 18, 0, 0, 23, 19, FFT_METHOD_WHOLE},
        // Tiled: room for four tile rows (72 each).
        {"tiled", 1, 97, 300, 13, 11, 6, 5, 0, 0, 97, 300, FFT_METHOD_TILED},
        {"tiled, inner rectangle, steps not dividing it", 3, 131, 301, 9, 9, 4, 4, 3, 5, 121, 293, FFT_METHOD_TILED},
    };
    for (const auto &c : cases) EXPECT_EQ(check_against_naive(c), c.expected_method) << c.name;
}

TEST(FftConvolve, SameSourceAndDestination)
{
    EXPECT_EQ(check_against_naive({"whole in place", 3, 45, 33, 9, 9, 4, 4, 0, 0, 45, 33, FFT_METHOD_WHOLE}, true),
              FFT_METHOD_WHOLE);
    EXPECT_EQ(check_against_naive({"tiled in place", 1, 97, 300, 13, 11, 6, 5, 0, 0, 97, 300, FFT_METHOD_TILED}, true),
              FFT_METHOD_TILED);
}

TEST(FftConvolve, FloatOutputIsInUnitsOfOne)
{
    use_workers(2);
    const int w = 40, h = 30;
    const auto src = random_plane(w, h, 3);
    const auto kernel = random_kernel(9, 9, 5);
    fft_info *f = cache_kernel(kernel, 9, 9, 4, 4, 4, 1, 1, w, h, 0, 0, w, h);
    std::vector<int16_t> shorts((size_t)w * h);
    std::vector<float> floats((size_t)w * h);
    fft_convolve_driver(f, src.data(), shorts.data(), 1.0f, 0);
    f->float_output = 1;
    fft_convolve_driver(f, src.data(), floats.data(), 1.0f, 0);
    f->float_output = 0;
    for (size_t i = 0; i < shorts.size(); i++) EXPECT_NEAR(floats[i] * 4096.0f, shorts[i], 1.0f);
}

// Outside a fork the whole-plane method fills, multiplies and takes each run of rows or columns
// inside the transforms' passes; inside one the steps go one after the other: the same bytes,
// in and around the output rectangle, on any worker count and for either output type.
TEST(FftConvolve, WholePlaneIsTheSameInsideAndOutsideAFork)
{
    const int w = 200, h = 120, kw = 31, kh = 17;
    const auto src = random_plane(w, h, 9);
    const auto kernel = random_kernel(kw, kh, 4);
    for (int float_output : {0, 1}) {
        SCOPED_TRACE(float_output ? "float output" : "16-bit output");
        use_workers(2);
        fft_info *f = cache_kernel(kernel, kw, kh, 20, 5, 4, 2, 1, w, h, 7, 3, 181, 111);
        ASSERT_EQ(f->method, FFT_METHOD_WHOLE);
        EXPECT_TRUE(fft_runs_in_passes(
            get_fft_config(f->fft_width, f->fft_height, f->real_stride, f->complex_stride, FFT_FORWARD, false)));
        f->float_output = float_output;
        const size_t bytes = (size_t)w * h * (float_output ? sizeof(float) : sizeof(int16_t));
        std::vector<uint8_t> reference(bytes, 0x5a), got(bytes);
        Q_fork_call([&] {
            if (get_worker_index() == 0) fft_convolve_driver(f, src.data(), reference.data(), 0.75f, 0);
        });
        for (int workers : {1, 3, 8}) {
            use_workers(workers);
            std::fill(got.begin(), got.end(), 0x5a);
            fft_convolve_driver(f, src.data(), got.data(), 0.75f, 0);
            EXPECT_TRUE(got == reference) << workers << " workers";
        }
        f->float_output = 0;
    }
}

// Several planes through the whole-plane passes together: the kernel's planes transformed in
// shared forks give the spectra of the two-dimensional transform (made inside a fork), and the
// planes convolved together, one source serving two of them, give the bytes of the driver plane
// by plane, in and around the output rectangle, on any worker count.
TEST(FftConvolve, PlanesTogetherMatchThePlanesOneByOne)
{
    const int w = 120, h = 80, kw = 30, kh = 30;
    std::vector<int16_t> kernel[3] = {random_plane(kw, kh, 21), random_plane(kw, kh, 22), random_plane(kw, kh, 23)};
    int16_t *kernel_planes[3] = {kernel[0].data(), kernel[1].data(), kernel[2].data()};
    fft_info *f = get_kernel_cache();
    auto transform = [&] {
        set_kernel_cache_whole_plane(f, w, h);
        f->out_x = 5, f->out_y = 4, f->out_width = 100, f->out_height = 70;
        transform_kernel(f, kernel_planes, kw, kh, 3, 0, 0, kw, kh, 12, 17, 4, 0, 2, 1, nullptr);
    };
    use_workers(2);
    Q_fork_call([&] {
        if (get_worker_index() == 0) transform();
    });
    ASSERT_EQ(f->method, FFT_METHOD_WHOLE);
    std::vector<fft_complex> in_fork[3];
    for (int p = 0; p < 3; p++)
        in_fork[p].assign(f->kernel_spectra[p], f->kernel_spectra[p] + f->complex_bytes / sizeof(fft_complex));
    const auto a = random_plane(w, h, 31), b = random_plane(w, h, 32, -2000, 6000);
    const int16_t *sources[3] = {a.data(), b.data(), a.data()};
    const float gains[3] = {0.75f, 1.0f, 1.5f};
    const int ks[3] = {0, 1, 2};
    for (int workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        use_workers(workers);
        transform();
        for (int p = 0; p < 3; p++)
            EXPECT_EQ(std::memcmp(f->kernel_spectra[p], in_fork[p].data(), f->complex_bytes), 0) << "plane " << p;
        std::vector<int16_t> one[3], together[3];
        for (int p = 0; p < 3; p++) {
            one[p].assign((size_t)w * h, 77);
            fft_convolve_driver(f, sources[p], one[p].data(), gains[p], ks[p]);
            together[p].assign((size_t)w * h, 77);
        }
        int16_t *dests[3] = {together[0].data(), together[1].data(), together[2].data()};
        fft_convolve_planes(f, sources, dests, gains, ks, 3);
        for (int p = 0; p < 3; p++) EXPECT_TRUE(together[p] == one[p]) << "plane " << p;
    }
}

// Kernel rows of the direct method: runs of ones and single taps, with the tolerances that decide
// between them.
TEST(DirectConvolve, RunsAndTapsMatchNaiveConvolution)
{
    struct row_case {
        const char *name;
        std::vector<float> row;
        std::vector<float> as_summed;   // the taps the result must equal (runs count as 1)
    };
    const row_case rows[] = {
        {"run of 3", {0, 1, 1, 1, 0}, {0, 1, 1, 1, 0}},
        {"two single taps", {0, 1, 0, 1, 0}, {0, 1, 0, 1, 0}},
        {"lone 1 at the end", {0.5f, 0, 1}, {0.5f, 0, 1}},
        {"second tap within 0.0001 starts a run", {1, 1.00005f}, {1, 1}},
        {"1.0005 is a second tap", {1, 1.0005f}, {1, 1.0005f}},
        {"run takes taps within 0.001", {1, 1, 1.0005f}, {1, 1, 1}},
        {"1.002 ends the run", {1, 1, 1.002f}, {1, 1, 1.002f}},
        {"0.9995 pairs add as ones", {0.9995f, 0.9995f}, {1, 1}},
    };
    for (int workers : {1, 3}) {
        use_workers(workers);
        for (const auto &r : rows) {
            const int kw = (int)r.row.size(), kh = 3, w = 29, h = 17;
            // Three kernel rows: the case's row between a row of ones and a row with one tap.
            std::vector<float> kernel, summed;
            for (int i = 0; i < kw; i++) {
                kernel.push_back(1.0f);
                summed.push_back(1.0f);
            }
            kernel.insert(kernel.end(), r.row.begin(), r.row.end());
            summed.insert(summed.end(), r.as_summed.begin(), r.as_summed.end());
            for (int i = 0; i < kw; i++) {
                kernel.push_back(i == 0 ? 0.25f : 0.0f);
                summed.push_back(i == 0 ? 0.25f : 0.0f);
            }
            const auto src = random_plane(w, h, 17, -2000, 4095);
            for (int e = 0; e < 3; e++) {
                fft_info *f = cache_kernel(kernel, kw, kh, kw / 2, 1, 0, e, e, w, h, 0, 0, w, h);
                ASSERT_EQ(f->method, FFT_METHOD_DIRECT) << r.name;
                std::vector<int16_t> out((size_t)w * h, 0);
                fft_convolve_driver(f, src.data(), out.data(), 0.5f, 0);
                const auto expect = naive_convolve(src, w, h, summed, kw, kh, kw / 2, 1, 0.5, 1.0, e, e, 0, 0, w, h, out);
                EXPECT_LE(max_difference(out, expect), 1) << r.name << " edge " << e << " workers " << workers;
            }
        }
    }
}

TEST(DirectConvolve, ReachWiderThanThePlaneStaysInside)
{
    use_workers(3);
    const int w = 5, h = 4, kw = 23, kh = 11;
    // Runs of ones across the whole kernel: every row reaches far beyond the plane.
    std::vector<float> kernel((size_t)kw * kh, 1.0f);
    const auto src = random_plane(w, h, 9);
    for (int e = 0; e < 3; e++) {
        fft_info *f = cache_kernel(kernel, kw, kh, 11, 5, 4, e, e, w, h, 0, 0, w, h);
        ASSERT_EQ(f->method, FFT_METHOD_DIRECT);
        std::vector<int16_t> out((size_t)w * h, 0);
        fft_convolve_driver(f, src.data(), out.data(), 1.0f, 0);
        const auto expect = naive_convolve(src, w, h, kernel, kw, kh, 11, 5, 1.0, (double)kw * kh, e, e, 0, 0, w, h, out);
        EXPECT_LE(max_difference(out, expect), 1) << "edge " << e;
    }
}

TEST(DirectConvolve, ZeroDivisorCopiesTheScaledPlane)
{
    use_workers(2);
    const int w = 13, h = 9;
    const auto src = random_plane(w, h, 4, -4000, 4000);
    // Mode 4 on a kernel summing to 0: the divisor is 0, whatever the kernel.
    std::vector<float> kernel = {1, -1, 0.5f, -0.5f};
    fft_info *f = cache_kernel(kernel, 2, 2, 0, 0, 4, 0, 0, w, h, 0, 0, w, h);
    ASSERT_EQ(f->kernel_divisor[0], 0.0f);
    std::vector<int16_t> out((size_t)w * h);
    fft_convolve_driver(f, src.data(), out.data(), 0.5f, 0);
    for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], (int16_t)((src[i] * 2048) >> 12));
}

TEST(DirectConvolve, WorkerCountsGiveIdenticalPlanes)
{
    const int w = 77, h = 51;
    std::vector<float> kernel(15 * 5, 0.0f);
    for (int j = 0; j < 5; j++)
        for (int i = 2; i < 13; i++) kernel[(size_t)j * 15 + i] = 1.0f;
    kernel[3] = 0.3f;
    const auto src = random_plane(w, h, 21);
    std::vector<int16_t> first;
    for (int n : {1, 3, 8}) {
        use_workers(n);
        fft_info *f = cache_kernel(kernel, 15, 5, 7, 2, 4, 2, 2, w, h, 3, 2, 70, 45);
        ASSERT_EQ(f->method, FFT_METHOD_DIRECT);
        std::vector<int16_t> out((size_t)w * h, 0);
        fft_convolve_driver(f, src.data(), out.data(), 1.0f, 0);
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first) << n << " workers";
    }
}

TEST(FftSizing, LengthsMethodAndTiles)
{
    EXPECT_EQ(good_fft_length(63), 64);
    EXPECT_EQ(good_fft_length(98), 100);
    EXPECT_EQ(good_fft_length(130), 144);
    EXPECT_EQ(good_fft_length(1), 2);
    use_workers(4);
    fft_info f{};
    f.out_width = 1000;
    f.out_height = 800;
    f.kernel_width = 21;
    f.kernel_height = 21;
    pick_fft_length(&f, 64);
    EXPECT_EQ(f.method, FFT_METHOD_DIRECT);
    pick_fft_length(&f, 65);   // min(102, 820) -> 108 per tile; 800 / 108 = 7 >= 4
    EXPECT_EQ(f.method, FFT_METHOD_TILED);
    pick_kernel_fft_size(&f);
    EXPECT_EQ(f.fft_width, 108);
    EXPECT_EQ(f.tile_step_x, 88);
    f.out_height = 400;   // 400 / 108 = 3 < 4 tile rows
    // The image alone chooses: the same method with one worker and with eight.
    for (int workers : {1, 8}) {
        use_workers(workers);
        pick_fft_length(&f, 65);
        EXPECT_EQ(f.method, FFT_METHOD_WHOLE) << workers;
    }
    f.out_height = 800;
    use_workers(8);
    pick_fft_length(&f, 65);
    EXPECT_EQ(f.method, FFT_METHOD_TILED);
    f.out_height = 400;
    pick_fft_length(&f, 65);
    pick_kernel_fft_size(&f);
    EXPECT_EQ(f.fft_width, 1024);   // 1020 has the factor 17
}

TEST(FftFacade, DescriptorCache)
{
    // The pool first: its start reads the settings, whose messages are not this test's.
    use_workers(3);
    recorder rec;
    fft_descriptor *a = get_fft_config(48, 30, 48, 25, FFT_FORWARD, false);
    ASSERT_NE(a, nullptr);
    const long made = fft_plans_made();
    EXPECT_EQ(get_fft_config(48, 30, 48, 25, FFT_FORWARD, false), a);
    EXPECT_EQ(fft_plans_made(), made);
    // Must-exist miss: another direction not made yet.
    EXPECT_EQ(get_fft_config(48, 30, 48, 25, FFT_BACKWARD, true), nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "thread 0 dir 0 expecting cached fft_config, but didn't find it!\n");
    // The worker count is not part of the key.
    use_workers(5);
    EXPECT_EQ(get_fft_config(48, 30, 48, 25, FFT_FORWARD, true), a);
    // A new geometry frees both directions of the old one.
    get_fft_config(48, 30, 48, 25, FFT_BACKWARD, false);
    EXPECT_NE(get_fft_config(50, 30, 50, 26, FFT_FORWARD, false), nullptr);
    EXPECT_EQ(fft_state.config.slots[FFT_BACKWARD], nullptr);
}

// The transforms at any worker count, in or out of a fork, give the bits of the
// two-dimensional plan on one thread; a table of shapes, among them ones where the row and
// column passes in runs would round differently and one pass (or the plan) takes over.
TEST(FftFacade, TransformsAreTheSameOnEveryWorkerCount)
{
    struct shape {
        int w, h;
    };
    const shape shapes[] = {{2, 2}, {6, 4}, {30, 18}, {250, 90}, {162, 2}, {2, 162}, {486, 750}, {1536, 144}};
    for (const shape &sh : shapes) {
        SCOPED_TRACE(std::to_string(sh.w) + "x" + std::to_string(sh.h));
        const int w = sh.w, h = sh.h, cs = w / 2 + 1;
        const size_t nr = (size_t)w * h, nc = (size_t)cs * h;
        float *real = static_cast<float *>(alloc_fft_buffer(sizeof(float) * nr));
        fft_complex *spectrum = static_cast<fft_complex *>(alloc_fft_buffer(sizeof(fft_complex) * nc));
        std::vector<float> in(nr);
        for (size_t i = 0; i < nr; i++) in[i] = i % 5 == 0 ? 0.0f : std::sin(0.37f * (float)i) * 3.0f + 0.5f;
        std::vector<fft_complex> spectra[2];
        std::vector<float> backs[2];
        // [0]: inside a fork, where the two-dimensional plan runs on the calling thread.
        for (int workers : {2, 1, 2, 3, 8}) {
            use_workers(workers);
            const bool in_fork = spectra[0].empty();
            auto run = [&] {
                std::memcpy(real, in.data(), sizeof(float) * nr);
                fft_forward(get_fft_config(w, h, w, cs, FFT_FORWARD, false), real, spectrum, "fwd");
            };
            if (in_fork) {
                get_fft_config(w, h, w, cs, FFT_FORWARD, false);
                get_fft_config(w, h, w, cs, FFT_BACKWARD, false);
                Q_fork_call([&] {
                    if (get_worker_index() == 0) {
                        run();
                        spectra[0].assign(spectrum, spectrum + nc);
                        fft_backward(get_fft_config(w, h, w, cs, FFT_BACKWARD, true), spectrum, real, 0.5f, "back");
                        backs[0].assign(real, real + nr);
                    }
                });
                continue;
            }
            run();
            EXPECT_EQ(std::memcmp(spectrum, spectra[0].data(), sizeof(fft_complex) * nc), 0) << workers << " workers";
            fft_backward(get_fft_config(w, h, w, cs, FFT_BACKWARD, false), spectrum, real, 0.5f, "back");
            EXPECT_EQ(std::memcmp(real, backs[0].data(), sizeof(float) * nr), 0) << workers << " workers";
        }
        // A plain shape must take the passes, or the comparison above shows nothing.
        if (w == 486) {
            EXPECT_TRUE(fft_runs_in_passes(get_fft_config(w, h, w, cs, FFT_FORWARD, false)));
        }
        free_fft_buffer(real);
        free_fft_buffer(spectrum);
    }
}

TEST(FftFacade, RoundTripAndFailuresAbort)
{
    recorder rec;
    use_workers(2);
    const int w = 30, h = 18, cs = w / 2 + 1;
    float *real = static_cast<float *>(alloc_fft_buffer(sizeof(float) * w * h));
    fft_complex *spectrum = static_cast<fft_complex *>(alloc_fft_buffer(sizeof(fft_complex) * cs * h));
    std::vector<float> in((size_t)w * h);
    for (size_t i = 0; i < in.size(); i++) in[i] = std::sin(0.37f * (float)i) + 0.5f;
    std::memcpy(real, in.data(), sizeof(float) * in.size());
    fft_forward(get_fft_config(w, h, w, cs, FFT_FORWARD, false), real, spectrum, "fwd");
    fft_backward(get_fft_config(w, h, w, cs, FFT_BACKWARD, false), spectrum, real, 1.0f / (w * h), "back");
    for (size_t i = 0; i < in.size(); i++) EXPECT_NEAR(real[i], in[i], 1e-5f);
    // A missing plan is reported and aborts: never executed.
    try {
        fft_forward(nullptr, real, spectrum, "DftiComputeForward(1)");
        ADD_FAILURE() << "no abort";
    } catch (const QuorvaneAbortException &e) {
        EXPECT_EQ(e.code, 1);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "DftiComputeForward(1) error: 1 = no transform plan for this geometry");
    free_fft_buffer(real);
    free_fft_buffer(spectrum);
}

TEST(KernelCache, CostDivisorsAndReuse)
{
    use_workers(2);
    // 5 x 5 ones: one run per row, 10 counts: direct, and never counted as cached.
    std::vector<float> ones(25, 1.0f);
    fft_info *f = cache_kernel(ones, 5, 5, 2, 2, 1, 0, 0, 64, 48, 0, 0, 64, 48, "ones");
    EXPECT_EQ(f->method, FFT_METHOD_DIRECT);
    EXPECT_EQ(f->kernel_divisor[0], 25.0f);
    EXPECT_EQ(kernel_cache_differs(f, "ones"), 1);
    // 65 values other than 1: transformed, whatever the size.
    std::vector<float> odd(65, 0.5f);
    f = cache_kernel(odd, 65, 1, 32, 0, 4, 0, 0, 64, 48, 0, 0, 64, 48, "odd");
    EXPECT_NE(f->method, FFT_METHOD_DIRECT);
    EXPECT_EQ(kernel_cache_differs(f, "odd"), 0);
    EXPECT_EQ(std::string(f->size_key), "(64,48)");
    EXPECT_EQ(kernel_cache_differs(f, "other"), 1);
    EXPECT_EQ(kernel_cache_differs(f, nullptr), 1);
    f->out_width = 63;   // the output size alone forces a rebuild
    EXPECT_EQ(kernel_cache_differs(f, "odd"), 1);
    f = cache_kernel(odd, 65, 1, 32, 0, 4, 0, 0, 64, 48, 0, 0, 64, 48, nullptr);
    EXPECT_EQ(kernel_cache_differs(f, "odd"), 1);
    // Mode 3 over three planes of sums 1, 2, 3.
    float *planes[3];
    for (int p = 0; p < 3; p++) {
        planes[p] = static_cast<float *>(std::malloc(sizeof(float) * 4));
        for (int i = 0; i < 4; i++) planes[p][i] = (p + 1) / 4.0f;
    }
    transform_dir_blur_kernel(f, planes, 2, 2, 3, 1, 1, 3, 0, 0, nullptr);
    for (int p = 0; p < 3; p++) EXPECT_NEAR(f->kernel_divisor[p], 1.9f, 1e-6f);
}

// A 16-bit kernel's divisor is its running float sum in row order whether the sum is taken in
// parallel (no step can round) or in order (a step would round): small values, values whose
// magnitudes pass 2^24 with a mixed sign, and large positive ones.
TEST(KernelCache, SixteenBitSumsMatchTheRunningSum)
{
    // One kernel of three planes, each summed on its own: exact by rows, or rounding in order.
    struct sums_case {
        const char *label;
        int lo, hi;   // uniform samples in [lo, hi]
    };
    const sums_case cases[] = {{"small", -300, 900}, {"mixed, rounding", -32767, 32767}, {"large", 20000, 32767}};
    const int w = 160, h = 120;
    std::vector<int16_t> planes[3];
    float running[3] = {0.0f, 0.0f, 0.0f};
    std::mt19937 rng(7);
    for (int p = 0; p < 3; p++) {
        std::uniform_int_distribution<int> d(cases[p].lo, cases[p].hi);
        planes[p].resize((size_t)w * h);
        for (auto &v : planes[p]) v = (int16_t)d(rng);
        for (int16_t v : planes[p]) running[p] += (float)v;
    }
    for (int workers : {1, 3}) {
        use_workers(workers);
        fft_info *f = get_kernel_cache();
        set_kernel_cache_whole_plane(f, 200, 200);
        int16_t *kernel[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
        transform_kernel(f, kernel, w, h, 3, 0, 0, w, h, w / 2, h / 2, 4, 0, 0, 0, nullptr);
        ASSERT_EQ(f->kernel_width, w);
        ASSERT_EQ(f->kernel_height, h);
        for (int p = 0; p < 3; p++)
            EXPECT_EQ(f->kernel_divisor[p], (float)(double)(running[p] / 4096.0f))
                << cases[p].label << ", " << workers << " workers";
    }
}

TEST(KernelCache, SixteenBitKernels)
{
    use_workers(2);
    fft_info *f = get_kernel_cache();
    set_kernel_cache_whole_plane(f, 40, 30);
    // A 9 x 9 kernel of 4096 inside a 20 x 20 plane: one run per row, 18 counts, direct.
    std::vector<int16_t> plane(400, 0);
    for (int j = 5; j < 14; j++)
        for (int i = 3; i < 12; i++) plane[(size_t)j * 20 + i] = 4096;
    int16_t *planes[1] = {plane.data()};
    transform_kernel(f, planes, 20, 20, 1, 0, 0, 20, 20, 7, 9, 1, 0, 0, 0, nullptr);
    EXPECT_EQ(f->method, FFT_METHOD_DIRECT);
    EXPECT_EQ(f->kernel_x, 3);
    EXPECT_EQ(f->kernel_y, 5);
    EXPECT_EQ(f->kernel_width, 9);
    EXPECT_EQ(f->kernel_height, 9);
    EXPECT_EQ(f->kernel_cx, 4);
    EXPECT_EQ(f->kernel_divisor[0], 81.0f);
    // A centre outside the rectangle widens it; an all-zero kernel is the centre alone.
    std::vector<int16_t> zero(400, 0);
    planes[0] = zero.data();
    transform_kernel(f, planes, 20, 20, 1, 2, 2, 5, 5, 15, 12, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(f->kernel_x, 15);
    EXPECT_EQ(f->kernel_width, 1);
    EXPECT_EQ(f->kernel_height, 1);
    // A smooth kernel through the FFT against the naive convolution.
    std::vector<int16_t> soft(400, 0);
    std::vector<float> ref;
    for (int j = 0; j < 11; j++)
        for (int i = 0; i < 13; i++) {
            soft[(size_t)(j + 4) * 20 + i + 2] = (int16_t)(1000 + 37 * i + 11 * j);
            ref.push_back((1000 + 37 * i + 11 * j) / 4096.0f);
        }
    planes[0] = soft.data();
    transform_kernel(f, planes, 20, 20, 1, 2, 4, 13, 11, 8, 9, 4, 0, 2, 1, nullptr);
    EXPECT_NE(f->method, FFT_METHOD_DIRECT);
    const auto src = random_plane(40, 30, 8);
    std::vector<int16_t> out(1200, 0);
    fft_convolve_driver(f, src.data(), out.data(), 1.0f, 0);
    double sum = 0;
    for (float v : ref) sum += v;
    EXPECT_LE(max_difference(out, naive_convolve(src, 40, 30, ref, 13, 11, 6, 5, 1.0, sum, 2, 1, 0, 0, 40, 30, out)), 1);
}

// A kernel reaching past the source on every side, convolved over a zero surround in a compact
// transform (the wrap falls on zeros only), against the naive convolution and the same kernel in
// the ordinary transform: the whole plane, an inner rectangle, an off-centre kernel, a tall one
// cut in one axis only; through the driver and the planes together, on 1 and 3 workers.
TEST(KernelCache, CompactTransformOverTheZeroSurround)
{
    struct compact_case {
        const char *name;
        int w, h, kw, kh, cx, cy, out_x, out_y, out_w, out_h;
    };
    const compact_case cases[] = {
        {"whole plane", 37, 29, 73, 57, 36, 28, 0, 0, 37, 29},
        {"inner rectangle", 37, 29, 73, 57, 36, 28, 5, 3, 20, 15},
        {"off-centre", 40, 24, 61, 45, 12, 40, 2, 0, 36, 24},
        {"wide only", 50, 30, 99, 9, 49, 4, 0, 0, 50, 30},
    };
    fft_info *f = get_kernel_cache();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> kernel = random_plane(c.kw, c.kh, 41u + c.kw, 0, 200);
        std::vector<float> ref(kernel.size());
        double sum = 0;
        for (size_t i = 0; i < kernel.size(); i++) sum += ref[i] = kernel[i] / 4096.0f;
        int16_t *planes[3] = {kernel.data(), kernel.data(), kernel.data()};
        const auto src = random_plane(c.w, c.h, 5u + c.w);
        auto setup = [&](bool compact) {
            set_kernel_cache_whole_plane(f, c.w, c.h);
            f->out_x = c.out_x, f->out_y = c.out_y, f->out_width = c.out_w, f->out_height = c.out_h;
            transform_kernel(f, planes, c.kw, c.kh, 3, 0, 0, c.kw, c.kh, c.cx, c.cy, 4, 0, 0, 0, nullptr, compact);
            EXPECT_EQ(f->method, FFT_METHOD_WHOLE);
        };
        use_workers(2);
        setup(false);
        const int32_t ordinary_width = f->fft_width;
        setup(true);
        EXPECT_LT(f->fft_width, ordinary_width);
        EXPECT_LE(f->fft_width, 2 * c.w + 16);
        const std::vector<int16_t> background((size_t)c.w * c.h, 1234);
        const auto expect = naive_convolve(src, c.w, c.h, ref, c.kw, c.kh, c.cx, c.cy, 0.75, sum, 0, 0, c.out_x,
                                           c.out_y, c.out_w, c.out_h, background);
        std::vector<int16_t> first;
        for (int workers : {1, 3}) {
            use_workers(workers);
            std::vector<int16_t> one = background, together[3] = {background, background, background};
            fft_convolve_driver(f, src.data(), one.data(), 0.75f, 0);
            EXPECT_LE(max_difference(one, expect), 1) << workers << " workers";
            const int16_t *sources[3] = {src.data(), src.data(), src.data()};
            int16_t *dests[3] = {together[0].data(), together[1].data(), together[2].data()};
            const float gains[3] = {0.75f, 0.75f, 0.75f};
            const int ks[3] = {0, 1, 2};
            fft_convolve_planes(f, sources, dests, gains, ks, 3);
            for (int p = 0; p < 3; p++) EXPECT_TRUE(together[p] == one) << "plane " << p;
            if (first.empty()) first = one;
            EXPECT_TRUE(one == first) << workers << " workers";
        }
    }
}

// A negative output size (a frame changed under a kept kernel) is reported as the copy-out
// reports it, and nothing is written.
TEST(FftConvolve, NegativeOutputSizeIsReported)
{
    struct size_case {
        int workers, w, h, expected_method;
        int out_w, out_h;
        const char *message;
    } cases[] = {
        {3, 61, 47, FFT_METHOD_WHOLE, -5, 47, "Copy_subimage: len err (-5, 47)\n"},
        {3, 61, 47, FFT_METHOD_WHOLE, 61, -2, "Copy_subimage: len err (61, -2)\n"},
        {1, 97, 300, FFT_METHOD_TILED, -1, -1, "Copy_subimage: len err (-1, -1)\n"},
    };
    for (const size_case &c : cases) {
        use_workers(c.workers);
        const auto kernel = random_kernel(11, 9, 3);
        fft_info *f = cache_kernel(kernel, 11, 9, 5, 4, 4, 0, 0, c.w, c.h, 0, 0, c.w, c.h);
        ASSERT_EQ(f->method, c.expected_method);
        f->out_width = c.out_w;
        f->out_height = c.out_h;
        const auto src = random_plane(c.w, c.h, 4);
        std::vector<int16_t> out((size_t)c.w * c.h, 77);
        recorder r;
        fft_convolve_driver(f, src.data(), out.data(), 1.0f, 0);
        ASSERT_FALSE(seen.empty()) << c.message;
        EXPECT_EQ(seen.back(), c.message);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 77; }));
    }
}
