#pragma once

// The FFT library behind a small facade: two-dimensional, single-precision, real-domain
// transforms, not in place, the complex side in rows of width / 2 + 1 values. Plans are made
// with the library's quick estimate under the FFT mutex and cached per worker index and
// direction for one geometry at a time (the descriptor cache). The library's own thread count
// (how many threads one transform is spread over) is part of the cache key, because a plan is
// fixed to the count it was made with. The forward transform is unscaled; the backward transform
// is multiplied by the scale its caller gives.

#include <cstdint>

#include "nodes/common/fft_info.h"

struct fft_descriptor;

enum fft_direction : int { FFT_BACKWARD = 0, FFT_FORWARD = 1 };

// Status codes of the facade (0 = success); fft_error_message gives their texts.
enum fft_status : int {
    FFT_OK = 0,
    FFT_NO_DESCRIPTOR = 1,   // no plan in the slot (a must-exist miss or a failed plan)
    FFT_PLAN_FAILED = 2,     // the library could not make a plan for the geometry
    FFT_BAD_GEOMETRY = 3,    // a size or stride the transforms cannot take
};
const char *fft_error_message(int status);

// Reports "%s error: %d = %s" at level 8 for a failed call.
void report_fft_error(const char *call, int status);

// The descriptor of slot [thread][direction] for that geometry, made on a miss (unless
// must_exist). Null after a must-exist miss ("thread %d dir %d expecting cached fft_config, but
// didn't find it!") or a failed plan (reported).
fft_descriptor *get_fft_config(int32_t width, int32_t height, int32_t real_stride, int32_t complex_stride,
                               int direction, int thread, bool threaded, bool must_exist);

// Forward transform of `in` (rows real_stride apart) into `out`. A null descriptor is reported
// under `call` and raises abort code 1.
void fft_forward(fft_descriptor *d, const float *in, fft_complex *out, const char *call);
// Backward transform; destroys `in`. The result is multiplied by `scale` (the caller's inverse
// normalisation); the multiply is spread over the workers when no fork runs.
void fft_backward(fft_descriptor *d, fft_complex *in, float *out, float scale, const char *call);

// The library's thread count: read and set around the convolutions (whole-plane transforms use
// every worker, tiled ones one thread each).
int fft_threads_get();
void fft_threads_set(int n);

// Engine start: the library's threading (once per process) and the count from OMP_NUM_THREADS,
// or the worker count.
void init_fft_threads();
// Engine teardown: frees every cached plan (the key stays), then the kernel cache.
void free_fft_descriptors();

// Tests: plans made since process start.
long fft_plans_made();
