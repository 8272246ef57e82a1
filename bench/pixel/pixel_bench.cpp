// The pixel operators over a 1920x1080 frame, one representative combination per family, on one
// worker and on all cores through the engine's pool, beside a naive per-pixel float version of
// the same operation (every pixel converted to float, computed through a function pointer and
// converted back). Counters: MP/s (megapixels per second) and, for the line bodies, the ratio
// of the float reference's time to the body's time in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "genotype/defuns.h"
#include "genotype/genotype.h"
#include "runtime/settings.h"
#include "nodes/pixel/pixel_gamma.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/tables.h"
#include "support/engine_setup.h"
#include "support/message_recorder.h"

namespace {

const int frame_w = 1920, frame_h = 1080;

// A per-pixel float reference: all argument channels in (as 1.0 = 1.0), result channels out.
typedef void (*float_ref)(const float *in, float *out);

struct arg_spec {
    int elnum;
    bool constant;
    std::vector<int32_t> value;   // for constants
};

struct bench_case {
    const char *label;
    const char *op;
    std::vector<arg_spec> args;
    float_ref ref;
};

// ---- float references -------------------------------------------------------------------------

const float two_pi = 6.2831853f;

void ref_plus(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[c] + i[4 + c]; }
void ref_times_scalar(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[c] * i[4]; }
void ref_divide(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[4 + c] != 0 ? i[c] / i[4 + c] : i[c]; }
void ref_screen(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[c] + (1 - i[c]) * i[4 + c]; }
void ref_expt(const float *i, float *o) { for (int c = 0; c < 3; c++) o[c] = std::pow(std::fabs(i[c]), i[3]); }
void ref_atan(const float *i, float *o) { o[0] = std::atan2(i[0], i[1]) / two_pi; }
void ref_comp(const float *i, float *o)
{
    const float *b = i, *f = i + 4;
    float k = 1 - f[3];
    for (int c = 0; c < 4; c++) o[c] = f[c] + b[c] * k;
}
void ref_dissolve(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[c] + (i[4 + c] - i[c]) * i[8]; }
void ref_if_greater(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[0] > i[1] ? i[2 + c] : i[6 + c]; }
void ref_posterize(const float *i, float *o)
{
    for (int c = 0; c < 3; c++) o[c] = std::floor((i[c] + i[3] * 0.5f) / i[3]) * i[3];
}
void ref_luma(const float *i, float *o) { o[0] = 0.3125f * i[0] + 0.5f * i[1] + 0.1875f * i[2]; }
void ref_dist(const float *i, float *o) { o[0] = std::hypot(i[0] - i[2], i[1] - i[3]); }
void ref_normalize(const float *i, float *o)
{
    float l = std::hypot(i[0], i[1]);
    o[0] = l > 0 ? i[0] / l : 0;
    o[1] = l > 0 ? i[1] / l : 0;
}
void ref_element_of(const float *i, float *o) { o[0] = i[((int)std::floor(i[4])) & 3]; }
void ref_rotate(const float *i, float *o)
{
    float a = i[2] * two_pi, dx = i[0] - i[3], dy = i[1] - i[4];
    o[0] = i[3] + std::cos(a) * dx - std::sin(a) * dy;
    o[1] = i[4] + std::sin(a) * dx + std::cos(a) * dy;
}
void ref_vortex(const float *i, float *o)
{
    float dx = i[0] - i[3], dy = i[1] - i[4];
    float r = std::hypot(dx, dy);
    if (r < 2 * i[5]) r = i[5] + r * r / (4 * i[5]);
    float a = (i[6] + i[2] / std::fmax(r, 1e-6f)) * two_pi;
    o[0] = i[3] + std::cos(a) * dx - std::sin(a) * dy;
    o[1] = i[4] + std::sin(a) * dx + std::cos(a) * dy;
}
void ref_xy_to_polar(const float *i, float *o)
{
    o[0] = std::atan2(i[1], i[0]) / two_pi - i[2];
    o[1] = std::hypot(i[0], i[1]);
}
void ref_rgb_to_hsv(const float *i, float *o)
{
    float r = i[0], g = i[1], b = i[2];
    float mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b)), d = mx - mn;
    o[2] = mx;
    o[1] = mx != 0 ? d / mx : 0;
    float h = 0;
    if (d != 0) h = mx == r ? (g - b) / d : (mx == g ? 2 + (b - r) / d : 4 + (r - g) / d);
    if (h < 0) h += 6;
    o[0] = h / 6;
}
void hsv_rgb(float h, float s, float v, float *o)
{
    float f = h * 6;
    int sec = ((int)std::floor(f)) % 6;
    if (sec < 0) sec += 6;
    float fr = f - std::floor(f), p = v * (1 - s), q = v * (1 - s * fr), t = v * (1 - s * (1 - fr));
    const float tab[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int c = 0; c < 3; c++) o[c] = tab[sec][c];
}
void ref_hue_shift(const float *i, float *o)
{
    float hsv[3];
    ref_rgb_to_hsv(i, hsv);
    hsv_rgb(hsv[0] + i[3], hsv[1], hsv[2], o);
}
void ref_sqrt(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = std::sqrt(std::fmax(i[c], 0.0f)); }
void ref_sin(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = std::sin(i[c] * two_pi); }
void ref_perspective(const float *i, float *o)
{
    float lat = i[4] * 0.25f * two_pi, s = -std::sin(lat), c = std::cos(lat);
    float den = -i[1] * s * i[5] - c;
    float t = den != 0 ? i[2] * c / -den : 0;
    o[0] = i[0] * i[5] * t;
    o[1] = (i[1] * c * i[5] - s) * t + i[2] * s;
}
// A projective map of the plane, the float counterpart of the corner pin.
void ref_corner_pin(const float *i, float *o)
{
    const float m[9] = {1.1f, 0.1f, 0.02f, -0.05f, 0.9f, 0.01f, 0.03f, -0.02f, 1.0f};
    float x = i[0], y = i[1];
    float w = m[6] * x + m[7] * y + m[8];
    o[0] = (m[0] * x + m[1] * y + m[2]) / w;
    o[1] = (m[3] * x + m[4] * y + m[5]) / w;
}

arg_spec line(int e) { return arg_spec{e, false, {}}; }
arg_spec cst(std::vector<int32_t> v) { return arg_spec{(int)v.size(), true, std::move(v)}; }

const std::vector<bench_case> &cases()
{
    static const std::vector<bench_case> list = {
        {"arith/plus_4_4", "+", {line(4), line(4)}, ref_plus},
        {"arith/times_4_1", "*", {line(4), line(1)}, ref_times_scalar},
        {"arith/divide_4_4", "/", {line(4), line(4)}, ref_divide},
        {"arith/screen_4_4", "screen", {line(4), line(4)}, ref_screen},
        {"arith/expt_3_1", "expt", {line(3), cst({8192})}, ref_expt},
        {"arith/atan_1_1", "atan", {line(1), line(1)}, ref_atan},
        {"comp/comp_rgba_4_4", "comp_rgba", {line(4), line(4)}, ref_comp},
        {"comp/dissolve_4_4_1", "dissolve", {line(4), line(4), line(1)}, ref_dissolve},
        {"comp/if_greater_1_1_4_4", "if>", {line(1), line(1), line(4), line(4)}, ref_if_greater},
        {"comp/posterize_3", "posterize", {line(3), cst({1024}), cst({0}), cst({0})}, ref_posterize},
        {"vector/monochrome_4", "monochrome", {line(4)}, ref_luma},
        {"vector/dist_2_2", "dist", {line(2), line(2)}, ref_dist},
        {"vector/normalize_2", "normalize", {line(2)}, ref_normalize},
        {"vector/element_of_4_1", "element_of", {line(4), line(1)}, ref_element_of},
        {"geom/rotate", "rotate", {line(2), cst({700}), cst({100, -200})}, ref_rotate},
        {"geom/vortex", "vortex", {line(2), cst({300}), cst({0, 0}), cst({1000}), cst({0})}, ref_vortex},
        {"geom/xy_to_polar", "xy_to_polar", {line(2), cst({0})}, ref_xy_to_polar},
        {"colour/rgb_to_hsv", "rgb_to_hsv", {line(3)}, ref_rgb_to_hsv},
        {"colour/hue_shift_3_1", "hue_shift", {line(3), cst({700})}, ref_hue_shift},
        {"unary/sqrt_4", "sqrt", {line(4)}, ref_sqrt},
        {"unary/sin_4", "sin", {line(4)}, ref_sin},
        {"projection/perspective", "perspective", {line(2), cst({4096}), cst({512}), cst({4096})}, ref_perspective},
        {"projection/corner_pin", "corner_pin",
         {line(2), cst({-3000, -4096}), cst({4096, -3500}), cst({3800, 4096}), cst({-4096, 3900}), cst({0, 0}), cst({4096, 4096})},
         ref_corner_pin},
    };
    return list;
}

// ---- the frame --------------------------------------------------------------------------------

struct worker_nodes {
    node out{};
    std::vector<int32_t> lines[4];
};

struct prepared {
    const bench_case *bc = nullptr;
    node_line_fun body = nullptr;
    int result = 0;
    std::deque<node> args;
    std::vector<std::vector<int32_t>> arg_rows;   // each argument channel: a whole frame
    worker_nodes workers[MAX_WORKER_SLOTS];
    int arg_channels = 0;
};
std::unique_ptr<prepared> current;

node_line_fun find_combo(const char *name, const std::vector<int> &elnums, int *result)
{
    const fun_info *f = find_fun_info(name);
    if (!f) return nullptr;
    for (int k = 0; k < f->combo_count; k++) {
        uint32_t code = f->combo_codes[k];
        bool match = (int)elnums.size() == f->arg_number;
        for (int i = 0; match && i < f->arg_number; i++) match = combo_arg_elnum(code, i) == elnums[i];
        if (match) {
            *result = combo_result_elnum(code);
            return f->combo_funs[k];
        }
    }
    return nullptr;
}

prepared &prepare(int index)
{
    if (current && current->bc == &cases()[index]) return *current;
    silence_messages();
    ensure_pixel_engine();
    current = std::make_unique<prepared>();
    prepared &p = *current;
    p.bc = &cases()[index];
    std::vector<int> elnums;
    for (const arg_spec &a : p.bc->args) elnums.push_back(a.elnum);
    p.body = find_combo(p.bc->op, elnums, &p.result);
    std::mt19937 rng(11);
    for (const arg_spec &a : p.bc->args) {
        p.args.emplace_back();
        node &n = p.args.back();
        n = node{};
        n.elnum = (int8_t)a.elnum;
        for (int c = 0; c < 4; c++) n.line[c] = &n.constant_val[c];
        if (a.constant) {
            n.node_flags = NODE_CONSTANT_P;
            for (int c = 0; c < 4; c++) n.constant_val[c] = a.value[std::min(c, a.elnum - 1)];
        } else {
            for (int c = 0; c < a.elnum; c++) {
                std::vector<int32_t> row((size_t)frame_w * frame_h);
                for (auto &v : row) v = (int32_t)(rng() % 8192) - 2048;
                p.arg_rows.push_back(std::move(row));
            }
        }
        p.arg_channels += a.elnum;
    }
    for (auto &w : p.workers) {
        w.out = node{};
        w.out.elnum = (int8_t)p.result;
        w.out.arg_number = (int8_t)p.args.size();
        for (size_t k = 0; k < p.args.size(); k++) {
            w.out.arg_nodes[k] = &p.args[k];
            w.out.arg_values[k] = p.args[k].constant_val;
        }
        for (int c = 0; c < p.result; c++) {
            w.lines[c].assign(frame_w, 0);
            w.out.line[c] = w.lines[c].data();
        }
    }
    return p;
}

// Each worker has its own argument line arrays pointing into the frame rows.
struct row_lines {
    int32_t *lines[15][4];
};
row_lines worker_args[MAX_WORKER_SLOTS];

void point_args_at_row(int worker, int row)
{
    prepared &p = *current;
    node &out = p.workers[worker].out;
    size_t ch = 0;
    for (size_t k = 0; k < p.args.size(); k++) {
        node &a = p.args[k];
        if (a.node_flags & NODE_CONSTANT_P) {
            out.arg_lines[k] = a.line;
            continue;
        }
        for (int c = 0; c < a.elnum; c++) worker_args[worker].lines[k][c] = p.arg_rows[ch + c].data() + (size_t)row * frame_w;
        ch += a.elnum;
        out.arg_lines[k] = worker_args[worker].lines[k];
    }
}

void run_rows(int worker, int first, int count)
{
    prepared &p = *current;
    for (int r = first; r < first + count; r++) {
        point_args_at_row(worker, r);
        p.body(&p.workers[worker].out);
    }
}

void forked_rows()
{
    int index = 0, count = 1, start = 0, n = 0;
    get_processor_info(&index, &count);
    work_share(frame_h, &start, &n);
    run_rows(index, start, n);
}

void float_reference_frame(prepared &p)
{
    std::vector<float> in(p.arg_channels + 4), out(4);
    float_ref ref = p.bc->ref;
    int32_t sink = 0;
    for (size_t px = 0; px < (size_t)frame_w * frame_h; px++) {
        size_t ch = 0, slot = 0;
        for (size_t k = 0; k < p.args.size(); k++) {
            const node &a = p.args[k];
            for (int c = 0; c < a.elnum; c++) {
                int32_t v = (a.node_flags & NODE_CONSTANT_P) ? a.constant_val[c] : p.arg_rows[ch + c][px];
                in[slot++] = v / 4096.0f;
            }
            if (!(a.node_flags & NODE_CONSTANT_P)) ch += a.elnum;
        }
        ref(in.data(), out.data());
        for (int c = 0; c < p.result; c++) sink += (int32_t)(out[c] * 4096.0f);
    }
    benchmark::DoNotOptimize(sink);
}

double seconds_of(void (*f)(prepared &), prepared &p)
{
    auto t0 = std::chrono::steady_clock::now();
    f(p);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void body_frame_one_thread(prepared &) { run_rows(0, 0, frame_h); }

void BM_pixel_op(benchmark::State &state)
{
    prepared &p = prepare((int)state.range(0));
    const bool all_cores = state.range(1) != 0;
    state.SetLabel(std::string(p.bc->label) + (all_cores ? " all cores" : " 1 thread"));
    if (!p.body) {
        state.SkipWithError("operator not registered");
        return;
    }
    if (all_cores) ensure_engine_threads();
    line_length.store(frame_w);
    for (auto _ : state) {
        if (all_cores)
            Q_fork(forked_rows);
        else
            run_rows(0, 0, frame_h);
    }
    state.counters["MP/s"] = benchmark::Counter((double)frame_w * frame_h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // The float reference is single-threaded: compare it with the one-thread body.
    if (!all_cores) {
        double body_s = seconds_of(body_frame_one_thread, p);
        double ref_s = seconds_of(float_reference_frame, p);
        state.counters["float_ref_MP/s"] = (double)frame_w * frame_h / 1e6 / ref_s;
        state.counters["x_vs_float_ref"] = ref_s / body_s;
    }
}

// The gamma node's plane mapping: a 16-bit plane of the frame through the power table (power
// 2.2, the table reused as between frames), beside per-sample std::pow and a plain copy of the
// plane (the memory floor), both single-threaded.
void BM_gamma_plane(benchmark::State &state)
{
    const bool all_cores = state.range(0) != 0;
    state.SetLabel(all_cores ? "all cores" : "1 thread");
    const size_t samples = (size_t)frame_w * frame_h;
    std::vector<int16_t> plane(samples), source(samples);
    std::mt19937 rng(5);
    for (auto &v : source) v = (int16_t)(rng() % 4096);
    config_settings.multi_process_enable = all_cores ? 1 : 0;
    if (all_cores) ensure_engine_threads();
    const int32_t power = (int32_t)(2.2 * 4096);
    int16_t *const planes[1] = {plane.data()};
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(plane.data(), source.data(), samples * sizeof(int16_t));
        state.ResumeTiming();
        apply_gamma_to_planes(planes, 1, &power, samples);
        benchmark::DoNotOptimize(plane.data());
    }
    state.counters["MP/s"] = benchmark::Counter((double)samples / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // One timed pass of each, in the same run: the table, per-sample pow, and the plain copy.
    std::memcpy(plane.data(), source.data(), samples * sizeof(int16_t));
    auto t0 = std::chrono::steady_clock::now();
    apply_gamma_to_planes(planes, 1, &power, samples);
    auto t1 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < samples; i++)
        plane[i] = (int16_t)(4096.0 * std::pow(source[i] / 4096.0, 2.2) + 0.5);
    auto t2 = std::chrono::steady_clock::now();
    std::memcpy(plane.data(), source.data(), samples * sizeof(int16_t));
    benchmark::DoNotOptimize(plane.data());
    auto t3 = std::chrono::steady_clock::now();
    const double table_s = std::chrono::duration<double>(t1 - t0).count();
    const double pow_s = std::chrono::duration<double>(t2 - t1).count();
    const double copy_s = std::chrono::duration<double>(t3 - t2).count();
    state.counters["x_vs_pow"] = pow_s / table_s;
    state.counters["x_of_copy"] = table_s / copy_s;
    config_settings.multi_process_enable = 1;
}

void register_all()
{
    for (int mt = 0; mt < 2; mt++)
        benchmark::RegisterBenchmark(mt ? "pixel/gamma_plane/all_cores" : "pixel/gamma_plane/1_thread", BM_gamma_plane)
            ->Args({mt})
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (int i = 0; i < (int)cases().size(); i++)
        for (int mt = 0; mt < 2; mt++)
            benchmark::RegisterBenchmark((std::string("pixel/") + cases()[i].label + (mt ? "/all_cores" : "/1_thread")).c_str(),
                                         BM_pixel_op)
                ->Args({i, mt})
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
}

[[maybe_unused]] const bool registered = (register_all(), true);

}  // namespace

BENCHMARK_MAIN();
