// jpeg_damage on a 1920x1080 frame against libjpeg's own compress plus decompress of the same
// frame and against copying the frame (the memory floor).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/settings.h"
#include "bench_common.h"
#include "support/engine_setup.h"
#include "support/jpeg_reference.h"
#include "support/node_rig.h"

namespace {

constexpr int W = 1920, H = 1080;

void workers(int n) { use_workers(n); }

// Gives 0..4080 in steps of 16: a diagonal ramp whose slope in y grows with the channel, plus 60
// on alternate 16x9 cells of a checkerboard, all modulo 256. For example, c=0, x=16, y=0 gives 112
// plus 60 (odd cell), which is 172, so 2752.
int pattern(int c, int x, int y) { return ((x * 7 + y * 3 * (c + 1) + ((x / 16 + y / 9) % 2) * 60) % 256) * 16; }

void BM_jpeg_damage(benchmark::State &state)
{
    // The worker count comes from the registered argument (1 or 4).
    workers((int)state.range(0));
    node_rig rig;
    rig.geometry(W, H);
    // The rig and its node graph are built once, outside the timed loop, so only rig.run is
    // measured.
    node *src = rig.image(3, pattern);
    // jpeg_damage takes the source image followed by ten constant inputs, in this order.
    node *n = rig.call("jpeg_damage", {src, rig.constant(1, 2867), rig.constant(3, 4096, 4096, 4096),
                                       rig.constant(2, 4096, 4096), rig.constant(2, 4096, 4096),
                                       rig.constant(1, 4096), rig.constant(1, 410), rig.constant(1, 205),
                                       rig.constant(1, 2048), rig.constant(1, 3), rig.constant(2, 4096, 4096)});
    for (auto _ : state)
        rig.run(n);
    // Counting one item per pixel makes the items-per-second rates comparable across the three
    // benchmarks of this file.
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
// Real time is used because the node's work runs on the pool's threads, whose CPU time the calling
// thread's clock would not include.
BENCHMARK(BM_jpeg_damage)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_libjpeg_round_trip(benchmark::State &state)
{
    std::vector<uint8_t> rgb((size_t)W * H * 3), out(rgb.size());
    // Shifting by 4 brings the pattern's 0..4080 down to 0..255, so libjpeg sees the same picture,
    // interleaved, in 8 bits.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            for (int c = 0; c < 3; c++)
                rgb[((size_t)y * W + x) * 3 + c] = (uint8_t)(pattern(c, x, y) >> 4);
    for (auto _ : state) {
        // Each iteration encodes and decodes the whole frame into out.
        libjpeg_round_trip(rgb.data(), W, H, 60, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_libjpeg_round_trip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_frame_copy(benchmark::State &state) { copy_three_planes(state, W, H); }
BENCHMARK(BM_frame_copy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
