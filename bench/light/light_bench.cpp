// lens_flare with the richest authored type on a 1920x1080 frame, on 1 and 4 workers, against
// copying the frame's three planes (the memory floor).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nodes/common/fft_convolve.h"
#include "nodes/common/kernel_cache.h"
#include "nodes/common/definition_libraries.h"
#include "nodes/common/library_state.h"
#include "bench_common.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/settings.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

// Frame size for every case; items processed are W x H per iteration, giving pixels per second.
constexpr int W = 1920, H = 1080;

// The authored library's richest type: the one with the most elements.
int load_library()
{
    // The tables are made ready and the library state is reset before loading, so the count and
    // definitions come only from this file.
    ensure_tables_and_globals();
    reset_library_state();
    library_state.lens_flare_count =
        load_lens_flares_from_file(CORVID_SOURCE_DATA_DIR "/q_lensflares.text", library_state.lens_flare_defs, 1);
    library_state.lens_flares_loaded = 1;
    // Starting most at -1 makes the first definition win even if it has no elements. The strict >
    // keeps the earliest index on ties, and an empty library returns 0.
    int best = 0, most = -1;
    for (int i = 0; i < library_state.lens_flare_count; i++) {
        const lens_flare_def *d = library_state.lens_flare_defs[i];
        // Richness is the sum of the spot, ray and polar element counts.
        const int n = d->spot_count + d->rays_count + d->polar_count;
        if (n > most) {
            most = n;
            best = i;
        }
    }
    return best;
}

void BM_lens_flare_richest(benchmark::State &state)
{
    use_workers((int)state.range(0));
    // The library is loaded before the rig is built, and the chosen index becomes the node's first
    // argument.
    const int type = load_library();
    node_rig rig;
    rig.geometry(W, H);
    const int32_t one = 4096;
    // All constants use 4096 per unit, so the type index is scaled by one like the rest.
    node *n = rig.call("lens_flare",
                       {rig.constant(1, type * one), rig.constant(2, 1400 * one, 700 * one), rig.constant(2, 0, 0),
                        rig.constant(1, one), rig.constant(1, one), rig.constant(1, one), rig.constant(1, 0),
                        rig.constant(3, one, one, one), rig.constant(3, one, one, one), rig.constant(3, one, one, one),
                        rig.constant(1, one), rig.constant(1, one), rig.constant(1, one), rig.constant(1, one)});
    // Only the render is inside the timed loop; setup and library loading are outside it.
    for (auto _ : state)
        rig.run(n);
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_lens_flare_richest)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// glare in convolution mode with the six-point star of the authored glare library over a frame
// with scattered highlights, and the FFT convolution of its three planes alone (the kernel kept
// in the cache by the first render).
node *glare_setup(node_rig &rig)
{
    ensure_tables_and_globals();
    reset_library_state();
    library_state.glare_count =
        load_lens_flares_from_file(CORVID_SOURCE_DATA_DIR "/q_glares.text", library_state.glare_defs, 0);
    library_state.glares_loaded = 1;
    rig.geometry(W, H);
    const int32_t one = 4096;
    // Highlights of 4096 fall where x mod 97 = 5 and y mod 61 = 7, for example at (5, 7) and (102,
    // 7); all other samples are (x + y + c) mod 300, so they stay below 300.
    node *img = rig.image(3, [](int c, int x, int y) { return (x % 97 == 5 && y % 61 == 7) ? 4096 : (x + y + c) % 300; });
    return rig.call("glare", {img, rig.constant(1, one / 2), rig.constant(1, 0), rig.constant(2, one / 8, one / 8),
                              rig.constant(1, one), rig.constant(1, one), rig.constant(1, 2 * one), rig.constant(1, one),
                              rig.constant(1, 0), rig.constant(1, one), rig.constant(1, one), rig.constant(1, one),
                              rig.constant(1, 0)});
}

void BM_glare(benchmark::State &state)
{
    use_workers((int)state.range(0));
    node_rig rig;
    // Each run rebuilds the library state and node through the shared setup.
    node *n = glare_setup(rig);
    for (auto _ : state)
        rig.run(n);
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_glare)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_glare_fft_convolution_only(benchmark::State &state)
{
    use_workers((int)state.range(0));
    node_rig rig;
    node *n = glare_setup(rig);
    // One untimed render fills the kernel cache, which the timed loop then reads.
    rig.run(n);
    fft_info *cache = get_kernel_cache();
    // One plane of constant 100 stands in for each of the three planes, and the same buffers are
    // reused for each.
    std::vector<int16_t> src((size_t)W * H, 100), dst(src.size());
    for (auto _ : state)
        for (int i = 0; i < 3; i++)
            fft_convolve_driver(cache, src.data(), dst.data(), 1.0f, cache->kernel_planes == 1 ? 0 : i);
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_glare_fft_convolution_only)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_frame_copy(benchmark::State &state)
{
    std::vector<int16_t> a((size_t)W * H * 3, 7), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(int16_t));
        // Forces the copied memory to count as observed, so the memcpy stays in the loop.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_frame_copy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
