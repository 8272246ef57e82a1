// Transform sizes with only the factors 2, 3 and 5, the method choice by kernel cost, and the
// buffers a kernel transform allocates.

#include <fftw3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nodes/common/fft_info.h"
#include "nodes/common/fft_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"

namespace {

int32_t smooth_even(int32_t v)
{
    // Values below 2 start at 2 and odd values are raised by one, and the loop steps by 2 so only
    // even candidates are tried. For example, 14 = 2·7 fails and 16 = 2^4 is returned.
    if (v < 2) v = 2;
    if (v & 1) v++;
    for (;; v += 2) {
        int32_t r = v;
        for (int p : {2, 3, 5})
            while (r % p == 0) r /= p;
        if (r == 1) return v;
    }
}

int worker_count()
{
    // Slot 0 and one worker are the defaults, and a count below 1 is treated as a single worker.
    int index = 0, count = 1;
    get_processor_info(&index, &count);
    return count < 1 ? 1 : count;
}

size_t checked_product(size_t a, size_t b, size_t c)
{
    // Each multiply is checked against SIZE_MAX before it is done, and an overflow is raised as an
    // out-of-memory failure of SIZE_MAX bytes. Any zero factor gives 0 without raising.
    if (a != 0 && b > SIZE_MAX / a) raise_out_of_memory(SIZE_MAX);
    if (a * b != 0 && c > SIZE_MAX / (a * b)) raise_out_of_memory(SIZE_MAX);
    return a * b * c;
}

char *copy_text(const char *text)
{
    // The copy includes the terminating null, and text must not be null here.
    const size_t n = std::strlen(text) + 1;
    char *p = static_cast<char *>(alloc_or_abort(n));
    std::memcpy(p, text, n);
    return p;
}

}  // namespace

int32_t good_fft_length(int32_t v)
{
    // Lengths beyond the planes' limits are not looked for (2^30 is smooth).
    if (v > (1 << 30)) return 1 << 30;
    // The memo is looked up by the even-rounded value, so 13 and 14 share one entry.
    const int32_t even = v < 2 ? 2 : (v & 1 ? v + 1 : v);
    for (int i = 0; i < fft_state.memo_count; i++)
        if (fft_state.length_memo[i][0] == even) return fft_state.length_memo[i][1];
    // The memo is kept most recent first. A new answer goes to slot 0 and the older ones shift
    // down, and when the memo is full the last entry falls off. A hit does not move its entry.
    const int kept = fft_state.memo_count < FFT_LENGTH_MEMO ? fft_state.memo_count : FFT_LENGTH_MEMO - 1;
    std::memmove(fft_state.length_memo[1], fft_state.length_memo[0], sizeof(fft_state.length_memo[0]) * kept);
    fft_state.memo_count = kept + 1;
    fft_state.length_memo[0][0] = even;
    fft_state.length_memo[0][1] = smooth_even(even);
    return fft_state.length_memo[0][1];
}

void pick_fft_length(fft_info *f, int cost)
{
    // A cost of 64 or less chooses direct summation, and pick_kernel_fft_size then sets the sizes
    // to 1 x 1.
    if (cost <= 64) {
        f->method = FFT_METHOD_DIRECT;
        return;
    }
    // By the image alone, never by the worker count: the two methods round differently, and a
    // frame must come out the same on every machine.
    const int64_t a = 3 * (int64_t)f->kernel_height + 39, b = (int64_t)f->kernel_height + f->out_height - 1;
    const int32_t m = good_fft_length((int32_t)(a < b ? a : b));
    f->method = m > 0 && f->out_height / m >= FFT_TILED_MIN_TILE_ROWS ? FFT_METHOD_TILED : FFT_METHOD_WHOLE;
}

void pick_kernel_fft_size(fft_info *f)
{
    if (f->method == FFT_METHOD_DIRECT) {
        f->fft_width = f->fft_height = 1;
        return;
    }
    if (f->method == FFT_METHOD_TILED) {
        // Tiles use the same length rule as pick_fft_length. The step size - k + 1 is the valid
        // output of one tile and is used only when it is above 1 and at least half the tile, else
        // the step is the whole tile. For example, kernel 21 gives tile 108 and step 88.
        auto tile = [](int32_t k, int32_t out, int32_t *size, int32_t *step) {
            const int64_t a = 3 * (int64_t)k + 39, b = (int64_t)k + out - 1;
            *size = good_fft_length((int32_t)(a < b ? a : b));
            const int32_t s = *size - k + 1;
            *step = s > 1 && *size <= 2 * s ? s : *size;
        };
        tile(f->kernel_width, f->out_width, &f->fft_width, &f->tile_step_x);
        tile(f->kernel_height, f->out_height, &f->fft_height, &f->tile_step_y);
        return;
    }
    const whole_plane_layout_t l = whole_plane_layout(f);
    // Needs are clamped to INT32_MAX for the 32-bit call, and good_fft_length caps anything above
    // 2^30 at 2^30.
    f->fft_width = good_fft_length((int32_t)std::min<int64_t>(l.need_width, INT32_MAX));
    f->fft_height = good_fft_length((int32_t)std::min<int64_t>(l.need_height, INT32_MAX));
}

namespace {

// One axis of whole_plane_layout: output at out..out + count, source 0..full, k kernel taps,
// -cx..r around the centre.
void layout_axis(bool compact, int64_t out, int64_t count, int64_t full, int64_t k, int64_t cx, int64_t r,
                 int64_t *at, int64_t *length, int64_t *take, int64_t *need)
{
    *at = out - r;
    *length = *need = count + k - 1;
    *take = r;
    // Without compact the block is the output widened by the kernel: it starts at out - r, is
    // count + k - 1 long, and output is read from r.
    if (!compact) return;
    // This is the source the outputs can reach, clipped to 0..full. An empty clip keeps the normal
    // layout.
    const int64_t s0 = std::max<int64_t>(0, out - r), s1 = std::min<int64_t>(full, out + count + cx);
    if (s1 <= s0) return;
    const int64_t t = out - s0;
    // n is the shortest length that keeps the wrapped reads off the block, and never shorter than
    // the kernel span. Compact is taken only when n is below the normal need. For out 0, count 10,
    // full 4 and cx = r = 2: t = 0 and n = max(12, 6, 5) = 12, which beats the normal 14.
    const int64_t n = std::max({t + count + cx, s1 - s0 + r - t, cx + r + 1});
    if (n >= *need) return;
    *at = s0;
    *length = s1 - s0;
    *take = t;
    *need = n;
}

}  // namespace

whole_plane_layout_t whole_plane_layout(const fft_info *f)
{
    whole_plane_layout_t l{};
    // Compact applies only when both edge modes are zero; otherwise both axes keep the normal
    // layout.
    const bool compact = f->compact && f->edge_x == 0 && f->edge_y == 0;
    layout_axis(compact, f->out_x, f->out_width, f->full_width, f->kernel_width, f->kernel_cx, f->kernel_right, &l.x, &l.width,
                &l.take_x, &l.need_width);
    layout_axis(compact, f->out_y, f->out_height, f->full_height, f->kernel_height, f->kernel_cy, f->kernel_bottom, &l.y, &l.height,
                &l.take_y, &l.need_height);
    return l;
}

void *alloc_fft_buffer(size_t bytes)
{
    // Zero bytes gives null without allocating. Otherwise a spare of exactly the same size is
    // handed over first, and only then is fftwf_malloc called.
    if (bytes == 0) return nullptr;
    for (auto &s : fft_state.spares)
        if (s.p && s.bytes == bytes) {
            void *p = s.p;
            s.p = nullptr;
            return p;
        }
    void *p = fftwf_malloc(bytes);
    if (!p) raise_out_of_memory(bytes);
    return p;
}

void free_fft_buffer(void *p)
{
    fftwf_free(p);
}

void alloc_kernel_fft_buffers(fft_info *f, int keep_planes)
{
    struct drop_spares {
        // This guard frees the spares this call did not take on every return, the direct method's
        // early return included.
        ~drop_spares() { free_spare_fft_buffers(); }
    } drop;
    // kernel_planes is clamped to 1..4.
    const int planes = f->kernel_planes < 1 ? 1 : (f->kernel_planes > 4 ? 4 : f->kernel_planes);
    if (f->method == FFT_METHOD_DIRECT) {
        if (!keep_planes)
            for (int p = 0; p < planes; p++)
                f->direct_kernels[p] = static_cast<float *>(
                    zalloc_or_abort(checked_product((size_t)f->kernel_width, (size_t)f->kernel_height, 1), sizeof(float)));
        return;
    }
    // Real rows are fft_width floats with no padding, and complex rows hold fft_width / 2 + 1
    // values, for example 55 for a width of 108.
    f->real_stride = f->fft_width;
    f->real_rows = f->fft_height;
    f->complex_stride = f->fft_width / 2 + 1;
    f->complex_rows = f->fft_height;
    f->real_bytes = checked_product((size_t)f->fft_width, (size_t)f->fft_height, sizeof(float));
    f->complex_bytes = checked_product((size_t)f->complex_stride, (size_t)f->fft_height, sizeof(fft_complex));
    // The tiled method gives each worker its own buffer pair, up to MAX_WORKER_SLOTS, while the
    // other methods use slot 0 only.
    const int buffers = f->method == FFT_METHOD_TILED ? worker_count() : 1;
    for (int t = 0; t < buffers && t < MAX_WORKER_SLOTS; t++) {
        f->real_buffers[t] = static_cast<float *>(alloc_fft_buffer(f->real_bytes));
        f->complex_buffers[t] = static_cast<fft_complex *>(alloc_fft_buffer(f->complex_bytes));
    }
    for (int p = 0; p < planes; p++)
        f->kernel_spectra[p] = static_cast<fft_complex *>(alloc_fft_buffer(f->complex_bytes));
}

void set_kernel_cache_keys(fft_info *f, const char *text)
{
    // A null text leaves text_key null. The size key is replaced, so a 640 x 480 output gives
    // "(640,480)".
    f->text_key = text ? copy_text(text) : nullptr;
    std::free(f->size_key);
    char size[32];
    std::snprintf(size, sizeof size, "(%d,%d)", f->out_width, f->out_height);
    f->size_key = copy_text(size);
}

void free_spare_fft_buffers()
{
    for (auto &s : fft_state.spares) {
        free_fft_buffer(s.p);
        s.p = nullptr;
    }
}

void recycle_fft_info_buffers(fft_info *f)
{
    // keep moves the pointer into the first empty spare slot and nulls it. When every slot is
    // taken the pointer stays, and free_fft_info_buffers frees it.
    auto keep = [](void *&p, size_t bytes) {
        if (!p) return;
        for (auto &s : fft_state.spares)
            if (!s.p) {
                s.p = p;
                s.bytes = bytes;
                p = nullptr;
                return;
            }
    };
    for (int p = 0; p < FFT_MAX_KERNEL_PLANES; p++) {
        // The pointer goes through a void* local because keep takes a void*&.
        void *spectrum = f->kernel_spectra[p];
        keep(spectrum, f->complex_bytes);
        f->kernel_spectra[p] = static_cast<fft_complex *>(spectrum);
    }
    for (int t = 0; t < MAX_WORKER_SLOTS; t++) {
        void *real = f->real_buffers[t], *cplx = f->complex_buffers[t];
        keep(real, f->real_bytes);
        keep(cplx, f->complex_bytes);
        f->real_buffers[t] = static_cast<float *>(real);
        f->complex_buffers[t] = static_cast<fft_complex *>(cplx);
    }
    // What found no place is freed with the rest.
    free_fft_info_buffers(f);
}

void free_fft_info_buffers(fft_info *f)
{
    std::free(f->text_key);
    std::free(f->size_key);
    f->text_key = f->size_key = nullptr;
    for (int p = 0; p < FFT_MAX_KERNEL_PLANES; p++) {
        free_fft_buffer(f->kernel_spectra[p]);
        f->kernel_spectra[p] = nullptr;
        std::free(f->direct_kernels[p]);
        f->direct_kernels[p] = nullptr;
    }
    // Every slot, whatever the worker count is now: the count may have changed since.
    for (int t = 0; t < MAX_WORKER_SLOTS; t++) {
        free_fft_buffer(f->real_buffers[t]);
        free_fft_buffer(f->complex_buffers[t]);
        f->real_buffers[t] = nullptr;
        f->complex_buffers[t] = nullptr;
    }
}
