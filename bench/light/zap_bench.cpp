// The edge-list rasteriser against the number of polygon vertices (a star spanning a 1920x1080
// frame, plain and soft), the perspective grid, and the zap node at 1920x1080; one worker and
// all cores. Counters: MP/s and `per_copy`, the time of one parallel copy of the 16-bit frame
// (the memory floor, measured in the same run) divided by the node's time; with OpenCV
// installed, its anti-aliased fillPoly of the same star for comparison.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "nodes/common/polygon_fill.h"
#include "nodes/warp/draw_grid.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "runtime/tables.h"
#include "support/engine_setup.h"
#include "support/node_rig.h"

#ifdef CORVID_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int W = 1920, H = 1080;

int quiet_handler(int, const char *) { return 0; }

double copy_seconds()
{
    std::vector<int16_t> a((size_t)W * H, 7), b(a.size());
    mp_memcpy(b.data(), a.data(), a.size() * 2);
    const auto t0 = std::chrono::steady_clock::now();
    const int reps = 20;
    for (int i = 0; i < reps; i++)
        mp_memcpy(b.data(), a.data(), a.size() * 2);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
}

void set_counters(benchmark::State &state, double copy)
{
    state.counters["MP/s"] = benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["per_copy"] = benchmark::Counter(copy * state.iterations(), benchmark::Counter::kIsRate);
}

// A star of n vertices around the frame's centre, alternating between two radii.
std::vector<std::pair<float, float>> star(int n)
{
    std::vector<std::pair<float, float>> v;
    for (int k = 0; k < n; k++) {
        const double a = 2 * M_PI * k / n, r = k % 2 ? 300.0 : 520.0;
        v.push_back({(float)(960 + r * std::cos(a)), (float)(540 + r * 0.95 * std::sin(a))});
    }
    return v;
}

void BM_FrameCopy(benchmark::State &state)
{
    use_workers(state.range(0) ? all_cores() : 1);
    std::vector<int16_t> a((size_t)W * H, 7), b(a.size());
    for (auto _ : state)
        mp_memcpy(b.data(), a.data(), a.size() * 2);
    set_counters(state, copy_seconds());
}

void BM_PolygonFill(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const bool soft = state.range(1) != 0;
    set_message_handler(quiet_handler);
    use_workers(state.range(2) ? all_cores() : 1);
    node_rig rig;   // the instance record the abort poll asks for
    const auto v = star(n);
    std::vector<edge_struct> recs((size_t)n);
    std::vector<edge_struct *> ptrs((size_t)n);
    std::vector<int16_t> out((size_t)W * H);
    const double copy = copy_seconds();
    for (auto _ : state) {
        for (int k = 0; k < n; k++) {
            const auto &a = v[(size_t)k], &b = v[(size_t)(k + 1) % n];
            recs[(size_t)k] = edge_struct{a.first, a.second, b.first, b.second, 0, 0, 0, 0, 0};
            ptrs[(size_t)k] = &recs[(size_t)k];
        }
        prepare_edge_list(ptrs.data(), ptrs.size());
        fill_edge_list(ptrs.data(), ptrs.size(), plane{out.data(), W, H, W}, soft);
        benchmark::DoNotOptimize(out.data());
    }
    set_counters(state, copy);
}

#ifdef CORVID_BENCH_OPENCV
void BM_OpenCvFillPoly(benchmark::State &state)
{
    const int n = (int)state.range(0);
    const auto v = star(n);
    // Four fractional bits, anti-aliased, on an 8-bit frame (its anti-aliased fill's depth).
    std::vector<cv::Point> pts;
    for (const auto &p : v)
        pts.emplace_back((int)std::lround(p.first * 16), (int)std::lround(p.second * 16));
    cv::Mat img(H, W, CV_8UC1);
    const double copy = copy_seconds();
    for (auto _ : state) {
        img.setTo(0);
        const cv::Point *poly = pts.data();
        const int count = (int)pts.size();
        cv::fillPoly(img, &poly, &count, 1, cv::Scalar(255), cv::LINE_AA, 4);
        benchmark::DoNotOptimize(img.data);
    }
    set_counters(state, copy);
}
#endif

void BM_DrawGrid(benchmark::State &state)
{
    set_message_handler(quiet_handler);
    use_workers(state.range(0) ? all_cores() : 1);
    node_rig rig;
    rig.geometry(W, H);
    node *n = rig.call("draw_grid", {rig.constant(2, 40 << 12, 30 << 12), rig.constant(2, 4096 * 4, 4096 * 4),
                                     rig.constant(2, 0, 0), rig.constant(2, 4096, 3072), rig.constant(1, 6144),
                                     rig.constant(1, -50 * 4096), rig.constant(1, 20 * 4096), rig.constant(1, 5 * 4096),
                                     rig.constant(1, 4096), rig.constant(1, 5 << 12), rig.constant(1, 2 * 4096)});
    const double copy = copy_seconds();
    for (auto _ : state)
        rig.run(n);
    set_counters(state, copy);
}

// The grid at its box cap (boxes: range(1) per side) on the whole frame, all cores: flat and
// facing the camera (range(0) 0), tilted far back with a swing and a roll (1), and nearly edge
// on, every line crowded into a few rows (2).
void BM_DrawGridAtCap(benchmark::State &state)
{
    set_message_handler(quiet_handler);
    use_workers(all_cores());
    node_rig rig;
    rig.geometry(W, H);
    const int32_t views[3][4] = {
        {4096, 0, 0, 0}, {6144, -70 * 4096, 20 * 4096, 5 * 4096}, {4096, -89 * 4096, 0, 90 * 4096}};
    const int32_t *view = views[state.range(0)];
    const int32_t boxes = (int32_t)state.range(1) << 12;
    node *n = rig.call("draw_grid", {rig.constant(2, boxes, boxes), rig.constant(2, 4096, 4096),
                                     rig.constant(2, 0, 0), rig.constant(2, 4096, 3072), rig.constant(1, view[0]),
                                     rig.constant(1, view[1]), rig.constant(1, view[2]), rig.constant(1, view[3]),
                                     rig.constant(1, 4096), rig.constant(1, 0), rig.constant(1, 4096)});
    const double copy = copy_seconds();
    for (auto _ : state)
        rig.run(n);
    set_counters(state, copy);
}

void BM_Zap(benchmark::State &state)
{
    set_message_handler(quiet_handler);
    ensure_tables_and_globals();
    use_workers(state.range(0) ? all_cores() : 1);
    node_rig rig;
    rig.geometry(W, H);
    node *n = rig.call("zap", {rig.constant(2, -3277, -819), rig.constant(2, 3277, 1229), rig.constant(1, 410),
                               rig.constant(1, 5 << 12), rig.constant(2, 1638, 1229), rig.constant(1, 2048),
                               rig.constant(2, 0, 4096), rig.constant(2, 2458, 3277), rig.constant(1, 4096),
                               rig.constant(2, 2048, 2048), rig.constant(2, 7, 1024)});
    const double copy = copy_seconds();
    for (auto _ : state)
        rig.run(n);
    set_counters(state, copy);
}

void vertex_counts(benchmark::internal::Benchmark *b)
{
    for (int n : {4, 64, 1024, 16384})
        for (int soft : {0, 1})
            for (int all : {0, 1})
                b->Args({n, soft, all});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_FrameCopy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PolygonFill)->Apply(vertex_counts);
#ifdef CORVID_BENCH_OPENCV
BENCHMARK(BM_OpenCvFillPoly)->Arg(4)->Arg(64)->Arg(1024)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_DrawGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DrawGridAtCap)
    ->ArgsProduct({{0, 1, 2}, {GRID_MAX_BOXES_PER_SIDE}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_Zap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
