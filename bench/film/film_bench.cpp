// grain and film_effect on a 1920x1080 three-channel frame against copying the frame (the memory
// floor), and loading a full stamp folder.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "film/stamp_writer.h"
#include "nodes/film/film_state.h"
#include "nodes/film/stamps.h"
#include "bench_common.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/settings.h"
#include "support/files.h"
#include "support/message_recorder.h"
#include "support/node_rig.h"

namespace {

// The frame size is shared by every case, and each case reports W x H items per iteration, so
// every items-per-second figure reads as pixels per second and can be compared directly with
// BM_frame_copy.
constexpr int W = 1920, H = 1080;

// Builds a deterministic test image with values in 0..4095: a diagonal ramp whose vertical slope
// grows with the channel, plus 600 on alternate 16x9 blocks, reduced mod 4096. For example, c=0,
// x=16, y=0 gives 112 + 600 = 712.
int pattern(int c, int x, int y) { return ((x * 7 + y * 3 * (c + 1) + ((x / 16 + y / 9) % 2) * 600) % 4096); }

// range(0): grain blur (0 adds noise in place; 4096 blurs it), range(1): workers.
void BM_grain(benchmark::State &state)
{
    // The worker count comes from the second argument (1 or 8) and is set before the rig and the
    // node are built.
    use_workers((int)state.range(1));
    node_rig rig;
    rig.geometry(W, H);
    const int32_t blur = (int32_t)state.range(0);
    // The node graph is built once, outside the timed loop, so only rig.run is measured; the blur
    // value from range(0) goes to all three channels.
    node *n = rig.call("grain", {rig.image(3, pattern), rig.constant(3, 1024, 1024, 1024),
                                 rig.constant(3, 2048, 2048, 2048), rig.constant(2, 1024, 2048), rig.constant(1, 0),
                                 rig.constant(3, blur, blur, blur), rig.constant(1, 0), rig.constant(1, 7)});
    for (auto _ : state)
        rig.run(n);
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
// ArgsProduct gives four runs, blur {0, 4096} x workers {1, 8}. Real time is reported because CPU
// time of the main thread alone would hide work spread over workers.
BENCHMARK(BM_grain)->ArgsProduct({{0, 4096}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The film table, a glow with soft focus, and grain.
void BM_film_effect(benchmark::State &state)
{
    use_workers((int)state.range(0));
    node_rig rig;
    rig.geometry(W, H);
    node *n = rig.call("film_effect",
                       {rig.image(3, pattern), rig.constant(4, 0, 0, 0, 0), rig.constant(4, 4096, 4500, 4096, 0),
                        rig.constant(1, 0), rig.constant(3, 0, 0, 0), rig.constant(2, 0, 4096),
                        rig.constant(3, 1024, 1024, 1024), rig.constant(1, 400), rig.constant(3, 80, 80, 80),
                        rig.constant(3, 1024, 1024, 1024), rig.constant(4, 2048, 2048, 2048, 0),
                        rig.constant(3, 2048, 2048, 2048), rig.constant(4, 0, 3, 1024, 2048)});
    for (auto _ : state)
        rig.run(n);
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
// The single argument is the worker count.
BENCHMARK(BM_film_effect)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_frame_copy(benchmark::State &state)
{
    // Source a is filled with 1s; each copy moves W x H x 3 int16 values, which is 12,441,600
    // bytes.
    std::vector<int16_t> a((size_t)W * H * 3, 1), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(int16_t));
        // Marks the destination as used so the copy cannot be dropped.
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_frame_copy)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full folder: 350 stamps, half JPEG (header only at load) and half in GMI files.
void BM_load_stamp_folder(benchmark::State &state)
{
    silence_messages();
    // The folder and its files are written once, before timing, so only loading is measured.
    temp_folder dir{"corvid-bench-stamps"};
    std::vector<uint8_t> samples(64 * 48);
    // Fills 64 x 48 = 3072 bytes with the varied values (i x 37) mod 251, all below 251.
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = (uint8_t)((i * 37) % 251);
    // Writes 175 JPEG stamps named s1000.jpg to s1174.jpg.
    for (int i = 0; i < 175; i++)
        write_file(dir / ("s" + std::to_string(1000 + i) + ".jpg"), jpeg_grey(64, 48, samples, 200, 200));
    // Writes five GMI files of 35 images each, another 175 stamps, for 350 in all; the coding
    // alternates 0, 1, 0, 1, 0 by file.
    for (int f = 0; f < 5; f++) {
        std::vector<gmi_image> images(35);
        for (gmi_image &g : images) {
            g.coding = f % 2;
            g.width = 64;
            g.height = 48;
            g.samples = samples;
        }
        write_file(dir / ("t" + std::to_string(f) + ".gmi"), gmi_file(images));
    }
    for (auto _ : state) {
        // Each iteration loads the whole folder and then frees every collection, so loads do not
        // pile up across iterations.
        stamp_collection *c = load_stamp_collection_from("bench", dir.path());
        benchmark::DoNotOptimize(c);
        free_stamp_collections();
    }
}
BENCHMARK(BM_load_stamp_folder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
