// glow on a 1920x1080 three-channel frame at reaches of 10 and 100 pixels, against the iterated
// box blur it is built on (the same three planes, the same passes) and against copying the frame
// (the memory floor).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nodes/common/box_blur.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/settings.h"
#include "bench_common.h"
#include "support/engine_setup.h"
#include "support/node_rig.h"

namespace {

constexpr int W = 1920, H = 1080;

void workers(int n) { use_workers(n); }

int pattern(int c, int x, int y) { return ((x * 7 + y * 3 * (c + 1) + ((x / 16 + y / 9) % 2) * 600) % 5000); }

// A width reaching `pixels` on a frame 1920 wide: width x 1920 / 8 = pixels x 4096.
int32_t width_for(int pixels) { return pixels * 4096 * 8 / W; }

void BM_glow(benchmark::State &state)
{
    workers((int)state.range(1));
    node_rig rig;
    rig.geometry(W, H);
    node *src = rig.image(3, pattern);
    const int32_t w = width_for((int)state.range(0));
    node *n = rig.call("glow", {src, rig.constant(3, 2048, 2048, 2048), rig.constant(2, 4096, 4096),
                                rig.constant(3, w, w, w), rig.constant(3, 4096, 4096, 4096), rig.constant(1, 4096),
                                rig.constant(1, 0)});
    for (auto _ : state)
        rig.run(n);
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_glow)->ArgsProduct({{10, 100}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The blur alone: each of three planes through the same 3-pass box blur into the work buffer.
void BM_box_blur_three_planes(benchmark::State &state)
{
    workers((int)state.range(1));
    node_rig rig;
    rig.geometry(W, H);
    std::vector<int16_t> planes[3];
    for (int c = 0; c < 3; c++) {
        planes[c].resize((size_t)W * H);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) planes[c][(size_t)y * W + x] = (int16_t)pattern(c, x, y);
    }
    const int32_t reach = (int32_t)state.range(0) * 4096;
    std::vector<int32_t> work((size_t)W * H);
    for (auto _ : state)
        for (int c = 0; c < 3; c++)
            iterated_box_blur(planes[c].data(), work.data(), reach, reach, 0, 3, 0, 0, W, H, {});
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_box_blur_three_planes)->ArgsProduct({{10, 100}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_frame_copy(benchmark::State &state) { copy_three_planes(state, W, H); }
BENCHMARK(BM_frame_copy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
