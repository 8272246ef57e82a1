// The per-plane convolution driver, the whole-plane and tiled FFT methods, the spectrum product
// and the sub-image copies.

#include "nodes/common/fft_convolve.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "nodes/common/fft_bands.h"
#include "nodes/common/fft_facade.h"
#include "runtime/abort.h"
#include "runtime/checked_buffer.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"

namespace {

// One block copy between a plane (or buffer) and another, rows and columns mapped by the edge
// modes within [lo, hi).
template <class Src, class Dst>
struct block_copy {
    const Src *src;
    int64_t src_stride;
    int32_t src_x, src_y;
    int32_t width, height;
    Dst *dst;
    int64_t dst_stride;
    int32_t dst_x, dst_y;
    int32_t x_lo, y_lo, x_hi, y_hi;
    int edge_x, edge_y;
};

template <class Src, class Dst, class Conv>
void copy_rows(const block_copy<Src, Dst> &c, size_t first, size_t count, Conv conv)
{
    // Columns inside [x_lo, x_hi) are read directly; the others through the edge mode.
    const int64_t in_first = (int64_t)c.x_lo - c.src_x, in_end = (int64_t)c.x_hi - c.src_x;
    const int32_t a = (int32_t)(in_first < 0 ? 0 : (in_first > c.width ? c.width : in_first));
    const int32_t b = (int32_t)(in_end < a ? a : (in_end > c.width ? c.width : in_end));
    for (size_t r = first; r < first + count; r++) {
        Dst *d = c.dst + (int64_t)(c.dst_y + (int32_t)r) * c.dst_stride + c.dst_x;
        const int32_t sy = edge_index((int64_t)c.src_y + (int64_t)r, c.y_lo, c.y_hi, c.edge_y);
        if (sy < 0) {
            std::memset(d, 0, sizeof(Dst) * (size_t)c.width);
            continue;
        }
        const Src *s = c.src + (int64_t)sy * c.src_stride;
        for (int32_t i = 0; i < a; i++) {
            const int32_t sx = edge_index((int64_t)c.src_x + i, c.x_lo, c.x_hi, c.edge_x);
            d[i] = sx < 0 ? Dst(0) : conv(s[sx]);
        }
        const Src *sr = s + c.src_x;
        for (int32_t i = a; i < b; i++) d[i] = conv(sr[i]);
        for (int32_t i = b; i < c.width; i++) {
            const int32_t sx = edge_index((int64_t)c.src_x + i, c.x_lo, c.x_hi, c.edge_x);
            d[i] = sx < 0 ? Dst(0) : conv(s[sx]);
        }
    }
}

template <class Src, class Dst, class Conv>
void run_copy(const block_copy<Src, Dst> &c, Conv conv)
{
    if (c.width <= 0 || c.height <= 0) return;
    fft_bands::run((size_t)c.height, fft_bands::worth_forking(c.height, c.width),
                   [&](size_t first, size_t count) { copy_rows(c, first, count, conv); });
}

// The two size tests every copy makes, with the messages of the plane copy.
bool copy_sizes_ok(int32_t width, int32_t height, int32_t source_width, int32_t source_height)
{
    if (width < 0 || height < 0) {
        report_message(MSG_ERROR, "Copy_subimage: len err (%d, %d)\n", width, height);
        return false;
    }
    if (source_width <= 0 || source_height <= 0) {
        report_message(MSG_ERROR, "Copy_subimage: wrap dims err: %d, %d, %d, %d, vs %dx%d\n", 0, source_width, 0,
                       source_height, source_width, source_height);
        return false;
    }
    return true;
}

// The block of the real buffer at (take_x, take_y), width x height, to the destination at
// (x, y), cut at the destination's edges; outside the buffer reads 0.
void copy_out(const fft_info *f, const float *real, void *dest, int32_t x, int32_t y, int32_t width, int32_t height,
              int32_t take_x, int32_t take_y)
{
    if (!copy_sizes_ok(width, height, f->real_stride, f->real_rows)) return;
    if (x + (int64_t)width > f->dest_width) width = f->dest_width - x;
    if (y + (int64_t)height > f->dest_height) height = f->dest_height - y;
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return;
    if (f->float_output) {
        block_copy<float, float> c{real, f->real_stride, take_x, take_y, width, height,
                                   static_cast<float *>(dest), f->dest_width, x, y,
                                   0, 0, f->real_stride, f->real_rows, 0, 0};
        run_copy(c, [](float v) { return v; });
    } else {
        block_copy<float, int16_t> c{real, f->real_stride, take_x, take_y, width, height,
                                     static_cast<int16_t *>(dest), f->dest_width, x, y,
                                     0, 0, f->real_stride, f->real_rows, 0, 0};
        run_copy(c, [](float v) { return sample_from_unit(v); });
    }
}

// The copy-out's test of the output size, made before any work: a negative size is reported as
// the copy would report it; nothing is written for an empty one.
bool output_size_ok(const fft_info *f)
{
    if (f->out_width < 0 || f->out_height < 0) {
        copy_sizes_ok(f->out_width, f->out_height, f->real_stride, f->real_rows);
        return false;
    }
    return f->out_width > 0 && f->out_height > 0;
}

// The complex product of `count` spectrum values by the kernel's, in place.
inline void multiply_run(fft_complex *p, const fft_complex *q, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const float a = p[i].re, b = p[i].im, c = q[i].re, d = q[i].im;
        p[i].re = a * c - b * d;
        p[i].im = a * d + b * c;
    }
}

void clear_floats(float *p, size_t count)
{
    if (count) mp_memset(p, 0, count * sizeof(float));
}

// The transform pair for the record's transform size (made on a miss).
struct transform_pair {
    fft_descriptor *forward, *backward;
};

transform_pair transforms_for(const fft_info *f)
{
    return {get_fft_config(f->fft_width, f->fft_height, f->real_stride, f->complex_stride, FFT_FORWARD, false),
            get_fft_config(f->fft_width, f->fft_height, f->real_stride, f->complex_stride, FFT_BACKWARD, false)};
}

// Forward transform, product and backward transform of one real buffer. An abort request leaves
// the source in the buffer.
void transform_product_back(const fft_info *f, const transform_pair &t, float *real, fft_complex *spectrum, int k,
                            float b)
{
    fft_forward(t.forward, real, spectrum, "DftiComputeForward(1)");
    if (check_abort()) return;
    multiply_spectra(spectrum, f->kernel_spectra[k], f->complex_stride, f->complex_rows, 1.0f);
    if (check_abort()) return;
    fft_backward(t.backward, spectrum, real, b, "DftiComputeBackward");
}

// The whole-plane method's steps inside the transforms' passes, for n planes at once (source p
// into dest p with kernel plane ks[p] and scale b[p]): each run of rows gets its part of the
// source block and the zeros right of and below it just before it is transformed, each run of
// columns its product, and each output row is taken as soon as its run of rows is back. The same
// values as the steps one by one (copies, products and scaling are per sample); false, with
// nothing done, where the passes do not allow it or a copy would be cut or refused.
template <class Dst, class Conv>
bool convolve_in_passes(const fft_info *f, const transform_pair &t, int n, const int16_t *const *sources,
                        Dst *const *dests, const whole_plane_layout_t &l, const float *b, const int *ks, Conv conv)
{
    const int64_t stride = f->real_stride, X = l.width, Y = l.height;
    if (f->full_width <= 0 || f->full_height <= 0 || X > stride || Y > f->real_rows) return false;
    // The copies into and out of the real rows; each run points them at its plane and its slot's
    // rows.
    const block_copy<int16_t, float> in{nullptr, f->full_width, (int32_t)l.x, (int32_t)l.y, (int32_t)X, (int32_t)Y,
                                        nullptr, stride, 0, 0,
                                        0, 0, f->full_width, f->full_height, f->edge_x, f->edge_y};
    // The output block, cut at the destination's edges as copy_out cuts it.
    int32_t width = f->out_width, height = f->out_height;
    if (f->out_x + (int64_t)width > f->dest_width) width = f->dest_width - f->out_x;
    if (f->out_y + (int64_t)height > f->dest_height) height = f->dest_height - f->out_y;
    const bool any_out = f->out_x >= 0 && f->out_y >= 0 && width > 0 && height > 0;
    const int32_t take_x = (int32_t)l.take_x, take_y = (int32_t)l.take_y;
    if (any_out && (int64_t)take_y + height > f->real_rows) return false;
    const block_copy<float, Dst> out{nullptr, stride, take_x, take_y, width, height,
                                     nullptr, f->dest_width, f->out_x, f->out_y,
                                     0, 0, f->real_stride, f->real_rows, 0, 0};
    fft_pass_steps steps;
    steps.planes = n;
    steps.fill_rows = [&](int p, int32_t first, int32_t count, float *run_rows) {
        // Real row r is the run's row r - first.
        block_copy<int16_t, float> run = in;
        run.src = sources[p];
        run.dst = run_rows;
        run.dst_y = -first;
        for (int64_t r = first; r < (int64_t)first + count; r++) {
            float *row = run_rows + (r - first) * stride;
            if (r < Y) {
                copy_rows(run, (size_t)r, 1, [](int16_t s) { return (float)s / 4096.0f; });
                std::memset(row + X, 0, sizeof(float) * (size_t)(stride - X));
            } else {
                std::memset(row, 0, sizeof(float) * (size_t)stride);
            }
        }
    };
    const size_t cs = (size_t)f->complex_stride;
    // The kernel's rows of a run of columns lie a row apart in memory, too far for the hardware to
    // see a stream: each is asked for a few rows ahead.
    const size_t rows = (size_t)f->complex_rows, ahead = 16;
    steps.product_columns = [&](int p, int32_t first, int32_t count) {
        const fft_complex *kernel = f->kernel_spectra[ks[p]];
        fft_complex *spectrum = f->complex_buffers[p];
        const size_t bytes = (size_t)count * sizeof(fft_complex);
        for (size_t y = 0; y < rows; y++) {
            if (y + ahead < rows) {
                const char *next = reinterpret_cast<const char *>(kernel + (y + ahead) * cs + first);
                for (size_t i = 0; i < bytes + 63; i += 64) __builtin_prefetch(next + i);
            }
            multiply_run(spectrum + y * cs + first, kernel + y * cs + first, (size_t)count);
        }
    };
    steps.take_rows = [&](int p, int32_t first, int32_t count, const float *run_rows) {
        if (!any_out) return;
        const int64_t lo = std::max<int64_t>((int64_t)first - take_y, 0);
        const int64_t hi = std::min<int64_t>((int64_t)first + count - take_y, height);
        if (hi <= lo) return;
        // Output row o reads real row take_y + o, the run's row take_y + o - first.
        block_copy<float, Dst> run = out;
        run.src = run_rows;
        run.src_y = take_y - first;
        run.y_hi = count;
        run.dst = dests[p];
        copy_rows(run, (size_t)lo, (size_t)(hi - lo), conv);
    };
    return fft_convolve_in_passes(t.forward, t.backward, f->complex_buffers, b, steps);
}

// The whole-plane method's checks, made before any work: false where nothing is to be written;
// an output that does not fit the transform aborts.
bool whole_plane_fits(const fft_info *f, const whole_plane_layout_t &l)
{
    if (!output_size_ok(f)) return false;
    if (l.need_width > f->fft_width || l.need_height > f->fft_height) {
        report_message(MSG_FATAL, "fft_convolve_plane: output %dx%d does not fit the transform %dx%d.", f->out_width,
                       f->out_height, f->fft_width, f->fft_height);
        raise_abort(ABORT_USAGE);
    }
    return true;
}

void require_kernel(const fft_info *f, int k)
{
    if (!f->kernel_spectra[k] || !f->real_buffers[0] || !f->complex_buffers[0] || f->fft_width < 1 ||
        f->fft_height < 1) {
        report_message(MSG_FATAL, "fft_convolve: the kernel cache holds no transformed kernel.");
        raise_abort(ABORT_USAGE);
    }
}

}  // namespace

int32_t edge_index(int64_t v, int32_t lo, int32_t hi, int mode)
{
    if (v >= lo && v < hi) return (int32_t)v;
    if (hi <= lo) return -1;
    if (mode == 1) return v < lo ? lo : hi - 1;
    if (mode == 2) {
        const int64_t p = (int64_t)hi - lo - 1;
        if (p == 0) return lo;
        const int64_t a = v < lo ? (int64_t)lo - v : v - lo;
        const int64_t q = a / p, r = a % p;
        return (int32_t)(q % 2 == 0 ? lo + r : lo + p - r);
    }
    return -1;
}

void Copy_subimage(const int16_t *source, int32_t source_width, int32_t source_height, int32_t x, int32_t y,
                   int32_t width, int32_t height, float *dest, int32_t dest_width, int32_t dest_height,
                   int edge_x, int edge_y)
{
    if (!copy_sizes_ok(width, height, source_width, source_height)) return;
    if (width > dest_width) width = dest_width;
    if (height > dest_height) height = dest_height;
    block_copy<int16_t, float> c{source, source_width, x, y, width, height, dest, dest_width, 0, 0,
                                 0, 0, source_width, source_height, edge_x, edge_y};
    run_copy(c, [](int16_t s) { return (float)s / 4096.0f; });
}

void multiply_spectra(fft_complex *image, const fft_complex *kernel, int32_t row_length, int32_t rows, float factor)
{
    const size_t n = (size_t)row_length;
    auto rows_fn = [=](size_t first, size_t count) {
        fft_complex *p = image + first * n;
        const fft_complex *q = kernel + first * n;
        const size_t total = count * n;
        if (factor == 1.0f) {
            multiply_run(p, q, total);
        } else {
            for (size_t i = 0; i < total; i++) {
                const float a = p[i].re, b = p[i].im, c = q[i].re, d = q[i].im;
                p[i].re = (a * c - b * d) * factor;
                p[i].im = (a * d + b * c) * factor;
            }
        }
    };
    fft_bands::run((size_t)rows, fft_bands::worth_forking(rows, row_length), rows_fn);
}

void fft_convolve_plane(fft_info *f, const int16_t *source, void *dest, float g, int k)
{
    require_kernel(f, k);
    ensure_engine_threads();
    const whole_plane_layout_t l = whole_plane_layout(f);
    if (!whole_plane_fits(f, l)) return;
    const int64_t X = l.width, Y = l.height;
    const transform_pair t = transforms_for(f);
    const float b = g / ((float)f->fft_width * (float)f->fft_height * f->kernel_divisor[k]);
    float *float_dest = static_cast<float *>(dest);
    int16_t *short_dest = static_cast<int16_t *>(dest);
    if (f->float_output ? convolve_in_passes(f, t, 1, &source, &float_dest, l, &b, &k, [](float v) { return v; })
                        : convolve_in_passes(f, t, 1, &source, &short_dest, l, &b, &k,
                                             [](float v) { return sample_from_unit(v); }))
        return;
    float *real = f->real_buffers[0];
    // Clear what the copy does not write: the columns right of the block, the rows below it.
    const size_t stride = (size_t)f->real_stride;
    if (X < f->real_stride)
        fft_bands::run((size_t)Y, fft_bands::worth_forking(Y, f->real_stride - X), [&](size_t first, size_t count) {
            for (size_t r = first; r < first + count; r++)
                std::memset(real + r * stride + X, 0, sizeof(float) * (stride - (size_t)X));
        });
    clear_floats(real + (size_t)Y * stride, (size_t)(f->real_rows - Y) * stride);
    Copy_subimage(source, f->full_width, f->full_height, (int32_t)l.x, (int32_t)l.y, (int32_t)X, (int32_t)Y, real,
                  f->real_stride, f->real_rows, f->edge_x, f->edge_y);
    transform_product_back(f, t, real, f->complex_buffers[0], k, b);
    copy_out(f, real, dest, f->out_x, f->out_y, f->out_width, f->out_height, (int32_t)l.take_x, (int32_t)l.take_y);
}

void fft_convolve_planes_per_thread(fft_info *f, const int16_t *source, void *dest, float g, int k)
{
    require_kernel(f, k);
    ensure_engine_threads();
    if (!output_size_ok(f) || f->tile_step_x < 1 || f->tile_step_y < 1) return;
    const int n = fft_bands::worker_count();
    for (int t = 0; t < n && t < MAX_WORKER_SLOTS; t++) {
        // The worker count may have grown since the kernel was transformed.
        if (!f->real_buffers[t]) f->real_buffers[t] = static_cast<float *>(alloc_fft_buffer(f->real_bytes));
        if (!f->complex_buffers[t])
            f->complex_buffers[t] = static_cast<fft_complex *>(alloc_fft_buffer(f->complex_bytes));
    }
    const transform_pair pair = transforms_for(f);
    const int32_t tiles_x = (f->out_width + f->tile_step_x - 1) / f->tile_step_x;
    const int32_t tiles_y = (f->out_height + f->tile_step_y - 1) / f->tile_step_y;
    const float b = g / ((float)f->fft_width * (float)f->fft_height * f->kernel_divisor[k]);
    // A tile's valid output is its first fft - kernel + 1 columns and rows; the rest wraps
    // around the transform and is never written.
    const int32_t valid_x = f->fft_width - f->kernel_width + 1, valid_y = f->fft_height - f->kernel_height + 1;
    const int32_t put_x = f->tile_step_x < valid_x ? f->tile_step_x : valid_x;
    const int32_t put_y = f->tile_step_y < valid_y ? f->tile_step_y : valid_y;
    // Tiles in runs of four that the workers take as they come free: a tile's output depends
    // only on the source, never on which worker made it.
    const int tiles = tiles_x * tiles_y;
    Q_fork_chunks(tiles, 4, [&](int first, int count) {
        const int t = get_worker_index();
        float *real = f->real_buffers[t];
        fft_complex *spectrum = f->complex_buffers[t];
        for (int i = first; i < first + count; i++) {
            if (check_abort()) return;
            const int32_t x0 = f->out_x + (i % tiles_x) * f->tile_step_x;
            const int32_t y0 = f->out_y + (i / tiles_x) * f->tile_step_y;
            std::memset(real, 0, f->real_bytes);
            Copy_subimage(source, f->full_width, f->full_height, x0 - f->kernel_right, y0 - f->kernel_bottom,
                          f->fft_width, f->fft_height, real, f->real_stride, f->real_rows, f->edge_x, f->edge_y);
            transform_product_back(f, pair, real, spectrum, k, b);
            copy_out(f, real, dest, x0, y0, put_x, put_y, f->kernel_right, f->kernel_bottom);
        }
    });
}

namespace {

// The spectra of planes convolved together, beyond the method's own buffer, stay within this.
constexpr size_t JOINT_SPECTRA_BYTES = (size_t)64 << 20;

// The whole-plane method's passes for n planes together; false, with nothing done, where the
// planes must go through the driver one by one.
bool convolve_together(fft_info *f, const int16_t *const *sources, int16_t *const *dests, const float *gains,
                       const int *ks, int n)
{
    int k[MAX_WORKER_SLOTS];
    float b[MAX_WORKER_SLOTS];
    if (n > MAX_WORKER_SLOTS || f->method != FFT_METHOD_WHOLE || f->float_output) return false;
    for (int p = 0; p < n; p++) {
        k[p] = f->kernel_planes <= 1 || ks[p] < 0 || ks[p] >= f->kernel_planes ? 0 : ks[p];
        // A zero divisor goes the direct way (the driver's choice).
        if (!sources[p] || !dests[p] || f->kernel_divisor[k[p]] == 0.0f) return false;
    }
    for (int p = 0; p < n; p++) require_kernel(f, k[p]);
    ensure_engine_threads();
    const whole_plane_layout_t l = whole_plane_layout(f);
    if (!whole_plane_fits(f, l)) return true;
    // Each plane's spectrum in a complex buffer of its own (the first is the method's).
    for (int p = 1; p < n; p++)
        if (!f->complex_buffers[p])
            f->complex_buffers[p] = static_cast<fft_complex *>(alloc_fft_buffer(f->complex_bytes));
    const transform_pair t = transforms_for(f);
    for (int p = 0; p < n; p++)
        b[p] = gains[p] / ((float)f->fft_width * (float)f->fft_height * f->kernel_divisor[k[p]]);
    return convolve_in_passes(f, t, n, sources, dests, l, b, k, [](float v) { return sample_from_unit(v); });
}

}  // namespace

void fft_convolve_planes(fft_info *f, const int16_t *const *sources, int16_t *const *dests, const float *gains,
                         const int *ks, int n)
{
    if (!f || n < 1) return;
    const size_t extra = f->complex_bytes ? JOINT_SPECTRA_BYTES / f->complex_bytes : 0;
    const int group = (int)std::min<size_t>({(size_t)n, extra + 1, (size_t)MAX_WORKER_SLOTS});
    for (int first = 0; first < n; first += group) {
        if (check_abort()) return;
        const int m = std::min(group, n - first);
        if (m > 1 && convolve_together(f, sources + first, dests + first, gains + first, ks + first, m)) continue;
        for (int p = first; p < first + m; p++) {
            if (check_abort()) return;
            fft_convolve_driver(f, sources[p], dests[p], gains[p], ks[p]);
        }
    }
}

void fft_convolve_driver(fft_info *f, const int16_t *source, void *dest, float g, int k)
{
    if (!f || !source || !dest) {
        report_message(MSG_FATAL, "fft_convolve_driver: NULL %s.", !f ? "kernel" : (!source ? "source" : "destination"));
        raise_abort(ABORT_USAGE);
    }
    if (f->kernel_planes <= 1 || k < 0 || k >= f->kernel_planes) k = 0;
    // A zero divisor has nothing to normalise by: every method gives the source scaled by g,
    // as direct summation does.
    const int method = f->kernel_divisor[k] == 0.0f ? FFT_METHOD_DIRECT : f->method;
    checked_buffer<int16_t> copy;
    if (source == dest && (method == FFT_METHOD_DIRECT || method == FFT_METHOD_TILED)) {
        const size_t samples = (size_t)f->full_width * (size_t)f->full_height;
        copy = checked_buffer<int16_t>::uninitialized(samples);
        mp_memcpy(copy.get(), source, samples * sizeof(int16_t));
        source = copy.get();
    }
    if (method == FFT_METHOD_DIRECT)
        convolve_plane_direct(f, source, dest, g, k);
    else if (method == FFT_METHOD_TILED)
        fft_convolve_planes_per_thread(f, source, dest, g, k);
    else
        fft_convolve_plane(f, source, dest, g, k);
}
