// The iterated box blur and the blur node on 16-bit frames of 1920x1080 and 3840x2160, radius
// 2, 20 and 200 pixels, one worker and all cores. Counters: MP/s, and `copies` and `per_pass`,
// the blur's time in copies of the same frame (the memory floor, measured in the same run on the
// same worker count), whole and per box pass; with OpenCV installed, cv::blur and
// cv::GaussianBlur on the same 16-bit frame for comparison.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "nodes/common/box_blur.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "runtime/settings.h"
#include "bench_common.h"
#include "support/engine_setup.h"
#include "support/node_rig.h"

#ifdef CORVID_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

int quiet_handler(int, const char *) { return 0; }

void workers(int n) { use_workers(n); }

int all_cores() { return affinity_cores(); }

std::vector<int16_t> frame(int w, int h)
{
    std::vector<int16_t> f((size_t)w * h);
    for (size_t i = 0; i < f.size(); i++) f[i] = (int16_t)((i * 2654435761u >> 20) & 4095);
    return f;
}

// Seconds for one parallel copy of a 16-bit frame of w x h on the current workers.
double copy_seconds(int w, int h)
{
    std::vector<int16_t> a = frame(w, h), b(a.size());
    mp_memcpy(b.data(), a.data(), a.size() * 2);
    const auto t0 = std::chrono::steady_clock::now();
    const int reps = 20;
    for (int i = 0; i < reps; i++) mp_memcpy(b.data(), a.data(), a.size() * 2);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

// `seconds`: the loop's wall time. `copies` is the time of one iteration in frame copies;
// `per_pass` the same per box pass (three each way, six in all).
void set_counters(benchmark::State &state, int w, int h, double copy, double seconds = 0)
{
    const double px = (double)w * h * state.iterations();
    state.counters["MP/s"] = benchmark::Counter(px / 1e6, benchmark::Counter::kIsRate);
    if (copy > 0 && seconds > 0 && state.iterations() > 0) {
        const double per_iteration = seconds / (double)state.iterations();
        state.counters["copies"] = per_iteration / copy;
        state.counters["per_pass"] = per_iteration / copy / 6;
    }
}

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_IteratedBoxBlur(benchmark::State &state)
{
    set_message_handler(quiet_handler);
    const int w = (int)state.range(0), h = (int)state.range(1), r = (int)state.range(2);
    workers(state.range(3) ? all_cores() : 1);
    node_rig rig;
    rig.geometry(w, h);
    const std::vector<int16_t> img = frame(w, h);
    const double copy = copy_seconds(w, h);
    std::vector<int32_t> work((size_t)w * h);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const box_blur_output out = iterated_box_blur(img.data(), work.data(), r * 4096, r * 4096, 1, 3, 0, 0, w, h, {});
        benchmark::DoNotOptimize(out.work);
    }
    set_counters(state, w, h, copy, since(t0));
}

void BM_BlurNode(benchmark::State &state)
{
    set_message_handler(quiet_handler);
    const int w = (int)state.range(0), h = (int)state.range(1), r = (int)state.range(2);
    workers(state.range(3) ? all_cores() : 1);
    node_rig rig;
    rig.geometry(w, h, w);
    node *img = rig.image(1);
    const std::vector<int16_t> f = frame(w, h);
    std::memcpy(img->node_images[0], f.data(), f.size() * 2);
    const int32_t amount = (int32_t)((int64_t)r * 4096 * 8 / w);
    node *n = rig.call("blur", {img, rig.constant(1, amount), rig.constant(1, 8192), rig.constant(1, 4096),
                                rig.constant(1, 0)});
    const double copy = copy_seconds(w, h);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) rig.run(n);
    set_counters(state, w, h, copy, since(t0));
}

void BM_FrameCopy(benchmark::State &state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    workers(state.range(3) ? all_cores() : 1);
    std::vector<int16_t> a = frame(w, h), b(a.size());
    for (auto _ : state) mp_memcpy(b.data(), a.data(), a.size() * 2);
    set_counters(state, w, h, 0);
}

#ifdef CORVID_BENCH_OPENCV
void BM_OpenCvBlur(benchmark::State &state)
{
    const int w = (int)state.range(0), h = (int)state.range(1), r = (int)state.range(2);
    cv::setNumThreads(state.range(3) ? all_cores() : 1);
    std::vector<int16_t> f = frame(w, h);
    cv::Mat src(h, w, CV_16S, f.data()), dst;
    for (auto _ : state) cv::blur(src, dst, cv::Size(2 * r + 1, 2 * r + 1));
    set_counters(state, w, h, 0);
}
void BM_OpenCvGaussian(benchmark::State &state)
{
    const int w = (int)state.range(0), h = (int)state.range(1), r = (int)state.range(2);
    cv::setNumThreads(state.range(3) ? all_cores() : 1);
    std::vector<int16_t> f = frame(w, h);
    cv::Mat src(h, w, CV_16S, f.data()), dst;
    const double sigma = r / 1.5;
    for (auto _ : state) cv::GaussianBlur(src, dst, cv::Size(0, 0), sigma);
    set_counters(state, w, h, 0);
}
#endif

void sizes(benchmark::internal::Benchmark *b)
{
    for (int all : {0, 1})
        for (auto wh : {std::pair{1920, 1080}, std::pair{3840, 2160}})
            for (int r : {2, 20, 200}) b->Args({wh.first, wh.second, r, all});
    b->ArgNames({"w", "h", "r", "all_cores"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FrameCopy)->Apply(sizes);
BENCHMARK(BM_IteratedBoxBlur)->Apply(sizes);
BENCHMARK(BM_BlurNode)->Apply(sizes);
#ifdef CORVID_BENCH_OPENCV
BENCHMARK(BM_OpenCvBlur)->Apply(sizes);
BENCHMARK(BM_OpenCvGaussian)->Apply(sizes);
#endif

}  // namespace

BENCHMARK_MAIN();
