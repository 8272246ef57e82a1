// glare: pre-blur, reduced resolution, threshold, optional blob centroids, then a convolution
// with a kernel drawn from a glare type and kept in the engine's kernel cache under a text key.

#include "nodes/light/glare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "nodes/common/box_blur.h"
#include "nodes/common/fft_convolve.h"
#include "nodes/common/fft_plane_ops.h"
#include "nodes/common/fixnum.h"
#include "nodes/common/kernel_cache.h"
#include "nodes/common/needed_rects.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/reduced_resolution.h"
#include "nodes/light/blobs.h"
#include "nodes/light/flare_elements.h"
#include "nodes/common/definition_libraries.h"
#include "nodes/light/polar_flare.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "nodes/light/light_family.h"

void add_to_centroid(int32_t x, int32_t y, const plane planes[3], float sums[3], float *mx, float *my)
{
    const int32_t W = planes[0].width, H = planes[0].height;
    auto qualifies = [&](int32_t cx, int32_t cy) {
        return planes[0].row(cy)[cx] > 0 || planes[1].row(cy)[cx] > 0 || planes[2].row(cy)[cx] > 0;
    };
    if (x < 0 || y < 0 || x >= W || y >= H || !qualifies(x, y)) {
        report_message(MSG_WARNING, "add_to_centroid: start point was 0");
        return;
    }
    float s[3] = {0, 0, 0}, lx = 0, ly = 0;
    visit_region(x, y, W, H, [&](int32_t cx, int32_t cy) {
        if (!qualifies(cx, cy))
            return false;
        float u = 0;
        for (int k = 0; k < 3; k++) {
            int16_t &v = planes[k].row(cy)[cx];
            s[k] += v / 4096.0f;
            u += v / 4096.0f;
            v = 0;
        }
        lx += u * (float)cx;
        ly += u * (float)cy;
        return true;
    });
    for (int k = 0; k < 3; k++)
        sums[k] += s[k];
    *mx += lx;
    *my += ly;
}

float glare_kernel_reach(const render_context &ctx, const lens_flare_def &def, float saturation, float rotate,
                         float rays_number, float rays_length, float rays_thickness)
{
    float R = 0;
    for (int i = 0; i < def.spot_count; i++)
        for (int k = 0; k < def.spots[i]->radius_count; k++)
            R = std::max(R, def.spots[i]->radii[k]);
    for (int i = 0; i < def.rays_count; i++)
        R = std::max(R, def.rays[i]->radius_range[1] * rays_length);
    const int32_t Wr = std::max(1, ctx.info.frame_width);
    for (int i = 0; i < def.polar_count; i++)
        if (prepare_polar_flare(*def.polars[i], 1.0f, saturation, rays_number, rays_thickness, rotate, 0, Wr))
            R = std::max(R, def.polars[i]->outer_extent * rays_length);
    return R;
}

namespace light_nodes {

namespace {

struct glare_args {
    int count;                 // channels of the source, 1 or 3
    int32_t thresholds[3];
    int32_t pre_blur;          // 1/4096 pixel
    int32_t size_x, size_y;    // 1/4096 pixel per unit radius
    int32_t brightness[3];
    int32_t saturation, type, convolve, rotate, rays_number, rays_length, rays_thickness, res;
};

int32_t frame_width(const render_context &ctx) { return std::max(1, ctx.frame_width); }

// Whole planes are cleared and copied on the worker pool.
void clear(int16_t *p, size_t samples) { mp_memset(p, 0, samples * sizeof(int16_t)); }

// One fork over `planes` planes of `per_plane` items each (rows or samples), in runs of `run`
// items that the slots take as they come free: band(plane, first, count) for each run. The planes
// share the fork so that the pool hands off once per step rather than once per plane, and a slot
// held up elsewhere delays one run, not a fixed share; the runs follow from the geometry alone,
// so every item is done by the same code whatever the slot count.
template <class Band>
void over_planes(int planes, int64_t per_plane, int64_t run, Band band)
{
    if (planes <= 0 || per_plane <= 0)
        return;
    run = std::max<int64_t>(run, per_plane / (INT32_MAX / planes) + 1);
    const int64_t runs = (per_plane + run - 1) / run;
    Q_fork_chunks((int)(planes * runs), 1, [&](int first, int count) {
        for (int i = first; i < first + count; i++) {
            const int64_t at = (i % runs) * run;
            band(i / (int)runs, at, std::min(run, per_plane - at));
        }
    });
}

// Runs of rows and of samples for over_planes.
constexpr int64_t ROW_RUN = 8, SAMPLE_RUN = 16384;

void copy_samples(int16_t *to, const int16_t *from, int64_t first, int64_t count)
{
    std::memcpy(to + first, from + first, (size_t)count * sizeof(int16_t));
}

// The glare type's kernel: its elements drawn white around the centre of kw x kh planes.
struct glare_kernel {
    int32_t kw = 0, kh = 0;
    std::vector<int16_t> planes[3];
};

// The kernel's planes: at most twice the temporary raster and one a side.
void glare_kernel_size(const render_context &ctx, const lens_flare_def &def, float sx, float sy, float s, float rot,
                       float rn, float rl, float rt, int32_t *kw, int32_t *kh)
{
    const float R = glare_kernel_reach(ctx, def, s, rot, rn, rl, rt);
    const float inv_a = ctx.pixel_aspect_ratio > 0 ? (float)(1.0 / ctx.pixel_aspect_ratio) : 1.0f;
    const int32_t W = ctx.temp_width, H = ctx.temp_height;
    const int32_t hw = (int32_t)std::min<double>(W, std::trunc((double)sx * R + 1.5));
    const int32_t hh = (int32_t)std::min<double>(H, std::trunc(1.5 + (double)sy * inv_a * R));
    *kw = std::max(2 * hw + 1, 3);
    *kh = std::max(2 * hh + 1, 3);
}

void draw_glare_kernel(const render_context &ctx, glare_kernel &k, const lens_flare_def &def, float sx, float sy,
                       float s, float rot, float rn, float rl, float rt)
{
    glare_kernel_size(ctx, def, sx, sy, s, rot, rn, rl, rt, &k.kw, &k.kh);
    flare_draw d;
    for (int c = 0; c < 3; c++) {
        k.planes[c].assign((size_t)k.kw * k.kh, 0);
        d.planes[c] = plane{k.planes[c].data(), k.kw, k.kh, k.kw};
    }
    d.def = &def;
    d.cx = d.px = (float)(k.kw / 2);
    d.cy = d.py = (float)(k.kh / 2);
    d.inv_gamma = 1;
    d.saturation = s;
    d.size_x = sx;
    d.size_y = sy;
    d.rotate = rot;
    d.scale_rays_number = rn;
    d.scale_rays_width = rt;
    d.scale_rays_length = rl;
    d.scale_other_width = 1;
    d.aspect = ctx.pixel_aspect_ratio > 0 ? (float)ctx.pixel_aspect_ratio : 1.0f;
    render_flare_elements(ctx, d);
}

// The taps of a kw x kh kernel centred at (kw / 2, kh / 2) that can reach the output from the
// source plane (zero outside it), and whether that cuts the kernel. The taps beyond add nothing,
// but a kernel as wide as the limit lets it be (twice the plane) would size the transform at
// three planes a side; cut, the transform can wrap over the zero surround (fft_info::compact).
struct reach_rect {
    int32_t x, y, w, h;
    bool cut;
};

reach_rect kernel_reach(int32_t kw, int32_t kh, int32_t full_w, int32_t full_h, int32_t out_x, int32_t out_y,
                        int32_t out_w, int32_t out_h)
{
    // Output x reads source x + cx - u through tap u: u in out_x + cx - full_w + 1 .. out_x + out_w - 1 + cx.
    auto axis = [](int32_t k, int32_t full, int32_t out, int32_t count, int32_t *at, int32_t *len) {
        const int64_t c = k / 2;
        const int64_t lo = std::max<int64_t>(0, (int64_t)out + c - full + 1);
        const int64_t hi = std::min<int64_t>(k, (int64_t)out + count + c);
        *at = (int32_t)lo;
        *len = (int32_t)std::max<int64_t>(hi - lo, 0);
        return *len < k;
    };
    reach_rect r{};
    const bool cx = axis(kw, full_w, out_x, out_w, &r.x, &r.w);
    const bool cy = axis(kh, full_h, out_y, out_h, &r.y, &r.h);
    r.cut = (cx || cy) && r.w > 0 && r.h > 0;
    if (!r.cut) r = reach_rect{0, 0, kw, kh, false};
    return r;
}

void blur_into(const render_context &ctx, const int16_t *src, int16_t *dst, int32_t E, int32_t W, int32_t H)
{
    const box_blur_output blur =
        iterated_box_blur(src, node_env::work_buffer(W, H), E, E, 1, 3, 1, 0, W, H, node_env::aspect(ctx));
    if (abort_requested())
        return;
    plane_job j;
    j.wide = blur.work;
    j.a = dst;
    j.count = W * H;
    j.ratio_num = 4096;
    j.ratio_den = blur.scale;
    run_plane_job(forked_scale_ints_to_shorts, j);
}

// Each bright blob of the work planes becomes one point splatted back onto them.
void centroid_pass(int16_t *const *work, int32_t W, int32_t H, int32_t F, const int32_t *brightness)
{
    const plane planes[3] = {{work[0], W, H, W}, {work[1], W, H, W}, {work[2], W, H, W}};
    std::vector<glare_centroid> blobs;
    const double area = (double)F * F;
    for (int32_t y = 0; y < H; y++) {
        if (y % 64 == 0 && check_abort())
            break;
        for (int32_t x = 0; x < W; x++) {
            if (planes[0].row(y)[x] <= 0 && planes[1].row(y)[x] <= 0 && planes[2].row(y)[x] <= 0)
                continue;
            float s[3] = {0, 0, 0}, mx = 0, my = 0;
            add_to_centroid(x, y, planes, s, &mx, &my);
            const float total = s[0] + s[1] + s[2];
            glare_centroid c{mx / total, my / total, (float)(s[0] * 10000.0 / area), (float)(s[1] * 10000.0 / area),
                             (float)(s[2] * 10000.0 / area)};
            // A blob whose light sums to nothing, or whose centroid falls outside, has no place.
            if (!(total > 0) || !(c.cx >= 0 && c.cx <= W - 1) || !(c.cy >= 0 && c.cy <= H - 1))
                continue;
            blobs.push_back(c);
        }
    }
    for (int k = 0; k < 3; k++)
        clear(work[k], (size_t)W * H);
    for (const glare_centroid &c : blobs) {
        float e[3] = {brightness[0] / 4096.0f * c.r, brightness[1] / 4096.0f * c.g, brightness[2] / 4096.0f * c.b};
        const float m = std::max({e[0], e[1], e[2]});
        if (m > 1.0f)
            for (float &v : e)
                v *= 1.0f / m;
        const int32_t x0 = (int32_t)c.cx, y0 = (int32_t)c.cy;
        const int32_t x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
        const float fx = c.cx - (float)x0, fy = c.cy - (float)y0;
        auto add = [&](int k, int32_t x, int32_t y, float v) {
            int16_t &s = work[k][(size_t)y * W + x];
            // Many centroids on one pixel saturate instead of wrapping.
            s = (int16_t)std::clamp<int64_t>((int64_t)s + fixnum::trunc_saturate(v), -32768, 32767);
        };
        for (int k = 0; k < 3; k++) {
            add(k, x0, y0, e[k] * (1 - fx) * (1 - fy) * 4096);
            add(k, x1, y0, e[k] * fx * (1 - fy) * 4096);
            add(k, x0, y1, e[k] * (1 - fx) * fy * 4096);
            add(k, x1, y1, e[k] * fx * fy * 4096);
        }
    }
}

// A job between a plane of W x H and its half, ((W + 1) / 2) x ((H + 1) / 2).
plane_job halving_job(int32_t W, int32_t H)
{
    plane_job j;
    j.width = W;
    j.height = H;
    j.half_width = (W + 1) / 2;
    j.half_height = (H + 1) / 2;
    return j;
}

// Halves the planes `res` times, the three together level by level: into[p] receives each
// level's halves, the first level's of from[p], each later one's of the level before, which goes
// back into planes[p] first.
void downsample_planes(const int16_t *const *from, int16_t *const *planes, int16_t *const *into, int count, int res,
                       int32_t W, int32_t H)
{
    int32_t w = W, h = H;
    for (int s = 0; s < res; s++) {
        const int32_t hw = (w + 1) / 2, hh = (h + 1) / 2;
        if (s > 0)
            over_planes(count, (int64_t)w * h, SAMPLE_RUN,
                        [&](int p, int64_t first, int64_t n) { copy_samples(planes[p], into[p], first, n); });
        over_planes(count, hh, ROW_RUN, [&](int p, int64_t first, int64_t rows) {
            plane_job j = halving_job(w, h);
            j.a = s > 0 ? planes[p] : const_cast<int16_t *>(from[p]);
            j.b_out = into[p];
            plane_band::downsample2(j, first, rows);
        });
        w = hw;
        h = hh;
    }
}

// Doubles the three result planes `res` times, each through its own work plane.
void upsample_back(int16_t *const *result, int16_t *const *scratch, int res, int32_t W, int32_t H)
{
    for (int k = res - 1; k >= 0; k--) {
        const int32_t wk = (W + (1 << k) - 1) >> k, hk = (H + (1 << k) - 1) >> k;
        const int32_t w = (wk + 1) / 2, h = (hk + 1) / 2;
        over_planes(3, (int64_t)w * h, SAMPLE_RUN,
                    [&](int p, int64_t first, int64_t n) { copy_samples(scratch[p], result[p], first, n); });
        auto job = [&](int p) {
            plane_job j = halving_job(wk, hk);
            j.a = result[p];
            j.b = scratch[p];
            j.first_row = 0;
            j.end_row = h;
            return j;
        };
        over_planes(3, h, ROW_RUN,
                    [&](int p, int64_t first, int64_t rows) { plane_band::upsample2_columns(job(p), first, rows); });
        over_planes(3, hk > 1 ? (hk - 1) / 2 : 0, ROW_RUN,
                    [&](int p, int64_t first, int64_t pairs) { plane_band::upsample2_rows(job(p), first, pairs); });
        if (hk >= 2 && hk % 2 == 0)
            for (int i = 0; i < 3; i++)
                std::memcpy(result[i] + (size_t)(hk - 1) * wk, result[i] + (size_t)(hk - 2) * wk, (size_t)wk * 2);
    }
}

// The sample steps between the halving and the convolution, in one fork: the halved planes back
// into the work planes, a one-plane source into all three, the results cleared for the blobs'
// splats, the threshold.
struct prepare_step {
    const int16_t *from[3] = {};   // copied into the work plane where set
    bool spread_mono = false;
    bool clear_results = false;
    const int32_t *thresholds = nullptr;
    int32_t gain = 0;
};

void prepare_samples(int16_t *const *result, int16_t *const *work, int count, size_t n, const prepare_step &st)
{
    plane_job t;
    for (int c = 0; c < 3; c++)
        t.planes[c] = work[c];
    t.thresholds = st.thresholds;
    t.gain = st.gain;
    over_planes(1, (int64_t)n, SAMPLE_RUN, [&](int, int64_t first, int64_t m) {
        for (int k = 0; k < count; k++)
            if (st.from[k])
                copy_samples(work[k], st.from[k], first, m);
        if (st.spread_mono) {
            copy_samples(work[1], work[0], first, m);
            copy_samples(work[2], work[0], first, m);
        }
        if (st.clear_results)
            for (int k = 0; k < count; k++)
                std::memset(result[k] + first, 0, (size_t)m * sizeof(int16_t));
        if (st.thresholds)
            plane_band::threshold_rgb(t, first, m);
    });
}

void glare_core(const render_context &ctx, int16_t *const *result, int16_t *const *work, glare_args a)
{
    const int32_t W = ctx.temp_width, H = ctx.temp_height;
    const size_t samples = (size_t)W * H;
    if ((a.brightness[0] == 0 && a.brightness[1] == 0 && a.brightness[2] == 0) || a.size_x == 0 || a.size_y == 0) {
        for (int k = 0; k < 3; k++)
            clear(result[k], samples);
        return;
    }
    int count = 0;
    lens_flare_def *const *defs = glare_library(&count);
    if (a.type < 0 || a.type >= count) {
        report_message(MSG_ERROR, "glare type %d is out of bounds: 0 - %d.", a.type, count);
        a.type = 0;
    }
    if (count == 0) {
        for (int k = 0; k < 3; k++)
            clear(result[k], samples);
        return;
    }
    const int res = std::clamp(a.res, 0, 4);
    prepare_step st;
    // The planes the first halving reads.
    const int16_t *halved[3] = {result[0], result[1], result[2]};
    if (a.pre_blur > 0) {
        for (int k = 0; k < a.count && !abort_requested(); k++) {
            blur_into(ctx, result[k], work[k], a.pre_blur, W, H);
            halved[k] = work[k];
        }
    } else if (res > 0) {
        // The halves of the last plane go into result[0] while the first plane is halved: that
        // one is read from a copy.
        over_planes(1, (int64_t)samples, SAMPLE_RUN,
                    [&](int, int64_t first, int64_t n) { copy_samples(work[0], result[0], first, n); });
        halved[0] = work[0];
    } else {
        for (int k = 0; k < a.count; k++)
            st.from[k] = result[k];
    }
    // The halves of the last plane go through result[0], the others through the render's work
    // buffer (W x H 32-bit values, free again after the pre-blur), so the result planes keep what
    // they held outside the render rectangle.
    if (res > 0) {
        const size_t half = (size_t)((W + 1) / 2) * (size_t)((H + 1) / 2);
        auto *halves = reinterpret_cast<int16_t *>(node_env::work_buffer(W, H));
        int16_t *into[3] = {};
        for (int k = 0; k < a.count; k++)
            into[k] = k == a.count - 1 ? result[0] : halves + half * (size_t)k;
        downsample_planes(halved, work, into, a.count, res, W, H);
        for (int k = 0; k < a.count; k++)
            st.from[k] = into[k];
    }
    {
        // The geometry is put back on every exit, an abort included.
        std::unique_ptr<reduced_render_scope> reduced;
        if (res > 0) {
            reduced = std::make_unique<reduced_render_scope>(nullptr, res);
            a.size_x >>= res;
            a.size_y >>= res;
        }
        // The steps below compute for the reduced render while the scope lasts.
        const render_context &rc = reduced ? reduced->context() : ctx;
        const int32_t w = rc.temp_width, h = rc.temp_height, F = frame_width(rc);
        const size_t n = (size_t)w * h;
        st.clear_results = a.convolve == 0;
        st.spread_mono = a.count == 1;
        if (a.thresholds[0] != 0 || a.thresholds[1] != 0 || a.thresholds[2] != 0) {
            st.thresholds = a.thresholds;
            st.gain = fft_plane_ops::threshold_gain(std::min({a.thresholds[0], a.thresholds[1], a.thresholds[2]}));
        }
        prepare_samples(result, work, a.count, n, st);
        if (a.convolve == 0)
            centroid_pass(work, w, h, F, a.brightness);

        fft_info *cache = get_kernel_cache();
        set_kernel_cache_frame(cache, rc);
        int32_t kw = 0, kh = 0;
        glare_kernel_size(rc, *defs[a.type], a.size_x / 4096.0f, a.size_y / 4096.0f, a.saturation / 4096.0f,
                          a.rotate / 4096.0f, a.rays_number / 4096.0f, a.rays_length / 4096.0f,
                          a.rays_thickness / 4096.0f, &kw, &kh);
        const reach_rect reach = kernel_reach(kw, kh, cache->full_width, cache->full_height, cache->out_x,
                                              cache->out_y, cache->out_width, cache->out_height);
        char key[320];
        std::snprintf(key, sizeof key, "glare(%d, %g, %g, %g, %g, %g, %g, %g)", a.type, a.size_x / 4096.0,
                      a.size_y / 4096.0, a.saturation / 4096.0, a.rays_number / 4096.0, a.rays_length / 4096.0,
                      a.rays_thickness / 4096.0, a.rotate / 4096.0);
        if (reach.cut) {
            // The cut kernel and its transform's size follow the frame's geometry.
            const size_t used = std::strlen(key);
            std::snprintf(key + used, sizeof key - used, " cut(%d %d %d %d in %d %d at %d %d)", reach.x, reach.y,
                          reach.w, reach.h, cache->full_width, cache->full_height, cache->out_x, cache->out_y);
        }
        if (kernel_cache_differs(cache, key)) {
            glare_kernel k;
            draw_glare_kernel(rc, k, *defs[a.type], a.size_x / 4096.0f, a.size_y / 4096.0f, a.saturation / 4096.0f,
                              a.rotate / 4096.0f, a.rays_number / 4096.0f, a.rays_length / 4096.0f,
                              a.rays_thickness / 4096.0f);
            if (check_abort())
                return;
            int16_t *planes[3] = {k.planes[0].data(), k.planes[1].data(), k.planes[2].data()};
            transform_kernel(cache, planes, k.kw, k.kh, 3, reach.x, reach.y, reach.w, reach.h, k.kw / 2, k.kh / 2, 0,
                             0, 0, 0, key, reach.cut);
        }
        float gains[3];
        int kernels[3];
        for (int i = 0; i < 3; i++) {
            const double scale = a.convolve >= 1 ? (a.brightness[i] / 4096.0 * 10000.0) / ((double)F * F) : 1.0;
            gains[i] = (float)scale;
            kernels[i] = cache->kernel_planes == 1 ? 0 : i;
        }
        if (check_abort())
            return;
        fft_convolve_planes(cache, work, result, gains, kernels, 3);
    }
    if (res > 0)
        upsample_back(result, work, res, W, H);
}

const int32_t *slots(const node *n, int i)
{
    static const int32_t zeros[4] = {0, 0, 0, 0};
    return i < n->arg_number && n->arg_values[i] ? n->arg_values[i] : zeros;
}

}  // namespace

void glare(node *n)
{
    require_node_planes(n, 6);
    node *image = n->arg_nodes[0];
    eval_node_into_images(image, n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const int32_t F = frame_width(ctx);
    glare_args a{};
    a.count = std::min(image ? (int)image->elnum : 1, 3) >= 3 ? 3 : 1;
    for (int k = 0; k < 3; k++) {
        a.thresholds[k] = slots(n, 1)[k];
        a.brightness[k] = slots(n, 4)[k];
    }
    a.pre_blur = (int32_t)(((int64_t)slots(n, 2)[0] * F) >> 5);
    a.size_x = (int32_t)(((int64_t)slots(n, 3)[0] * F) >> 2);
    a.size_y = (int32_t)(((int64_t)slots(n, 3)[1] * F) >> 2);
    a.saturation = slots(n, 5)[0];
    a.type = slots(n, 6)[0] >> 12;
    a.convolve = slots(n, 7)[0] >> 12;
    a.rotate = slots(n, 8)[0];
    a.rays_number = slots(n, 9)[0];
    a.rays_length = slots(n, 10)[0];
    a.rays_thickness = slots(n, 11)[0];
    a.res = slots(n, 12)[0] >> 12;
    glare_core(ctx, n->node_images, n->node_images + 3, a);
}

int glare_needed_rect(node *n)
{
    if (n->arg_number < 1 || !n->arg_nodes[0])
        return 0;
    roi_rect *arg = n->arg_nodes[0]->roi_rect;
    // Centroid mode: a blob anywhere can light the node's area.
    if ((slots(n, 7)[0] >> 12) == 0) {
        if (arg)
            set_unbounded_roi(arg);
        return 0;
    }
    const render_context &ctx = node_env::context(n);
    const int64_t F = frame_width(ctx);
    const int64_t pb = ((((int64_t)slots(n, 2)[0] * F) >> 5) + 4095) >> 12;
    const double SX = (double)(((int64_t)slots(n, 3)[0] * F) >> 2) / 4096.0;
    const double SY = (double)(((int64_t)slots(n, 3)[1] * F) >> 2) / 4096.0;
    int count = 0;
    lens_flare_def *const *defs = glare_library(&count);
    int type = slots(n, 6)[0] >> 12;
    if (type < 0 || type >= count)
        type = 0;
    const float R = count > 0
        ? glare_kernel_reach(ctx, *defs[type], slots(n, 5)[0] / 4096.0f, slots(n, 8)[0] / 4096.0f,
                             slots(n, 9)[0] / 4096.0f, slots(n, 10)[0] / 4096.0f, slots(n, 11)[0] / 4096.0f)
        : 0.0f;
    const double inv_a =
        ctx.pixel_aspect_ratio > 0 && ctx.pixel_aspect_ratio != 1.0 ? 1.0 / ctx.pixel_aspect_ratio : 1.0;
    const double hx = std::trunc(std::fabs(SX) * R + 1.5 + pb), hy = std::trunc((std::fabs(SY) * R + 1.5 + pb) * inv_a);
    if (!n->roi_rect || !arg)
        return 0;
    const roi_rect wide = widen_roi_rect(*n->roi_rect, (int64_t)std::min(hx + 1, 1e9), (int64_t)std::min(hy + 1, 1e9));
    unite_roi_rect(&wide, arg);
    return 0;
}

}  // namespace light_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl glare_rows[] = {
    {.name = "glare", .arg_number = 13, .weight = 40, .category = 2048, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"threshold", ARG_KIND_PLAIN}, {"pre_blur", ARG_KIND_PLAIN},
              {"size", ARG_KIND_PLAIN}, {"brightness", ARG_KIND_PLAIN}, {"saturation", ARG_KIND_PLAIN},
              {"type", ARG_KIND_PLAIN}, {"convolve?", ARG_KIND_PLAIN}, {"rotate", ARG_KIND_PLAIN},
              {"rays_num_scale", ARG_KIND_PLAIN}, {"rays_length", ARG_KIND_PLAIN}, {"rays_thickness", ARG_KIND_PLAIN},
              {"res_factor", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare},
                {{3, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare},
                {{1, 1, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare},
                {{3, 1, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare},
                {{1, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare},
                {{3, 3, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare},
                {{1, 3, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare},
                {{3, 3, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare},
                {{4, 3, 1, 2, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 3, light_nodes::glare}},
     .image = image_fun(2, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 3,
     .needed_rect = light_nodes::glare_needed_rect},
};

}  // namespace

const node_decls glare_decls{glare_rows};
