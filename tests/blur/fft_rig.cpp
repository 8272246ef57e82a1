/*
 * Supplies the FFT blur tests with seeded random int16 planes and float kernels, a direct
 * double-precision convolution to check results against, and a helper that loads a float kernel
 * into the kernel cache. The reference convolution starts from a copy of the background plane. It
 * rewrites only the output rectangle, clipped at the frame's right and bottom edges, and resolves
 * out-of-frame taps through reference_index according to each axis's edge mode. use_workers
 * restarts the worker pool, so tests call it before running jobs that depend on the slot count.
 * cache_kernel changes and returns the object that get_kernel_cache hands out.
 */
#include "blur/fft_rig.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nodes/common/fft_convolve.h"
#include "nodes/common/kernel_cache.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/settings.h"

namespace fft_rig {

void use_workers(int n)
{
    // Stopping the pool before overriding the count lets ensure_engine_threads bring the threads
    // back up with n slots.
    stop_worker_pool();
    override_processor_count(n);
    ensure_engine_threads();
    config_settings.multi_process_enable = 1;
}

std::vector<int16_t> random_plane(int w, int h, unsigned seed, int lo, int hi)
{
    // A fixed seed gives the same plane on every run; the values lie in [lo, hi] inclusive.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<int16_t> p((size_t)w * h);
    for (auto &v : p) v = (int16_t)d(rng);
    return p;
}

std::vector<float> random_kernel(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    // Weights lie in [0.05, 1.0), so every tap is positive and none is zero.
    std::uniform_real_distribution<float> d(0.05f, 1.0f);
    std::vector<float> k((size_t)w * h);
    for (auto &v : k) v = d(rng);
    return k;
}

namespace {

// Maps a coordinate into [0, n) by edge mode: mode 1 clamps to the nearest edge and mode 2
// mirrors. Any other mode returns -1, which makes the caller drop the tap, as if it were zero.
// Example with mirroring and n = 5: -2 gives 2, 6 gives 8 - 6 = 2, and 9 gives -1 and then 1.
int reference_index(long v, int n, int mode)
{
    if (v >= 0 && v < n) return (int)v;
    if (mode == 1) return v < 0 ? 0 : n - 1;
    if (mode == 2) {
        // With one sample the reflection 2 * (n - 1) - v is just -v, which would bounce between v
        // and -v forever.
        if (n == 1) return 0;
        // Reflect repeatedly without repeating the edge sample.
        while (v < 0 || v >= n) v = v < 0 ? -v : 2 * (long)(n - 1) - v;
        return (int)v;
    }
    return -1;
}

}  // namespace

std::vector<int16_t> naive_convolve(const std::vector<int16_t> &src, int w, int h, const std::vector<float> &kernel,
                                    int kw, int kh, int cx, int cy, double g, double divisor, int edge_x, int edge_y,
                                    int out_x, int out_y, int out_w, int out_h, const std::vector<int16_t> &background)
{
    // Pixels outside the rectangle keep the background, so background must hold w * h samples.
    std::vector<int16_t> out = background;
    for (int y = out_y; y < out_y + out_h && y < h; y++)
        for (int x = out_x; x < out_x + out_w && x < w; x++) {
            double sum = 0;
            for (int j = 0; j < kh; j++) {
                // Tap (i, j) reads src at (x + cx - i, y + cy - j), so the kernel is applied
                // flipped about its anchor; with cx = 1, tap i = 0 reads x + 1.
                const int sy = reference_index((long)y + cy - j, h, edge_y);
                if (sy < 0) continue;
                for (int i = 0; i < kw; i++) {
                    const int sx = reference_index((long)x + cx - i, w, edge_x);
                    if (sx < 0) continue;
                    // Samples are read as fractions of 4096, so the sum is in unit scale until the
                    // store below multiplies by 4096 again.
                    sum += (double)kernel[(size_t)j * kw + i] * src[(size_t)sy * w + sx] / 4096.0;
                }
            }
            // Truncation rounds toward zero. Example: a sum of 0.5 with g = 1 and divisor 2 gives
            // 0.25 * 4096 = 1024. The clamp is symmetric at ±32767, never -32768.
            const double v = std::trunc(sum * g / divisor * 4096.0);
            out[(size_t)y * w + x] = (int16_t)(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
        }
    return out;
}

int max_difference(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    int m = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) m = std::max(m, std::abs(a[i] - b[i]));
    // Planes of different sizes report 1 << 30, so any tolerance check fails.
    return a.size() == b.size() ? m : 1 << 30;
}

fft_info *cache_kernel(const std::vector<float> &kernel, int kw, int kh, int cx, int cy, int divisor_mode,
                       int edge_x, int edge_y, int w, int h, int out_x, int out_y, int out_w, int out_h,
                       const char *key)
{
    fft_info *f = get_kernel_cache();
    // The whole plane is set first and the output rectangle is written after it.
    set_kernel_cache_whole_plane(f, w, h);
    f->out_x = out_x;
    f->out_y = out_y;
    f->out_width = out_w;
    f->out_height = out_h;
    // A mutable malloc'd copy of the kernel is passed as a single-entry plane list.
    float *plane = static_cast<float *>(std::malloc(sizeof(float) * kernel.size()));
    std::memcpy(plane, kernel.data(), sizeof(float) * kernel.size());
    float *planes[1] = {plane};
    transform_dir_blur_kernel(f, planes, kw, kh, 1, cx, cy, divisor_mode, edge_x, edge_y, key);
    return f;
}

}  // namespace fft_rig
