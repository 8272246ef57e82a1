// The convolve node's image convolution (gamma, headroom, highlight boost) and kernel builder.

#include "nodes/blur/fft_convolve_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "nodes/common/fft_bands.h"
#include "nodes/common/fft_convolve.h"
#include "nodes/common/fft_plane_ops.h"
#include "nodes/common/gamma_tables.h"
#include "nodes/common/kernel_cache.h"
#include "nodes/common/node_env.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"

namespace {

// Weights of one resampling direction: destination u reads source indexes first..first+n-1.
struct taps {
    // Runs the convolve node's image convolution. build_convolve_kernel places the kernel
    // rectangle and centre in the temporary raster (optionally at the centroid), resamples the
    // kernel planes into scratch planes through fill_kernel_buffer, transforms them into the
    // kernel cache, and stores that cache in the params. convolve_images then requires that cache:
    // it applies gamma to the source planes in place, lifts highlights, convolves all destination
    // planes in one call, and applies inverse gamma or a fixed-point scale to each destination.
    // Samples are 16-bit with 4096 as 1.0.
    std::vector<int32_t> first, count;
    // weights[u] holds count[u] entries; a destination whose position falls outside the source
    // keeps count 0 and reads nothing.
    std::vector<std::vector<float>> weights;
};

taps make_taps(int32_t dest, int32_t source, float scale, float offset)
{
    taps t;
    t.first.assign((size_t)dest, 0);
    t.count.assign((size_t)dest, 0);
    t.weights.resize((size_t)dest);
    for (int32_t u = 0; u < dest; u++) {
        std::vector<float> &w = t.weights[(size_t)u];
        if (scale >= 1.0f) {
            // Enlarging: linear interpolation between pixel centres, the weight quantised to 1/4096.
            const double p = ((double)u + 0.5 - offset) / scale - 0.5;
            // Inside (-1, source), first may be -1 or source-1, so one tap can fall past an edge;
            // the passes skip such taps by their bounds checks.
            if (p <= -1.0 || p >= source) continue;
            const double i0 = std::floor(p);
            const double q = std::round((p - i0) * 4096.0) / 4096.0;
            t.first[(size_t)u] = (int32_t)i0;
            w = {(float)(1.0 - q), (float)q};
        } else {
            // Reducing: the average over the covered source interval, end pixels in part.
            const double a = ((double)u - offset) / scale, b = ((double)u + 1 - offset) / scale;
            const double lo = std::max(a, 0.0), hi = std::min(b, (double)source);
            if (hi <= lo) continue;
            const int32_t i0 = (int32_t)std::floor(lo), i1 = (int32_t)std::ceil(hi);
            t.first[(size_t)u] = i0;
            for (int32_t i = i0; i < i1; i++) {
                const double cover = std::min(hi, (double)i + 1) - std::max(lo, (double)i);
                w.push_back((float)(cover / (b - a)));
            }
        }
        t.count[(size_t)u] = (int32_t)w.size();
    }
    return t;
}

int16_t to_sample(float v)
{
    // Rounds half away from zero, then saturates to plus or minus 32767, so -32768 is never
    // produced.
    const float r = v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f);
    return (int16_t)(r > 32767 ? 32767 : (r < -32767 ? -32767 : r));
}

}  // namespace

void fill_kernel_buffer(int16_t *const *kernel_planes, int16_t *const *scratch, int n, int32_t sw, int32_t sh,
                        int32_t s_stride, int32_t dw, int32_t dh, int32_t d_stride, float sx, float sy, float ox,
                        float oy)
{
    const size_t dest_samples = (size_t)d_stride * (size_t)dh;
    // When a scale is not positive or every destination sample maps outside the source, each
    // scratch plane is zeroed; a null scratch plane aborts the run.
    if (sx <= 0 || sy <= 0 || (0 - ox) / sx > sw || (dw - ox) / sx < 0 || (0 - oy) / sy > sh || (dh - oy) / sy < 0) {
        for (int p = 0; p < n; p++) {
            if (!scratch[p]) {
                report_message(MSG_FATAL, "mp_memset: internal error, NULL dest!");
                raise_abort(ABORT_USAGE);
            }
            mp_memset(scratch[p], 0, dest_samples * sizeof(int16_t));
        }
        return;
    }
    // A unit scale with whole offsets needs no weights.
    if (sx == 1.0f && sy == 1.0f && ox == std::floor(ox) && oy == std::floor(oy)) {
        // A shift by whole pixels: each row a copy between zeros, every plane's rows in one fork.
        const int64_t dx = (int64_t)ox, dy = (int64_t)oy;
        // u0..u1 is the destination span that receives source columns: dx = 3, sw = 10 and dw = 8
        // give u0 = 3 and u1 = 8, copying source columns 0..4.
        const int64_t u0 = std::clamp<int64_t>(dx, 0, dw), u1 = std::clamp<int64_t>(dx + sw, u0, dw);
        // One work item per (plane, destination row), numbered i = p * dh + v, so all planes share
        // one fork.
        fft_bands::run((size_t)n * (size_t)dh, true, [&](size_t first, size_t count) {
            for (size_t i = first; i < first + count; i++) {
                const int p = (int)(i / (size_t)dh);
                const int64_t v = (int64_t)(i % (size_t)dh), sv = v - dy;
                int16_t *d = scratch[p] + v * d_stride;
                if (sv < 0 || sv >= sh || u1 == u0) {
                    std::memset(d, 0, sizeof(int16_t) * (size_t)dw);
                    continue;
                }
                std::memset(d, 0, sizeof(int16_t) * (size_t)u0);
                std::memcpy(d + u0, kernel_planes[p] + sv * s_stride + (u0 - dx), sizeof(int16_t) * (size_t)(u1 - u0));
                std::memset(d + u1, 0, sizeof(int16_t) * (size_t)(dw - u1));
            }
        });
        return;
    }
    // The taps are built once per axis and shared by all planes; rows holds every source row
    // resampled horizontally to dw floats.
    const taps tx = make_taps(dw, sw, sx, ox), ty = make_taps(dh, sh, sy, oy);
    std::vector<float> rows((size_t)dw * (size_t)sh);
    for (int p = 0; p < n; p++) {
        // Horizontal pass over every source row, then the vertical pass over destination rows.
        fft_bands::run((size_t)sh, true, [&](size_t first, size_t count) {
            for (size_t y = first; y < first + count; y++) {
                const int16_t *s = kernel_planes[p] + y * s_stride;
                float *r = rows.data() + y * dw;
                for (int32_t u = 0; u < dw; u++) {
                    float v = 0;
                    for (int32_t i = 0; i < tx.count[(size_t)u]; i++) {
                        const int32_t x = tx.first[(size_t)u] + i;
                        if (x >= 0 && x < sw) v += tx.weights[(size_t)u][(size_t)i] * s[x];
                    }
                    r[u] = v;
                }
            }
        });
        // This pass must follow the horizontal one, because it reads whichever rows entries its
        // vertical taps name.
        fft_bands::run((size_t)dh, true, [&](size_t first, size_t count) {
            for (size_t v = first; v < first + count; v++) {
                int16_t *d = scratch[p] + v * d_stride;
                for (int32_t u = 0; u < dw; u++) {
                    float acc = 0;
                    for (int32_t j = 0; j < ty.count[v]; j++) {
                        const int32_t y = ty.first[v] + j;
                        if (y >= 0 && y < sh) acc += ty.weights[v][(size_t)j] * rows[(size_t)y * dw + u];
                    }
                    d[u] = to_sample(acc);
                }
            }
        });
    }
}

void build_convolve_kernel(const render_context &ctx, int16_t *const *kernel_planes, int16_t *const *scratch, int n,
                           convolve_params *p, bool frame)
{
    fft_info *f = get_kernel_cache();
    p->fft_info = f;
    // A kernel without colour uses only its first plane.
    if (!p->kernel_color) n = 1;
    const int32_t W = ctx.temp_width, H = ctx.temp_height;
    const float Hf = (float)ctx.frame_height;
    // y is flipped: the frame height minus the given y.
    float cx = p->kernel_center_x, cy = Hf - p->kernel_center_y;
    float x0 = (float)std::min(p->kernel_min_x, p->kernel_max_x), x1 = (float)std::max(p->kernel_min_x, p->kernel_max_x);
    float y0 = std::min(Hf - p->kernel_min_y, Hf - p->kernel_max_y), y1 = std::max(Hf - p->kernel_min_y, Hf - p->kernel_max_y);
    // At least two pixels of kernel each way; corners that coincide count as one pixel apart.
    if ((x1 - x0) * p->kernel_scale_x < 2) p->kernel_scale_x = 2.0f / std::max(x1 - x0, 1.0f);
    if ((y1 - y0) * p->kernel_scale_y < 2) p->kernel_scale_y = 2.0f / std::max(y1 - y0, 1.0f);
    // Coordinates move into the temporary raster by subtracting its origin.
    const float tx = (float)ctx.temp_raster.x_origin, ty = (float)ctx.temp_raster.y_origin;
    x0 -= tx, x1 -= tx, cx -= tx;
    y0 -= ty, y1 -= ty, cy -= ty;
    if (p->autocenter) {
        // The centroid reads 3 planes when there are 4 and 1 plane when there are 2.
        const int c = n == 4 ? 3 : (n == 2 ? 1 : n);
        // The centroid is the sample-weighted mean position over the rectangle clipped to the
        // raster; an all-zero sum falls back to the rectangle's middle.
        const int32_t ax = std::max<int32_t>((int32_t)x0, 0), bx = std::min<int32_t>((int32_t)x1, W);
        const int32_t ay = std::max<int32_t>((int32_t)y0, 0), by = std::min<int32_t>((int32_t)y1, H);
        double sv = 0, si = 0, sj = 0;
        for (int k = 0; k < c; k++)
            for (int32_t j = ay; j < by; j++)
                for (int32_t i = ax; i < bx; i++) {
                    const double v = kernel_planes[k][(size_t)j * W + i];
                    sv += v;
                    si += (i - ax) * v;
                    sj += (j - ay) * v;
                }
        if (sv != 0) {
            cx = (float)(ax + si / sv);
            cy = (float)(ay + sj / sv);
        } else {
            cx = (ax + bx) / 2.0f;
            cy = (ay + by) / 2.0f;
        }
    }
    // Scales an edge about the centre, truncates, and clamps into [0, size-1]: v = 30, c = 20, s =
    // 2 gives 40.
    auto scaled = [](float v, float c, float s, int32_t size) {
        const double t = std::trunc(((double)v - c) * s + c);
        return (int32_t)std::min<double>(std::max<double>(t, 0.0), size - 1);
    };
    const int32_t kx0 = scaled(x0, cx, p->kernel_scale_x, W), kx1 = scaled(x1, cx, p->kernel_scale_x, W);
    const int32_t ky0 = scaled(y0, cy, p->kernel_scale_y, H), ky1 = scaled(y1, cy, p->kernel_scale_y, H);
    // A centre within 0.02 of a whole number snaps to it, so 11.99 and 12.01 both become 12; the
    // remaining fractions fx, fy enter the resample offset.
    auto snap = [](float c) {
        const float r = std::floor(c + 0.02f);
        return std::fabs(c - r) < 0.02f ? r : c;
    };
    cx = snap(cx);
    cy = snap(cy);
    const float fx = cx - std::floor(cx), fy = cy - std::floor(cy);
    p->kernel_center_x = cx;
    p->kernel_center_y = cy;
    if (frame)
        set_kernel_cache_frame(f, ctx);
    else
        set_kernel_cache_whole_plane(f, W, H);
    f->float_output = 0;
    // The scales are floored at one pixel over the raster size, so the resampler never receives a
    // zero or negative scale.
    const float sx = std::max(p->kernel_scale_x, 1.0f / W), sy = std::max(p->kernel_scale_y, 1.0f / H);
    // The offsets scale the kernel about the centre cx, cy, shifted by its fractional parts fx,
    // fy; stride and size are the raster's W and H for both source and destination.
    fill_kernel_buffer(kernel_planes, scratch, n, W, H, W, W, H, W, sx, sy, (1 - p->kernel_scale_x) * cx - fx,
                       (1 - p->kernel_scale_y) * cy - fy);
    // An empty rectangle (corners clamped together) is the one sample at its corner.
    transform_kernel(f, scratch, W, H, n, kx0, ky0, std::max(kx1 - kx0, 1), std::max(ky1 - ky0, 1),
                     (int32_t)std::floor(cx), (int32_t)std::floor(cy), p->autoscale, 0, p->edge_x_mode,
                     p->edge_y_mode, nullptr);
}

// Does nothing when R >= 1 or when count is outside 1..4. The excess d over T = R*G, scaled by a =
// 1/(G(1-R)), lifts a sample by K(da)^2 in fixed point. For example, R = 0.5, G = 2 and boost 1
// give T = 1, a = 1 and K = 1, so a sample of 1.5 (6144) gains 4096 * 0.25 = 1024.
void boost_highlights(const render_context &ctx, int16_t *const *planes, int count, float boost, float R, float G)
{
    if (R >= 1.0f || (count != 1 && count != 2 && count != 3 && count != 4)) return;
    const float T = R * G, a = 1.0f / (G * (1.0f - R)), K = boost * G * (1.0f - R);
    auto lift = [&](int32_t s) {
        const float d = std::max((float)s / 4096.0f - T, 0.0f);
        const float da = d * a;
        const float e = std::trunc(4096.0f * K * (da * da));
        // A threshold with no real power (NaN) lifts nothing.
        if (!(e > 0.0f)) return 0;
        // The lift is capped at 28671, and each sum below is held at 32767.
        return (int32_t)std::min(e, 28671.0f);
    };
    const size_t samples = ctx.plane_samples;
    fft_bands::run(samples, true, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; i++) {
            // With one or two planes only plane 0 is lifted. Otherwise one lift, taken from a
            // weighted mix Y of the first three planes, is added to each of those three (equal
            // planes of 4096 give Y = 4096), and a fourth plane is left as it is.
            if (count <= 2) {
                const int32_t s = planes[0][i];
                planes[0][i] = (int16_t)std::min(s + lift(s), 32767);
            } else {
                const int32_t s0 = planes[0][i], s1 = planes[1][i], s2 = planes[2][i];
                const int32_t Y = (s1 + ((s0 + s2) >> 1) + ((s0 - s2) >> 3)) >> 1;
                const int32_t e = lift(Y);
                for (int c = 0; c < 3; c++) planes[c][i] = (int16_t)std::min(planes[c][i] + e, 32767);
            }
        }
    });
}

void convolve_images(const render_context &ctx, int16_t *const *sources, int16_t *const *dests, int n_sources,
                     int n_dests, convolve_params *p)
{
    fft_info *f = p->fft_info;
    // fft_info must already be set, by build_convolve_kernel; if it is missing the run aborts.
    if (!f) {
        report_message(MSG_ERROR, "convolve_images: params->fft_info not set!\n");
        raise_abort(ABORT_USAGE);
    }
    const size_t samples = ctx.plane_samples;
    // Without boost, R and G stay 0 and 8. With boost, G shrinks as the lift ceiling N grows, but
    // never below 1: N = 4096 gives G of about 4.
    float R = 0, G = 8.0f;
    if (p->boost > 0) {
        R = std::pow(p->highlight_threshold, p->gamma);
        // Limited to 28671 before the conversion, so a large boost stays in range.
        const int32_t N = R < 1 ? (int32_t)std::min(std::trunc(4096.0f * p->boost * (1 - R)), 28671.0f) : 0;
        G = std::max(1.0f, 7.99f / ((float)(N + 4095) / 4096.0f));
    }
    // The test is a negated equality, so a NaN gamma also counts as on.
    const bool gamma_on = !(p->gamma == 1.0f);
    if (gamma_on) {
        // apply_gamma_table takes no table, so it relies on the one made just before; the same
        // holds for the inverse pair below.
        make_gamma_table(p->gamma, G);
        for (int i = 0; i < n_sources; i++) apply_gamma_table(sources[i], samples);
    }
    if (p->boost > 0) boost_highlights(ctx, sources, n_sources, p->boost, R, G);
    // Every plane convolved first (together where the method allows), then each one's output
    // curve: a plane's curve touches only that plane.
    const int n = std::max(n_dests, 0);
    std::vector<const int16_t *> srcs((size_t)n);
    std::vector<float> gains((size_t)n, 1.0f);
    std::vector<int> ks((size_t)n);
    // Destinations beyond the sources read source 0. A single-plane kernel is shared by all
    // destinations; otherwise destination i uses kernel plane i. All gains are 1 because scaling
    // is done afterwards.
    for (int i = 0; i < n; i++) {
        srcs[(size_t)i] = sources[i < n_sources ? i : 0];
        ks[(size_t)i] = f->kernel_planes == 1 ? 0 : i;
    }
    fft_convolve_planes(f, srcs.data(), dests, gains.data(), ks.data(), n);
    for (int i = 0; i < n; i++) {
        if (gamma_on) {
            make_inverse_gamma_table(p->gamma, p->dest_scale[i]);
            // The prescale is 4096/G, truncated: G = 8 gives 512.
            const int32_t prescale = (int32_t)std::trunc(4096.0f / G);
            apply_inverse_gamma_table(dests[i], samples, prescale);
        } else if (p->dest_scale[i] != 1.0f) {
            // The scale is converted to fixed point and clamped to plus or minus 1e9 before the
            // integer conversion; exactly 4096 (1.0) skips the pass.
            const int32_t factor = (int32_t)std::clamp(std::trunc((double)p->dest_scale[i] * 4096.0), -1e9, 1e9);
            if (factor != 4096) fft_plane_ops::scale_short_buffer(dests[i], samples, factor);
        }
    }
}
