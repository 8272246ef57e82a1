// Every noise generator over a 1920x1080 frame, on one worker and on all cores. The line
// generators run through the pixel loop (rows handed to an empty row store, so the host
// conversion is not measured) with the frame's coordinates as their input; the image noises
// render straight into their planes. Counters (bench_method.h: warmed up, measured in turn,
// medians): MP/s (megapixels per second), wall_ms, process_cpu_ms, and vs_perlin, the
// generator's time over that of a plain float gradient noise (classic Perlin, the same number
// of octaves and channels, rows shared over the same pool) over the same frame.

#include <benchmark/benchmark.h>

#include "bench_method.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "convert/convert_state.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/genotype.h"
#include "runtime/settings.h"
#include "host/globals.h"
#include "host/render_state.h"
#include "nodes/pixel/noise_ops.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/tables.h"
#include "support/engine_setup.h"
#include "support/message_recorder.h"
#include "support/rig_context.h"

namespace {

// One frame is 1920 x 1080, which is 2,073,600 pixels or 2.0736 megapixels.
const int frame_w = 1920, frame_h = 1080;

// The constructor points the engine's shared host state (host_context, render_state, frame
// geometry) at this instance's globals and float buffer, and the destructor clears those pointers.
// A second live instance would repoint the shared state, and the first one's destruction would
// then clear it under the second.
struct frame_setup {
    Globals globals{};
    genotype geno{};
    // A deque, so emplace_back never moves earlier nodes; call() keeps raw pointers to argument
    // nodes and to their line and constant arrays.
    std::deque<node> nodes;
    std::vector<int32_t> float_buffer;
    rig_context context;   // the render the nodes compute for

    frame_setup()
    {
        ensure_pixel_engine();
        init_globals_record(&globals);
        globals.effect_genotype = &geno;
        geno.rgba_mode = RGBA_MODE_OK;
        host_context.current_globals = &globals;
        set_frame_geometry(frame_w, frame_h);
        conv.dest_raster_info = conv.temp_raster_info;
        // One zeroed int32 per frame pixel backs the host's long image; long_owned is cleared
        // because this vector owns the storage.
        float_buffer.assign((size_t)frame_w * frame_h, 0);
        render_state.long_image = float_buffer.data();
        render_state.long_width = frame_w;
        render_state.long_height = frame_h;
        render_state.long_owned = 0;
    }
    ~frame_setup()
    {
        host_context.current_globals = nullptr;
        render_state.long_image = nullptr;
        render_state.long_width = render_state.long_height = 0;
    }

    node *fresh()
    {
        nodes.emplace_back();
        node *n = &nodes.back();
        n->pass_arg = -1;
        // Each new node's channel lines point at its own constant values, so a constant node reads
        // itself as its row.
        for (int c = 0; c < 4; c++)
            n->line[c] = &n->constant_val[c];
        return context.bind(n);
    }
    node *var(int index, int elnum)
    {
        node *n = fresh();
        n->kind = NODE_VARIABLE;
        n->var_index = (int8_t)index;
        n->elnum = (int8_t)elnum;
        return n;
    }
    node *constant(std::vector<int32_t> v)
    {
        node *n = fresh();
        n->kind = NODE_CONSTANT;
        n->elnum = (int8_t)v.size();
        n->node_flags = NODE_CONSTANT_P;
        // Pads to four channels by repeating the last given value: constant({7}) yields 7, 7, 7,
        // 7, and {a, b} yields a, b, b, b.
        for (int k = 0; k < 4; k++)
            n->constant_val[k] = v[k < (int)v.size() ? k : v.size() - 1];
        return n;
    }
    node *call(const char *name, std::vector<node *> args)
    {
        // The argument wiring below stores pointers to each argument's line and constant_val
        // arrays, not copies of their values.
        const fun_info *f = find_fun_info(name);
        node *n = fresh();
        n->kind = NODE_FUNCTION;
        n->fun_info = f;
        n->arg_number = n->counted_args = (int8_t)args.size();
        for (size_t j = 0; j < args.size(); j++) {
            n->arg_nodes[j] = args[j];
            n->arg_lines[j] = args[j]->line;
            n->arg_values[j] = args[j]->constant_val;
        }
        // Takes the first combination whose per-argument element counts all equal the given nodes'
        // elnum; if none matches, eval_fun keeps its fresh value and BM_LineGenerator skips the
        // case when that is null.
        for (int k = 0; k < f->combo_count; k++) {
            bool ok = true;
            for (size_t j = 0; j < args.size(); j++)
                ok = ok && combo_arg_elnum(f->combo_codes[k], (int)j) == args[j]->elnum;
            if (ok) {
                n->elnum = (int8_t)combo_result_elnum(f->combo_codes[k]);
                n->combo_fun = n->eval_fun = f->combo_funs[k];
                break;
            }
        }
        return n;
    }
};

// Row callback for the pixel loop that drops each finished row.
void ignore_row(node *, int, int, int) {}

// ---- the reference: plain 2-D gradient noise in float ----------------------------------------

struct perlin_reference {
    // Permutation of 0..255 stored twice, so perm[X + 1] and perm[a + 1] stay below 512 (a is at
    // most 255 + 255 = 510) without wrapping.
    int perm[512];
    int octaves = 3, channels = 1;
    std::vector<int32_t> out;   // one fix row per worker slot and channel, overwritten per row

    perlin_reference()
    {
        // A fixed-seed shift-xor generator drives a Fisher-Yates shuffle, so the table, and with
        // it the reference's work, is the same on every run.
        uint32_t v = 2463534242u;
        for (int i = 0; i < 256; i++)
            perm[i] = i;
        for (int i = 255; i > 0; i--) {
            v ^= v << 13;
            v ^= v >> 17;
            v ^= v << 5;
            std::swap(perm[i], perm[v % (uint32_t)(i + 1)]);
        }
        for (int i = 0; i < 256; i++)
            perm[256 + i] = perm[i];
        // MAX_WORKER_SLOTS blocks of four channel rows, frame_w values each; rows() writes only
        // its own slot's block, so workers never share output.
        out.assign((size_t)MAX_WORKER_SLOTS * 4 * frame_w, 0);
    }
    // The quintic 6t^5 - 15t^4 + 10t^3: 0 at t = 0 and 1 at t = 1, with zero first and second
    // derivatives at both ends.
    static float fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
    // The low three bits of the hash pick one of eight gradient directions, which is dotted with
    // the offset.
    static float grad(int h, float x, float y)
    {
        switch (h & 7) {
        case 0: return x + y;
        case 1: return -x + y;
        case 2: return x - y;
        case 3: return -x - y;
        case 4: return x;
        case 5: return -x;
        case 6: return y;
        default: return -y;
        }
    }
    float noise(float x, float y) const
    {
        // Integer cell from floor, wrapped to 0..255 by the mask; x and y then become the offsets
        // inside the cell, in [0, 1).
        const float fx = std::floor(x), fy = std::floor(y);
        const int X = (int)fx & 255, Y = (int)fy & 255;
        x -= fx;
        y -= fy;
        const float u = fade(x), v = fade(y);
        const int a = perm[X] + Y, b = perm[X + 1] + Y;
        // The four corners' gradient dots are blended with the faded weights, first along x on
        // both rows, then along y.
        const float l0 = grad(perm[a], x, y) + u * (grad(perm[b], x - 1, y) - grad(perm[a], x, y));
        const float l1 = grad(perm[a + 1], x, y - 1) + u * (grad(perm[b + 1], x - 1, y - 1) - grad(perm[a + 1], x, y - 1));
        return l0 + v * (l1 - l0);
    }
    // Rows [first, first + count) of the frame at frequency 4, octaves summed at half weight.
    void rows(int slot, int first, int count)
    {
        for (int c = 0; c < channels; c++) {
            int32_t *o = out.data() + ((size_t)slot * 4 + c) * frame_w;
            for (int r = first; r < first + count; r++)
                for (int i = 0; i < frame_w; i++) {
                    // Column 0..1920 maps to x in [-4, 4) and row 0..1080 to y in [-2.25, 2.25);
                    // both divide by the width, which keeps pixels square. Each channel shifts x
                    // by 17 so the channels differ.
                    float x = (2.0f * i - frame_w) / frame_w * 4.0f + 17.0f * c, y = (2.0f * r - frame_h) / frame_w * 4.0f;
                    float sum = 0, weight = 1;
                    for (int k = 0; k < octaves; k++) {
                        sum += weight * noise(x, y);
                        x *= 2;
                        y *= 2;
                        weight *= 0.5f;
                    }
                    // Stored in the fixed scale where 4096 is 1.0, so a sum of 0.5 becomes 2048.
                    o[i] = (int32_t)(sum * 4096.0f);
                }
        }
        // Keeps the compiler from dropping stores that nothing else reads.
        benchmark::DoNotOptimize(out.data());
    }
};
perlin_reference perlin;

void forked_perlin_rows()
{
    int index = 0, n = 1, start = 0, count = 0;
    // The slot index picks this worker's output block, and work_share gives its share of the
    // frame's rows.
    get_processor_info(&index, &n);
    work_share(frame_h, &start, &count);
    perlin.rows(index, start, count);
}

// Runs the generator against the reference of as many octaves and channels on the same pool.
template <typename Op>
void measure(benchmark::State &state, Op &&op, int octaves, int channels)
{
    // The forked workers read these fields, so they must be set before the paired run starts.
    perlin.octaves = octaves;
    perlin.channels = channels;
    const bench_method::paired_result r = bench_method::run_paired(state, op, [] { Q_fork(forked_perlin_rows); });
    // 2.0736 megapixels over the median wall time of one frame; for example, a 0.01 s median gives
    // about 207 MP/s.
    state.counters["MP/s"] = (double)frame_w * frame_h / 1e6 / r.op.median_wall();
    state.counters["vs_perlin"] = r.ratio();
    bench_method::set_time_counters(state, r.op);
    state.counters["workers"] = count_processors();
}

// A line generator: its name and its arguments after the frame's coordinates.
node *build_line_case(frame_setup &s, const std::string &which)
{
    // xy, x and y are built for every case, even when the chosen call ignores them; unused ones
    // simply stay in the node store.
    node *xy = s.var(VAR_XY, 2);
    node *x = s.var(VAR_X, 1);
    node *y = s.var(VAR_Y, 1);
    if (which == "random")
        return s.call("random", {x});
    if (which == "static")
        return s.call("static", {});
    if (which == "static3")
        return s.call("static3", {});
    // Numeric arguments use the 4096-per-unit fixed scale, so 4 * 4096 is 4.0, matching the
    // reference's frequency.
    if (which == "sawtooth_plus_noise")
        return s.call("sawtooth_plus_noise", {s.constant({7}), x, s.constant({4 * 4096}), s.constant({2048}),
                                              s.constant({4096}), s.constant({0}), s.constant({4096}), y});
    if (which == "perlin_noise" || which == "simplex_noise")
        return s.call(which.c_str(), {xy, s.constant({4 * 4096}), s.constant({5 * 4096}), s.constant({3}), s.constant({0})});
    // The 3-D cases feed the same perlin_noise or simplex_noise names a three-element vector (x,
    // y, constant 1000), so call() picks the combination for a three-element first argument.
    if (which == "perlin_noise_3d" || which == "simplex_noise_3d") {
        node *xyz = s.call("v3", {x, y, s.constant({1000})});
        return s.call(which == "perlin_noise_3d" ? "perlin_noise" : "simplex_noise",
                      {xyz, s.constant({4 * 4096}), s.constant({5 * 4096}), s.constant({3}), s.constant({0})});
    }
    if (which == "voronoi")
        return s.call("voronoi", {xy, s.constant({16 * 4096}), s.constant({300}), s.constant({3})});
    if (which == "spots")
        return s.call("spots", {xy, s.constant({16 * 4096}), s.constant({4096}), s.constant({3})});
    if (which == "hex_tiles")
        return s.call("hex_tiles", {xy, s.constant({8 * 4096}), s.constant({300})});
    if (which == "warp_noise")
        return s.call("warp_noise", {xy, s.constant({4 * 4096}), s.constant({4 * 4096}), s.constant({3})});
    if (which == "warp_noise3")
        return s.call("warp_noise3", {xy, s.constant({4 * 4096}), s.constant({4 * 4096}), s.constant({3})});
    // Unknown names return null, which BM_LineGenerator reports as not registered.
    return nullptr;
}

void BM_LineGenerator(benchmark::State &state, std::string which)
{
    silence_messages();
    // Argument 1 means one worker; 0 means every core.
    use_workers(state.range(0) == 1 ? 1 : all_cores());
    frame_setup s;
    node *root = build_line_case(s, which);
    if (!root || !root->eval_fun) {
        state.SkipWithError("generator not registered");
        return;
    }
    // Compared against a reference of three octaves over one channel.
    measure(state, [&] { eval_node_tree_pixel_loop(root, ignore_row, 0); }, 3, 1);
}

// The image noises: five octaves at a moderate frequency; the float-buffer path with a
// frequency too high for the plane's rows.
void BM_NoiseImage(benchmark::State &state, int count, float fy)
{
    silence_messages();
    use_workers(state.range(0) == 1 ? 1 : all_cores());
    frame_setup s;
    // One frame-sized 16-bit plane per channel; ptr holds three pointers, so count is at most 3.
    std::vector<std::vector<int16_t>> planes((size_t)count, std::vector<int16_t>((size_t)frame_w * frame_h));
    int16_t *ptr[3];
    for (int c = 0; c < count; c++)
        ptr[c] = planes[(size_t)c].data();
    // Five octaves against the reference, with as many reference channels as planes.
    measure(state, [&] { noise_ops::render_noise_images(make_render_context(), ptr, count, 11, 8.0f, fy, 5.0f, 0.0f, 0.0f, 1.0f, 0.5f); },
            5, count);
}

void threads_arg(benchmark::internal::Benchmark *b)
{
    // Each benchmark runs twice, as single:1 (one worker) and single:0 (all cores), reported in
    // milliseconds.
    b->ArgName("single")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
}

// Every name here must be one that build_line_case handles; any other comes back null and is
// skipped with an error.
const char *line_cases[] = {"random",          "static",   "static3", "sawtooth_plus_noise", "perlin_noise",
                            "perlin_noise_3d", "simplex_noise", "simplex_noise_3d", "voronoi", "spots",
                            "hex_tiles",       "warp_noise", "warp_noise3"};

// Runs during static initialisation through registered below, before main. Each line case is
// registered as BM_LineGenerator/<case>; the image cases pass the channel count and the frequency,
// 2000 for the float-buffer path.
int register_all()
{
    for (const char *c : line_cases)
        benchmark::RegisterBenchmark((std::string("BM_LineGenerator/") + c).c_str(), BM_LineGenerator, std::string(c))
            ->Apply(threads_arg);
    benchmark::RegisterBenchmark("BM_NoiseImage/noise", BM_NoiseImage, 1, 8.0f)->Apply(threads_arg);
    benchmark::RegisterBenchmark("BM_NoiseImage/noise3", BM_NoiseImage, 3, 8.0f)->Apply(threads_arg);
    benchmark::RegisterBenchmark("BM_NoiseImage/float_buffer", BM_NoiseImage, 1, 2000.0f)->Apply(threads_arg);
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
