// FFT convolution of 16-bit planes with a 201 x 201 kernel at 1920x1080 and 3840x2160: the
// whole-plane method on all cores and the tiled method, beside the raw forward and backward
// transforms of the same size (the reference the methods should stay within 1.3x of) and the
// facade's own at one slot and on all cores; cold
// (plans and kernel made) against cached; and the direct/FFT crossover for boxes of ones.

#include <benchmark/benchmark.h>

#include <fftw3.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "nodes/common/fft_convolve.h"
#include "nodes/common/fft_facade.h"
#include "nodes/common/kernel_cache.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/settings.h"
#include "bench_common.h"
#include "support/engine_setup.h"

namespace {

int quiet(int, const char *) { return 0; }

void workers(int n)
{
    set_message_handler(quiet);
    use_workers(n);
}

int all_cores() { return affinity_cores(); }

std::vector<int16_t> plane(int w, int h)
{
    std::mt19937 rng(1);
    std::vector<int16_t> p((size_t)w * h);
    for (auto &v : p) v = (int16_t)(rng() % 4096);
    return p;
}

fft_info *cache(int w, int h, int k, float value, bool random)
{
    std::mt19937 rng(2);
    float *kern = static_cast<float *>(std::malloc(sizeof(float) * k * k));
    for (int i = 0; i < k * k; i++) kern[i] = random ? 0.05f + (rng() % 1000) / 1000.0f : value;
    fft_info *f = get_kernel_cache();
    set_kernel_cache_whole_plane(f, w, h);
    float *planes[1] = {kern};
    transform_dir_blur_kernel(f, planes, k, k, 1, k / 2, k / 2, 4, 1, 1, "bench");
    return f;
}

const int sizes[2][2] = {{1920, 1080}, {3840, 2160}};

// Arg 0: frame size index; arg 1: 0 whole-plane on all cores, 1 tiled on one worker, 2 tiled on
// all cores (with the method forced by the worker count where it decides).
void BM_Convolve201(benchmark::State &state)
{
    const int w = sizes[state.range(0)][0], h = sizes[state.range(0)][1];
    workers(state.range(1) == 1 ? 1 : all_cores());
    const auto src = plane(w, h);
    std::vector<int16_t> dst(src.size());
    fft_info *f = cache(w, h, 201, 0, true);
    state.SetLabel(f->method == FFT_METHOD_TILED ? "tiled" : "whole plane");
    for (auto _ : state) fft_convolve_driver(f, src.data(), dst.data(), 1.0f, 0);
    state.counters["MP/s"] = benchmark::Counter((double)w * h, benchmark::Counter::kIsIterationInvariantRate, benchmark::Counter::kIs1000);
}

// The raw transforms a whole-plane convolution needs: one forward and one backward of the
// whole-plane size, threaded over all cores.
void BM_RawTransforms(benchmark::State &state)
{
    const int w = sizes[state.range(0)][0], h = sizes[state.range(0)][1];
    const int fw = good_fft_length(w + 200), fh = good_fft_length(h + 200), cs = fw / 2 + 1;
    fftwf_init_threads();
    fftwf_plan_with_nthreads(all_cores());
    float *real = fftwf_alloc_real((size_t)fw * fh);
    fftwf_complex *spectrum = fftwf_alloc_complex((size_t)cs * fh);
    std::memset(real, 0, sizeof(float) * (size_t)fw * fh);
    fftwf_plan fwd = fftwf_plan_dft_r2c_2d(fh, fw, real, spectrum, FFTW_ESTIMATE);
    fftwf_plan back = fftwf_plan_dft_c2r_2d(fh, fw, spectrum, real, FFTW_ESTIMATE);
    for (auto _ : state) {
        fftwf_execute(fwd);
        fftwf_execute(back);
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(back);
    fftwf_free(real);
    fftwf_free(spectrum);
}

// The same transforms through the facade, at one worker slot (arg 1 = 0) or on all cores: its row
// and column passes spread over the workers, against the library's own threads above.
void BM_FacadeTransforms(benchmark::State &state)
{
    const int w = sizes[state.range(0)][0], h = sizes[state.range(0)][1];
    workers(state.range(1) ? all_cores() : 1);
    const int fw = good_fft_length(w + 200), fh = good_fft_length(h + 200), cs = fw / 2 + 1;
    float *real = static_cast<float *>(alloc_fft_buffer(sizeof(float) * (size_t)fw * fh));
    fft_complex *spectrum = static_cast<fft_complex *>(alloc_fft_buffer(sizeof(fft_complex) * (size_t)cs * fh));
    std::memset(real, 0, sizeof(float) * (size_t)fw * fh);
    fft_descriptor *fwd = get_fft_config(fw, fh, fw, cs, FFT_FORWARD, false);
    fft_descriptor *back = get_fft_config(fw, fh, fw, cs, FFT_BACKWARD, false);
    state.SetLabel(fft_runs_in_passes(fwd) && fft_runs_in_passes(back) ? "passes" : "two-dimensional plan");
    for (auto _ : state) {
        fft_forward(fwd, real, spectrum, "fwd");
        fft_backward(back, spectrum, real, 1.0f, "back");
    }
    free_fft_buffer(real);
    free_fft_buffer(spectrum);
}

// A new kernel every time (transform and, on a size change, plans) against the cached one.
void BM_ColdKernel201(benchmark::State &state)
{
    const int w = 1920, h = 1080;
    workers(all_cores());
    const auto src = plane(w, h);
    std::vector<int16_t> dst(src.size());
    for (auto _ : state) {
        fft_info *f = cache(w, h, 201, 0, true);
        fft_convolve_driver(f, src.data(), dst.data(), 1.0f, 0);
    }
}

// Boxes of ones k x k (direct summation up to k = 32) against the same box made of 0.5 values
// (always FFT), normalised alike.
void BM_Crossover(benchmark::State &state)
{
    const int w = 1920, h = 1080, k = (int)state.range(0);
    workers(all_cores());
    const auto src = plane(w, h);
    std::vector<int16_t> dst(src.size());
    fft_info *f = cache(w, h, k, state.range(1) ? 0.5f : 1.0f, false);
    state.SetLabel(f->method == FFT_METHOD_DIRECT ? "direct" : "fft");
    for (auto _ : state) fft_convolve_driver(f, src.data(), dst.data(), 1.0f, 0);
}

}  // namespace

BENCHMARK(BM_Convolve201)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawTransforms)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FacadeTransforms)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdKernel201)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crossover)->ArgsProduct({{5, 15, 31, 61}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
