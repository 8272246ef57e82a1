// Every converter over whole frames (1920x1080 and 3840x2160) of an 8-bit, a 16-bit and a float
// host type, on one worker and on all cores. Counters (bench_method.h: warmed up, measured in
// turn, medians): vs_copy, a frame over the pool's copy of the host frame's bytes with the same
// number of slots; vs_memcpy, over one memcpy of them on the calling thread.

#include <benchmark/benchmark.h>

#include "bench_method.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/line_out.h"
#include "convert/plane_in.h"
#include "convert/plane_out.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "support/engine_setup.h"
#include "support/message_recorder.h"

namespace {

// Arg 0 of BM_Convert, choosing the conversion the timed lambda runs: the two line converters fork
// per row band, and the two plane converters run whole-frame jobs.
enum converter { LINE_IN, LINE_OUT, PLANE_IN, PLANE_OUT };
// Indexed by arg 1 of BM_Convert; the two tables line up, so type 0 is four bytes per pixel, 1
// eight and 2 sixteen.
const int ptypes[] = {PTYPE_RGBA8, PTYPE_RGBA16, PTYPE_RGBAF};
const int bytes_per_pixel[] = {4, 8, 16};
const int widths[] = {1920, 3840}, heights[] = {1080, 2160};

// The host bytes in and out, four 16-bit planes, and four 32-bit lines per worker slot, so that
// each forked worker converts its rows into its own lines.
struct frame {
    int w = 0, h = 0, type = -1;
    raster_description raster{};
    std::vector<uint8_t> host, host_out;
    std::vector<int16_t> plane_data[4];
    int16_t *planes[4] = {};
    std::vector<int32_t> lines[MAX_WORKER_SLOTS][4];
};
// Only one frame is kept; the forked converters, which take no arguments, reach it through this
// pointer.
std::unique_ptr<frame> current;

// Reuses the current frame when width and type match (the height follows the width from the same
// size index); otherwise it replaces it, which leaves any older reference to the frame dangling.
frame &get_frame(int type, int size) {
    int w = widths[size], h = heights[size];
    if (current && current->w == w && current->type == type) return *current;
    current = std::make_unique<frame>();
    frame &f = *current;
    f.w = w;
    f.h = h;
    f.type = type;
    raster_description &r = f.raster;
    r.row_pixels = r.width = w;
    r.rows = r.height = h;
    r.ptype = ptypes[type];
    r.bytes_per_pixel = bytes_per_pixel[type];
    // Eight bits per sample for four bytes per pixel, 16 for eight, 32 for sixteen (8 x 16 / 4).
    r.bits_per_sample = 8 * bytes_per_pixel[type] / 4;
    r.alpha_kind = 2;
    r.pixel_scale = 1;
    r.alpha_level = 1.0f;
    size_t bytes = (size_t)w * h * r.bytes_per_pixel;
    f.host.resize(bytes);
    f.host_out.resize(bytes);
    std::mt19937 rng(1);
    // Float samples lie in 0..1 in steps of 1/4096, 16-bit ones in 0..32768, and 8-bit ones take
    // any byte value.
    if (type == 2) {
        float *p = reinterpret_cast<float *>(f.host.data());
        for (size_t i = 0; i < bytes / 4; ++i) p[i] = (float)(rng() % 4097) / 4096.0f;
    } else if (type == 1) {
        uint16_t *p = reinterpret_cast<uint16_t *>(f.host.data());
        for (size_t i = 0; i < bytes / 2; ++i) p[i] = (uint16_t)(rng() % 32769);
    } else {
        for (auto &b : f.host) b = (uint8_t)rng();
    }
    for (int c = 0; c < 4; ++c) {
        f.plane_data[c].assign((size_t)w * h, 0);
        for (auto &v : f.plane_data[c]) v = (int16_t)(rng() % 4097);
        f.planes[c] = f.plane_data[c].data();
    }
    for (auto &worker : f.lines)
        for (auto &l : worker) l.assign(w, 2048);
    // The converters' shared temporary raster is set only when a frame is made, so a reused frame
    // relies on the value left by its first call.
    conv.temp_raster_info = r;
    return f;
}

// Arg 3 of BM_Convert: 1 gives one worker, and 0 is the run the label calls all cores.
void use_threads(int n) {
    silence_messages();
    restart_pool(n);
}

// The line converters run row by row, as the pixel loop calls them, over the worker bands.
void forked_line_in() {
    frame &f = *current;
    int start = 0, count = 0;
    // Splits the frame's rows among the forked workers; this worker converts rows start to start +
    // count - 1.
    work_share(f.h, &start, &count);
    int wi = get_worker_index();
    int32_t *l[4] = {f.lines[wi][0].data(), f.lines[wi][1].data(), f.lines[wi][2].data(), f.lines[wi][3].data()};
    for (int y = start; y < start + count; ++y)
        get_fix_line_from_raster(f.host.data(), &f.raster, 0, f.w - 1, y, l, 4);
}

void forked_line_out() {
    frame &f = *current;
    int start = 0, count = 0;
    work_share(f.h, &start, &count);
    int wi = get_worker_index();
    int32_t *l[4] = {f.lines[wi][0].data(), f.lines[wi][1].data(), f.lines[wi][2].data(), f.lines[wi][3].data()};
    // Bytes per host row, e.g. 1920 x 4 = 7680 for 8-bit RGBA at 1920 wide.
    size_t row = (size_t)f.w * f.raster.bytes_per_pixel;
    for (int y = start; y < start + count; ++y)
        dest_converter(l, f.host_out.data() + row * y, 4, &f.raster, f.w, 1, 1, 0, y);
}

void BM_Convert(benchmark::State &state) {
    converter which = (converter)state.range(0);
    int type = (int)state.range(1), size = (int)state.range(2), threads = (int)state.range(3);
    use_threads(threads);
    frame &f = get_frame(type, size);
    // Each worker's scratch grows to eight bytes per pixel of a row plus 64, e.g. 1920 x 8 + 64 =
    // 15424 bytes.
    grow_worker_scratch((size_t)f.w * 8 + 64);

    const source_conv_job in_job{&f.raster, f.host.data(), f.planes, 4, 0};
    dest_img_job out_job{};
    out_job.planes = f.planes;
    out_job.vlen = 4;
    out_job.dest_raster = &f.raster;
    out_job.dest_pixels = f.host_out.data();
    out_job.alpha_mode = 1;
    out_job.render_width = f.w;
    out_job.render_height = f.h;
    out_job.res = 1;

    auto convert = [&] {
        switch (which) {
        case LINE_IN: Q_fork(forked_line_in); break;
        case LINE_OUT: Q_fork(forked_line_out); break;
        case PLANE_IN: run_source_converter(in_job); break;
        case PLANE_OUT: run_dest_img_converter(out_job); break;
        }
    };
    // The references are given in this order, so ratio(0) is the pool copy and ratio(1) the single
    // memcpy.
    auto pool_copy = [&] { mp_memcpy(f.host_out.data(), f.host.data(), f.host.size()); };
    auto one_memcpy = [&] { memcpy(f.host_out.data(), f.host.data(), f.host.size()); };
    const bench_method::paired_result r = bench_method::run_paired(state, convert, pool_copy, one_memcpy);
    int index = 0, slots = 1;
    // Records how many worker slots the run actually had, beside the ratios that depend on it.
    get_processor_info(&index, &slots);
    state.counters["slots"] = slots;
    state.counters["vs_copy"] = r.ratio(0);
    state.counters["vs_memcpy"] = r.ratio(1);
    bench_method::set_time_counters(state, r.op);
    static const char *names[] = {"line_in", "line_out", "plane_in", "plane_out"};
    static const char *types[] = {"rgba8", "rgba16", "rgbaf"};
    state.SetLabel(std::string(names[which]) + " " + types[type] + " " + std::to_string(f.w) + "x" +
                   std::to_string(f.h) + (threads == 1 ? " 1 thread" : " all cores"));
}

// Four converters, three types, two sizes and two worker counts: 48 runs.
void all_args(benchmark::internal::Benchmark *b) {
    for (int which = 0; which < 4; ++which)
        for (int type = 0; type < 3; ++type)
            for (int size = 0; size < 2; ++size)
                for (int threads : {1, 0}) b->Args({which, type, size, threads});
}
BENCHMARK(BM_Convert)->Apply(all_args)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
