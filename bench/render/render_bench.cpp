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
// frame's bytes on the pool with the same number of slots (measured in turn in the same run);
// wall_ms and process_cpu_ms, the render's median times, and cpu_vs_wall.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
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

// Rigs are kept between cases: the instance's own set-up is not what is measured.
rig &rig_for(int def, int type, int size)
{
    static std::map<int, std::unique_ptr<rig>> rigs;
    const int key = (def * 3 + type) * 2 + size;
    auto &slot = rigs[key];
    if (!slot) {
        rigs.clear();   // one frame pair in memory at a time
        auto &again = rigs[key];
        again = std::make_unique<rig>(definitions[def], layer_types[type].format, widths[size], heights[size]);
        return *again;
    }
    return *slot;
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
    bench_method::set_time_counters(state, p.op);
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
