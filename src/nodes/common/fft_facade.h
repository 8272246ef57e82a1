#pragma once

// The FFT library behind a small facade: two-dimensional, single-precision, real-domain
// transforms, not in place, the complex side in rows of width / 2 + 1 values. Plans are made
// single-threaded with the library's quick estimate under the FFT mutex and cached per direction
// for one geometry at a time (the descriptor cache). Outside a fork a transform runs as a pass
// of row transforms and a pass of column transforms, each cut into runs of rows (columns) whose
// size the geometry fixes, spread over the workers: every row and column is computed by the same
// plan whatever the worker count, and the passes are used only where they reproduce the
// two-dimensional plan bit for bit. Inside a fork (or where they do not) the two-dimensional plan
// runs on the calling thread. The forward transform is unscaled; the backward transform is
// multiplied by the scale its caller gives.

#include <cstdint>
#include <functional>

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

// The descriptor of that direction for that geometry, made on a miss (unless must_exist); the
// cache holds one geometry, a new one frees the other's plans. Null after a must-exist miss
// ("thread %d dir %d expecting cached fft_config, but didn't find it!", thread 0) or a failed
// plan (reported). The descriptor may be used from any thread until the geometry changes.
fft_descriptor *get_fft_config(int32_t width, int32_t height, int32_t real_stride, int32_t complex_stride,
                               int direction, bool must_exist);
// Whether the descriptor's transforms run as row and column passes over the workers (outside a
// fork): false where the passes would not reproduce the two-dimensional plan exactly.
bool fft_runs_in_passes(const fft_descriptor *d);

// Forward transform of `in` (rows real_stride apart) into `out`. A null descriptor is reported
// under `call` and raises abort code 1.
void fft_forward(fft_descriptor *d, const float *in, fft_complex *out, const char *call);
// Backward transform; destroys `in`. The result is multiplied by `scale` (the caller's inverse
// normalisation); the multiply is spread over the workers when no fork runs.
// Both need arrays aligned as the library's own allocations (alloc_fft_buffer).
void fft_backward(fft_descriptor *d, fft_complex *in, float *out, float scale, const char *call);

// Forward transforms into outs[p], for each of `planes` planes, of real rows that
// fill(p, first, count, rows) writes, a run at a time, just before the slot that wrote them
// transforms them: `rows` holds the run's rows, real_stride apart, in a buffer of the slot's own
// (a run's rows never go through memory shared with the other slots). The planes share the two
// forks. The same values as filling a real array and calling fft_forward for each plane. False,
// with nothing done, inside a fork or where the rows do not run in runs.
bool fft_forward_filled(fft_descriptor *d, int planes, fft_complex *const *outs,
                        const std::function<void(int, int32_t, int32_t, float *)> &fill);

// The steps of the convolutions of `planes` planes that go inside the transforms' passes, each
// over plane p's run (first, count) of real rows, held in the slot's own buffer `rows`
// (real_stride apart), or of columns of its complex array.
struct fft_pass_steps {
    int planes = 1;
    std::function<void(int, int32_t, int32_t, float *)> fill_rows;         // writes the rows before they go forward
    std::function<void(int, int32_t, int32_t)> product_columns;            // between the forward and backward columns
    std::function<void(int, int32_t, int32_t, const float *)> take_rows;   // reads the rows once back and scaled
};
// For each plane p, forward transform of the filled rows into spectra[p], the product, and the
// backward transform multiplied by scales[p], in three forks (rows, columns, rows) whatever the
// number of planes: each run is filled, multiplied or taken by the slot that has just transformed
// it, with the same plans and the same arithmetic as the steps one by one. False, with nothing
// done, inside a fork or where the two descriptors do not both run in passes of matching runs;
// the caller then takes the steps one by one.
bool fft_convolve_in_passes(fft_descriptor *forward, fft_descriptor *backward, fft_complex *const *spectra,
                            const float *scales, const fft_pass_steps &steps);

// Engine teardown: frees every cached plan (the key stays), then the kernel cache.
void free_fft_descriptors();

// Tests: plans made since process start.
long fft_plans_made();
