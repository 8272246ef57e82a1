// repeat_warp, repeat_warp_filter, chroma_warp and chroma_warp_filter: several warps of one image
// along a per-pixel segment, averaged with graded weights or summed with per-step colours.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "genotype/defuns.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/warp/warp_core.h"
#include "nodes/warp/warp_node_list.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "nodes/warp/warp_family.h"

using namespace warp_core;

namespace {

// Where a node's arguments sit: the segment ends, the level ends (-1 without), ends weights or
// colours, wrap and steps.
struct layout {
    // Each field is an argument index (the image is argument 0, reached through arg_nodes[0]); -1
    // marks an argument the layout does not have.
    int from, to, from_levels, to_levels, ends, wrap, steps;
};
// Matches the repeat_warp declaration below: image 0, from 1, to 2, ends_brightness 3, wrap 4,
// steps 5.
constexpr layout repeat_plain{1, 2, -1, -1, 3, 4, 5};
// The two level arguments take indexes 3 and 4, which pushes ends, wrap and steps two places
// later.
constexpr layout repeat_filter{1, 2, 3, 4, 5, 6, 7};
// Chroma warps: `ends` unused; colours follow the steps.
constexpr layout chroma_plain{1, 2, -1, -1, -1, 3, 4};
// Steps at 6, so chroma_body reads the three colours, white_balance and brightness from 7 to 11.
constexpr layout chroma_filter{1, 2, 3, 4, -1, 5, 6};

// Drops the six fraction bits of a coordinate held x 64 and saturates to int32. The shift is
// arithmetic, so negatives round down: -65 gives -2.
inline int32_t shift6(int64_t v) { return (int32_t)std::clamp<int64_t>(v >> 6, INT32_MIN, INT32_MAX); }

// The step and average quotients multiply by the float reciprocals in float, as the weights were
// made: a double product lands one below a whole quotient whose reciprocal rounded low (1/25).
inline int64_t trunc_mul(int64_t v, float inv)
{
    // The conversion truncates toward zero (-3.5 gives -3). Products beyond about ±9.2e18 saturate
    // to the int64 limits rather than being converted out of range.
    const float p = (float)v * inv;
    return p >= 9.2e18f ? INT64_MAX : (p <= -9.2e18f ? INT64_MIN : (int64_t)p);
}
// The per-step difference of a segment, divided by n - 1 through its reciprocal.
inline int64_t trunc_step(int64_t d, float inv) { return trunc_mul(d, inv); }

// The segment of pixel i: start and step (coordinates x 64, 64-bit so far-off ends cannot wrap),
// and for the filter variants the level start and step.
struct segment {
    // fx, fy: the first step's position; dx, dy: the move per step. All four are x 64.
    int64_t fx, fy, dx, dy;
    int64_t lx, ly, dlx, dly;   // levels: 64-bit, so ends far apart step without wrapping
};

// The step is (to - from) / (n - 1), so step n - 1 lands on `to` apart from truncation. For
// example, from 0 to 10 with n = 5: 640 x 0.25 = 160 per step, and step 4 sits at 640, which is
// 10.
inline segment read_segment(const arg_reader &from, const arg_reader &to, const arg_reader *fl, const arg_reader *tl,
                            int i, float inv_n1)
{
    segment s{};
    s.fx = (int64_t)from.at(0, i) * 64;
    s.fy = (int64_t)from.at(1, i) * 64;
    s.dx = trunc_step((int64_t)to.at(0, i) * 64 - s.fx, inv_n1);
    s.dy = trunc_step((int64_t)to.at(1, i) * 64 - s.fy, inv_n1);
    // Without levels, the level fields keep the zeros from s{}.
    if (fl) {
        s.lx = fl->at(0, i);
        s.ly = fl->at(1, i);
        // Levels are stepped as given, without the x 64 scaling the coordinates get.
        s.dlx = trunc_step((int64_t)tl->at(0, i) - s.lx, inv_n1);
        s.dly = trunc_step((int64_t)tl->at(1, i) - s.ly, inv_n1);
    }
    return s;
}

// One step of a segment: 0 outside, the bilinear sample, or the level sample for the filters.
template <int N, bool FILTER>
inline void step_sample(const view &v, const segment &g, int s, int32_t *val)
{
    // s * g.dx is done in int64, so a far step cannot wrap before shift6 saturates it.
    const int32_t x = shift6(g.fx + s * g.dx), y = shift6(g.fy + s * g.dy);
    // The filter path hands the raw position and the level to sample_at and does not call
    // map_coords here.
    if (FILTER) {
        sample_at<N>(v, x, y, g.lx + s * g.dlx, g.ly + s * g.dly, val);
        return;
    }
    int32_t px = x, py = y;
    // map_coords can rewrite px and py. When it returns false, every channel of this step is 0.
    if (map_coords(v, px, py))
        sample_bilinear<N>(*v.mip, px, py, val);
    else
        std::fill(val, val + N, 0);
}

// Clamps to ±32767 on both sides, so -32768 is never written.
inline int16_t clamp16(int64_t v) { return (int16_t)std::clamp<int64_t>(v, -32767, 32767); }

// Process-wide count behind warp_steps_total. It is only ever summed, so relaxed ordering is
// enough.
std::atomic<uint64_t> steps_taken{0};

// The steps pixel i's segment needs (n asked for): the ends mapped to frame pixels by the view's
// scales, as map_coords maps them.
inline int segment_steps(const view &v, const arg_reader &from, const arg_reader &to, int i, int n)
{
    // At or below the floor the asked count stands, and no scales are read.
    if (n <= warp_nodes::WARP_STEP_FLOOR)
        return n;
    const double ex = std::fabs((double)to.at(0, i) - (double)from.at(0, i));
    const double ey = std::fabs((double)to.at(1, i) - (double)from.at(1, i));
    // The x distance in frame pixels is |dx| x su/4096 x W/65536.
    const double px = ex * (double)v.su / 4096.0 * (double)v.W / 65536.0;
    // The y distance carries the extra factor q/4096 as well as sv and H.
    const double py = ey * (double)v.q / 4096.0 * (double)v.sv / 4096.0 * (double)v.H / 65536.0;
    return warp_nodes::visible_warp_steps(n, px, py, v.W, v.H);
}

// ---- repeat warps ----

struct repeat_params {
    // n steps; inv_n divides the sum; inv_n1 sizes the steps. The weights start at b0 and grow by
    // db each step, with 4096 standing for 1.
    int n;
    float inv_n, inv_n1;
    int32_t b0, db;
    bool flat;
};

// The weights and quotients of n steps with end weights e0 and e1.
repeat_params repeat_setup(int n, int64_t e0, int64_t e1)
{
    // n must be at least 2, because both inv_n1 and db divide by n - 1. Both callers keep n at 2
    // or more.
    repeat_params p;
    p.n = n;
    p.inv_n = 1.0f / (float)p.n;
    p.inv_n1 = 1.0f / (float)(p.n - 1);
    int64_t d = e0 + e1;
    // A zero sum, such as e0 = -e1, would divide by zero, so d becomes 1 and b0 is then e0 << 13.
    if (d == 0)
        d = 1;
    // Example: e0 = 1, e1 = 3, n = 5 gives b0 = 2048, b1 = 6144 and db = 1024. The weights are
    // 2048, 3072, 4096, 5120 and 6144, which sum to 5 x 4096, so the average keeps the overall
    // brightness.
    const int64_t b0 = (e0 << 13) / d, b1 = (e1 << 13) / d;
    p.b0 = (int32_t)std::clamp<int64_t>(b0, INT32_MIN / 2, INT32_MAX / 2);
    p.db = (int32_t)std::clamp<int64_t>((b1 - b0) / (p.n - 1), INT32_MIN / 2, INT32_MAX / 2);
    // Equal nonzero ends give b0 = 4096 and db = 0, and the loop then sums without multiplying.
    // Two zero ends give all weights 0, so the output is 0.
    p.flat = p.b0 == 4096 && p.db == 0;
    return p;
}

template <int N, bool FILTER>
void repeat_warp_line(node *n)
{
    const layout &L = FILTER ? repeat_filter : repeat_plain;
    const int64_t e0 = arg_value(n, L.ends, 0), e1 = arg_value(n, L.ends, 1);
    // Steps are fixed point with 4096 = 1, so 20480 asks for 5 steps; anything below 2 becomes 2.
    const repeat_params asked = repeat_setup(std::max(2, arg_value(n, L.steps, 0) >> 12), e0, e1);
    const int len = line_length.load(std::memory_order_relaxed);
    const view v = current_view(node_env::context(n));
    const arg_reader from = read_arg(n, L.from), to = read_arg(n, L.to);
    arg_reader fl{}, tl{};
    if (FILTER) {
        fl = read_arg(n, L.from_levels);
        tl = read_arg(n, L.to_levels);
    }
    int16_t *out[N];
    for (int c = 0; c < N; c++)
        out[c] = out_row(n, c);
    int32_t val[N];
    // Caches the most recent reduced setup, so neighbouring pixels with the same count reuse it.
    // Its n starts at 0, which no step count equals, so the first reduced pixel builds it.
    repeat_params fewer{};
    uint64_t taken = 0;
    for (int i = 0; i < len; i++) {
        const int steps = segment_steps(v, from, to, i, asked.n);
        if (steps != asked.n && steps != fewer.n)
            fewer = repeat_setup(steps, e0, e1);
        const repeat_params &p = steps == asked.n ? asked : fewer;
        taken += (uint64_t)p.n;
        // The segment is sized with the inv_n1 of the count actually taken, so the last step still
        // reaches `to`.
        const segment g = read_segment(from, to, FILTER ? &fl : nullptr, FILTER ? &tl : nullptr, i, p.inv_n1);
        int64_t sum[N] = {};
        for (int s = 0; s < p.n; s++) {
            step_sample<N, FILTER>(v, g, s, val);
            if (p.flat) {
                for (int c = 0; c < N; c++)
                    sum[c] += val[c];
            } else {
                // The weight runs linearly from b0 at the first step to about b1 at the last.
                const int64_t w = (int64_t)p.b0 + (int64_t)s * p.db;
                for (int c = 0; c < N; c++)
                    sum[c] += ((int64_t)val[c] * w) >> 12;
            }
        }
        for (int c = 0; c < N; c++)
            out[c][i] = clamp16(trunc_mul(sum[c], p.inv_n));
    }
    // One atomic add per row rather than one per pixel.
    steps_taken.fetch_add(taken, std::memory_order_relaxed);
}

template <bool FILTER>
void repeat_body(node *n)
{
    const layout &L = FILTER ? repeat_filter : repeat_plain;
    require_node_planes(n, n->elnum);
    // Hands prepare_grid the image node, whether levels are sampled, and the two wrap values. This
    // runs before the line function reads current_view.
    prepare_grid(node_env::context(n), n->arg_nodes[0], FILTER ? 1 : 0, arg_value(n, L.wrap, 0), arg_value(n, L.wrap, 1));
    // Relative mode is held off until the body returns.
    relative_mode_scope mode(false);
    node_line_fun fn;
    switch (n->elnum) {
    case 1: fn = repeat_warp_line<1, FILTER>; break;
    case 2: fn = repeat_warp_line<2, FILTER>; break;
    case 3: fn = repeat_warp_line<3, FILTER>; break;
    // An elnum of 1 to 3 picks that many channels; any other value is treated as 4.
    default: fn = repeat_warp_line<4, FILTER>; break;
    }
    run_own_pixel_loop(n, fn);
}

// ---- chroma warps ----

// The colour table goes however the node ends, so an abort cannot leave it for a later render.
struct chroma_table_scope {
    ~chroma_table_scope() { warp_nodes::free_chroma_warp_color_scales(); }
};

// N: image channels read (1 mono, 3 rgb, 4 rgba); the result has 3 colour channels (+ alpha).
template <int N, bool FILTER>
void chroma_warp_line(node *n)
{
    // If the table is missing or has fewer than 3 rows, the row is returned without writing any
    // output.
    const layout &L = FILTER ? chroma_filter : chroma_plain;
    const int steps = warp_state.nodes.chroma_steps;
    const float *scales = warp_state.nodes.chroma_scales;
    if (!scales || steps < 3)
        return;
    // The running sums follow the steps rows of scales: steps + 1 rows, where row s is the sum of
    // rows 0 to s - 1.
    const float *running = scales + 3 * (size_t)steps;
    const int len = line_length.load(std::memory_order_relaxed);
    const view v = current_view(node_env::context(n));
    const arg_reader from = read_arg(n, L.from), to = read_arg(n, L.to);
    arg_reader fl{}, tl{};
    if (FILTER) {
        fl = read_arg(n, L.from_levels);
        tl = read_arg(n, L.to_levels);
    }
    // The output has 3 colour channels, plus alpha only when the image has 4.
    constexpr int R = N == 4 ? 4 : 3;
    int16_t *out[R];
    for (int c = 0; c < R; c++)
        out[c] = out_row(n, c);
    int32_t val[N];
    uint64_t taken = 0;
    for (int i = 0; i < len; i++) {
        // Fewer steps than the table has: each takes the summed scales of its share of the
        // table's rows, so the colours and their total stay.
        const int m = segment_steps(v, from, to, i, steps);
        taken += (uint64_t)m;
        // m is at least min(steps, 64), and steps is at least 3, so m - 1 is never 0.
        const float inv_n = 1.0f / (float)m, inv_n1 = 1.0f / (float)(m - 1);
        const segment g = read_segment(from, to, FILTER ? &fl : nullptr, FILTER ? &tl : nullptr, i, inv_n1);
        int64_t sum[3] = {}, alpha = 0;
        for (int s = 0; s < m; s++) {
            step_sample<N, FILTER>(v, g, s, val);
            float binned[3];
            const float *sc = scales + 3 * s;
            if (m != steps) {
                // Step s takes table rows s*steps/m up to, but not including, (s+1)*steps/m. With
                // steps 200 and m 100, step 3 gets rows 6 and 7. The bins telescope, so over all m
                // steps they sum to the full table.
                const float *lo = running + 3 * ((int64_t)s * steps / m);
                const float *hi = running + 3 * ((int64_t)(s + 1) * steps / m);
                for (int c = 0; c < 3; c++)
                    binned[c] = hi[c] - lo[c];
                sc = binned;
            }
            for (int c = 0; c < 3; c++) {
                // A mono image feeds its one value into all three colours.
                const int32_t value = N == 1 ? val[0] : val[c];
                // Each float product is truncated to int64 before it is added.
                sum[c] += (int64_t)((float)value * sc[c]);
            }
            if (N == 4)
                alpha += val[3];
        }
        for (int c = 0; c < 3; c++)
            out[c][i] = clamp16(sum[c] >> 4);
        if (N == 4)
            out[3][i] = clamp16(trunc_mul(alpha, inv_n));
    }
    steps_taken.fetch_add(taken, std::memory_order_relaxed);
}

template <bool FILTER>
void chroma_body(node *n)
{
    const layout &L = FILTER ? chroma_filter : chroma_plain;
    require_node_planes(n, n->elnum);
    node *image = n->arg_nodes[0];
    prepare_grid(node_env::context(n), image, FILTER ? 1 : 0, arg_value(n, L.wrap, 0), arg_value(n, L.wrap, 1));
    // Steps are fixed point with 4096 = 1, at least 3. c1 is the first colour's argument index.
    const int steps = std::max(3, arg_value(n, L.steps, 0) >> 12);
    const int c1 = L.steps + 1;
    // The table is built after this guard, so the guard's destructor frees it after the loop
    // however the body exits.
    chroma_table_scope table;
    warp_nodes::set_chroma_warp_color_scales(steps, n->arg_values[c1], n->arg_values[c1 + 1], n->arg_values[c1 + 2],
                                             arg_value(n, c1 + 3, 0), arg_value(n, c1 + 4, 0));
    relative_mode_scope mode(false);
    node_line_fun fn = nullptr;
    // A 3-channel result reads a mono image as 1 channel and any other image as 3. A 4-channel
    // result reads rgba. Every other elnum reports an error and aborts.
    if (n->elnum == 3)
        fn = image->elnum == 1 ? chroma_warp_line<1, FILTER> : chroma_warp_line<3, FILTER>;
    else if (n->elnum == 4)
        fn = chroma_warp_line<4, FILTER>;
    if (!fn) {
        report_message(MSG_ERROR, "image_process_pixels_loop: no fun for elnum %d.", (int)n->elnum);
        raise_abort(ABORT_USAGE);
    }
    run_own_pixel_loop(n, fn);
}

}  // namespace

namespace warp_nodes {

void repeat_warp(node *n) { repeat_body<false>(n); }
void repeat_warp_filter(node *n) { repeat_body<true>(n); }
int repeat_warp_needed_rect(node *n) { return warp_rule_needed_rect(n, 4); }
int repeat_warp_filter_needed_rect(node *n) { return warp_rule_needed_rect(n, 6); }

void chroma_warp(node *n) { chroma_body<false>(n); }
void chroma_warp_filter(node *n) { chroma_body<true>(n); }

// Relaxed load: a running total, not synchronised with any render.
uint64_t warp_steps_total() { return steps_taken.load(std::memory_order_relaxed); }

// Example at 1920 x 1080 with 1000 steps asked: the budget is floor(268435456 / 2073600) = 129. A
// 10-pixel segment needs 11, which the floor raises to 64; a 500-pixel one needs 501, which the
// budget cuts to 129.
int visible_warp_steps(int steps, double dx, double dy, int w, int h)
{
    if (steps <= WARP_STEP_FLOOR)
        return steps;
    // A segment longer than the frame leaves it or tiles it; one step per frame pixel still
    // visits every pixel it crosses once. The budget keeps a large frame of long segments
    // within a few times the floor's work.
    const double frame = (double)std::max(w, h);
    const double along = std::min(std::max(dx, dy), frame);
    // A NaN distance counts as a full frame. The + 1 counts both ends of the segment.
    const double need = (std::isnan(along) ? frame : std::ceil(along)) + 1;
    // The max with 1 keeps a zero-sized frame from dividing by zero.
    const double budget = std::floor(WARP_STEP_BUDGET / std::max(1.0, (double)w * (double)h));
    return (int)std::min<double>(steps, std::max<double>(WARP_STEP_FLOOR, std::min(need, budget)));
}

void free_chroma_warp_color_scales()
{
    // Nulling the pointer and zeroing the count make a second call free nothing, and make
    // chroma_warp_line skip its rows.
    std::free(warp_state.nodes.chroma_scales);
    warp_state.nodes.chroma_scales = nullptr;
    warp_state.nodes.chroma_steps = 0;
}

// Builds 2*steps + 1 rows of three floats: steps rows of per-step scales, then steps + 1 rows of
// running sums. The table is published through warp_state.
void set_chroma_warp_color_scales(int steps, const int32_t *color1, const int32_t *color2, const int32_t *color3,
                                  int32_t white_balance, int32_t brightness)
{
    // A table left by an interrupted node is stale: drop it and build afresh.
    free_chroma_warp_color_scales();
    if (steps < 3)
        steps = 3;
    float C[3][3];
    const int32_t *colors[3] = {color1, color2, color3};
    for (int c = 0; c < 3; c++) {
        for (int k = 0; k < 3; k++)
            C[k][c] = (float)colors[k][c] / 4096.0f;
        // White balance rescales each channel so the three colours sum to 1 in it. If that sum is
        // not positive, it adds 0.33333 to each instead.
        if (white_balance != 0) {
            const float S = C[0][c] + C[1][c] + C[2][c];
            for (int k = 0; k < 3; k++)
                C[k][c] = S > 0 ? C[k][c] / S : C[k][c] + 0.33333f;
        }
    }
    float *t = static_cast<float *>(alloc_or_abort(((size_t)2 * steps + 1) * 3 * sizeof(float)));
    float Q[3] = {0, 0, 0};
    for (int s = 0; s < steps; s++) {
        // tt runs from 0 to 2 across the steps: a fades from 1 over the first half, b rises over
        // the second half, and m peaks at the middle. For steps = 5 the second row is a = 0.667, m
        // = 0.333 before the square root.
        const float tt = 2.0f * (float)s / (float)(steps - 1);
        const float a = std::max(0.0f, 1.0f - tt), b = std::max(0.0f, tt - 1.0f);
        const float m = (1.0f - a - b) / 2.0f;
        const float norm = 1.0f / (a + b + m);
        const float w[3] = {a * norm, m * norm, b * norm};
        for (int k = 0; k < 3; k++) {
            t[3 * s + k] = w[k] > 0 ? std::sqrt(w[k]) : 0.0f;
            // Q holds each colour's column total, used next to normalise it.
            Q[k] += t[3 * s + k];
        }
    }
    // A brightness of 4096 gives a gain of 16, which chroma_warp_line removes with its >> 4.
    const float gain = (float)brightness / 4096.0f * 16.0f;
    for (int s = 0; s < steps; s++) {
        const float P[3] = {t[3 * s], t[3 * s + 1], t[3 * s + 2]};
        for (int c = 0; c < 3; c++) {
            float v = 0;
            for (int k = 0; k < 3; k++)
                if (Q[k] > 0)
                    v += C[k][c] * P[k] / Q[k];
            t[3 * s + c] = v * gain;
        }
    }
    // Running sums (in double, stored as floats) for the warps that take fewer steps.
    float *running = t + 3 * (size_t)steps;
    // The running sums are accumulated in double, so the last rows do not collect float rounding.
    double acc[3] = {0, 0, 0};
    for (int s = 0; s <= steps; s++)
        for (int c = 0; c < 3; c++) {
            running[3 * s + c] = (float)acc[c];
            if (s < steps)
                acc[c] += t[3 * s + c];
        }
    // The table is published only once it is complete; its count is at least 3.
    warp_state.nodes.chroma_scales = t;
    warp_state.nodes.chroma_steps = steps;
}

}  // namespace warp_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The argument lists follow the layout tables above. The chroma combos pair a 1- or 3-channel
// image with 3 and a 4-channel image with 4, the cases chroma_body dispatches.
constexpr node_decl warp_variants_rows[] = {
    {.name = "repeat_warp", .arg_number = 6, .weight = 4, .category = 64, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"from_coords", ARG_KIND_COORDS}, {"to_coords", ARG_KIND_COORDS},
              {"ends_brightness", ARG_KIND_PLAIN}, {"wrap", ARG_KIND_PLAIN}, {"steps", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 2, 2, 1}, 1, warp_nodes::repeat_warp},
                {{2, 2, 2, 2, 2, 1}, 2, warp_nodes::repeat_warp},
                {{3, 2, 2, 2, 2, 1}, 3, warp_nodes::repeat_warp},
                {{4, 2, 2, 2, 2, 1}, 4, warp_nodes::repeat_warp}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_WARPS_IMAGE,
     .arg_scale_runtime = 5,
     .needed_rect = warp_nodes::repeat_warp_needed_rect},
    {.name = "repeat_warp_filter", .arg_number = 8, .weight = 4, .category = 64, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"from_coords", ARG_KIND_COORDS}, {"to_coords", ARG_KIND_COORDS},
              {"from_levels", ARG_KIND_PLAIN}, {"to_levels", ARG_KIND_PLAIN}, {"ends_brightness", ARG_KIND_PLAIN},
              {"wrap", ARG_KIND_PLAIN}, {"steps", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 2, 2, 2, 2, 1}, 1, warp_nodes::repeat_warp_filter},
                {{2, 2, 2, 2, 2, 2, 2, 1}, 2, warp_nodes::repeat_warp_filter},
                {{3, 2, 2, 2, 2, 2, 2, 1}, 3, warp_nodes::repeat_warp_filter},
                {{4, 2, 2, 2, 2, 2, 2, 1}, 4, warp_nodes::repeat_warp_filter}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING,
     .arg_scale_runtime = 7,
     .needed_rect = warp_nodes::repeat_warp_filter_needed_rect},
    {.name = "chroma_warp", .arg_number = 10, .weight = 5, .category = 64, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"from_coords", ARG_KIND_COORDS}, {"to_coords", ARG_KIND_COORDS},
              {"wrap", ARG_KIND_PLAIN}, {"steps", ARG_KIND_PLAIN}, {"color1", ARG_KIND_PLAIN},
              {"color2", ARG_KIND_PLAIN}, {"color3", ARG_KIND_PLAIN}, {"white_balance", ARG_KIND_PLAIN},
              {"brightness", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 2, 1, 3, 3, 3, 1, 1}, 3, warp_nodes::chroma_warp},
                {{3, 2, 2, 2, 1, 3, 3, 3, 1, 1}, 3, warp_nodes::chroma_warp},
                {{4, 2, 2, 2, 1, 3, 3, 3, 1, 1}, 4, warp_nodes::chroma_warp}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_WARPS_IMAGE,
     .arg_scale_runtime = 4,
     .needed_rect = warp_nodes::chroma_warp_needed_rect},
    {.name = "chroma_warp_filter", .arg_number = 12, .weight = 5, .category = 64, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"from_coords", ARG_KIND_COORDS}, {"to_coords", ARG_KIND_COORDS},
              {"from_levels", ARG_KIND_PLAIN}, {"to_levels", ARG_KIND_PLAIN}, {"wrap", ARG_KIND_PLAIN},
              {"steps", ARG_KIND_PLAIN}, {"color1", ARG_KIND_PLAIN}, {"color2", ARG_KIND_PLAIN},
              {"color3", ARG_KIND_PLAIN}, {"white_balance", ARG_KIND_PLAIN}, {"brightness", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1}, 3, warp_nodes::chroma_warp_filter},
                {{3, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1}, 3, warp_nodes::chroma_warp_filter},
                {{4, 2, 2, 2, 2, 2, 1, 3, 3, 3, 1, 1}, 4, warp_nodes::chroma_warp_filter}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_WARPS_IMAGE | FUN2_FILTERED_SAMPLING,
     .arg_scale_runtime = 6,
     .needed_rect = warp_nodes::blur_warp_needed_rect},
};

}  // namespace

// Exposes the four rows above to the registry.
const node_decls warp_variants_decls{warp_variants_rows};
