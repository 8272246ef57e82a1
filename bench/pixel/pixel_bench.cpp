// The pixel operators over a 1920x1080 frame, one representative combination per family, on one
// worker and on all cores through the engine's pool, beside a naive per-pixel float version of
// the same operation (every pixel converted to float, computed through a function pointer and
// converted back). Counters (bench_method.h: warmed up, measured in turn, medians): MP/s
// (megapixels per second), wall_ms and process_cpu_ms; on one thread x_vs_float_ref, the float
// reference's time over the body's; for the gamma planes x_vs_pow (per-sample pow over the
// table) and vs_copy (the table over a plain copy of the plane).

#include <benchmark/benchmark.h>

#include "bench_method.h"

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
#include "genotype/render_context.h"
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

// One operator argument of elnum channels: either a frame-sized line per channel, or a constant
// whose values pad to four channels.
struct arg_spec {
    int elnum;
    bool constant;
    std::vector<int32_t> value;   // for constants
};

// label names the benchmark, op is looked up in the function registry, and the args' elnums choose
// the combination; ref must read the args' channels packed in argument order.
struct bench_case {
    const char *label;
    const char *op;
    std::vector<arg_spec> args;
    float_ref ref;
};

// ---- float references -------------------------------------------------------------------------

const float two_pi = 6.2831853f;

// The inputs are the arguments' channels back to back: here the first four-channel line is i[0..3]
// and the second is i[4..7].
void ref_plus(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[c] + i[4 + c]; }
// The scalar line lands at i[4], right after the four channels.
void ref_times_scalar(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[c] * i[4]; }
// A zero divisor passes the numerator through.
void ref_divide(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[4 + c] != 0 ? i[c] / i[4 + c] : i[c]; }
void ref_screen(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[c] + (1 - i[c]) * i[4 + c]; }
// Three colour channels, with the constant exponent at i[3]: 8192 / 4096 = 2.0 in the bench case.
void ref_expt(const float *i, float *o) { for (int c = 0; c < 3; c++) o[c] = std::pow(std::fabs(i[c]), i[3]); }
// Angle in turns, from -0.5 to 0.5.
void ref_atan(const float *i, float *o) { o[0] = std::atan2(i[0], i[1]) / two_pi; }
void ref_comp(const float *i, float *o)
{
    // Background at i[0..3] and foreground at i[4..7]; the foreground's alpha f[3] sets how much
    // background shows through.
    const float *b = i, *f = i + 4;
    float k = 1 - f[3];
    for (int c = 0; c < 4; c++) o[c] = f[c] + b[c] * k;
}
// i[8] is the scalar mix: 0 keeps the first input and 1 gives the second.
void ref_dissolve(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[c] + (i[4 + c] - i[c]) * i[8]; }
// The two scalars at i[0] and i[1] choose between the four channels at i[2..5] and those at
// i[6..9].
void ref_if_greater(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = i[0] > i[1] ? i[2 + c] : i[6 + c]; }
void ref_posterize(const float *i, float *o)
{
    // Rounds each channel to the nearest multiple of the step i[3] (1024 / 4096 = 0.25 here): 0.3
    // gives floor(0.425 / 0.25) = 1, so 0.25. The two zero constants at i[4] and i[5] are not
    // read.
    for (int c = 0; c < 3; c++) o[c] = std::floor((i[c] + i[3] * 0.5f) / i[3]) * i[3];
}
// The weights sum to 1.
void ref_luma(const float *i, float *o) { o[0] = 0.3125f * i[0] + 0.5f * i[1] + 0.1875f * i[2]; }
void ref_dist(const float *i, float *o) { o[0] = std::hypot(i[0] - i[2], i[1] - i[3]); }
void ref_normalize(const float *i, float *o)
{
    float l = std::hypot(i[0], i[1]);
    // A zero-length vector maps to zero.
    o[0] = l > 0 ? i[0] / l : 0;
    o[1] = l > 0 ? i[1] / l : 0;
}
// The index comes from the scalar at i[4], floored and masked into 0..3: 2.7 picks channel 2, and
// -1 picks channel 3.
void ref_element_of(const float *i, float *o) { o[0] = i[((int)std::floor(i[4])) & 3]; }
void ref_rotate(const float *i, float *o)
{
    // The angle i[2] is in turns (700 / 4096, about 0.17) and the centre is (i[3], i[4]).
    float a = i[2] * two_pi, dx = i[0] - i[3], dy = i[1] - i[4];
    o[0] = i[3] + std::cos(a) * dx - std::sin(a) * dy;
    o[1] = i[4] + std::sin(a) * dx + std::cos(a) * dy;
}
void ref_vortex(const float *i, float *o)
{
    float dx = i[0] - i[3], dy = i[1] - i[4];
    float r = std::hypot(dx, dy);
    // Inside twice the radius i[5], r is replaced by i[5] + r^2 / (4 i[5]), which equals 2 i[5] at
    // r = 2 i[5] and i[5] at the centre, so the twist i[2] / r stays bounded. When i[5] is zero,
    // the fmax guards the division instead.
    if (r < 2 * i[5]) r = i[5] + r * r / (4 * i[5]);
    float a = (i[6] + i[2] / std::fmax(r, 1e-6f)) * two_pi;
    o[0] = i[3] + std::cos(a) * dx - std::sin(a) * dy;
    o[1] = i[4] + std::sin(a) * dx + std::cos(a) * dy;
}
void ref_xy_to_polar(const float *i, float *o)
{
    // Angle in turns minus the offset i[2], then the radius.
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
    // The hue sector follows whichever channel is the maximum, and a negative value wraps by 6: r
    // = 1, g = 0, b = 0.5 gives -0.5, then 5.5, so a hue of about 0.917.
    if (d != 0) h = mx == r ? (g - b) / d : (mx == g ? 2 + (b - r) / d : 4 + (r - g) / d);
    if (h < 0) h += 6;
    o[0] = h / 6;
}
void hsv_rgb(float h, float s, float v, float *o)
{
    float f = h * 6;
    // The sector wraps mod 6, with negatives lifted, so a hue shifted past 1 or below 0 still
    // lands in range: h = 1.1 gives f = 6.6 and sector 0.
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
    // The shift i[3] is 700 / 4096 of a turn in the bench case; hsv_rgb wraps the sum.
    hsv_rgb(hsv[0] + i[3], hsv[1], hsv[2], o);
}
// Negative inputs clamp to 0 before the root.
void ref_sqrt(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = std::sqrt(std::fmax(i[c], 0.0f)); }
// The input is in turns.
void ref_sin(const float *i, float *o) { for (int c = 0; c < 4; c++) o[c] = std::sin(i[c] * two_pi); }
void ref_perspective(const float *i, float *o)
{
    float lat = i[4] * 0.25f * two_pi, s = -std::sin(lat), c = std::cos(lat);
    float den = -i[1] * s * i[5] - c;
    float t = den != 0 ? i[2] * c / -den : 0;
    o[0] = i[0] * i[5] * t;
    o[1] = (i[1] * c * i[5] - s) * t + i[2] * s;
}
// The corner pin's own map, plainly in float: per axis, the line from the pixel toward the
// vanishing point of the opposite edges meets the reference edge at a fraction f of its
// length, and f goes through the one-dimensional projective map that the bulge sets up. The
// set-up follows the engine's from the bench's corners (a convex quad, nothing to nudge).
struct pin_axis {
    float vx, vy;            // vanishing point
    float x0, y0, x1, y1;    // reference edge
    // k scales the edge fraction and h shapes the projective map; make_pin_map derives both from
    // where the quad's diagonals meet.
    float k, h;
};
struct pin_map {
    pin_axis u, v;
    float aspect;
};

// Where the line p -> q meets the line a -> b, as a fraction along a -> b; false when parallel.
bool meet(float px, float py, float qx, float qy, float ax, float ay, float bx, float by, float *t)
{
    // Solved with 2-D cross products; den is the cross product of the two directions and is zero
    // exactly when they are parallel.
    const float dx = qx - px, dy = qy - py, ex = bx - ax, ey = by - ay;
    const float den = dx * ey - dy * ex;
    if (den == 0)
        return false;
    *t = (dx * (py - ay) - dy * (px - ax)) / -den;
    return true;
}

float pin_fraction(float px, float py, const pin_axis &a)
{
    float t;
    // Parallel lines give the sentinel 1000, far outside the quad.
    return meet(px, py, a.vx, a.vy, a.x0, a.y0, a.x1, a.y1, &t) ? t : 1000.0f;
}

float pin_coord(float px, float py, const pin_axis &a)
{
    // If the centre's fraction is 0.5, then k = 2 and h = 1 / (2 * 1) - 0.5 = 0, so the map
    // reduces to w = 2f - 1, taking f from 0..1 linearly to -1..1; other centres bend it.
    const float w = pin_fraction(px, py, a) * a.k - 1.0f;
    return (1.0f + a.h) * w / (1.0f - a.h * w);
}

const float pin_corners[4][2] = {{-3000 / 4096.0f, -1.0f}, {1.0f, -3500 / 4096.0f}, {3800 / 4096.0f, 1.0f},
                                 {-1.0f, 3900 / 4096.0f}};
const float pin_bulge[2] = {1.0f, 1.0f};

pin_map make_pin_map()
{
    const float(*c)[2] = pin_corners;
    pin_map m{};
    auto vanishing = [&](int a0, int a1, int b0, int b1, float *x, float *y) {
        float t;
        // Returns false for parallel edges and leaves the outputs untouched; the calls below
        // ignore the result and rely on these corners giving non-parallel edges.
        if (!meet(c[a0][0], c[a0][1], c[a1][0], c[a1][1], c[b0][0], c[b0][1], c[b1][0], c[b1][1], &t))
            return false;
        *x = c[b0][0] + t * (c[b1][0] - c[b0][0]);
        *y = c[b0][1] + t * (c[b1][1] - c[b0][1]);
        return true;
    };
    // u: along edge 1-2, toward where edges 1-4 and 2-3 meet; v: along edge 1-4, toward where
    // edges 4-3 and 1-2 meet.
    vanishing(0, 3, 1, 2, &m.u.vx, &m.u.vy);
    vanishing(3, 2, 0, 1, &m.v.vx, &m.v.vy);
    m.u.x0 = c[0][0], m.u.y0 = c[0][1], m.u.x1 = c[1][0], m.u.y1 = c[1][1];
    m.v.x0 = c[0][0], m.v.y0 = c[0][1], m.v.x1 = c[3][0], m.v.y1 = c[3][1];
    // The middle of the quad (where the diagonals meet) sets each axis's bulge map.
    float mx = 0, my = 0;
    vanishing(0, 2, 1, 3, &mx, &my);
    // Flooring the fractions at 0.001 keeps the division finite, and flooring k at 1.01 keeps k -
    // 1 away from zero in h.
    const float fu = std::fmax(pin_fraction(mx, my, m.u), 0.001f), fv = std::fmax(pin_fraction(mx, my, m.v), 0.001f);
    m.u.k = std::fmax(pin_bulge[0] / fu, 1.01f);
    m.v.k = std::fmax(pin_bulge[1] / fv, 1.01f);
    m.u.h = 1.0f / (2.0f * (m.u.k - 1.0f)) - 0.5f;
    m.v.h = 1.0f / (2.0f * (m.v.k - 1.0f)) - 0.5f;
    // The aspect comes from the render context's fixed value in the 4096-per-unit scale, and only
    // the v coordinate is scaled by it.
    m.aspect = make_render_context().aspect_ratio_fixed / 4096.0f;
    return m;
}

void ref_corner_pin(const float *i, float *o)
{
    // Built on the first call and reused for every pixel after that.
    static const pin_map m = make_pin_map();
    const float u = pin_coord(i[0], i[1], m.u), v = pin_coord(i[0], i[1], m.v) * m.aspect;
    // Both coordinates clamp to [-16, 16].
    o[0] = u < -16.0f ? -16.0f : (u > 16.0f ? 16.0f : u);
    o[1] = v < -16.0f ? -16.0f : (v > 16.0f ? 16.0f : v);
}

// line gives a line argument of e channels; cst takes its channel count from the number of values.
arg_spec line(int e) { return arg_spec{e, false, {}}; }
arg_spec cst(std::vector<int32_t> v) { return arg_spec{(int)v.size(), true, std::move(v)}; }

const std::vector<bench_case> &cases()
{
    // Built once; a case's position in this list is the index the benchmark receives as range(0).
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
         {line(2), cst({-3000, -4096}), cst({4096, -3500}), cst({3800, 4096}), cst({-4096, 3900}), cst({0, 0}),
          cst({4096, 4096})},   // the corners and bulge of pin_corners and pin_bulge
         ref_corner_pin},
    };
    return list;
}

// ---- the frame --------------------------------------------------------------------------------

struct worker_nodes {
    // Each worker slot has its own output node and its own frame_w-wide result rows, so concurrent
    // rows never share an output buffer.
    node out{};
    std::vector<int32_t> lines[4];
};

struct prepared {
    const bench_case *bc = nullptr;
    node_line_fun body = nullptr;
    int result = 0;
    std::deque<node> args;
    // Holds line arguments only, ordered by argument and then by channel; point_args_at_row and
    // float_reference_frame walk them in that same order.
    std::vector<std::vector<int32_t>> arg_rows;   // each argument channel: a whole frame
    worker_nodes workers[MAX_WORKER_SLOTS];
    int arg_channels = 0;
    render_context ctx{};   // the render the bodies compute for
};
// Holds one prepared case; prepare rebuilds it only for a different case, so a case's one-thread
// and all-cores runs share their inputs when they run back to back.
std::unique_ptr<prepared> current;

node_line_fun find_combo(const char *name, const std::vector<int> &elnums, int *result)
{
    const fun_info *f = find_fun_info(name);
    if (!f) return nullptr;
    for (int k = 0; k < f->combo_count; k++) {
        uint32_t code = f->combo_codes[k];
        // Requires the exact argument count and then a matching element count for each argument;
        // the first matching combination wins, and null means an unknown name or no match.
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
    p.ctx = make_render_context();
    std::vector<int> elnums;
    for (const arg_spec &a : p.bc->args) elnums.push_back(a.elnum);
    p.body = find_combo(p.bc->op, elnums, &p.result);
    // A fixed seed gives every run the same inputs: values from -2048 to 6143, about -0.5 to 1.5
    // in the 4096-per-unit scale.
    std::mt19937 rng(11);
    for (const arg_spec &a : p.bc->args) {
        p.args.emplace_back();
        node &n = p.args.back();
        n = node{};
        n.elnum = (int8_t)a.elnum;
        for (int c = 0; c < 4; c++) n.line[c] = &n.constant_val[c];
        if (a.constant) {
            n.node_flags = NODE_CONSTANT_P;
            // Constants pad by repeating their last value: {100, -200} fills 100, -200, -200,
            // -200.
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
    // Every slot's output node shares the context and the argument nodes; only arg_lines change
    // per row, and result rows exist only for the combination's result channels.
    for (auto &w : p.workers) {
        w.out = node{};
        w.out.ctx = &p.ctx;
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
    // Up to 15 arguments with four channel pointers each; each worker has its own set, so workers
    // on different rows don't overwrite each other's pointers.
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
        // Constants keep their own lines, which point at their constant values.
        if (a.node_flags & NODE_CONSTANT_P) {
            out.arg_lines[k] = a.line;
            continue;
        }
        // Line arguments point at this row's slice of their frame, row * frame_w values in.
        for (int c = 0; c < a.elnum; c++) worker_args[worker].lines[k][c] = p.arg_rows[ch + c].data() + (size_t)row * frame_w;
        // ch advances only over line arguments, matching the order of arg_rows.
        ch += a.elnum;
        out.arg_lines[k] = worker_args[worker].lines[k];
    }
}

void run_rows(int worker, int first, int count)
{
    prepared &p = *current;
    for (int r = first; r < first + count; r++) {
        point_args_at_row(worker, r);
        // One call of the combination body computes one row.
        p.body(&p.workers[worker].out);
    }
}

void forked_rows()
{
    int index = 0, count = 1, start = 0, n = 0;
    // The slot index picks this worker's output node and argument pointers, and work_share gives
    // its block of rows.
    get_processor_info(&index, &count);
    work_share(frame_h, &start, &n);
    run_rows(index, start, n);
}

void float_reference_frame(prepared &p)
{
    std::vector<float> in(p.arg_channels + 4), out(4);
    float_ref ref = p.bc->ref;
    int32_t sink = 0;
    // For each pixel, every argument channel is divided by 4096 into float and packed in the order
    // the refs expect.
    for (size_t px = 0; px < (size_t)frame_w * frame_h; px++) {
        size_t ch = 0, slot = 0;
        for (size_t k = 0; k < p.args.size(); k++) {
            const node &a = p.args[k];
            for (int c = 0; c < a.elnum; c++) {
                // Constants read their own values; line arguments read this pixel from their
                // frame.
                int32_t v = (a.node_flags & NODE_CONSTANT_P) ? a.constant_val[c] : p.arg_rows[ch + c][px];
                in[slot++] = v / 4096.0f;
            }
            if (!(a.node_flags & NODE_CONSTANT_P)) ch += a.elnum;
        }
        ref(in.data(), out.data());
        // Results go back to the fixed scale and into a running sum, so the work cannot be
        // discarded.
        for (int c = 0; c < p.result; c++) sink += (int32_t)(out[c] * 4096.0f);
    }
    benchmark::DoNotOptimize(sink);
}

// Worker slot 0 does every row on the calling thread.
void body_frame_one_thread(prepared &) { run_rows(0, 0, frame_h); }

void BM_pixel_op(benchmark::State &state)
{
    // range(0) is the case index, and range(1) is nonzero for all cores.
    prepared &p = prepare((int)state.range(0));
    const bool all_cores = state.range(1) != 0;
    state.SetLabel(std::string(p.bc->label) + (all_cores ? " all cores" : " 1 thread"));
    if (!p.body) {
        state.SkipWithError("operator not registered");
        return;
    }
    if (all_cores) ensure_engine_threads();
    // line_length is set to the frame width before any row is computed.
    line_length.store(frame_w);
    if (all_cores) {
        // All-cores runs are timed alone, with no float reference.
        bench_method::set_time_counters(state, bench_method::run_timed(state, [] { Q_fork(forked_rows); }));
    } else {
        // The float reference is single-threaded: compare it with the one-thread body.
        const bench_method::paired_result r = bench_method::run_paired(
            state, [&] { body_frame_one_thread(p); }, [&] { float_reference_frame(p); });
        bench_method::set_time_counters(state, r.op);
        state.counters["float_ref_MP/s"] = (double)frame_w * frame_h / 1e6 / r.refs[0].median_wall();
        // ratio() is the body's time over the reference's, so its inverse reads as a speed-up: a
        // 10 ms body against an 80 ms reference gives 8.
        state.counters["x_vs_float_ref"] = 1.0 / r.ratio();
    }
    // Each iteration covers 2.0736 megapixels; the library turns that into a per-second rate.
    state.counters["MP/s"] = benchmark::Counter((double)frame_w * frame_h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The gamma node's plane mapping: a 16-bit plane of the frame through the power table (power
// 2.2, the table reused as between frames), beside per-sample std::pow and a plain copy of the
// plane (the memory floor), both single-threaded.
void BM_gamma_plane(benchmark::State &state)
{
    const bool all_cores = state.range(0) != 0;
    state.SetLabel(all_cores ? "all cores" : "1 thread");
    const size_t samples = (size_t)frame_w * frame_h;
    // plane is overwritten in place on each pass, so source keeps the original input.
    std::vector<int16_t> plane(samples), source(samples);
    std::mt19937 rng(5);
    // Samples lie in 0..4095, below 1.0 in the 4096-per-unit scale.
    for (auto &v : source) v = (int16_t)(rng() % 4096);
    // Switches the engine's pool use on or off for the gamma mapping; it is set back to 1 at the
    // end.
    config_settings.multi_process_enable = all_cores ? 1 : 0;
    if (all_cores) ensure_engine_threads();
    // 2.2 in the fixed scale, truncated to 9011.
    const int32_t power = (int32_t)(2.2 * 4096);
    int16_t *const planes[1] = {plane.data()};
    for (auto _ : state) {
        // Restoring the plane is kept out of the timed part.
        state.PauseTiming();
        std::memcpy(plane.data(), source.data(), samples * sizeof(int16_t));
        state.ResumeTiming();
        apply_gamma_to_planes(planes, 1, &power, samples);
        benchmark::DoNotOptimize(plane.data());
    }
    state.counters["MP/s"] = benchmark::Counter((double)samples / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // The table, per-sample pow and the plain copy, measured in turn (medians).
    const std::vector<bench_method::timings> t = bench_method::time_in_turn(
        5,
        [&] {
            std::memcpy(plane.data(), source.data(), samples * sizeof(int16_t));
            apply_gamma_to_planes(planes, 1, &power, samples);
        },
        [&] {
            for (size_t i = 0; i < samples; i++)
                plane[i] = (int16_t)(4096.0 * std::pow(source[i] / 4096.0, 2.2) + 0.5);
        },
        [&] { std::memcpy(plane.data(), source.data(), samples * sizeof(int16_t)); });
    // The table run includes a copy, so the copy's median is subtracted: table plus copy at 3 ms
    // with a 1 ms copy leaves 2 ms, and a 20 ms pow loop then gives x_vs_pow 10 and vs_copy 2.
    const double copy_s = t[2].median_wall(), table_s = t[0].median_wall() - copy_s;
    state.counters["x_vs_pow"] = t[1].median_wall() / table_s;
    state.counters["vs_copy"] = table_s / copy_s;
    // Leaves pool use enabled for the benchmarks that follow.
    config_settings.multi_process_enable = 1;
}

void register_all()
{
    // The gamma plane is registered first, then each case as 1_thread and all_cores with Args
    // {case, mt}; real time is used so the pool workers' time shows in wall time.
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

// Registration runs during static initialisation, before main.
[[maybe_unused]] const bool registered = (register_all(), true);

}  // namespace

BENCHMARK_MAIN();
