// Direct convolution for small kernels and kernels drawn with runs of ones: single taps are
// summed as they are, runs of taps equal to 1 through per-row running sums, so their cost does
// not grow with their length.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nodes/common/fft_bands.h"
#include "nodes/common/fft_convolve.h"
#include "nodes/common/fft_state.h"
#include "runtime/abort.h"
#include "runtime/messages.h"

namespace {

int64_t clamp64(int64_t v, int64_t lo, int64_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Each output sample is the source sample at the same place times G / 4096.
void single_tap_pass(const fft_info *f, const int16_t *source, void *dest, int64_t G)
{
    auto put = [&](const int16_t *s, void *d, size_t di, size_t count) {
        if (f->float_output) {
            float *o = static_cast<float *>(d) + di;
            for (size_t i = 0; i < count; i++) o[i] = (float)((double)s[i] * (double)G / 16777216.0);
        } else {
            int16_t *o = static_cast<int16_t *>(d) + di;
            for (size_t i = 0; i < count; i++) o[i] = (int16_t)clamp64((s[i] * G) >> 12, -32767, 32767);
        }
    };
    const bool whole = (int64_t)f->out_width * f->out_height == (int64_t)f->full_width * f->full_height &&
                       f->out_width == f->dest_width && f->out_height == f->dest_height;
    if (whole) {
        const size_t total = (size_t)f->full_width * (size_t)f->full_height;
        fft_bands::run(total, true, [&](size_t first, size_t count) { put(source + first, dest, first, count); });
        return;
    }
    // Rows of the output rectangle, kept inside both planes.
    const int32_t x0 = f->out_x < 0 ? 0 : f->out_x, y0 = f->out_y < 0 ? 0 : f->out_y;
    int64_t x1 = (int64_t)f->out_x + f->out_width, y1 = (int64_t)f->out_y + f->out_height;
    x1 = std::min<int64_t>(x1, std::min(f->full_width, f->dest_width));
    y1 = std::min<int64_t>(y1, std::min(f->full_height, f->dest_height));
    if (x1 <= x0 || y1 <= y0) return;
    fft_bands::run((size_t)(y1 - y0), true, [&](size_t first, size_t count) {
        for (size_t r = first; r < first + count; r++) {
            const int64_t y = y0 + (int64_t)r;
            put(source + y * f->full_width + x0, dest, (size_t)(y * f->dest_width + x0), (size_t)(x1 - x0));
        }
    });
}

// The running sums of one source row extended beyond the row by the edge mode: P(n) for any n.
struct row_sums {
    const float *p;
    int32_t w;
    int mode;

    float at(int64_t n) const
    {
        if (n >= 0 && n < w) return p[n];
        if (mode == 1) {
            if (n < 0) return (float)(n + 1) * p[0];
            const float step = w >= 2 ? p[w - 1] - p[w - 2] : p[w - 1];
            return p[w - 1] + (float)(n - w + 1) * step;
        }
        if (mode == 2) {
            // The mirrored row repeats every 2 (w - 1) samples; a one-sample row repeats itself.
            if (w == 1) return (float)(n + 1) * p[0];
            const int64_t period = 2 * (int64_t)(w - 1);
            const float whole = p[w - 1] + p[w - 2] - p[0];
            const int64_t m = n + 1;   // samples counted from 0
            int64_t q = m / period, r = m % period;
            if (r < 0) {
                r += period;
                q--;
            }
            float part;
            if (r == 0)
                part = 0.0f;
            else if (r <= w)
                part = p[r - 1];
            else
                part = p[w - 1] + p[w - 2] - p[2 * (int64_t)w - 2 - r];
            return (float)q * whole + part;
        }
        return n < 0 ? 0.0f : p[w - 1];
    }
};

// One step of a kernel row: a run of `length` ones from tap kx, or (length 0) a single tap.
struct kernel_step {
    int32_t ky, kx, length;
    float c;
};

// The kernel's nonzero rows as steps in the order the rows are summed: a kernel drawn in a
// raster far larger than its taps (an iris of one tap in a frame-sized square) costs its taps,
// not its raster, for every output row.
std::vector<kernel_step> kernel_steps(const fft_info *f, const float *kernel)
{
    std::vector<kernel_step> steps;
    const int32_t kw = f->kernel_width;
    for (int32_t ky = 0; ky < f->kernel_height; ky++) {
        const float *krow = kernel + (size_t)ky * kw;
        for (int32_t kx = 0; kx < kw;) {
            const float c = krow[kx];
            if (c == 0.0f) {
                kx++;
                continue;
            }
            if (std::fabs(c - 1.0f) < 0.001f && kx < kw - 1 && std::fabs(krow[kx + 1] - c) < 0.0001f) {
                int32_t L = 2;
                while (kx + L < kw && std::fabs(krow[kx + L] - c) < 0.001f) L++;
                steps.push_back({ky, kx, L, c});
                kx += L;
                continue;
            }
            steps.push_back({ky, kx, 0, c});
            kx++;
        }
    }
    return steps;
}

struct direct_job {
    const fft_info *f;
    const int16_t *source;
    void *dest;
    const float *sums;
    float tap_scale;   // g / (divisor * 4096)
    const std::vector<kernel_step> *steps;
    std::vector<std::vector<float>> *rows;
};

// Adds one run of L ones starting at tap kx: P(x - kx + cx) - P(x - kx - L + cx).
void add_kernel_run(float *buf, const direct_job &j, const float *sums_row, int kx, int L)
{
    const fft_info *f = j.f;
    const row_sums P{sums_row, f->full_width, f->edge_x};
    const int64_t hi0 = (int64_t)f->out_x - kx + f->kernel_cx, lo0 = hi0 - L;
    for (int32_t x = 0; x < f->out_width; x++) {
        const int64_t hi = hi0 + x, lo = lo0 + x;
        if (lo >= 0 && hi < f->full_width)
            buf[x] += sums_row[hi] - sums_row[lo];
        else
            buf[x] += P.at(hi) - P.at(lo);
    }
}

void add_single_tap(float *buf, const direct_job &j, const int16_t *src_row, int kx, float weight)
{
    const fft_info *f = j.f;
    const int64_t base = (int64_t)f->out_x - kx + f->kernel_cx;
    for (int32_t x = 0; x < f->out_width; x++) {
        const int64_t sx = base + x;
        if (sx >= 0 && sx < f->full_width) {
            buf[x] += (float)src_row[sx] * weight;
        } else {
            const int32_t e = edge_index(sx, 0, f->full_width, f->edge_x);
            if (e >= 0) buf[x] += (float)src_row[e] * weight;
        }
    }
}

void convolve_rows(const direct_job &j, size_t first, size_t count)
{
    const fft_info *f = j.f;
    float *buf = (*j.rows)[get_worker_index()].data();
    for (size_t r = first; r < first + count; r++) {
        const int32_t y = f->out_y + (int32_t)r;
        std::memset(buf, 0, sizeof(float) * (size_t)f->out_width);
        for (const kernel_step &st : *j.steps) {
            const int32_t sy = edge_index((int64_t)y - st.ky + f->kernel_cy, 0, f->full_height, f->edge_y);
            if (sy < 0) continue;
            if (st.length > 0)
                add_kernel_run(buf, j, j.sums + (size_t)sy * f->full_width, st.kx, st.length);
            else
                add_single_tap(buf, j, j.source + (size_t)sy * f->full_width, st.kx, st.c * j.tap_scale);
        }
        if (y < 0 || y >= f->dest_height) continue;
        // Stored from out_x, cut at the destination's edges.
        for (int32_t x = 0; x < f->out_width; x++) {
            const int64_t dx = (int64_t)f->out_x + x;
            if (dx < 0 || dx >= f->dest_width) continue;
            if (f->float_output)
                static_cast<float *>(j.dest)[(size_t)y * f->dest_width + dx] = buf[x];
            else
                static_cast<int16_t *>(j.dest)[(size_t)y * f->dest_width + dx] = sample_from_unit(buf[x]);
        }
    }
}

float *running_sum_image(size_t count)
{
    if (fft_state.direct_sums_count < count) {
        std::free(fft_state.direct_sums);
        fft_state.direct_sums = nullptr;
        fft_state.direct_sums_count = 0;
        fft_state.direct_sums = static_cast<float *>(zalloc_or_abort(count, sizeof(float)));
        fft_state.direct_sums_count = count;
    }
    return fft_state.direct_sums;
}

}  // namespace

void convolve_plane_direct(fft_info *f, const int16_t *source, void *dest, float g, int k)
{
    ensure_engine_threads();
    if (f->kernel_planes <= 1 || k < 0 || k >= f->kernel_planes) k = 0;
    if (f->full_width <= 0 || f->full_height <= 0 || f->out_width <= 0 || f->out_height <= 0) return;
    const float divisor = f->kernel_divisor[k];
    if (f->kernel_width <= 0 || f->kernel_height <= 0 || divisor == 0.0f || !f->direct_kernels[k]) {
        // No kernel to sum: the plane copied, scaled by g.
        single_tap_pass(f, source, dest, (int64_t)std::trunc(4096.0 * (double)g));
        return;
    }
    if (f->kernel_width == 1 && f->kernel_height == 1) {
        const double G = std::trunc(4096.0 * (double)f->direct_kernels[k][0] * (double)g / (double)divisor);
        single_tap_pass(f, source, dest, (int64_t)(G != G ? 0.0 : std::fmax(-2147483647.0, std::fmin(2147483647.0, G))));
        return;
    }
    const size_t W = (size_t)f->full_width, H = (size_t)f->full_height;
    if (W > SIZE_MAX / H) raise_out_of_memory(SIZE_MAX);
    float *sums = running_sum_image(W * H);
    const double scale = (double)g / ((double)divisor * 4096.0);
    fft_bands::run(H, true, [&](size_t first, size_t count) {
        for (size_t y = first; y < first + count; y++) {
            const int16_t *s = source + y * W;
            float *p = sums + y * W;
            int64_t acc = 0;
            for (size_t x = 0; x < W; x++) {
                acc += s[x];
                p[x] = (float)((double)acc * scale);
            }
        }
    });
    std::vector<std::vector<float>> rows((size_t)fft_bands::worker_count() + 1);
    for (auto &r : rows) r.assign((size_t)f->out_width, 0.0f);
    const std::vector<kernel_step> steps = kernel_steps(f, f->direct_kernels[k]);
    const direct_job job{f, source, dest, sums, (float)scale, &steps, &rows};
    fft_bands::run((size_t)f->out_height, true, [&](size_t first, size_t count) { convolve_rows(job, first, count); });
}
