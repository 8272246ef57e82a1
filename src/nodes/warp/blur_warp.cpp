// blur_warp: the image averaged along a per-pixel segment, with graded end weights, a gain, a
// wrap mode per axis, nearest or interpolating samplers, and an optional run at 1/2^n
// resolution.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "genotype/defuns.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/reduced_resolution.h"
#include "nodes/warp/warp_core.h"
#include "nodes/warp/warp_node_list.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "nodes/warp/warp_family.h"

using namespace warp_core;

namespace {

enum wrap_mode { CLIP = 0, TILE = 1, MIRROR = 2 };

inline wrap_mode mode_of(int32_t v) { return v < 1 ? CLIP : (v > 4096 ? MIRROR : TILE); }

inline int64_t floor_div4096(int64_t v) { return v >> 12; }
inline int64_t ceil_div4096(int64_t v) { return -((-v) >> 12); }
inline int64_t round_half_away(double v) { return (int64_t)(v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5)); }

// Everything a row needs: the call's constants and the render geometry of this pass.
struct bw_ctx {
    int32_t w_start, w_end, gain;
    wrap_mode mx, my;
    bool interp;
    int64_t fw, fh, ox, oy, q;
    int pw, ph;
    ptrdiff_t stride;
    const int16_t *src[4];
};

// Folds a position into [0, period) by the mode; false when it stays outside (clip).
inline bool fold(int64_t &v, int64_t period, wrap_mode m)
{
    if (v >= 0 && v < period)
        return true;
    if (m == CLIP || period <= 0)
        return false;
    if (m == TILE) {
        v %= period;
        if (v < 0)
            v += period;
        return true;
    }
    const int64_t p2 = 2 * period;
    v %= p2;
    if (v < 0)
        v += p2;
    if (v >= period)
        v = p2 - v - 1;
    return true;
}

// Mirror fold that also says whether the direction turned (an odd number of reflections).
inline bool fold_dir(int64_t &v, int64_t period, wrap_mode m, bool &turned)
{
    turned = false;
    if (v >= 0 && v < period)
        return true;
    if (m != MIRROR)
        return fold(v, period, m);
    const int64_t p2 = 2 * period;
    int64_t r = v % p2;
    if (r < 0)
        r += p2;
    turned = r >= period;
    v = turned ? p2 - r - 1 : r;
    return true;
}

// The minor axis (a position in 1/4096 pixel): mirrored at the near edge about 0 itself, as at
// the far edge about the last position, before any further folding.
inline bool fold_minor(int64_t &v, int64_t period, wrap_mode m, bool &turned)
{
    if (m == MIRROR && v < 0 && -v < period) {
        v = -v;
        turned = true;
        return true;
    }
    return fold_dir(v, period, m, turned);
}

// An engine coordinate shifted by 4096 (one frame spans 0..8191) folded into the frame unless
// clipped; true when a mirror turned it, so that a step along it turns too.
inline bool wrap_coord(int64_t &v, wrap_mode m)
{
    if (m == CLIP)
        return false;
    const bool odd = (v & 8192) != 0;
    v &= 8191;
    if (m == MIRROR && odd) {
        v = 8191 - v;
        return true;
    }
    return false;
}

// The pixel a bilinear neighbour beyond the low or high edge of a span of `size` reads: the far
// end when tiling, else the nearest end (a mirror's last pixel past the high edge). False when
// clipped: the neighbour's weights go.
inline bool edge_neighbour(int64_t &i, int64_t size, wrap_mode m, bool low)
{
    if (low)
        i = m == TILE ? size - 1 : 0;
    else
        i = m == TILE ? 0 : (m == MIRROR ? size - 1 : 0);
    return m != CLIP;
}

// ---- point sampler ----

template <int N>
void point_sample(const bw_ctx &k, int32_t x, int32_t y, int32_t *out)
{
    std::fill(out, out + N, 0);
    int64_t Y = ((-(int64_t)y) * k.q) >> 12, X = (int64_t)x + 4096;
    Y += 4096;
    auto axis = [](int64_t &v, wrap_mode m) {
        if (m == CLIP)
            return v >= -65536 && v <= 65536;
        wrap_coord(v, m);
        return true;
    };
    if (!axis(X, k.mx) || !axis(Y, k.my))
        return;
    const int64_t Xs = ((X * k.fw) >> 1) - 2048 - k.ox, Ys = ((Y * k.fh) >> 1) - 2048 - k.oy;
    const int64_t xi = Xs >> 12, yi = Ys >> 12;
    if (xi < -1 || xi >= k.pw || yi < -1 || yi >= k.ph)
        return;
    const int32_t u = (int32_t)(Xs - 4096 * xi), v = (int32_t)(Ys - 4096 * yi);
    int32_t w11 = (u * v) >> 12, w00 = 4096 - u - v + w11, w10 = u - w11, w01 = v - w11;
    int64_t c0 = xi, c1 = xi + 1, r0 = yi, r1 = yi + 1;
    if (c0 < 0 && !edge_neighbour(c0, k.pw, k.mx, true))
        w00 = w01 = 0;
    if (c1 >= k.pw && !edge_neighbour(c1, k.pw, k.mx, false))
        w10 = w11 = 0;
    if (r0 < 0 && !edge_neighbour(r0, k.ph, k.my, true))
        w00 = w10 = 0;
    if (r1 >= k.ph && !edge_neighbour(r1, k.ph, k.my, false))
        w01 = w11 = 0;
    for (int c = 0; c < N; c++) {
        const int16_t *p = k.src[c];
        const int32_t a = p[r0 * k.stride + c0], b = p[r0 * k.stride + c1];
        const int32_t d = p[r1 * k.stride + c0], e = p[r1 * k.stride + c1];
        out[c] = (int16_t)(((w00 * a) >> 12) + ((w10 * b) >> 12) + ((w01 * d) >> 12) + ((w11 * e) >> 12));
    }
}

// ---- segment samplers ----
//
// One template serves both stepping directions: the major axis is stepped one pixel at a time
// (columns when X_MAJOR), the minor axis follows in 1/4096 pixel.

template <int N, bool X_MAJOR>
struct axes {
    const bw_ctx &k;
    int pmaj() const { return X_MAJOR ? k.pw : k.ph; }
    int pmin() const { return X_MAJOR ? k.ph : k.pw; }
    wrap_mode mmaj() const { return X_MAJOR ? k.mx : k.my; }
    wrap_mode mmin() const { return X_MAJOR ? k.my : k.mx; }
    int32_t at(int c, int64_t maj, int64_t min) const
    {
        return X_MAJOR ? k.src[c][min * k.stride + maj] : k.src[c][maj * k.stride + min];
    }
};

struct accum {
    int64_t sum[4] = {0, 0, 0, 0};
    int64_t weights = 0;
};

template <int N>
inline void finish(const bw_ctx &k, const accum &a, int32_t *out)
{
    for (int c = 0; c < N; c++) {
        if (a.weights == 0) {
            out[c] = 0;   // every weight 0 (ends_brightness summing to nothing): black, not a division by 0
            continue;
        }
        const double r = (double)k.gain / (double)a.weights * (double)a.sum[c];
        out[c] = clamp16((int64_t)std::clamp(r, -1e9, 1e9));
    }
}

// Nearest samples: (s_maj, s_min) start and (e_maj, e_min) end in 1/4096 pixel.
template <int N, bool X_MAJOR>
void span_nearest(const bw_ctx &k, int64_t s_maj, int64_t s_min, int64_t e_maj, int64_t e_min, int32_t *out)
{
    const axes<N, X_MAJOR> A{k};
    s_maj += 2048;
    s_min += 2048;
    e_maj += 2048;
    e_min += 2048;
    const int64_t P = A.pmaj(), Q = A.pmin(), Qf = 4096 * Q;
    int64_t m = s_maj >> 12;
    const int64_t m1 = e_maj >> 12;
    const int64_t n = std::llabs(m1 - m) + 1;
    int64_t step = m1 >= m ? 1 : -1;
    int64_t mstep = (e_min - s_min) / n;
    int64_t pos = s_min;
    const bool flat = k.w_start == k.w_end;
    int64_t wt = (int64_t)k.w_start << 8;
    const int64_t wstep = (((int64_t)k.w_end - k.w_start) << 8) / n;
    accum a;
    for (int64_t i = 0; i < n; i++) {
        bool turned = false;
        bool inside = fold_dir(m, P, A.mmaj(), turned);
        if (inside && turned)
            step = -step;
        int64_t mn = pos;
        bool tmin = false;
        if (!fold_minor(mn, Qf, A.mmin(), tmin))
            inside = false;
        else if (mn != pos) {
            if (tmin)
                mstep = -mstep;
            pos = mn;
        }
        const int64_t w = flat ? 4096 : (wt >> 8);
        a.weights += w;
        if (inside) {
            const int64_t row = pos >> 12;
            for (int c = 0; c < N; c++) {
                const int32_t v = A.at(c, m, row);
                a.sum[c] += flat ? v : ((w * v) >> 12);
            }
        }
        m += step;
        pos += mstep;
        wt += wstep;
    }
    finish<N>(k, a, out);
}

// Interpolating samples: whole major steps from the start's to the end's pixel with fractional
// first and last weights, the minor axis interpolated between its two nearest pixels.
template <int N, bool X_MAJOR>
void span_interp(const bw_ctx &k, int64_t s_maj, int64_t s_min, int64_t e_maj, int64_t e_min, int32_t *out)
{
    const axes<N, X_MAJOR> A{k};
    const int64_t P = A.pmaj(), Q = A.pmin(), Qf = 4096 * Q;
    int64_t D = e_maj - s_maj;
    int64_t c0, c1, s, t, step;
    if (D > 0) {
        c0 = floor_div4096(s_maj);
        c1 = ceil_div4096(e_maj);
        s = s_maj - 4096 * c0;
        t = 4096 * c1 - e_maj;
        step = 1;
    } else {
        c0 = ceil_div4096(s_maj);
        c1 = floor_div4096(e_maj);
        s = 4096 * c0 - s_maj;
        t = e_maj - 4096 * c1;
        step = -1;
        D = -D;
    }
    accum a;
    const bool flat = k.w_start == k.w_end;
    if (D == 0) {
        // No extent along the major axis: one sample at the start.
        c1 = c0;
        s = t = 0;
    }
    const int64_t n = std::llabs(c1 - c0) + 1;
    const int64_t ys = D == 0 ? 0 : round_half_away(4096.0 * (double)(e_min - s_min) / (double)D);
    int64_t pos = s_min - ((s * ys) >> 12);
    int64_t wstep = 0, wt = (int64_t)k.w_start << 8;
    if (!flat) {
        wstep = round_half_away(4096.0 * (double)((((int64_t)k.w_end - k.w_start) << 8)) / (double)(D + 4096));
        wt -= round_half_away((double)s * (double)wstep / 4096.0);
    }
    int64_t m = c0, ystep = ys;
    for (int64_t i = 0; i < n; i++) {
        bool turned = false;
        bool inside = fold_dir(m, P, A.mmaj(), turned);
        if (inside && turned)
            step = -step;
        int64_t mn = pos;
        bool tmin = false;
        // Positions within one pixel above the first row blend into it.
        if (!(mn >= -4096 && mn < 0 && A.mmin() == CLIP)) {
            if (!fold_minor(mn, Qf, A.mmin(), tmin))
                inside = false;
            else if (mn != pos) {
                if (tmin)
                    ystep = -ystep;
                pos = mn;
            }
        }
        int64_t base = flat ? 4096 : (wt >> 8);
        int64_t w = base;
        if (i == 0)
            w = (base * (4096 - s)) >> 12;
        else if (i == n - 1)
            w = (base * (4096 - t)) >> 12;
        a.weights += w;
        if (inside) {
            const int64_t r = pos >> 12, frac = pos - 4096 * r;
            int64_t below = r + 1;
            bool top_in = r >= 0 && r < Q, below_in = true;
            if (below >= Q) {
                if (A.mmin() == MIRROR)
                    below = Q - 1;
                else if (A.mmin() == TILE)
                    below = 0;
                else
                    below_in = false;
            }
            if (below < 0)
                below_in = false;
            for (int c = 0; c < N; c++) {
                const int64_t vt = top_in ? A.at(c, m, r) : 0;
                const int64_t vb = below_in ? A.at(c, m, below) : 0;
                const int64_t v = vt + (((vb - vt) * frac) >> 12);
                a.sum[c] += w == 4096 ? v : ((w * v) >> 12);
            }
        }
        m += step;
        pos += ystep;
        wt += wstep;
    }
    finish<N>(k, a, out);
}

bw_ctx make_ctx(const node *n, int e)
{
    bw_ctx k{};
    const int64_t a = arg_value(n, 3, 0), b = arg_value(n, 3, 1);
    int64_t s = a + b;
    if (s == 0)
        s = 1;
    k.w_start = (int32_t)std::clamp<int64_t>(a * 8192 / s, -(1 << 30), 1 << 30);
    k.w_end = (int32_t)std::clamp<int64_t>(b * 8192 / s, -(1 << 30), 1 << 30);
    k.gain = arg_value(n, 4, 0);
    k.mx = mode_of(arg_value(n, 5, 0));
    k.my = mode_of(arg_value(n, 5, 1));
    k.interp = arg_value(n, 6, 0) > 0;
    const render_context &ctx = node_env::context(n);
    k.fw = ctx.render_width;
    k.fh = ctx.render_height;
    k.ox = ctx.temp_offset_x;
    k.oy = ctx.temp_offset_y;
    k.q = ctx.aspect_ratio_inv_fixed;
    k.pw = ctx.temp_width;
    k.ph = ctx.temp_height;
    k.stride = ctx.plane_stride;
    for (int c = 0; c < e && c < 4; c++)
        k.src[c] = n->node_images[e + c];
    return k;
}

// Set by a line when a segment was shortened to half the frame's longer side; the node reports it
// once after the loop.
std::atomic<bool> segment_capped{false};

// The segment of one pixel into samples; exposed to the tests through blur_warp_line.
template <int N>
void blur_warp_line(node *n)
{
    const int len = line_length.load(std::memory_order_relaxed);
    const bw_ctx k = make_ctx(n, N);
    if (k.pw < 1 || k.ph < 1)
        return;
    const arg_reader from = read_arg(n, 1), to = read_arg(n, 2);
    int16_t *outp[N];
    for (int c = 0; c < N; c++)
        outp[c] = out_row(n, c);
    // A pixel takes one sample per pixel of its segment: segments are cut to half the frame's
    // longer side, so the work of a frame is at most its pixels times that half (a few seconds
    // at 1080p); longer ones mostly repeat (tiling, mirroring) or add black.
    const int64_t limit = 4096 * ((int64_t)std::max(k.pw, k.ph) / 2 + 16);
    int32_t val[N];
    for (int i = 0; i < len; i++) {
        const int64_t fx = from.at(0, i), fy = from.at(1, i);
        const int64_t dx = (int64_t)to.at(0, i) - fx, dy = (int64_t)to.at(1, i) - fy;
        if (dx == 0 && dy == 0) {
            point_sample<N>(k, (int32_t)fx, (int32_t)fy, val);
            if (k.gain != 4096)
                for (int c = 0; c < N; c++)
                    val[c] = clamp16(((int64_t)k.gain * val[c]) >> 12);
        } else {
            int64_t Y = (((-fy) * k.q) >> 12) + 4096, DY = ((-dy) * k.q) >> 12;
            int64_t X = fx + 4096, DX = dx;
            if (wrap_coord(X, k.mx))
                DX = -DX;
            if (wrap_coord(Y, k.my))
                DY = -DY;
            const int64_t Xs = ((X * k.fw) >> 1) - 2048 - k.ox, Ys = ((Y * k.fh) >> 1) - 2048 - k.oy;
            int64_t EX = (k.fw * DX) >> 1, EY = (k.fh * DY) >> 1;
            const int64_t big = std::max(std::llabs(EX), std::llabs(EY));
            if (big > limit) {
                segment_capped.store(true, std::memory_order_relaxed);
                EX = (int64_t)((double)EX * ((double)limit / (double)big));
                EY = (int64_t)((double)EY * ((double)limit / (double)big));
            }
            if (std::llabs(EX) >= std::llabs(EY)) {
                if (k.interp)
                    span_interp<N, true>(k, Xs, Ys, Xs + EX, Ys + EY, val);
                else
                    span_nearest<N, true>(k, Xs, Ys, Xs + EX, Ys + EY, val);
            } else {
                if (k.interp)
                    span_interp<N, false>(k, Ys, Xs, Ys + EY, Xs + EX, val);
                else
                    span_nearest<N, false>(k, Ys, Xs, Ys + EY, Xs + EX, val);
            }
        }
        for (int c = 0; c < N; c++)
            outp[c][i] = (int16_t)val[c];
    }
}

// Packed copies between a strided plane and a w x h buffer.
void gather(const int16_t *p, ptrdiff_t stride, int w, int h, int16_t *dst)
{
    for (int y = 0; y < h; y++)
        std::memcpy(dst + (size_t)y * w, p + (ptrdiff_t)y * stride, (size_t)w * sizeof(int16_t));
}
void scatter(const int16_t *src, int w, int h, int16_t *p, ptrdiff_t stride)
{
    for (int y = 0; y < h; y++)
        std::memcpy(p + (ptrdiff_t)y * stride, src + (size_t)y * w, (size_t)w * sizeof(int16_t));
}

// Halves a packed w x h image n times in place (its size shrinks, rounding up).
void downsample_n(std::vector<int16_t> &img, int w, int h, int n)
{
    std::vector<int16_t> half;
    for (int k = 0; k < n; k++) {
        const int hw = (w + 1) >> 1, hh = (h + 1) >> 1;
        half.assign((size_t)hw * hh, 0);
        plane_job j;
        j.a = img.data();
        j.b_out = half.data();
        j.width = w;
        j.height = h;
        j.half_width = hw;
        j.half_height = hh;
        run_plane_job(forked_downsample2, j);
        img.swap(half);
        w = hw;
        h = hh;
    }
}

// Doubles a packed image from level n back to W x H, one level at a time.
void upsample_n(std::vector<int16_t> &img, int W, int H, int n)
{
    std::vector<int16_t> full;
    for (int k = n - 1; k >= 0; k--) {
        const int wk = (int)(((int64_t)W + (1 << k) - 1) >> k), hk = (int)(((int64_t)H + (1 << k) - 1) >> k);
        const int cw = (wk + 1) >> 1, ch = (hk + 1) >> 1;
        full.assign((size_t)wk * hk, 0);
        plane_job j;
        j.a = full.data();
        j.b = img.data();
        j.width = wk;
        j.height = hk;
        j.half_width = cw;
        j.half_height = ch;
        j.first_row = 0;
        j.end_row = ch;
        j.parity = 0;
        j.column_offset = 0;
        j.source_column = 0;
        run_plane_job(forked_upsample2_columns, j);
        run_plane_job(forked_upsample2_rows, j);
        if (2 * ch - 1 < hk && hk >= 2)
            std::memcpy(full.data() + (size_t)(hk - 1) * wk, full.data() + (size_t)(hk - 2) * wk,
                        (size_t)wk * sizeof(int16_t));
        img.swap(full);
    }
}

}  // namespace

namespace warp_nodes {

void blur_warp(node *n)
{
    const int shift = std::clamp(arg_value(n, 7, 0) >> 12, 0, 4);
    const int e = n->elnum;
    require_node_planes(n, 2 * e);
    eval_node_into_images(n->arg_nodes[0], &n->node_images[e], n->image_index, 1);
    node_line_fun fn = nullptr;
    switch (e) {
    case 1: fn = blur_warp_line<1>; break;
    case 2: fn = blur_warp_line<2>; break;
    case 3: fn = blur_warp_line<3>; break;
    default: fn = blur_warp_line<4>; break;
    }
    relative_mode_scope mode(false);
    segment_capped.store(false, std::memory_order_relaxed);
    auto run = [&] {
        run_own_pixel_loop(n, fn);
        if (segment_capped.exchange(false))
            report_message(MSG_WARNING, "blur_warp: segments longer than half the frame's longer side are cut to it.");
    };
    if (shift == 0) {
        run();
        return;
    }
    // The full-resolution sizes, read before a reduced evaluation binds its own context.
    const render_context &ctx = node_env::context(n);
    const int W = ctx.temp_width, H = ctx.temp_height;
    const ptrdiff_t full_stride = ctx.plane_stride;
    if (W < 1 || H < 1)
        return;
    std::vector<std::vector<int16_t>> small((size_t)e);
    for (int c = 0; c < e; c++) {
        small[(size_t)c].resize((size_t)W * H);
        gather(n->node_images[e + c], full_stride, W, H, small[(size_t)c].data());
        downsample_n(small[(size_t)c], W, H, shift);
    }
    {
        // The node and what it reads compute for the reduced render while the scope lasts.
        reduced_render_scope reduced(n, shift);
        const render_context &reduced_ctx = reduced.context();
        const int w = reduced_ctx.temp_width, h = reduced_ctx.temp_height;
        const ptrdiff_t stride = reduced_ctx.plane_stride;
        for (int c = 0; c < e; c++)
            scatter(small[(size_t)c].data(), w, h, n->node_images[e + c], stride);
        run();
        for (int c = 0; c < e; c++) {
            small[(size_t)c].assign((size_t)w * h, 0);
            gather(n->node_images[c], stride, w, h, small[(size_t)c].data());
        }
    }
    for (int c = 0; c < e; c++) {
        upsample_n(small[(size_t)c], W, H, shift);
        scatter(small[(size_t)c].data(), W, H, n->node_images[c], full_stride);
    }
}

int blur_warp_needed_rect(node *n) { return warp_rule_needed_rect(n, 5); }

}  // namespace warp_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl blur_warp_rows[] = {
    {.name = "blur_warp", .arg_number = 8, .weight = 100, .category = 64, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"from_coords", ARG_KIND_COORDS}, {"to_coords", ARG_KIND_COORDS},
              {"ends_brightness", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN}, {"wrap", ARG_KIND_PLAIN},
              {"subpixel", ARG_KIND_PLAIN}, {"log_res_factor", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2, 2, 1, 2, 1, 1}, 1, warp_nodes::blur_warp},
                {{2, 2, 2, 2, 1, 2, 1, 1}, 2, warp_nodes::blur_warp},
                {{3, 2, 2, 2, 1, 2, 1, 1}, 3, warp_nodes::blur_warp},
                {{4, 2, 2, 2, 1, 2, 1, 1}, 4, warp_nodes::blur_warp}},
     .image = image_fun(2, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .needed_rect = warp_nodes::blur_warp_needed_rect},
};

}  // namespace

const node_decls blur_warp_decls{blur_warp_rows};
