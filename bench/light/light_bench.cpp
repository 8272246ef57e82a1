// lens_flare with the richest authored type on a 1920x1080 frame, on 1 and 4 workers, against
// copying the frame's three planes (the memory floor).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nodes/light/light_libraries.h"
#include "nodes/light/light_state.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/settings.h"
#include "runtime/tables.h"
#include "support/node_rig.h"

namespace {

constexpr int W = 1920, H = 1080;

void workers(int n)
{
    stop_worker_pool();
    override_processor_count(n);
    ensure_engine_threads();
    config_settings.multi_process_enable = 1;
}

// The authored library's richest type: the one with the most elements.
int load_library()
{
    ensure_tables_and_globals();
    reset_light_state();
    light_state.lens_flare_count =
        load_lens_flares_from_file(CORVID_SOURCE_DATA_DIR "/q_lensflares.text", light_state.lens_flare_defs, 1);
    light_state.lens_flares_loaded = 1;
    int best = 0, most = -1;
    for (int i = 0; i < light_state.lens_flare_count; i++) {
        const lens_flare_def *d = light_state.lens_flare_defs[i];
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
    workers((int)state.range(0));
    const int type = load_library();
    node_rig rig;
    rig.geometry(W, H);
    const int32_t one = 4096;
    node *n = rig.call("lens_flare",
                       {rig.constant(1, type * one), rig.constant(2, 1400 * one, 700 * one), rig.constant(2, 0, 0),
                        rig.constant(1, one), rig.constant(1, one), rig.constant(1, one), rig.constant(1, 0),
                        rig.constant(3, one, one, one), rig.constant(3, one, one, one), rig.constant(3, one, one, one),
                        rig.constant(1, one), rig.constant(1, one), rig.constant(1, one), rig.constant(1, one)});
    for (auto _ : state)
        rig.run(n);
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_lens_flare_richest)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_frame_copy(benchmark::State &state)
{
    std::vector<int16_t> a((size_t)W * H * 3, 7), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(int16_t));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)W * H);
}
BENCHMARK(BM_frame_copy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
