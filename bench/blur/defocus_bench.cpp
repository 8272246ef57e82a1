// The defocus nodes at 1920x1080 on all cores: the row-sum defocus at radii from 0.02 to 0.2 of
// the width, timed in the same iterations as the iris defocus through the FFT at the same radius
// (the counter "vs_fft" is the ratio of the two), and the iris defocus alone, beside a frame copy
// (the memory floor) and a naive convolution with the same flat aperture (measured on a 256 x 256
// crop and reported per megapixel); the depth engine with a blur per layer against one
// full-frame blur of the same radius, reported per processed layer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "genotype/defuns.h"
#include "nodes/blur/blur_node_common.h"
#include "nodes/blur/defocus_apertures.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "runtime/settings.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

int quiet(int, const char *) { return 0; }

void all_workers()
{
    set_message_handler(quiet);
    ensure_tables_and_globals();
    stop_worker_pool();
    override_processor_count(0);
    ensure_engine_threads();
    config_settings.multi_process_enable = 1;
}

constexpr int W = 1920, H = 1080;

void fill(node *img, int c)
{
    int16_t *p = img->node_images[c];
    for (size_t i = 0; i < (size_t)W * H; i++) p[i] = (int16_t)((i * 2654435761u >> 20) & 4095);
}

// An amount for a radius of px pixels on a frame W wide.
int32_t amount(double px) { return (int32_t)std::lround(px * 4096 * 8 / W); }

void rate(benchmark::State &state)
{
    state.counters["MP/s"] = benchmark::Counter((double)W * H * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_FrameCopy(benchmark::State &state)
{
    all_workers();
    std::vector<int16_t> a((size_t)W * H, 7), b(a.size());
    for (auto _ : state) mp_memcpy(b.data(), a.data(), a.size() * 2);
    rate(state);
}

node *rack_defocus_node(node_rig &rig, node *img, double px)
{
    auto k = [&](double v) { return rig.constant(1, (int32_t)std::lround(v * 4096)); };
    const int32_t a = amount(px);
    return rig.call("defocus_adv", {img, rig.constant(2, a, a), k(6), k(1), k(0), k(2.2), k(1), k(0), rig.constant(2, 0, 0),
                                    k(0), k(0), k(1), k(0), k(0), k(1)});
}

// Args: radius in thousandths of the width; shape (0 ellipse, 1 hexagon, 2 tall hexagon, 3 and 4
// octagons); subpixel edges (0 or 1). Each iteration renders the defocus node (the time
// reported) and then the iris defocus of the same radius on the same image; "vs_fft" is the
// defocus time over the iris time, summed over the same iterations so that the load of the
// machine falls on both alike.
void BM_Defocus(benchmark::State &state)
{
    all_workers();
    node_rig rig;
    rig.geometry(W, H, W);
    node *img = rig.image(1);
    fill(img, 0);
    const double px = (double)state.range(0) * W / 1000;
    node *n = rig.call("defocus", {img, rig.constant(1, amount(px)), rig.constant(1, 9011), rig.constant(1, 4096),
                                   rig.constant(1, (int32_t)state.range(2) * 4096), rig.constant(1, (int32_t)state.range(1) * 4096)});
    node *iris = rack_defocus_node(rig, img, px);
    // The first renders make the tables, buffers and transform plans.
    rig.run(n);
    rig.run(iris);
    double own = 0, fft = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rig.run(n);
        const auto t1 = std::chrono::steady_clock::now();
        rig.run(iris);
        const auto t2 = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        own += d;
        fft += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(d);
    }
    rate(state);
    state.counters["vs_fft"] = fft > 0 ? own / fft : 0;
}

// Arg: radius in thousandths of the width.
void BM_RackDefocus(benchmark::State &state)
{
    all_workers();
    node_rig rig;
    rig.geometry(W, H, W);
    node *img = rig.image(1);
    fill(img, 0);
    node *n = rack_defocus_node(rig, img, (double)state.range(0) * W / 1000);
    for (auto _ : state) rig.run(n);
    rate(state);
}

// The same flat aperture summed pixel by pixel over a 256 x 256 crop; the rate is per pixel.
void BM_NaiveAperture(benchmark::State &state)
{
    all_workers();
    node_rig rig;
    rig.geometry(W, H, W);
    const float r = (float)state.range(0);
    fill_defocus_shape_table(true, W, H, r, r, 1.0f, (int32_t)state.range(1));
    const defocus_shape_table &t = defocus_state.shape_table;
    std::vector<float> taps;
    std::vector<int> dx, dy;
    for (int y = -(t.ny - 1); y < t.ny; y++)
        for (int x = -(t.nx - 1); x < t.nx; x++) {
            const int c = t.coverage[std::abs(y) * t.nx + std::abs(x)];
            if (c) {
                taps.push_back(c / 4096.0f);
                dx.push_back(x);
                dy.push_back(y);
            }
        }
    std::vector<int16_t> src((size_t)W * H, 1000), dst(src.size());
    const int x0 = 400, y0 = 400, n = 256;
    for (auto _ : state) {
        for (int y = y0; y < y0 + n; y++)
            for (int x = x0; x < x0 + n; x++) {
                float s = 0;
                for (size_t i = 0; i < taps.size(); i++) s += taps[i] * src[(size_t)(y + dy[i]) * W + x + dx[i]];
                dst[(size_t)y * W + x] = (int16_t)s;
            }
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["MP/s"] = benchmark::Counter((double)n * n * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Arg 0: layers; the depth is a ramp so every layer holds pixels. Reported per processed layer
// through the counter "layers".
void BM_DepthEngineBlur(benchmark::State &state)
{
    all_workers();
    node_rig rig;
    rig.geometry(W, H, W);
    node *img = rig.image(3);
    for (int c = 0; c < 3; c++) fill(img, c);
    node *depth = rig.image(1, [](int, int x, int) { return x * 4096 / W; });
    auto k = [&](double v) { return rig.constant(1, (int32_t)std::lround(v * 4096)); };
    const int32_t a = amount(20);
    node *n = rig.call("z_blur_interp", {img, depth, k((double)state.range(0)), k(0.5), k(0.1), rig.constant(2, a, a), k(1), k(1)});
    for (auto _ : state) rig.run(n);
    rate(state);
    state.counters["layers"] = (double)state.range(0);
}

void BM_FullFrameBlur(benchmark::State &state)
{
    all_workers();
    node_rig rig;
    rig.geometry(W, H, W);
    node *img = rig.image(1);
    fill(img, 0);
    const render_context ctx = make_render_context();
    for (auto _ : state) blur_nodes::blur_into_plane(ctx, img->node_images[0], 20 * 4096, 20 * 4096, 1, 3, 1, 4096);
    rate(state);
}

}  // namespace

BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Defocus)
    ->ArgsProduct({{20, 50, 100, 200}, {0, 1}, {1}})
    ->Args({200, 2, 1})
    ->Args({200, 4, 1})
    ->Args({20, 0, 0})
    ->Args({200, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseManualTime();
BENCHMARK(BM_RackDefocus)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NaiveAperture)->Args({10, 0})->Args({60, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DepthEngineBlur)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullFrameBlur)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
