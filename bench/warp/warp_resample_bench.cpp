// warp at 1920x1080 (identity, a 10-degree rotation, and an 8x minification through the level
// grid) against copying the frame (the memory floor) and a naive floating-point bilinear
// resampler over the same coordinates; 1 worker and all cores.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/render_records.h"
#include "runtime/settings.h"
#include "bench_common.h"
#include "support/engine_setup.h"
#include "support/node_rig.h"

namespace {

constexpr int W = 1920, H = 1080;

void workers(int n) { use_workers(n); }

int all_cores() { return (int)std::max(1u, std::thread::hardware_concurrency()); }

int pattern(int c, int x, int y) { return ((x * 7 + y * 3 * (c + 1) + ((x / 16 + y / 9) % 2) * 60) % 256) * 16; }

// Engine coordinates of pixel (x, y) after turning by `degrees` and scaling by `scale` about the
// frame centre (x runs -4096..4096 across the frame, y up).
void engine_coords(int x, int y, double degrees, double scale, double &ex, double &ey)
{
    const double px = (x + 0.5) * 8192.0 / W - 4096.0, py = 4096.0 * H / W - (y + 0.5) * 8192.0 / W;
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    ex = scale * (px * c - py * s);
    ey = scale * (px * s + py * c);
}

enum { IDENTITY, ROTATION, MINIFY };

void setup_rig(node_rig &rig)
{
    rig.geometry(W, H);
    render_env.aspect_ratio_fixed = (int32_t)std::lround(4096.0 * H / W);
    render_env.aspect_ratio_inv_fixed = (int32_t)std::lround(4096.0 * W / H);
}

void coords_of(int kind, double &deg, double &scale)
{
    deg = kind == ROTATION ? 10.0 : 0.0;
    scale = kind == MINIFY ? 8.0 : 1.0;
}

// range(0): kind; range(1): workers; range(2): filter.
void BM_warp(benchmark::State &state)
{
    workers(state.range(1) == 0 ? all_cores() : (int)state.range(1));
    node_rig rig;
    setup_rig(rig);
    double deg, scale;
    coords_of((int)state.range(0), deg, scale);
    node *src = rig.image(3, pattern);
    // Engine coordinates of this frame fit 16-bit planes (|x| <= 4096 x 8 would not: the 8x
    // minification keeps its coordinates as an image of quarter values scaled back by the node).
    node *co = rig.image(2, [&](int c, int x, int y) {
        double ex, ey;
        engine_coords(x, y, deg, 1.0, ex, ey);
        return (int)std::lround(c == 0 ? ex : ey);
    });
    node *coords = scale == 1.0 ? co : rig.call("*", {co, rig.constant(1, (int32_t)(4096 * scale))});
    node *n = rig.call("warp", {src, coords, rig.constant(2, 0, 0), rig.constant(1, (int32_t)state.range(2))});
    for (auto _ : state)
        rig.run(n);
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_warp)
    ->ArgNames({"kind", "workers", "filter"})
    ->Args({IDENTITY, 1, 0})->Args({IDENTITY, 0, 0})
    ->Args({ROTATION, 1, 0})->Args({ROTATION, 0, 0})->Args({ROTATION, 1, 4096})->Args({ROTATION, 0, 4096})
    ->Args({MINIFY, 1, 4096})->Args({MINIFY, 0, 4096})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// A naive resampler: per pixel, float source position, bilinear over three 16-bit planes.
void BM_naive_bilinear(benchmark::State &state)
{
    double deg, scale;
    coords_of((int)state.range(0), deg, scale);
    std::vector<int16_t> src((size_t)W * H * 3), dst(src.size());
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                src[((size_t)c * H + y) * W + x] = (int16_t)pattern(c, x, y);
    std::vector<float> sx((size_t)W * H), sy(sx.size());
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double ex, ey;
            engine_coords(x, y, deg, scale, ex, ey);
            sx[(size_t)y * W + x] = (float)((ex + 4096.0) * W / 8192.0 - 0.5);
            sy[(size_t)y * W + x] = (float)((4096.0 * H / W - ey) * W / 8192.0 - 0.5);
        }
    for (auto _ : state) {
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const size_t k = (size_t)y * W + x;
                const float fx = sx[k], fy = sy[k];
                const int ix = (int)std::floor(fx), iy = (int)std::floor(fy);
                const float ax = fx - ix, ay = fy - iy;
                for (int c = 0; c < 3; c++) {
                    auto at = [&](int xx, int yy) -> float {
                        if (xx < 0 || yy < 0 || xx >= W || yy >= H) return 0.0f;
                        return src[((size_t)c * H + yy) * W + xx];
                    };
                    const float v = (1 - ax) * (1 - ay) * at(ix, iy) + ax * (1 - ay) * at(ix + 1, iy) +
                                    (1 - ax) * ay * at(ix, iy + 1) + ax * ay * at(ix + 1, iy + 1);
                    dst[(size_t)c * W * H + k] = (int16_t)v;
                }
            }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_naive_bilinear)->ArgNames({"kind"})->Arg(IDENTITY)->Arg(ROTATION)->Arg(MINIFY)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_frame_copy_3ch(benchmark::State &state) { copy_three_planes(state, W, H); }
BENCHMARK(BM_frame_copy_3ch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
