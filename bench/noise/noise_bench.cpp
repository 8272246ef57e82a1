// Every noise generator over a 1920x1080 frame, on one worker and on all cores. The line
// generators run through the pixel loop (rows handed to an empty row store, so the host
// conversion is not measured) with the frame's coordinates as their input; the image noises
// render straight into their planes. Counter: MP/s (megapixels per second).

#include <benchmark/benchmark.h>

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

namespace {

// Frame size shared by every case; report turns frames into megapixels per second from it.
const int frame_w = 1920, frame_h = 1080;

// Holds the globals, genotype and raster state that the pixel loop reads through the host context
// and render state, and owns every node built for a case. It must outlive any evaluation of those
// nodes.
struct frame_setup {
    Globals globals{};
    genotype geno{};
    // A deque keeps earlier nodes at fixed addresses as more are appended, which the argument
    // pointers set in call depend on.
    std::deque<node> nodes;
    // This frame-sized int32 buffer is lent to render_state as its long image; the vector keeps
    // ownership.
    std::vector<int32_t> float_buffer;

    frame_setup()
    {
        ensure_pixel_engine();
        init_globals_record(&globals);
        globals.effect_genotype = &geno;
        geno.rgba_mode = RGBA_MODE_OK;
        host_context.current_globals = &globals;
        set_frame_geometry(frame_w, frame_h);
        conv.dest_raster_info = conv.temp_raster_info;
        float_buffer.assign((size_t)frame_w * frame_h, 0);
        render_state.long_image = float_buffer.data();
        render_state.long_width = frame_w;
        render_state.long_height = frame_h;
        render_state.long_owned = 0;
    }
    ~frame_setup()
    {
        // Clears the global pointers into this object before its members, including float_buffer,
        // are destroyed, so they do not point at freed memory.
        host_context.current_globals = nullptr;
        render_state.long_image = nullptr;
        render_state.long_width = render_state.long_height = 0;
    }

    // Each new node gets pass_arg -1, and each line[c] points at its own constant_val[c], so a
    // node's lines read its constant values until evaluation changes them.
    node *fresh()
    {
        nodes.emplace_back();
        node *n = &nodes.back();
        n->pass_arg = -1;
        for (int c = 0; c < 4; c++)
            n->line[c] = &n->constant_val[c];
        return n;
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
        // elnum is the number of values given; v must hold at least one value.
        n->elnum = (int8_t)v.size();
        n->node_flags = NODE_CONSTANT_P;
        for (int k = 0; k < 4; k++)
            n->constant_val[k] = v[k < (int)v.size() ? k : v.size() - 1];
        return n;
    }
    node *call(const char *name, std::vector<node *> args)
    {
        const fun_info *f = find_fun_info(name);
        node *n = fresh();
        n->kind = NODE_FUNCTION;
        n->fun_info = f;
        // Each argument's node, line array and constant values are wired into the call node's
        // argument slots.
        n->arg_number = n->counted_args = (int8_t)args.size();
        for (size_t j = 0; j < args.size(); j++) {
            n->arg_nodes[j] = args[j];
            n->arg_lines[j] = args[j]->line;
            n->arg_values[j] = args[j]->constant_val;
        }
        // The first combo whose argument sizes all equal the arguments' elnums sets the node's
        // result size and its evaluation function. If none matches, elnum and eval_fun are not set
        // here. For example, random with {x} matches a combo whose single argument has size 1.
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

// Row sink that discards each row, so the host conversion stays out of the timing.
void ignore_row(node *, int, int, int) {}

// MP/s is frames x 1920 x 1080 / 1e6 marked as a rate, so it is divided by the elapsed time; the
// workers counter records count_processors at the end of the run.
void report(benchmark::State &state, int64_t frames)
{
    state.counters["MP/s"] = benchmark::Counter((double)frames * frame_w * frame_h / 1e6,
                                                benchmark::Counter::kIsRate);
    int index = 0, slots = 1;
    get_processor_info(&index, &slots);
    state.counters["workers"] = count_processors();
}

// A line generator: its name and its arguments after the frame's coordinates.
node *build_line_case(frame_setup &s, const std::string &which)
{
    // The coordinate variables are made for every case; xy has two elements and x and y one each.
    node *xy = s.var(VAR_XY, 2);
    node *x = s.var(VAR_X, 1);
    node *y = s.var(VAR_Y, 1);
    if (which == "random")
        return s.call("random", {x});
    if (which == "static")
        return s.call("static", {});
    if (which == "static3")
        return s.call("static3", {});
    if (which == "sawtooth_plus_noise")
        return s.call("sawtooth_plus_noise", {s.constant({7}), x, s.constant({4 * 4096}), s.constant({2048}),
                                              s.constant({4096}), s.constant({0}), s.constant({4096}), y});
    if (which == "perlin_noise" || which == "simplex_noise")
        return s.call(which.c_str(), {xy, s.constant({4 * 4096}), s.constant({5 * 4096}), s.constant({3}), s.constant({0})});
    if (which == "perlin_noise_3d" || which == "simplex_noise_3d") {
        // The 3D variants pack x, y and the constant 1000 into a three-element vector with v3,
        // then call the plain-named generator; combo matching picks the version for three
        // elements.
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
    // An unknown name yields nullptr, which BM_LineGenerator reports as an error.
    return nullptr;
}

void BM_LineGenerator(benchmark::State &state, std::string which)
{
    silence_messages();
    // range(0) of 1 means one worker, and 0 means all cores, as named by threads_arg.
    use_workers(state.range(0) == 1 ? 1 : all_cores());
    frame_setup s;
    node *root = build_line_case(s, which);
    // Skips the run when the name is unknown or no combo matched the argument sizes.
    if (!root || !root->eval_fun) {
        state.SkipWithError("generator not registered");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        // Frames are counted by hand for report; ClobberMemory keeps the evaluation from being
        // treated as dead.
        eval_node_tree_pixel_loop(root, ignore_row, 0);
        benchmark::ClobberMemory();
        frames++;
    }
    report(state, frames);
}

// The image noises: five octaves at a moderate frequency; the float-buffer path with a
// frequency too high for the plane's rows.
void BM_NoiseImage(benchmark::State &state, int count, float fy)
{
    silence_messages();
    use_workers(state.range(0) == 1 ? 1 : all_cores());
    frame_setup s;
    // count planes of 1920 x 1080 int16 each; count is 1 or 3 here, which fits the three-entry ptr
    // array.
    std::vector<std::vector<int16_t>> planes((size_t)count, std::vector<int16_t>((size_t)frame_w * frame_h));
    int16_t *ptr[3];
    for (int c = 0; c < count; c++)
        ptr[c] = planes[(size_t)c].data();
    int64_t frames = 0;
    for (auto _ : state) {
        // Only the plane count and fy vary between cases; fy is 8 for the plain noises and 2000
        // for the float-buffer case.
        noise_ops::render_noise_images(ptr, count, 11, 8.0f, fy, 5.0f, 0.0f, 0.0f, 1.0f, 0.5f);
        benchmark::ClobberMemory();
        frames++;
    }
    report(state, frames);
}

void threads_arg(benchmark::internal::Benchmark *b)
{
    // The argument is shown as "single": 1 runs on one worker, 0 on all cores, timed in wall-clock
    // milliseconds.
    b->ArgName("single")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
}

// The thirteen names must match the branches in build_line_case, or the case is skipped with an
// error.
const char *line_cases[] = {"random",          "static",   "static3", "sawtooth_plus_noise", "perlin_noise",
                            "perlin_noise_3d", "simplex_noise", "simplex_noise_3d", "voronoi", "spots",
                            "hex_tiles",       "warp_noise", "warp_noise3"};

// Registration runs during static initialisation through registered, before BENCHMARK_MAIN lists
// and runs the benchmarks. Names take the form BM_LineGenerator/voronoi.
int register_all()
{
    for (const char *c : line_cases)
        benchmark::RegisterBenchmark((std::string("BM_LineGenerator/") + c).c_str(), BM_LineGenerator, std::string(c))
            ->Apply(threads_arg);
    benchmark::RegisterBenchmark("BM_NoiseImage/noise", BM_NoiseImage, 1, 8.0f)->Apply(threads_arg);
    benchmark::RegisterBenchmark("BM_NoiseImage/noise3", BM_NoiseImage, 3, 8.0f)->Apply(threads_arg);
    // The same single-plane render with fy raised to 2000 exercises the float-buffer path.
    benchmark::RegisterBenchmark("BM_NoiseImage/float_buffer", BM_NoiseImage, 1, 2000.0f)->Apply(threads_arg);
    return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
