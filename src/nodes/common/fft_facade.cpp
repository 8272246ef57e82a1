// The FFT facade over the single-precision FFT library with its threads, and the descriptor
// cache: one plan per worker index and direction for one geometry at a time.

#include "nodes/common/fft_facade.h"

#include <fftw3.h>

#include <chrono>
#include <cstdlib>
#include <limits>

#include "nodes/common/fft_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"

struct fft_descriptor {
    fftwf_plan plan;
    int direction;
    int32_t width, height, real_stride, complex_stride;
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

void destroy_descriptor(fft_descriptor *&d)
{
    if (!d) return;
    if (d->plan) fftwf_destroy_plan(d->plan);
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

// Makes the plan under the mutex. The library's estimate does not touch the arrays, so the
// scratch arrays only carry the alignment the buffers of alloc_fft_buffer share.
fft_descriptor *make_descriptor(int32_t w, int32_t h, int32_t rs, int32_t cs, int direction, int threads,
                                int *status)
{
    if (!geometry_ok(w, h, rs, cs)) {
        *status = FFT_BAD_GEOMETRY;
        return nullptr;
    }
    float *real = static_cast<float *>(fftwf_malloc(sizeof(float) * (size_t)rs * (size_t)h));
    fftwf_complex *cplx = static_cast<fftwf_complex *>(fftwf_malloc(sizeof(fftwf_complex) * (size_t)cs * (size_t)h));
    fftwf_plan plan = nullptr;
    if (!fft_state.threads_ready) {
        fftwf_init_threads();
        fft_state.threads_ready = true;
    }
    if (real && cplx) {
        fftwf_plan_with_nthreads(threads < 1 ? 1 : threads);
        const int n[2] = {h, w};
        const int real_embed[2] = {h, rs};
        const int complex_embed[2] = {h, cs};
        if (direction == FFT_FORWARD)
            plan = fftwf_plan_many_dft_r2c(2, n, 1, real, real_embed, 1, 0, cplx, complex_embed, 1, 0, FFTW_ESTIMATE);
        else
            plan = fftwf_plan_many_dft_c2r(2, n, 1, cplx, complex_embed, 1, 0, real, real_embed, 1, 0, FFTW_ESTIMATE);
    }
    fftwf_free(real);
    fftwf_free(cplx);
    if (!plan) {
        *status = FFT_PLAN_FAILED;
        return nullptr;
    }
    fft_state.plans_made++;
    *status = FFT_OK;
    return new fft_descriptor{plan, direction, w, h, rs, cs};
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
                               int direction, int thread, bool threaded, bool must_exist)
{
    if (thread < 0 || thread >= MAX_WORKER_SLOTS || (direction != 0 && direction != 1)) {
        report_message(MSG_ERROR, "thread %d dir %d expecting cached fft_config, but didn't find it!\n", thread, direction);
        return nullptr;
    }
    fft_lock lock;
    fft_config_rec &c = fft_state.config;
    const int threads = fft_threads_get();
    const bool same_key = width == c.key_width && height == c.key_height && real_stride == c.key_real_stride &&
                          complex_stride == c.key_complex_stride && (int)threaded == c.key_threaded &&
                          threads == c.key_threads;
    if (same_key && c.slots[thread][direction]) return c.slots[thread][direction];
    if (must_exist) {
        report_message(MSG_ERROR, "thread %d dir %d expecting cached fft_config, but didn't find it!\n", thread, direction);
        return nullptr;
    }
    // Another threaded flag or library thread count: no plan of the table fits any more.
    if ((int)threaded != c.key_threaded || threads != c.key_threads) {
        for (auto &slot : c.slots) {
            destroy_descriptor(slot[0]);
            destroy_descriptor(slot[1]);
        }
    }
    if (c.slots[thread][direction]) {
        destroy_descriptor(c.slots[thread][0]);
        destroy_descriptor(c.slots[thread][1]);
    }
    c.key_width = width;
    c.key_height = height;
    c.key_real_stride = real_stride;
    c.key_complex_stride = complex_stride;
    c.key_threaded = threaded ? 1 : 0;
    c.key_threads = threads;
    int status = FFT_OK;
    c.slots[thread][direction] = make_descriptor(width, height, real_stride, complex_stride, direction, threads, &status);
    if (status != FFT_OK) report_fft_error("DftiCreateDescriptor", status);
    return c.slots[thread][direction];
}

void fft_forward(fft_descriptor *d, const float *in, fft_complex *out, const char *call)
{
    if (!d || d->direction != FFT_FORWARD || !in || !out) {
        report_fft_error(call, FFT_NO_DESCRIPTOR);
        raise_abort(ABORT_USAGE);
    }
    // The new-array execute is thread-safe; the arrays share the planning alignment.
    fftwf_execute_dft_r2c(d->plan, const_cast<float *>(in), reinterpret_cast<fftwf_complex *>(out));
}

void fft_backward(fft_descriptor *d, fft_complex *in, float *out, float scale, const char *call)
{
    if (!d || d->direction != FFT_BACKWARD || !in || !out) {
        report_fft_error(call, FFT_NO_DESCRIPTOR);
        raise_abort(ABORT_USAGE);
    }
    fftwf_execute_dft_c2r(d->plan, reinterpret_cast<fftwf_complex *>(in), out);
    if (scale == 1.0f) return;
    const size_t total = (size_t)d->real_stride * (size_t)d->height;
    auto scale_band = [out, scale](size_t start, size_t count) {
        for (size_t i = start; i < start + count; i++) out[i] *= scale;
    };
    Q_fork_bands(total, total >= 65536, scale_band);
}

int fft_threads_get()
{
    return fft_state.library_threads.load();
}

void fft_threads_set(int n)
{
    fft_state.library_threads.store(n < 1 ? 1 : n);
}

void init_fft_threads()
{
    fft_lock lock;
    if (!fft_state.threads_ready) {
        if (!fftwf_init_threads()) report_message(MSG_WARNING, "init_fft_threads: the FFT library runs single-threaded.");
        fft_state.threads_ready = true;
    }
    int n = 0;
    if (const char *env = std::getenv("OMP_NUM_THREADS")) n = std::atoi(env);
    if (n < 1) n = count_processors();
    fft_threads_set(n);
}

void free_fft_descriptors()
{
    {
        fft_lock lock;
        for (auto &slot : fft_state.config.slots) {
            destroy_descriptor(slot[0]);
            destroy_descriptor(slot[1]);
        }
    }
    free_kernel_cache();
}

long fft_plans_made()
{
    return fft_state.plans_made.load();
}
