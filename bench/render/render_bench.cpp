// The whole render command, as a host calls it: frame set-up and render, or the smart
// pre-render and render, through the simulated host into the engine's entry point. Frames of
// 1920x1080 and 3840x2160 in 8-bit, 16-bit and float layers, on 1, 2, 4 worker slots and on all
// cores. Each case is named <command>/<definition>/<size>/<layer type>/threads:<n>:
//   command     render (frame set-up + render) or smart (pre-render + smart render);
//   definition  passthrough: (copy _image), the input's colour with its own alpha;
//               passthrough_source: (copy Source), all four channels of a named input;
//               gain: (* Source gain), a per-pixel product. A "_changed" suffix (gain only)
//               changes the parameter before every frame, else the same frame is rendered again.
// Counters: vs_copy, the frame's median wall time over the median wall time of copying the
// frame's bytes on the pool with the same number of slots (measured in turn in the same run),
// and copy_ms, that copy's median;
// wall_ms and process_cpu_ms, the render's median times, and cpu_vs_wall.
//
// Thread scaling of the node families whose work is per pixel: cases named
// scaling/<definition>/<size>/<layer type>/threads:<n> render one definition per family at one
// worker slot and at n slots in turn in the same case (a changed parameter every frame, so every
// node renders every frame), with counters speedup_cpu = n x cpu(1) / cpu(n) in process CPU time
// (what the work would scale to on n idle cores), speedup_work the same with the pool's spinning
// for hand-offs left out of cpu(n) (idle waiting kept short of a sleep, which a busy machine takes
// back through the spin's yields), speedup_wall = wall(1) / wall(n), and the
// median wall and CPU milliseconds of each side. The calling thread runs the serial parts and its
// own share of every fork, so its CPU time at n slots (caller_ms_n) is what the frame's wall time
// would be on n idle cores: speedup_path = cpu(1) / caller_ms_n reads serial sections and uneven
// shares even on a busy machine, where speedup_wall cannot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_method.h"
#include "host/commands.h"
#include "hostsim.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/mp_memory.h"
#include "support/family_definitions.h"

namespace {

// A private configuration directory and registry, as the end-to-end tests make.
struct private_config {
    std::string dir;
    private_config()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvid-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
        std::filesystem::create_directories(dir + "/config");
        std::ofstream(dir + "/config/q_config.text")
            << "enable_update_checks: 0\nmulti_process_enable: 1\nforce_pixel_aspect_ratio: 0\n";
        // The flare, glare and film-type libraries and the film stamps, for the scaling cases.
        std::error_code ec;
        for (const char *f : {"q_lensflares.text", "q_glares.text", "q_filmtypes.text"})
            std::filesystem::copy_file(std::string(CORVID_SOURCE_DATA_DIR) + "/" + f, dir + "/config/" + f, ec);
        std::filesystem::copy(std::string(CORVID_SOURCE_DATA_DIR) + "/stamps", dir + "/config/stamps",
                              std::filesystem::copy_options::recursive, ec);
        std::filesystem::create_directories(dir + "/machine");
        std::ofstream(dir + "/machine/registry.ini")
            << "[Software\\Brelmok\\Quorvane AE\\2.09]\nConfigDir=sz:" << dir << "/config\n";
        setenv("XDG_CONFIG_HOME", (dir + "/user").c_str(), 1);
        setenv("QUORVANE_MACHINE_REGISTRY", (dir + "/machine/registry.ini").c_str(), 1);
    }
    ~private_config()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

struct definition {
    const char *label;
    const char *name;
    const char *text;
};
const definition definitions[] = {
    {"passthrough", "Q_Pass", "(define Q_Pass (rgba_ok) dest = (copy _image))"},
    {"passthrough_source", "Q_PassS", "(define Q_PassS (Source) (rgba_ok) dest = (copy Source))"},
    {"gain", "Q_Gain", "(define Q_Gain (Source) (rgba_ok) gain = 0.75 dest = (* Source gain))"},
};

struct layer_type {
    const char *label;
    uint32_t format;
};
const layer_type layer_types[] = {
    {"rgba8", PIXEL_FORMAT_ARGB32}, {"rgba16", PIXEL_FORMAT_ARGB64}, {"rgbaf", PIXEL_FORMAT_ARGB128}};
const int widths[] = {1920, 3840}, heights[] = {1080, 2160};

// One plug-in instance over an input layer of a pattern, with its output layer.
struct rig {
    hostsim::host_sim sim;
    std::unique_ptr<hostsim::plugin> plugin;
    int inst = -1;
    std::unique_ptr<hostsim::layer> output;
    int32_t slider_default = 0;

    rig(const definition &d, uint32_t format, int w, int h)
        : sim(*hostsim::find_profile("after_effects"), quorvane_main, quorvane_version)
    {
        plugin = hostsim::make_plugin(d.name, {d.text});
        sim.set_descriptor(plugin->desc);
        sim.global_setup();
        sim.params_setup();
        inst = sim.new_instance();
        sim.sequence_setup(inst);
        auto &in = sim.inst(inst);
        in.input = hostsim::make_layer(w, h, format);
        uint32_t v = 12345;
        const size_t samples = (size_t)w * h * 4;
        if (format == PIXEL_FORMAT_ARGB128) {
            float *p = reinterpret_cast<float *>(in.input->pixels.data());
            for (size_t i = 0; i < samples; i++) {
                v = v * 1664525u + 1013904223u;
                p[i] = (float)((v >> 20) & 4095u) / 4096.0f;
            }
        } else if (format == PIXEL_FORMAT_ARGB64) {
            uint16_t *p = reinterpret_cast<uint16_t *>(in.input->pixels.data());
            for (size_t i = 0; i < samples; i++) {
                v = v * 1664525u + 1013904223u;
                p[i] = (uint16_t)((v >> 16) % 32769u);
            }
        } else {
            for (auto &b : in.input->pixels) {
                v = v * 1664525u + 1013904223u;
                b = (uint8_t)(v >> 24);
            }
        }
        in.values[0].u.layer.world = in.input->world;
        output = hostsim::make_layer(w, h, format);
        if (in.values.size() > 1)
            slider_default = in.values[1].u.slider.value;
    }
    ~rig()
    {
        sim.sequence_setdown(inst);
        sim.global_setdown();
    }
    // A different value of the parameter each frame (two values in turn).
    void change_parameter()
    {
        auto &in = sim.inst(inst);
        if (in.values.size() < 2)
            return;
        int32_t &value = in.values[1].u.slider.value;
        value = value == slider_default ? slider_default + 0x1000 : slider_default;
    }
    int32_t render(bool smart)
    {
        if (smart)
            return sim.smart_render(inst, &output->world);
        int32_t r = sim.call(CMD_FRAME_SETUP, inst, true);
        if (r == 0)
            r = sim.call(CMD_RENDER, inst, true, &output->world);
        if (r == 0)
            r = sim.call(CMD_FRAME_SETDOWN, inst, true);
        return r;
    }
};

// The rig of the last case, kept while the cases ask for the same key (one frame pair in memory
// at a time): the instance's own set-up is not what is measured.
template <class Make>
rig &kept_rig(int key, Make make)
{
    static int kept_key = -1;
    static std::unique_ptr<rig> kept;
    if (!kept || kept_key != key) {
        kept.reset();
        kept = make();
        kept_key = key;
    }
    return *kept;
}

rig &rig_for(int def, int type, int size)
{
    return kept_rig((def * 3 + type) * 2 + size, [&] {
        return std::make_unique<rig>(definitions[def], layer_types[type].format, widths[size], heights[size]);
    });
}

int all_cores()
{
    return (int)std::max(1u, std::thread::hardware_concurrency());
}

void use_slots(int n)
{
    stop_worker_pool();
    override_processor_count(n);
    ensure_engine_threads();
}

void BM_Render(benchmark::State &state, int def, int type, int size, int threads, bool smart, bool changed)
{
    rig &r = rig_for(def, type, size);
    use_slots(threads);
    int32_t err = 0;
    auto render = [&] {
        if (changed)
            r.change_parameter();
        err |= r.render(smart);
    };
    const std::vector<uint8_t> &in = r.sim.inst(r.inst).input->pixels;
    std::vector<uint8_t> copy(in.size());
    auto frame_copy = [&] { mp_memcpy(copy.data(), in.data(), in.size()); };
    const bench_method::paired_result p = bench_method::run_paired(state, render, frame_copy);
    if (err)
        state.SkipWithError("the render failed");
    int index = 0, slots = 1;
    get_processor_info(&index, &slots);
    state.counters["slots"] = slots;
    state.counters["vs_copy"] = p.ratio();
    // The copy's own time: it reads a frame the render may have left in the cache or pushed out
    // of it, so a render with a smaller footprint can make its ratio larger while it gets faster.
    state.counters["copy_ms"] = p.refs.empty() ? 0 : p.refs[0].median_wall() * 1e3;
    bench_method::set_time_counters(state, p.op);
}

// ---- thread scaling of the node families ----------------------------------------------------

// The families' definitions are the worker-count test's (support/family_definitions.h).
rig &scaling_rig_for(int def, int type, int size)
{
    static std::string text;   // the definition's text, for as long as its rig is kept
    return kept_rig(1000 + (def * 3 + type) * 2 + size, [&] {
        text = family_definition_text(family_definitions[def]);
        return std::make_unique<rig>(definition{family_definitions[def].label, "Q_Scale", text.c_str()},
                                     layer_types[type].format, widths[size], heights[size]);
    });
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Renders at 1 slot and at `threads` slots in turn. After each change of the pool an untimed
// frame settles it (its threads' first touches of their working memory), then a few frames are
// timed one by one.
constexpr int TIMED_FRAMES_PER_SIDE = 3;

void BM_Scaling(benchmark::State &state, int def, int type, int size, int threads)
{
    rig &r = scaling_rig_for(def, type, size);
    int32_t err = 0;
    auto frame = [&] {
        r.change_parameter();
        err |= r.render(false);
    };
    bench_method::timings one, many;
    std::vector<double> caller;   // the calling thread's CPU seconds of each frame at n slots
    std::vector<double> work;     // and the process's, less the pool's spinning for hand-offs
    auto side = [&](int slots, bench_method::timings *into) {
        use_slots(slots);
        frame();
        for (int k = 0; into && k < TIMED_FRAMES_PER_SIDE; k++) {
            const double t0 = thread_cpu_seconds();
            const uint64_t spin0 = pool_spin_nanoseconds();
            auto [w, c] = bench_method::timed(frame);
            into->add(w, c);
            if (into == &many) {
                caller.push_back(thread_cpu_seconds() - t0);
                work.push_back(c - (double)(pool_spin_nanoseconds() - spin0) * 1e-9);
            }
        }
    };
    // For a profiler: CORVID_SCALING_PROFILE_FRAMES=k renders k frames at n slots (or at
    // CORVID_SCALING_PROFILE_SLOTS) and nothing else, and the case reports no result.
    if (const char *frames = getenv("CORVID_SCALING_PROFILE_FRAMES")) {
        const char *slots = getenv("CORVID_SCALING_PROFILE_SLOTS");
        use_slots(slots ? std::max(1, atoi(slots)) : threads);
        for (int i = 0; i < atoi(frames); i++)
            frame();
        state.SkipWithError("profile run, not timed");
        return;
    }
    for (int i = 0; i < bench_method::WARM_UP_RUNS; i++) {
        side(1, nullptr);
        side(threads, nullptr);
    }
    for (auto _ : state) {
        side(1, &one);
        side(threads, &many);
    }
    if (err)
        state.SkipWithError("the render failed");
    const double c1 = one.median_cpu(), cn = many.median_cpu(), w1 = one.median_wall(), wn = many.median_wall();
    state.counters["speedup_cpu"] = cn > 0 ? threads * c1 / cn : 0;
    state.counters["speedup_wall"] = wn > 0 ? w1 / wn : 0;
    const double worked = bench_method::median(work);
    state.counters["speedup_work"] = worked > 0 ? threads * c1 / worked : 0;
    const double path = bench_method::median(caller);
    state.counters["speedup_path"] = path > 0 ? c1 / path : 0;
    state.counters["caller_ms_n"] = path * 1e3;
    state.counters["wall_ms_1"] = w1 * 1e3;
    state.counters["cpu_ms_1"] = c1 * 1e3;
    state.counters["wall_ms_n"] = wn * 1e3;
    state.counters["cpu_ms_n"] = cn * 1e3;
}

void register_scaling()
{
    std::vector<int> thread_counts = {2, 4};
    if (all_cores() > 4)
        thread_counts.push_back(all_cores());
    const int type = 1, size = 0;   // 1920x1080, 16-bit
    for (int def = 0; def < (int)std::size(family_definitions); def++)
        for (int threads : thread_counts) {
            const std::string name = std::string("scaling/") + family_definitions[def].label + "/" +
                                     std::to_string(widths[size]) + "x" + std::to_string(heights[size]) + "/" +
                                     layer_types[type].label + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(name.c_str(), BM_Scaling, def, type, size, threads)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
        }
}

void register_all()
{
    std::vector<int> thread_counts = {1, 2, 4};
    if (all_cores() > 4)
        thread_counts.push_back(all_cores());
    for (int def = 0; def < 3; def++)
        for (int smart = 0; smart < 2; smart++)
            for (int changed = 0; changed < (def < 2 ? 1 : 2); changed++)
                for (int size = 0; size < 2; size++)
                    for (int type = 0; type < 3; type++)
                        for (int threads : thread_counts) {
                            const std::string name = std::string(smart ? "smart/" : "render/") +
                                                     definitions[def].label + (changed ? "_changed/" : "/") +
                                                     std::to_string(widths[size]) + "x" +
                                                     std::to_string(heights[size]) + "/" + layer_types[type].label +
                                                     "/threads:" + std::to_string(threads);
                            benchmark::RegisterBenchmark(name.c_str(), BM_Render, def, type, size, threads,
                                                         smart != 0, changed != 0)
                                ->Unit(benchmark::kMillisecond);
                        }
}

}  // namespace

int main(int argc, char **argv)
{
    private_config config;
    register_all();
    register_scaling();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
