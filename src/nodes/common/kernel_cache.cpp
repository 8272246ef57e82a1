// The kernel cache: one fft_info record for the process, its frame, its keys and the kernel
// transforms that fill it.

#include "nodes/common/kernel_cache.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nodes/common/fft_bands.h"
#include "nodes/common/fft_facade.h"
#include "nodes/common/fft_state.h"
#include "nodes/common/node_env.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"

namespace {

// Per-plane divisors from per-plane sums and non-zero counts.
void set_divisors(fft_info *f, int n, int mode, const double *sums, const double *counts, double size)
{
    const int colour = n >= 3 ? 3 : 1;   // a following plane is alpha
    for (int p = 0; p < n; p++) {
        double d;
        if (mode == 0) {
            d = 1.0;
        } else if (mode == 1) {
            d = size;
        } else if (mode == 4) {
            d = sums[p];
        } else if (p >= colour) {
            d = mode == 5 ? counts[p] : sums[p];
        } else if (mode == 3) {
            d = colour == 3 ? 0.3 * sums[0] + 0.5 * sums[1] + 0.2 * sums[2] : sums[0];
        } else {
            const double *v = mode == 5 ? counts : sums;
            d = v[0];
            for (int c = 1; c < colour; c++)
                if (v[c] > d) d = v[c];
        }
        f->kernel_divisor[p] = (float)d;
    }
    for (int p = n; p < FFT_MAX_KERNEL_PLANES; p++) f->kernel_divisor[p] = 0.0f;
}

void clear_real_buffer(fft_info *f)
{
    if (!f->real_buffers[0]) {
        report_message(MSG_FATAL, "mp_memset: internal error, NULL dest!");
        raise_abort(ABORT_USAGE);
    }
    mp_memset(f->real_buffers[0], 0, f->real_bytes);
}

// Transforms the kernel planes 0..n-1, each placed into a real array with its centre at the
// origin, the rest zero, into the kernel spectra. value(p, i, j) gives plane p's value at column
// i, row j of the kernel rectangle.
template <class Value>
void transform_planes(fft_info *f, int n, Value value)
{
    float *real = f->real_buffers[0];
    const int32_t W = f->fft_width, H = f->fft_height;
    // Column i of the kernel wraps to (i - cx) mod W: the first column's place, then one on.
    int32_t first_col = (0 - f->kernel_cx) % W;
    if (first_col < 0) first_col += W;
    auto place_row = [&](int p, int32_t j, float *r) {
        int32_t col = first_col;
        for (int32_t i = 0; i < f->kernel_width; i++) {
            r[col] = value(p, i, j);
            if (++col == W) col = 0;
        }
    };
    auto transform_row = [&](int32_t j) {
        int32_t row = (j - f->kernel_cy) % H;
        if (row < 0) row += H;
        return real + (size_t)row * f->real_stride;
    };
    // Kernel rows land on distinct rows of the transform unless the kernel is taller than it
    // (then a later row overwrites an earlier one, in order on one thread).
    const bool distinct_rows = f->kernel_height <= H;
    fft_descriptor *d = get_fft_config(W, H, f->real_stride, f->complex_stride, FFT_FORWARD, false);
    // With distinct rows, transform row r holds kernel row (r + cy) mod H or nothing: each run of
    // rows is written whole just before it is transformed, every plane's in the same forks.
    if (distinct_rows && f->kernel_cy >= 0 && f->kernel_cy < H &&
        fft_forward_filled(d, n, f->kernel_spectra, [&](int p, int32_t first, int32_t count, float *rows) {
            for (int32_t r = first; r < first + count; r++) {
                float *row = rows + (size_t)(r - first) * f->real_stride;
                std::memset(row, 0, sizeof(float) * (size_t)f->real_stride);
                const int32_t j = (int32_t)(((int64_t)r + f->kernel_cy) % H);
                if (j < f->kernel_height) place_row(p, j, row);
            }
        }))
        return;
    // Cleared once: each plane places its rows at the same places.
    clear_real_buffer(f);
    for (int p = 0; p < n; p++) {
        fft_bands::run((size_t)std::max(f->kernel_height, 0),
                       distinct_rows && fft_bands::worth_forking(f->kernel_height, f->kernel_width),
                       [&](size_t first, size_t count) {
                           for (int32_t j = (int32_t)first; j < (int32_t)(first + count); j++)
                               place_row(p, j, transform_row(j));
                       });
        fft_forward(d, real, f->kernel_spectra[p], "DftiComputeForward(kernel)");
    }
}

// Each plane's single-precision running sum of its samples in row order and its count of
// non-zero samples, as the plain loop over the rows gives them, in one fork: integer sums per row
// and plane, whose order does not matter while no step of the running sum can round (while every
// partial sum is an integer below 2^24 in magnitude, which the sum of the magnitudes bounds, each
// float addition is exact); and, for planes where that bound may not hold, the running sum
// itself, each plane on one slot. The running sums come first in the fork: they are the longest.
template <class Sample>
void plane_sums(const fft_info *f, int n, Sample sample, float *sum, float *count)
{
    const int32_t w = f->kernel_width, h = f->kernel_height;
    if (w < 1 || h < 1) {
        for (int p = 0; p < n; p++) sum[p] = count[p] = 0.0f;
        return;
    }
    struct row_sums {
        int64_t sum, magnitude, nonzero;
    };
    const int64_t samples = (int64_t)w * h;
    const bool by_rows = samples < (int64_t)1 << 24;
    // Samples are 16-bit: below this size no plane's magnitudes reach 2^24.
    const bool may_round = !by_rows || samples * 32768 >= (int64_t)1 << 24;
    const int running_items = may_round ? n : 0;
    const int64_t row_items = by_rows ? (int64_t)n * h : 0;
    std::vector<row_sums> rows((size_t)row_items);
    float running_sum[FFT_MAX_KERNEL_PLANES] = {}, running_count[FFT_MAX_KERNEL_PLANES] = {};
    auto item = [&](int64_t i) {
        if (i < running_items) {
            const int p = (int)i;
            float s = 0.0f, c = 0.0f;
            for (int32_t j = 0; j < h; j++)
                for (int32_t x = 0; x < w; x++) {
                    const int16_t v = sample(p, x, j);
                    s += (float)v;
                    if (v != 0) c += 1.0f;
                }
            running_sum[p] = s;
            running_count[p] = c;
            return;
        }
        const int64_t r = i - running_items;
        const int p = (int)(r / h);
        const int32_t j = (int32_t)(r % h);
        row_sums t{0, 0, 0};
        for (int32_t x = 0; x < w; x++) {
            const int32_t v = sample(p, x, j);
            t.sum += v;
            t.magnitude += v < 0 ? -v : v;
            t.nonzero += v != 0;
        }
        rows[(size_t)r] = t;
    };
    const int64_t items = running_items + row_items;
    if (fft_bands::worth_forking(h, w) && items <= INT32_MAX && !fork_in_progress()) {
        Q_fork_chunks((int)items, 1, [&](int first, int k) {
            for (int i = first; i < first + k; i++) item(i);
        });
    } else {
        for (int64_t i = 0; i < items; i++) item(i);
    }
    for (int p = 0; p < n; p++) {
        row_sums total{0, 0, 0};
        for (int64_t j = 0; by_rows && j < h; j++) {
            const row_sums &t = rows[(size_t)(p * (int64_t)h + j)];
            total.sum += t.sum;
            total.magnitude += t.magnitude;
            total.nonzero += t.nonzero;
        }
        if (by_rows && total.magnitude < (int64_t)1 << 24) {
            sum[p] = (float)total.sum;
            count[p] = (float)total.nonzero;
        } else {
            sum[p] = running_sum[p];
            count[p] = running_count[p];
        }
    }
}

void choose_method_and_buffers(fft_info *f, int cost, int keep_planes)
{
    pick_fft_length(f, cost);
    pick_kernel_fft_size(f);
    alloc_kernel_fft_buffers(f, keep_planes);
}

}  // namespace

fft_info *get_kernel_cache()
{
    if (!fft_state.kernel_cache)
        fft_state.kernel_cache = static_cast<fft_info *>(zalloc_or_abort(1, sizeof(fft_info)));
    return fft_state.kernel_cache;
}

void free_kernel_cache()
{
    if (!fft_state.kernel_cache) return;
    free_fft_info_buffers(fft_state.kernel_cache);
    free_spare_fft_buffers();
    std::free(fft_state.kernel_cache);
    fft_state.kernel_cache = nullptr;
}

kernel_cache_hold::kernel_cache_hold(fft_info *f) : held_(nullptr)
{
    if (f && fft_state.kernel_cache == f) {
        held_ = f;
        fft_state.kernel_cache = nullptr;
    }
}

kernel_cache_hold::~kernel_cache_hold()
{
    if (!held_) return;
    free_kernel_cache();
    fft_state.kernel_cache = held_;
}

void set_kernel_cache_frame(fft_info *f, const render_context &ctx)
{
    const raster_description &temp = ctx.temp_raster;
    const render_info &ri = ctx.info;
    f->full_width = f->dest_width = ctx.temp_width;
    f->full_height = f->dest_height = ctx.temp_height;
    // Only the part of the render rectangle on the planes: at reduced resolution the rectangle
    // reaches a few pixels past the raster's left edge, where no output can be stored.
    const int64_t x0 = std::max<int64_t>((int64_t)ri.render_x - temp.x_origin, 0);
    const int64_t y0 = std::max<int64_t>((int64_t)ri.render_y - temp.y_origin, 0);
    const int64_t x1 = std::min<int64_t>((int64_t)ri.render_x - temp.x_origin + ri.render_width, f->full_width);
    const int64_t y1 = std::min<int64_t>((int64_t)ri.render_y - temp.y_origin + ri.render_height, f->full_height);
    f->out_x = (int32_t)std::min(x0, (int64_t)f->full_width);
    f->out_y = (int32_t)std::min(y0, (int64_t)f->full_height);
    f->out_width = (int32_t)std::max<int64_t>(x1 - x0, 0);
    f->out_height = (int32_t)std::max<int64_t>(y1 - y0, 0);
    f->field = 0;
    f->frame_set = 1;
}

void set_kernel_cache_whole_plane(fft_info *f, int32_t w, int32_t h)
{
    f->full_width = f->dest_width = w;
    f->full_height = f->dest_height = h;
    f->out_x = f->out_y = 0;
    f->out_width = w;
    f->out_height = h;
    f->field = 0;
    f->frame_set = 1;
}

int kernel_cache_differs(const fft_info *f, const char *key)
{
    if (!f || !f->text_key || !key) return 1;
    if (std::strcmp(f->text_key, key) != 0) return 1;
    if (!f->kernel_spectra[0] || !f->real_buffers[0]) return 1;
    char size[32];
    std::snprintf(size, sizeof size, "(%d,%d)", f->out_width, f->out_height);
    return !f->size_key || std::strcmp(f->size_key, size) != 0;
}

int kernel_cost_count(const float *const *planes, int n, int32_t w, int32_t h)
{
    int count = 0;
    for (int32_t j = 0; j < h; j++) {
        for (int p = 0; p < n; p++) {
            bool in_run = false;
            const float *row = planes[p] + (size_t)j * w;
            for (int32_t i = 0; i < w; i++) {
                const float v = row[i];
                if (std::fabs(v - 1.0f) < 1e-20f) {
                    if (!in_run) count++;
                    in_run = true;
                } else {
                    if (in_run)
                        count++;
                    else if (!(std::fabs(v) < 1e-20f))
                        count++;
                    in_run = false;
                }
                if (count >= 65) return count;
            }
            if (in_run) count++;
            if (count >= 65) return count;
        }
    }
    return count;
}

void transform_dir_blur_kernel(fft_info *f, float **planes, int32_t w, int32_t h, int n, int32_t cx, int32_t cy,
                               int divisor_mode, int edge_x, int edge_y, const char *key)
{
    n = n < 1 ? 1 : (n > FFT_MAX_KERNEL_PLANES ? FFT_MAX_KERNEL_PLANES : n);
    // Owned from here on, so that an allocation failing below frees them.
    checked_buffer<float> owned[FFT_MAX_KERNEL_PLANES];
    for (int p = 0; p < n; p++) owned[p] = checked_buffer<float>(planes[p]);
    recycle_fft_info_buffers(f);
    fft_state.kernel_transforms++;
    // An empty kernel becomes one tap of 1.0.
    if (w <= 0 || h <= 0) {
        for (int p = 0; p < n; p++) {
            owned[p] = checked_buffer<float>::uninitialized(1);
            planes[p] = owned[p].get();
            planes[p][0] = 1.0f;
        }
        w = h = 1;
        cx = cy = 0;
    }
    f->kernel_planes = n;
    f->kernel_x = f->kernel_y = 0;
    f->kernel_stride = f->kernel_width = w;
    f->kernel_rows = f->kernel_height = h;
    f->kernel_center_x = f->kernel_cx = cx;
    f->kernel_center_y = f->kernel_cy = cy;
    f->kernel_right = w - cx - 1;
    f->kernel_bottom = h - cy - 1;
    f->divisor_mode = divisor_mode;
    f->auto_center = 0;
    f->edge_x = edge_x;
    f->edge_y = edge_y;
    f->compact = 0;

    double sums[FFT_MAX_KERNEL_PLANES] = {}, counts[FFT_MAX_KERNEL_PLANES] = {};
    for (int p = 0; p < n; p++)
        for (size_t i = 0; i < (size_t)w * h; i++) {
            sums[p] += planes[p][i];
            if (planes[p][i] != 0.0f) counts[p] += 1.0;
        }
    set_divisors(f, n, divisor_mode, sums, counts, (double)w * h);

    choose_method_and_buffers(f, kernel_cost_count(planes, n, w, h), 1);
    if (f->method == FFT_METHOD_DIRECT) {
        for (int p = 0; p < n; p++) {
            f->direct_kernels[p] = owned[p].release();
            planes[p] = nullptr;
        }
    } else {
        transform_planes(f, n, [planes, w](int p, int32_t i, int32_t j) { return planes[p][(size_t)j * w + i]; });
        for (int p = 0; p < n; p++) {
            owned[p].reset();
            planes[p] = nullptr;
        }
    }
    set_kernel_cache_keys(f, key);
}

void transform_dir_blur_kernel(fft_info *f, checked_buffer<float> *planes, int32_t w, int32_t h, int n, int32_t cx,
                               int32_t cy, int divisor_mode, int edge_x, int edge_y, const char *key)
{
    float *raw[FFT_MAX_KERNEL_PLANES] = {};
    const int handed = n < 1 ? 1 : (n > FFT_MAX_KERNEL_PLANES ? FFT_MAX_KERNEL_PLANES : n);
    for (int p = 0; p < handed; p++) raw[p] = planes[p].release();
    transform_dir_blur_kernel(f, raw, w, h, n, cx, cy, divisor_mode, edge_x, edge_y, key);
}

void transform_kernel(fft_info *f, int16_t *const *planes, int32_t plane_width, int32_t plane_height, int n,
                      int32_t x, int32_t y, int32_t width, int32_t height, int32_t cx, int32_t cy, int divisor_mode,
                      int center_of_mass, int edge_x, int edge_y, const char *key, bool compact)
{
    n = n < 1 ? 1 : (n > FFT_MAX_KERNEL_PLANES ? FFT_MAX_KERNEL_PLANES : n);
    recycle_fft_info_buffers(f);
    fft_state.kernel_transforms++;
    if (plane_width < 1 || plane_height < 1) {
        report_message(MSG_FATAL, "transform_kernel: kernel planes of %d x %d.", plane_width, plane_height);
        raise_abort(ABORT_USAGE);
    }
    // The centre inside the planes, the rectangle inside the planes and widened to hold it; an
    // empty rectangle is the centre alone.
    cx = cx < 0 ? 0 : (cx >= plane_width ? plane_width - 1 : cx);
    cy = cy < 0 ? 0 : (cy >= plane_height ? plane_height - 1 : cy);
    if (width <= 0 || height <= 0) {
        x = cx;
        y = cy;
        width = height = 1;
    }
    auto clip = [](int32_t &a, int32_t &len, int32_t size) {
        int64_t lo = a, hi = (int64_t)a + len;
        lo = lo < 0 ? 0 : lo;
        hi = hi > size ? size : hi;
        a = (int32_t)lo;
        len = (int32_t)(hi > lo ? hi - lo : 0);
    };
    clip(x, width, plane_width);
    clip(y, height, plane_height);
    if (width <= 0 || height <= 0) {
        x = cx;
        y = cy;
        width = height = 1;
    }
    if (cx < x) {
        width += x - cx;
        x = cx;
    } else if (cx >= x + width) {
        width = cx - x + 1;
    }
    if (cy < y) {
        height += y - cy;
        y = cy;
    } else if (cy >= y + height) {
        height = cy - y + 1;
    }
    f->kernel_planes = n;
    f->kernel_stride = plane_width;
    f->kernel_rows = plane_height;
    f->kernel_center_x = cx;
    f->kernel_center_y = cy;
    f->divisor_mode = divisor_mode;
    f->auto_center = center_of_mass;
    f->edge_x = edge_x;
    f->edge_y = edge_y;
    f->compact = compact ? 1 : 0;

    // Trim to the smallest rectangle holding every non-zero sample and the centre.
    auto nonzero = [&](int32_t i, int32_t j) {
        for (int p = 0; p < n; p++)
            if (planes[p][(size_t)j * plane_width + i] != 0) return true;
        return false;
    };
    auto row_has = [&](int32_t j, int32_t x0, int32_t x1) {
        for (int32_t i = x0; i < x1; i++)
            if (nonzero(i, j)) return true;
        return false;
    };
    auto col_has = [&](int32_t i, int32_t y0, int32_t y1) {
        for (int32_t j = y0; j < y1; j++)
            if (nonzero(i, j)) return true;
        return false;
    };
    int32_t top = y, bottom = y + height - 1;
    while (top < cy && !row_has(top, x, x + width)) top++;
    while (bottom > cy && !row_has(bottom, x, x + width)) bottom--;
    int32_t left = x, right = x + width - 1;
    while (left < cx && !col_has(left, top, bottom + 1)) left++;
    while (right > cx && !col_has(right, top, bottom + 1)) right--;
    f->kernel_x = left;
    f->kernel_y = top;
    f->kernel_width = right - left + 1;
    f->kernel_height = bottom - top + 1;
    f->kernel_cx = cx - left;
    f->kernel_cy = cy - top;
    f->kernel_right = f->kernel_width - f->kernel_cx - 1;
    f->kernel_bottom = f->kernel_height - f->kernel_cy - 1;

    auto sample = [&](int p, int32_t i, int32_t j) {
        return planes[p][(size_t)(f->kernel_y + j) * plane_width + f->kernel_x + i];
    };
    // Sums in single precision, in units of 1.0; counts of non-zero samples.
    double sums[FFT_MAX_KERNEL_PLANES] = {}, counts[FFT_MAX_KERNEL_PLANES] = {};
    float s[FFT_MAX_KERNEL_PLANES] = {}, c[FFT_MAX_KERNEL_PLANES] = {};
    plane_sums(f, n, sample, s, c);
    for (int p = 0; p < n; p++) {
        sums[p] = s[p] / 4096.0f;
        counts[p] = c[p];
    }
    set_divisors(f, n, divisor_mode, sums, counts, (double)f->kernel_width * f->kernel_height);

    // Segment count: samples of 1.0 (4092..4100) in runs count at their start and end, every
    // other sample counts once.
    int cost = 0;
    for (int32_t j = 0; j < f->kernel_height && cost < 65; j++) {
        bool in_run[FFT_MAX_KERNEL_PLANES] = {};
        for (int32_t i = 0; i < f->kernel_width && cost < 65; i++)
            for (int p = 0; p < n && cost < 65; p++) {
                const int16_t v = sample(p, i, j);
                if (v >= 4092 && v <= 4100) {
                    if (!in_run[p]) cost++;
                    in_run[p] = true;
                } else {
                    in_run[p] = false;
                    cost++;
                }
            }
        for (int p = 0; p < n; p++)
            if (in_run[p]) cost++;
    }

    choose_method_and_buffers(f, cost, 0);
    if (f->method == FFT_METHOD_DIRECT) {
        for (int p = 0; p < n; p++)
            for (int32_t j = 0; j < f->kernel_height; j++)
                for (int32_t i = 0; i < f->kernel_width; i++)
                    f->direct_kernels[p][(size_t)j * f->kernel_width + i] = (float)sample(p, i, j) / 4096.0f;
    } else {
        transform_planes(f, n, [&](int p, int32_t i, int32_t j) { return (float)sample(p, i, j) / 4096.0f; });
    }
    set_kernel_cache_keys(f, key);
}
