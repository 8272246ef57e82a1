// The pass-through effect (copy _image) rendered by the pixel loop over whole frames of 1920x1080
// and 3840x2160, in an 8-bit, a 16-bit and a float host type, on one worker and on all cores.
// Counters (bench_method.h: warmed up, measured in turn, medians): vs_copy, a frame over the
// pool's copy of the host frame's bytes with the same number of slots; vs_memcpy, over one
// memcpy of them on the calling thread (the memory floor of one thread).
#include <benchmark/benchmark.h>

#include "bench_method.h"

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_builtin.h"
#include "genotype/eval_pixel_loop.h"
#include "host/globals.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "support/engine_setup.h"
#include "support/message_recorder.h"
#include "host/node_families.h"

namespace {

// Indexed by arg 0 of BM_PassThrough; bits per sample come out as bytes per pixel x 2: 8, 16 and
// 32.
const int ptypes[] = {PTYPE_RGBA8, PTYPE_RGBA16, PTYPE_RGBAF};
const int bytes_per_pixel[] = {4, 8, 16};
const int widths[] = {1920, 3840}, heights[] = {1080, 2160};

struct frame {
    int w = 0, h = 0;
    raster_description raster{};
    std::vector<uint8_t> in, out;
};

frame &get_frame(int type, int size)
{
    // One frame per type and size under the key type x 2 + size (0 to 5), built on first use and
    // kept for the program's life, so that no run rebuilds a frame.
    static std::map<int, std::unique_ptr<frame>> frames;
    std::unique_ptr<frame> &slot = frames[type * 2 + size];
    if (!slot) {
        slot = std::make_unique<frame>();
        frame &f = *slot;
        f.w = widths[size];
        f.h = heights[size];
        const int bpp = bytes_per_pixel[type];
        raster_description &r = f.raster;
        r.row_pixels = r.width = f.w;
        r.rows = r.height = f.h;
        r.ptype = ptypes[type];
        r.bytes_per_pixel = bpp;
        r.bits_per_sample = bpp * 2;
        r.alpha_kind = 2;
        r.pixel_scale = 1;
        r.alpha_level = 1.0f;
        f.in.resize((size_t)f.w * f.h * bpp);
        f.out.resize(f.in.size());
        uint32_t v = 1;
        if (type == 2) {
            float *p = reinterpret_cast<float *>(f.in.data());
            for (size_t i = 0; i < f.in.size() / 4; i++) {
                // A linear congruential sequence seeded with 1, so every run gets the same pixels;
                // float samples take bits 20 to 31 as 0..4095/4096, and bytes take the top eight
                // bits.
                v = v * 1664525u + 1013904223u;
                p[i] = (float)((v >> 20) & 4095u) / 4096.0f;
            }
        } else {
            for (auto &b : f.in) {
                v = v * 1664525u + 1013904223u;
                b = (uint8_t)(v >> 24);
            }
            // 16-bit samples are masked to 0..32767, the top bit cleared.
            if (type == 1) {
                uint16_t *p = reinterpret_cast<uint16_t *>(f.in.data());
                for (size_t i = 0; i < f.in.size() / 2; i++)
                    p[i] = (uint16_t)(p[i] & 0x7fff);
            }
        }
    }
    return *slot;
}

void use_threads(int n)
{
    silence_messages();
    restart_pool(n);
}

// A two-node tree, copy taking the input image variable as its only argument; the engine's nodes
// are registered only if no function is registered yet.
struct effect {
    Globals globals{};
    genotype geno{};
    node image{}, copy{};
    effect()
    {
        if (registered_fun_count() == 0)
            register_engine_nodes();
        init_globals_record(&globals);
        globals.effect_genotype = &geno;
        globals.var_elnum[GVAR_INPUT_0] = 4;
        geno.rgba_mode = RGBA_MODE_OK;
        image.kind = NODE_VARIABLE;
        image.var_index = VAR_INPUT1;
        image.elnum = 4;
        image.pass_arg = -1;
        copy.kind = NODE_FUNCTION;
        copy.fun_info = find_fun_info("copy");
        copy.elnum = 4;
        copy.arg_number = copy.counted_args = 1;
        copy.arg_nodes[0] = &image;
        copy.arg_lines[0] = image.line;
        copy.arg_values[0] = image.constant_val;
        copy.pass_arg = 0;   // node preparation makes copy pass its argument through
        copy.combo_fun = copy.eval_fun = copy_node_line;
        // Each node's four channel lines start out pointing at its own constant values.
        for (node *n : {&image, &copy})
            for (int c = 0; c < 4; c++)
                n->line[c] = &n->constant_val[c];
    }
};

// Points the converter state and render environment, both shared globals, at the frame: the input
// as source image 0 and the output as the destination pixels.
void set_up_render(frame &f)
{
    conv.dest_raster_info = f.raster;
    conv.temp_raster_info = f.raster;
    conv.temp_raster_info.ptype = 0;
    conv.source_images[0].pixels = f.in.data();
    conv.source_images[0].raster = f.raster;
    render_info &ri = render_env.info;
    ri = render_info{};
    ri.frame_width = f.w;
    ri.frame_height = f.h;
    ri.render_width = f.w;
    ri.render_height = f.h;
    ri.downsample_x = ri.downsample_y = ri.pixscale = 1.0;
    ri.res = 1;
    render_env.render_info_ptr = &ri;
    render_env.frame_width = f.w;
    render_env.frame_height = f.h;
    // Height over width, e.g. 1080 / 1920 = 0.5625.
    render_env.frame_aspect = (float)f.h / (float)f.w;
    render_env.pixel_y_scale = render_env.pixel_y_scale_inv = 1.0f;
    render_env.engine_step = 1;
    render_env.in_output_pass = 1;
    render_env.dest_pixels = f.out.data();
}

void BM_PassThrough(benchmark::State &state)
{
    const int type = (int)state.range(0), size = (int)state.range(1), threads = (int)state.range(2);
    use_threads(threads);
    frame &f = get_frame(type, size);
    effect e;
    // The effect is local to this function, so the globals that point into it and into the frame
    // are cleared again at the end.
    host_context.current_globals = &e.globals;
    set_up_render(f);

    auto pass_through = [&] { eval_node_tree_pixel_loop(&e.copy, nullptr, 0); };
    auto pool_copy = [&] { mp_memcpy(f.out.data(), f.in.data(), f.in.size()); };
    auto one_memcpy = [&] { std::memcpy(f.out.data(), f.in.data(), f.in.size()); };
    // The references are given in this order, so ratio(0) is the pool copy and ratio(1) the single
    // memcpy.
    const bench_method::paired_result r = bench_method::run_paired(state, pass_through, pool_copy, one_memcpy);
    int index = 0, slots = 1;
    get_processor_info(&index, &slots);
    state.counters["slots"] = slots;
    state.counters["vs_copy"] = r.ratio(0);
    state.counters["vs_memcpy"] = r.ratio(1);
    bench_method::set_time_counters(state, r.op);
    host_context.current_globals = nullptr;
    render_env.in_output_pass = 0;
    render_env.dest_pixels = nullptr;
}

void all_args(benchmark::internal::Benchmark *b)
{
    // Three types, two sizes and two worker counts (1, and 0 for all cores): 12 runs.
    for (int type = 0; type < 3; type++)
        for (int size = 0; size < 2; size++)
            for (int threads : {1, 0})
                b->Args({type, size, threads});
}
BENCHMARK(BM_PassThrough)->Apply(all_args)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
