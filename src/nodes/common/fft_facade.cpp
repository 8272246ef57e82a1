// The FFT facade over the single-precision FFT library, and the descriptor cache: one plan per
// direction for one geometry at a time, with its row and column passes.

#include "nodes/common/fft_facade.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "nodes/common/fft_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"

// One pass of one-dimensional transforms over rows (or columns): runs of `run` transforms, the
// last run taking the remainder, so that no run is a single transform (the library plans a lone
// transform differently from a batch). Runs start a multiple of 8 transforms apart, which keeps
// every run's arrays aligned as the first run's.
struct fft_pass {
    fftwf_plan run_plan = nullptr;    // `run` transforms
    fftwf_plan last_plan = nullptr;   // the last run's
    fftwf_plan whole = nullptr;       // every transform at once, where runs would round otherwise
    int32_t run = 0, runs = 0;
    bool in_runs = false;
};

struct fft_descriptor {
    fftwf_plan plan = nullptr;   // the two-dimensional plan: the reference, and what runs in a fork
    int direction = 0;
    int32_t width = 0, height = 0, real_stride = 0, complex_stride = 0;
    fft_pass rows, columns;
    bool passes = false;         // the passes reproduce `plan` bit for bit
    // Forward descriptors: each slot's buffer for the real rows of one run (made on its first
    // use), so that filled and transformed-back rows stay in the slot's cache instead of passing
    // through a whole real array in memory.
    float *slot_rows[MAX_WORKER_SLOTS] = {};
};

namespace {

// The FFT mutex, waited for in 200 ms slices until owned: a lookup never runs unlocked.
struct fft_lock {
    fft_lock()
    {
        while (!fft_state.mutex.try_lock_for(std::chrono::milliseconds(200))) {
        }
    }
    ~fft_lock() { fft_state.mutex.unlock(); }
    fft_lock(const fft_lock &) = delete;
    fft_lock &operator=(const fft_lock &) = delete;
};

void destroy_plan(fftwf_plan &p)
{
    if (p) fftwf_destroy_plan(p);
    p = nullptr;
}

void destroy_pass(fft_pass &p)
{
    destroy_plan(p.run_plan);
    destroy_plan(p.last_plan);
    destroy_plan(p.whole);
}

void destroy_descriptor(fft_descriptor *&d)
{
    if (!d) return;
    destroy_plan(d->plan);
    destroy_pass(d->rows);
    destroy_pass(d->columns);
    for (float *&p : d->slot_rows) {
        fftwf_free(p);
        p = nullptr;
    }
    delete d;
    d = nullptr;
}

bool geometry_ok(int32_t w, int32_t h, int32_t rs, int32_t cs)
{
    if (w < 1 || h < 1 || rs < w || cs < w / 2 + 1) return false;
    // Both sides must be addressable as one array of floats.
    const size_t limit = std::numeric_limits<size_t>::max() / 16;
    return (size_t)h <= limit / (size_t)rs && (size_t)h <= limit / (size_t)cs;
}

// A pass's plans over `count` transforms: plan(first, n) plans n transforms from `first` on.
// About 32 runs of a multiple of 8 transforms, at least `least`, fixed by the geometry alone.
template <class Plan>
bool plan_pass(fft_pass &p, int32_t count, int32_t least, Plan plan)
{
    p.whole = plan(0, count);
    p.run = std::max<int32_t>(least, ((count + 31) / 32 + 7) / 8 * 8);
    p.runs = count / p.run;
    if (p.runs >= 2) {
        p.run_plan = plan(0, p.run);
        p.last_plan = plan((p.runs - 1) * p.run, count - (p.runs - 1) * p.run);
    }
    return p.whole != nullptr;
}

// The run the slots take `i`-th: the even runs first, then the odd ones. Runs taken one after
// the other run at the same time on different slots; two neighbouring runs share a cache line in
// most rows (rows are not a whole number of lines apart), which would pass between their slots on
// every write.
inline int32_t run_in_order(int32_t i, int32_t runs)
{
    const int32_t evens = (runs + 1) / 2;
    return i < evens ? 2 * i : 2 * (i - evens) + 1;
}

// Executes a pass in runs or whole: exec(plan, first) runs a plan from transform `first` on.
// The runs go over the workers when `spread`, else in order on the calling thread: the same
// plans either way, so the same bits.
template <class Exec>
void run_pass(const fft_pass &p, bool in_runs, bool spread, Exec exec)
{
    if (!in_runs || !p.run_plan || !p.last_plan) {
        exec(p.whole, 0);
        return;
    }
    auto runs = [&](int first, int count) {
        for (int r = first; r < first + count; r++) exec(r == p.runs - 1 ? p.last_plan : p.run_plan, r * p.run);
    };
    if (!spread) {
        runs(0, p.runs);
        return;
    }
    ensure_engine_threads();
    Q_fork_chunks(p.runs, 1, [&](int first, int count) {
        for (int i = first; i < first + count; i++) runs(run_in_order(i, p.runs), 1);
    });
}

// The library's arrays for planning and the probe: two real, three complex.
struct scratch {
    float *real[2] = {};
    fftwf_complex *cplx[3] = {};
    size_t real_count, complex_count;
    scratch(size_t real_n, size_t complex_n) : real_count(real_n), complex_count(complex_n)
    {
        for (auto &r : real) r = static_cast<float *>(fftwf_malloc(sizeof(float) * real_n));
        for (auto &c : cplx) c = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * complex_n));
    }
    ~scratch()
    {
        for (auto &r : real) fftwf_free(r);
        for (auto &c : cplx) fftwf_free(c);
    }
    bool ok() const { return real[0] && real[1] && cplx[0] && cplx[1] && cplx[2]; }
    void copy_real(int to, int from) const { std::memcpy(real[to], real[from], sizeof(float) * real_count); }
    void copy_complex(int to, int from) const
    {
        std::memcpy(cplx[to], cplx[from], sizeof(fftwf_complex) * complex_count);
    }
    scratch(const scratch &) = delete;
    scratch &operator=(const scratch &) = delete;
};

// Probe values: fixed pseudo-random numbers in -1..8, every seventh zero.
void fill_probe(float *p, size_t n)
{
    uint32_t x = 12345u;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        p[i] = i % 7 == 0 ? 0.0f : (float)(x >> 8) / 16777216.0f * 9.0f - 1.0f;
    }
}

// Whether the first `width` values of each of `rows` rows `stride` apart are the same bits.
template <class T>
bool same_rows(const T *a, const T *b, int32_t width, int32_t rows, int32_t stride)
{
    for (int32_t r = 0; r < rows; r++)
        if (std::memcmp(a + (size_t)r * stride, b + (size_t)r * stride, sizeof(T) * (size_t)width) != 0) return false;
    return true;
}

// Chooses runs or one batch for each pass, whichever reproduces the two-dimensional plan on the
// probe, and whether the passes are used at all. reference() computes the plan's result;
// first_pass(in_runs) computes from the probe into complex 1; second_pass(in_runs) from complex 2
// (which holds the first pass's one-batch result) onwards; second_matches() compares with the
// reference.
template <class Reference, class First, class Second, class Matches>
void choose_passes(fft_descriptor &d, fft_pass &first, fft_pass &second, const scratch &s, Reference reference,
                   First first_pass, Second second_pass, Matches second_matches)
{
    reference();
    first_pass(true);
    s.copy_complex(2, 1);
    first_pass(false);
    first.in_runs = first.run_plan && same_rows(s.cplx[1], s.cplx[2], d.width / 2 + 1, d.height, d.complex_stride);
    s.copy_complex(2, 1);
    for (bool runs : {true, false}) {
        second_pass(runs);
        if (second_matches()) {
            second.in_runs = runs && second.run_plan;
            d.passes = true;
            return;
        }
    }
}

// The least run of columns: 256 bytes of each row. Rows are seldom a whole number of cache lines
// apart, so two neighbouring runs share a line in most rows, which passes from one slot to the
// other; in narrow runs those lines were a third of what a run reads and writes.
constexpr int32_t COLUMN_RUN_LEAST = 32;

// The column pass's plans (in place on the complex side) in the direction `sign`.
bool plan_columns(fft_descriptor &d, fftwf_complex *data, int sign)
{
    const int32_t h = d.height, cs = d.complex_stride;
    return plan_pass(d.columns, cs, COLUMN_RUN_LEAST, [&](int32_t first, int32_t count) {
        return fftwf_plan_many_dft(1, &h, count, data + first, nullptr, cs, 1, data + first, nullptr, cs, 1, sign,
                                   FFTW_ESTIMATE);
    });
}

void run_columns(const fft_pass &p, bool in_runs, bool spread, fftwf_complex *data)
{
    run_pass(p, in_runs, spread,
             [&](fftwf_plan plan, int32_t first) { fftwf_execute_dft(plan, data + first, data + first); });
}

// The forward passes: rows real to complex, then the complex side's columns in place.
bool plan_forward(fft_descriptor &d, const scratch &s)
{
    const int32_t w = d.width, h = d.height, rs = d.real_stride, cs = d.complex_stride;
    const int n[2] = {h, w}, real_embed[2] = {h, rs}, complex_embed[2] = {h, cs};
    d.plan = fftwf_plan_many_dft_r2c(2, n, 1, s.real[0], real_embed, 1, 0, s.cplx[0], complex_embed, 1, 0,
                                     FFTW_ESTIMATE);
    bool ok = d.plan && plan_pass(d.rows, h, 8, [&](int32_t first, int32_t count) {
        return fftwf_plan_many_dft_r2c(1, &w, count, s.real[1] + (size_t)first * rs, nullptr, 1, rs,
                                       s.cplx[1] + (size_t)first * cs, nullptr, 1, cs, FFTW_ESTIMATE);
    });
    if (!ok || !plan_columns(d, s.cplx[1], FFTW_FORWARD)) return false;
    const bool spread = !fork_in_progress();
    fill_probe(s.real[0], s.real_count);
    auto rows = [&](bool runs) {
        s.copy_real(1, 0);
        run_pass(d.rows, runs, spread, [&](fftwf_plan p, int32_t first) {
            fftwf_execute_dft_r2c(p, s.real[1] + (size_t)first * rs, s.cplx[1] + (size_t)first * cs);
        });
    };
    fftwf_complex *reference = s.cplx[0];
    auto columns = [&](bool runs) {
        // From the first pass's result (complex 2 keeps it), in place in complex 1.
        s.copy_complex(1, 2);
        run_columns(d.columns, runs, spread, s.cplx[1]);
    };
    choose_passes(
        d, d.rows, d.columns, s,
        [&] {
            s.copy_real(1, 0);
            fftwf_execute_dft_r2c(d.plan, s.real[1], reference);
        },
        rows, columns, [&] { return same_rows(s.cplx[1], reference, w / 2 + 1, h, cs); });
    return true;
}

// The backward passes: the complex side's columns in place, then rows complex to real.
bool plan_backward(fft_descriptor &d, const scratch &s)
{
    const int32_t w = d.width, h = d.height, rs = d.real_stride, cs = d.complex_stride;
    const int n[2] = {h, w}, real_embed[2] = {h, rs}, complex_embed[2] = {h, cs};
    d.plan = fftwf_plan_many_dft_c2r(2, n, 1, s.cplx[0], complex_embed, 1, 0, s.real[0], real_embed, 1, 0,
                                     FFTW_ESTIMATE);
    const bool ok = d.plan && plan_columns(d, s.cplx[1], FFTW_BACKWARD) &&
                    plan_pass(d.rows, h, 8, [&](int32_t first, int32_t count) {
                        return fftwf_plan_many_dft_c2r(1, &w, count, s.cplx[1] + (size_t)first * cs, nullptr, 1, cs,
                                                       s.real[1] + (size_t)first * rs, nullptr, 1, rs, FFTW_ESTIMATE);
                    });
    if (!ok) return false;
    const bool spread = !fork_in_progress();
    // The probe is complex 0; the reference real 0.
    fill_probe(reinterpret_cast<float *>(s.cplx[0]), 2 * s.complex_count);
    std::memset(s.real[0], 0, sizeof(float) * s.real_count);
    std::memset(s.real[1], 0, sizeof(float) * s.real_count);
    auto columns = [&](bool runs) {
        s.copy_complex(1, 0);
        run_columns(d.columns, runs, spread, s.cplx[1]);
    };
    // The rows destroy their input: each try starts from a copy of the first pass's result.
    auto rows = [&](bool runs) {
        s.copy_complex(1, 2);
        run_pass(d.rows, runs, spread, [&](fftwf_plan p, int32_t first) {
            fftwf_execute_dft_c2r(p, s.cplx[1] + (size_t)first * cs, s.real[1] + (size_t)first * rs);
        });
    };
    choose_passes(
        d, d.columns, d.rows, s,
        [&] {
            s.copy_complex(1, 0);
            fftwf_execute_dft_c2r(d.plan, s.cplx[1], s.real[0]);
        },
        columns, rows, [&] { return same_rows(s.real[1], s.real[0], w, h, rs); });
    return true;
}
// Makes the plans under the mutex and probes the passes on arrays of the library's alignment,
// which the buffers of alloc_fft_buffer share. The engine links the library without its threads:
// every plan runs on one thread, so its rounding never depends on a thread count, and the pool
// spreads the passes instead.
fft_descriptor *make_descriptor(int32_t w, int32_t h, int32_t rs, int32_t cs, int direction, int *status)
{
    if (!geometry_ok(w, h, rs, cs)) {
        *status = FFT_BAD_GEOMETRY;
        return nullptr;
    }
    auto *d = new fft_descriptor;
    d->direction = direction;
    d->width = w;
    d->height = h;
    d->real_stride = rs;
    d->complex_stride = cs;
    const scratch s((size_t)rs * (size_t)h, (size_t)cs * (size_t)h);
    const bool ok = s.ok() && (direction == FFT_FORWARD ? plan_forward(*d, s) : plan_backward(*d, s));
    if (!ok || !d->plan) {
        destroy_descriptor(d);
        *status = FFT_PLAN_FAILED;
        return nullptr;
    }
    fft_state.plans_made++;
    *status = FFT_OK;
    return d;
}

}  // namespace

const char *fft_error_message(int status)
{
    switch (status) {
    case FFT_OK: return "no error";
    case FFT_NO_DESCRIPTOR: return "no transform plan for this geometry";
    case FFT_PLAN_FAILED: return "the FFT library could not plan the transform";
    case FFT_BAD_GEOMETRY: return "transform size or stride out of range";
    default: return "unknown FFT error";
    }
}

void report_fft_error(const char *call, int status)
{
    report_message(MSG_ERROR, "%s error: %d = %s", call, status, fft_error_message(status));
}

fft_descriptor *get_fft_config(int32_t width, int32_t height, int32_t real_stride, int32_t complex_stride,
                               int direction, bool must_exist)
{
    if (direction != FFT_FORWARD && direction != FFT_BACKWARD) {
        report_message(MSG_ERROR, "thread %d dir %d expecting cached fft_config, but didn't find it!\n", 0, direction);
        return nullptr;
    }
    fft_lock lock;
    fft_config_rec &c = fft_state.config;
    const bool same_key = width == c.key_width && height == c.key_height && real_stride == c.key_real_stride &&
                          complex_stride == c.key_complex_stride;
    if (same_key && c.slots[direction]) return c.slots[direction];
    if (must_exist) {
        report_message(MSG_ERROR, "thread %d dir %d expecting cached fft_config, but didn't find it!\n", 0, direction);
        return nullptr;
    }
    if (!same_key) {
        destroy_descriptor(c.slots[0]);
        destroy_descriptor(c.slots[1]);
    }
    c.key_width = width;
    c.key_height = height;
    c.key_real_stride = real_stride;
    c.key_complex_stride = complex_stride;
    int status = FFT_OK;
    c.slots[direction] = make_descriptor(width, height, real_stride, complex_stride, direction, &status);
    if (status != FFT_OK) report_fft_error("DftiCreateDescriptor", status);
    return c.slots[direction];
}

bool fft_runs_in_passes(const fft_descriptor *d)
{
    return d && d->passes;
}

void fft_forward(fft_descriptor *d, const float *in, fft_complex *out, const char *call)
{
    if (!d || d->direction != FFT_FORWARD || !in || !out) {
        report_fft_error(call, FFT_NO_DESCRIPTOR);
        raise_abort(ABORT_USAGE);
    }
    // The new-array executes are thread-safe; the arrays share the planning alignment.
    auto *src = const_cast<float *>(in);
    auto *dst = reinterpret_cast<fftwf_complex *>(out);
    if (!d->passes || fork_in_progress()) {
        fftwf_execute_dft_r2c(d->plan, src, dst);
        return;
    }
    const size_t rs = (size_t)d->real_stride, cs = (size_t)d->complex_stride;
    run_pass(d->rows, d->rows.in_runs, true, [&](fftwf_plan p, int32_t first) {
        fftwf_execute_dft_r2c(p, src + (size_t)first * rs, dst + (size_t)first * cs);
    });
    run_columns(d->columns, d->columns.in_runs, true, dst);
}

void fft_backward(fft_descriptor *d, fft_complex *in, float *out, float scale, const char *call)
{
    if (!d || d->direction != FFT_BACKWARD || !in || !out) {
        report_fft_error(call, FFT_NO_DESCRIPTOR);
        raise_abort(ABORT_USAGE);
    }
    auto *src = reinterpret_cast<fftwf_complex *>(in);
    if (!d->passes || fork_in_progress()) {
        fftwf_execute_dft_c2r(d->plan, src, out);
    } else {
        const size_t rs = (size_t)d->real_stride, cs = (size_t)d->complex_stride;
        run_columns(d->columns, d->columns.in_runs, true, src);
        run_pass(d->rows, d->rows.in_runs, true, [&](fftwf_plan p, int32_t first) {
            fftwf_execute_dft_c2r(p, src + (size_t)first * cs, out + (size_t)first * rs);
        });
    }
    if (scale == 1.0f) return;
    const size_t total = (size_t)d->real_stride * (size_t)d->height;
    auto scale_band = [out, scale](size_t start, size_t count) {
        for (size_t i = start; i < start + count; i++) out[i] *= scale;
    };
    Q_fork_bands(total, total >= 65536, scale_band);
}

namespace {

// Whether two passes are cut into the same runs, both used.
bool same_runs(const fft_pass &a, const fft_pass &b)
{
    return a.in_runs && b.in_runs && a.run_plan && a.last_plan && b.run_plan && b.last_plan && a.run == b.run &&
           a.runs == b.runs;
}

// Runs fn(plane, last, first, count) for every run of a pass over each of `planes` planes, the
// runs taken by the slots as they come free, a plane's after the one before.
template <class Fn>
void over_runs(const fft_pass &p, int32_t total, int planes, Fn fn)
{
    Q_fork_chunks(planes * p.runs, 1, [&](int first, int count) {
        for (int i = first; i < first + count; i++) {
            const int32_t r = run_in_order(i % p.runs, p.runs), at = r * p.run;
            fn(i / p.runs, r == p.runs - 1, at, r == p.runs - 1 ? total - at : p.run);
        }
    });
}

}  // namespace

namespace {

// The calling slot's buffer for the real rows of the longest run of the forward descriptor's
// row pass. The library's allocation aligns it as the planning arrays, so every run's plan may
// run on it (runs start at offsets that keep that alignment).
float *slot_rows(fft_descriptor &d)
{
    float *&rows = d.slot_rows[get_worker_index()];
    if (!rows) {
        const int32_t longest = std::max(d.rows.run, d.height - (d.rows.runs - 1) * d.rows.run);
        const size_t bytes = sizeof(float) * (size_t)d.real_stride * (size_t)longest;
        rows = static_cast<float *>(fftwf_malloc(bytes));
        if (!rows) raise_out_of_memory(bytes);
    }
    return rows;
}

}  // namespace

bool fft_forward_filled(fft_descriptor *d, int planes, fft_complex *const *outs,
                        const std::function<void(int, int32_t, int32_t, float *)> &fill)
{
    if (!d || d->direction != FFT_FORWARD || !d->passes || fork_in_progress() || planes < 1 || !outs ||
        !same_runs(d->rows, d->rows))
        return false;
    for (int p = 0; p < planes; p++)
        if (!outs[p]) return false;
    ensure_engine_threads();
    const size_t cs = (size_t)d->complex_stride;
    auto out = [&](int p) { return reinterpret_cast<fftwf_complex *>(outs[p]); };
    over_runs(d->rows, d->height, planes, [&](int p, bool last, int32_t first, int32_t count) {
        float *rows = slot_rows(*d);
        fill(p, first, count, rows);
        fftwf_execute_dft_r2c(last ? d->rows.last_plan : d->rows.run_plan, rows, out(p) + first * cs);
    });
    if (!same_runs(d->columns, d->columns)) {
        for (int p = 0; p < planes; p++) run_columns(d->columns, false, true, out(p));
        return true;
    }
    over_runs(d->columns, (int32_t)cs, planes, [&](int p, bool last, int32_t first, int32_t) {
        fftwf_complex *cplx = out(p) + first;
        fftwf_execute_dft(last ? d->columns.last_plan : d->columns.run_plan, cplx, cplx);
    });
    return true;
}

bool fft_convolve_in_passes(fft_descriptor *forward, fft_descriptor *backward, fft_complex *const *spectra,
                            const float *scales, const fft_pass_steps &steps)
{
    if (!forward || !backward || forward->direction != FFT_FORWARD || backward->direction != FFT_BACKWARD ||
        !forward->passes || !backward->passes || fork_in_progress() || !spectra || !scales || steps.planes < 1)
        return false;
    if (forward->width != backward->width || forward->height != backward->height ||
        forward->real_stride != backward->real_stride || forward->complex_stride != backward->complex_stride ||
        !same_runs(forward->rows, backward->rows) || !same_runs(forward->columns, backward->columns))
        return false;
    for (int p = 0; p < steps.planes; p++)
        if (!spectra[p]) return false;
    ensure_engine_threads();
    const int32_t h = forward->height;
    const int planes = steps.planes;
    const size_t rs = (size_t)forward->real_stride, cs = (size_t)forward->complex_stride;
    auto spectrum = [&](int p) { return reinterpret_cast<fftwf_complex *>(spectra[p]); };
    over_runs(forward->rows, h, planes, [&](int p, bool last, int32_t first, int32_t count) {
        float *rows = slot_rows(*forward);
        steps.fill_rows(p, first, count, rows);
        fftwf_execute_dft_r2c(last ? forward->rows.last_plan : forward->rows.run_plan, rows, spectrum(p) + first * cs);
    });
    if (check_abort()) return true;
    over_runs(forward->columns, (int32_t)cs, planes, [&](int p, bool last, int32_t first, int32_t count) {
        fftwf_complex *cplx = spectrum(p) + first;
        fftwf_execute_dft(last ? forward->columns.last_plan : forward->columns.run_plan, cplx, cplx);
        steps.product_columns(p, first, count);
        fftwf_execute_dft(last ? backward->columns.last_plan : backward->columns.run_plan, cplx, cplx);
    });
    if (check_abort()) return true;
    // The backward rows land in the same buffers: both descriptors cut the rows alike.
    over_runs(backward->rows, h, planes, [&](int p, bool last, int32_t first, int32_t count) {
        float *rows = slot_rows(*forward);
        fftwf_execute_dft_c2r(last ? backward->rows.last_plan : backward->rows.run_plan, spectrum(p) + first * cs,
                              rows);
        if (scales[p] != 1.0f)
            for (size_t i = 0, n = (size_t)count * rs; i < n; i++) rows[i] *= scales[p];
        steps.take_rows(p, first, count, rows);
    });
    return true;
}

void free_fft_descriptors()
{
    {
        fft_lock lock;
        destroy_descriptor(fft_state.config.slots[0]);
        destroy_descriptor(fft_state.config.slots[1]);
    }
    free_kernel_cache();
}

long fft_plans_made()
{
    return fft_state.plans_made.load();
}
