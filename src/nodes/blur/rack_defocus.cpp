// Rack defocus: iris kernels, their cache key, the show-shape image and the convolution of every
// channel through the kernel cache.

#include "nodes/blur/rack_defocus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nodes/blur/fft_convolve_images.h"
#include "nodes/blur/polygon_coverage.h"
#include "nodes/common/fft_convolve.h"
#include "nodes/common/gamma_tables.h"
#include "nodes/common/kernel_cache.h"
#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "runtime/tables.h"

namespace {

size_t image_samples(const render_context &ctx)
{
    // Negative raster sizes count as 0 samples.
    return (size_t)std::max(ctx.temp_width, 0) * (size_t)std::max(ctx.temp_height, 0);
}

uint32_t iris_hash(uint32_t v)
{
    // Each of four rounds shifts out the low byte of v and adds the noise_perm_table entry it
    // selected.
    for (int i = 0; i < 4; i++) v = (v >> 8) + (uint32_t)noise_perm_table[v & 255];
    return v;
}

const float gradients[8][2] = {{0.5f, 0.866025f},   {0.866025f, 0.5f},   {0.866025f, -0.5f}, {0.5f, -0.866025f},
                               {-0.5f, -0.866025f}, {-0.866025f, -0.5f}, {-0.866025f, 0.5f}, {-0.5f, 0.866025f}};

double gradient_noise(double X, double Y)
{
    const double fx = std::floor(X), fy = std::floor(Y);
    const int64_t ix = (int64_t)fx, iy = (int64_t)fy;
    const double tx = X - fx, ty = Y - fy;
    const int32_t *Q = perlin_perm_ints;
    const int32_t a = (int32_t)(ix & 255), b = (int32_t)(iy & 255);
    // A corner's gradient comes from two lookups in perlin_perm_ints. The indices reach 256
    // directly and 511 after the mask.
    auto g = [&](int32_t xi, int32_t yi) { return gradients[Q[(Q[xi] + yi) & 511] & 7]; };
    const float *g00 = g(a, b), *g10 = g(a + 1, b), *g01 = g(a, b + 1), *g11 = g(a + 1, b + 1);
    const double n00 = g00[0] * tx + g00[1] * ty, n10 = g10[0] * (tx - 1) + g10[1] * ty;
    const double n01 = g01[0] * tx + g01[1] * (ty - 1), n11 = g11[0] * (tx - 1) + g11[1] * (ty - 1);
    // Each corner's dot product is blended with the smoothstep fade t²(3 - 2t). The fade is 0 at t
    // = 0, 1 at t = 1, and 0.5 at t = 0.5.
    auto fade = [](double t) { return t * t * (3 - 2 * t); };
    const double u = fade(tx), v = fade(ty);
    const double x0 = n00 + (n10 - n00) * u, x1 = n01 + (n11 - n01) * u;
    return x0 + (x1 - x0) * v;
}

void add_iris_noise(const render_context &ctx, const iris_params &p, int c, float *cells, int32_t W, int32_t H)
{
    const double r = ctx.pixel_aspect_ratio;
    if (!(p.radius_x[c] > 0) || !(r > 0))
        return;
    // Frequencies are divided by the iris radius, so the pattern scales with the iris. The y
    // frequency is also divided by the pixel aspect ratio.
    const double fx = p.noise_freq_x / p.radius_x[c], fy = p.noise_freq_y / (p.radius_x[c] * r);
    const double seed = std::clamp((double)p.noise_seed * 4096.0, -2e9, 2e9);
    const uint32_t s = (uint32_t)(int32_t)std::trunc(seed);
    // The seed picks offsets of 0 to 4095 steps of 0.17777 through iris_hash, so different seeds
    // shift the same noise field.
    const double ox = 0.17777 * (iris_hash(s + 12) & 4095), oy = 0.17777 * (iris_hash(s) & 4095);
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            const double X = (x - W * 0.5) * fx + ox, Y = (y - H * 0.5) * fy + oy;
            double sum = 0, amp = 0.5, f = 1;
            // Four octaves are used, with amplitudes 0.5, 0.25, 0.125 and 0.0625 at frequencies 1,
            // 2, 4 and 8. Each cell is then multiplied by 1 + noise_amp * sum.
            for (int o = 0; o < 4; o++, amp *= 0.5, f *= 2) sum += amp * gradient_noise(f * X, f * Y);
            float &cell = cells[(size_t)y * W + x];
            cell = (float)(cell * (1 + p.noise_amp * sum));
        }
}

void add_iris_bokeh(const render_context &ctx, const iris_params &p, int c, float *cells, int32_t W, int32_t H)
{
    const double b = p.bokeh, r = ctx.pixel_aspect_ratio;
    if (!(p.radius_x[c] > 0) || !(p.radius_y[c] > 0))
        return;
    const int32_t cx = W >> 1, cy = H >> 1;
    for (int32_t y = 0; y < H; y++)
        for (int32_t x = 0; x < W; x++) {
            const double dx = (x - cx) / (double)p.radius_x[c], dy = (y - cy) * r / p.radius_y[c];
            const double d2 = dx * dx + dy * dy;
            // d2 is 1 on the iris ellipse. With b = 0.5 the weight runs from 1 at the centre to
            // 0.5 at the rim; with b = -0.5 it runs from 0.5 up to 1. Negative or NaN weights
            // become 0.
            double w = b > 0 ? 1 - b * d2 : 1 + b - b * d2;
            if (!(w > 0)) w = 0;
            float &cell = cells[(size_t)y * W + x];
            cell = (float)(cell * w);
        }
}

}  // namespace

void set_image_const(const render_context &ctx, int16_t *plane, int16_t value)
{
    if (!plane) {
        report_message(MSG_FATAL, "set_image_const: internal error, NULL dest!");
        raise_abort(ABORT_USAGE);
    }
    const size_t n = image_samples(ctx);
    // Rasters of 61440 samples or more are filled by the forked workers, each over its
    // work_share_size range.
    if (n >= 61440) {
        Q_fork_call([=] {
            size_t first, count;
            work_share_size(n, &first, &count);
            std::fill(plane + first, plane + first + count, value);
        });
    } else {
        std::fill(plane, plane + n, value);
    }
}

void free_iris_kernels(iris_kernels *k)
{
    // Only the planes are released; width and height keep their last values.
    for (checked_buffer<float> &plane : k->planes) plane.reset();
    k->count = 0;
}

bool draw_iris_kernel(const render_context &ctx, const iris_params &p, int E, iris_kernels *k)
{
    free_iris_kernels(k);
    E = std::clamp(E, 0, 4);
    const double step = 2 * M_PI / p.sides, h = step / 2;
    const double start = p.rotate * 0.017453292519944444 + 1.570796326795;
    int C = 1;
    // One plane serves every channel unless some channel's radii or ring radii differ from channel
    // 0. Then each of the E channels gets its own plane.
    for (int c = 1; c < E; c++)
        if (p.radius_x[c] != p.radius_x[0] || p.radius_y[c] != p.radius_y[0] || p.ring_radius_x[c] != p.ring_radius_x[0] ||
            p.ring_radius_y[c] != p.ring_radius_y[0])
            C = E;
    const double r_inv = ctx.pixel_y_scale_inv;
    double mx = -1, my = -1;
    // With E = 0, channel 0 still sizes the kernel.
    for (int c = 0; c < std::max(E, 1); c++) {
        mx = std::max(mx, (double)p.radius_x[c]);
        my = std::max(my, (double)p.radius_y[c] * r_inv);
    }
    const int64_t iw = ctx.temp_width, ih = ctx.temp_height;
    // The kernel is an odd size, so (W >> 1) is its exact centre, and it is limited by the raster.
    // For mx = 10.4 and a 1000-wide raster: trunc(11.4) = 11, so W = 23 and the centre is 11.
    const int32_t W = (int32_t)std::max<int64_t>(3, 2 * std::min<int64_t>(iw, (int64_t)std::trunc(std::min(mx + 1, 1e9))) + 1);
    const int32_t H = (int32_t)std::max<int64_t>(3, 2 * std::min<int64_t>(ih, (int64_t)std::trunc(std::min(my + 1, 1e9))) + 1);
    double pt = p.pointiness;
    if (pt > 1 && p.sides >= 1) {
        const double q = 1 / std::cos(h);
        // Pointiness above 1 is remapped through q = 1 / cos(h). At pt = 1 the result is (1 - q) /
        // (1 - q) = 1, so the mapping joins the unchanged range.
        pt = (1 / pt - q) / (1 - q);
    }
    k->width = W;
    k->height = H;
    for (int c = 0; c < C; c++) {
        k->planes[c] = checked_buffer<float>::uninitialized((size_t)W * (size_t)H);
        // count grows with each plane made, so an abort return still leaves count matching the
        // planes allocated.
        k->count = c + 1;
        float *cells = k->planes[c].get();
        polygon_buffer buf;
        init_polygon_buffer(&buf, W, H, cells, true);
        if (p.sides >= 1) {
            shape_job job{};
            job.step_angle = (float)step;
            job.sides = p.sides;
            job.start_angle = (float)start;
            job.pointiness = (float)pt;
            job.roundness = 1.0f;
            job.buffer_width = W;
            job.buffer_height = H;
            job.radius_x = p.radius_x[c];
            job.radius_y = p.radius_y[c];
            job.ring_radius_x = p.ring_radius_x[c];
            job.ring_radius_y = p.ring_radius_y[c];
            job.centre_x = (float)(W >> 1);
            job.centre_y = (float)(H >> 1);
            job.orientation = 1;
            job.target = &buf;
            if (H > 32)
                forked_rasterize_shape(ctx, job);
            else
                rasterize_shape_band(ctx, job, 0, H);
        }
        // On abort, the planes drawn so far stay in k, and the caller gets false.
        if (abort_requested())
            return false;
        // When either ring radius is below 0.01, the centre cell is set to full coverage,
        // overriding what the shape drew there.
        if (p.ring_radius_x[c] < 0.01f || p.ring_radius_y[c] < 0.01f)
            cells[(size_t)(H >> 1) * W + (W >> 1)] = 1.0f;
        if (p.noise_amp != 0)
            add_iris_noise(ctx, p, c, cells, W, H);
        if (p.bokeh != 0)
            add_iris_bokeh(ctx, p, c, cells, W, H);
    }
    return true;
}

void make_iris_kernel_image(const render_context &ctx, const iris_params &p, int E, int16_t *const *dests)
{
    iris_kernels k{};
    if (!draw_iris_kernel(ctx, p, E, &k))
        return;
    const int32_t iw = ctx.temp_width, ih = ctx.temp_height;
    const size_t samples = image_samples(ctx);
    const ptrdiff_t stride = ctx.plane_stride;
    // The kernel's centre on the image's centre, clipped to both.
    const int32_t ox = (iw >> 1) - (k.width >> 1), oy = (ih >> 1) - (k.height >> 1);
    const int32_t x0 = std::max(0, ox), y0 = std::max(0, oy);
    const int32_t x1 = std::min(iw, ox + k.width), y1 = std::min(ih, oy + k.height);
    for (int c = 0; c < E; c++) {
        const float *kp = k.planes[k.count > 1 ? std::min(c, k.count - 1) : 0].get();
        // The last channel of a 2- or 4-channel image is alpha. It starts fully opaque and takes
        // the kernel only when there are several kernel planes.
        const bool alpha = (E == 2 || E == 4) && c == E - 1;
        if (alpha) {
            set_image_const(ctx, dests[c], 4096);
            if (k.count <= 1) continue;
        } else {
            mp_memset(dests[c], 0, samples * sizeof(int16_t));
        }
        for (int32_t y = y0; y < y1; y++)
            for (int32_t x = x0; x < x1; x++) {
                const double v = std::trunc((double)kp[(size_t)(y - oy) * k.width + (x - ox)] * 4096.0);
                // Coverage is scaled to the 4096 range and truncated; NaN becomes 0, and results
                // are clamped to 0..4096.
                dests[c][y * stride + x] = (int16_t)std::clamp(v == v ? v : 0.0, 0.0, 4096.0);
            }
    }
}

std::string rack_defocus_key(const render_context &ctx, const iris_params &p, int E)
{
    // Per-channel values for the first E channels come first, then the shared settings, ending
    // with the pixel aspect ratio. An iris drawn for another pixel shape therefore gets another
    // key.
    std::string key = "rackdf(";
    char buf[64];
    auto add = [&](const float *v) {
        for (int c = 0; c < E; c++) {
            std::snprintf(buf, sizeof buf, "%g,", (double)v[c]);
            key += buf;
        }
    };
    add(p.radius_x);
    add(p.radius_y);
    add(p.ring_radius_x);
    add(p.ring_radius_y);
    add(p.scale);
    char tail[400];
    std::snprintf(tail, sizeof tail, "%d,%g,%g,%g,%g,%g,%g,%g,%g,%u,%u,%g)", p.sides, (double)p.pointiness,
                  (double)p.rotate, (double)p.gamma, (double)p.bokeh, (double)p.noise_freq_x, (double)p.noise_freq_y,
                  (double)p.noise_amp, (double)p.noise_seed, (unsigned)p.edge_x, (unsigned)p.edge_y,
                  ctx.pixel_aspect_ratio);
    return key + tail;
}

void rack_defocus_core(const render_context &ctx, int16_t *const *sources, int16_t *const *dests, int E,
                       iris_params *p)
{
    // An abort before any work leaves the destinations untouched.
    if (abort_requested())
        return;
    E = std::clamp(E, 0, 4);
    const int32_t iw = ctx.temp_width, ih = ctx.temp_height;
    const size_t samples = image_samples(ctx);
    if (iw <= 0 || ih <= 0)
        return;
    auto scale_plane = [&](int16_t *plane, float scale) {
        // The gain is fixed point with 4096 as unity, so scale 0.5 gives 2048. Unity skips the
        // pass.
        const int32_t g = (int32_t)std::clamp(std::trunc((double)scale * 4096.0), -1e9, 1e9);
        if (g == 4096) return;
        plane_job j;
        j.a = plane;
        j.count = (int32_t)std::min<size_t>(samples, INT32_MAX);
        j.gain = g;
        run_plane_job(forked_scale_short_buffer, j);
    };
    // A channel is flat when either radius is not positive, NaN included.
    auto flat = [&](int c) { return !(p->radius_x[c] > 0 && p->radius_y[c] > 0); };
    // Channels without an iris are their source times the gain. The nodes hand sources that are
    // the next channel's destination, so each is written in channel order; when other channels
    // are defocused, such a source is kept aside before the working range changes it.
    std::vector<int16_t> kept[4];
    if (!p->show_shape) {
        int copied = 0;
        for (int c = 0; c < E; c++) copied += flat(c);
        // When every channel is flat, each one is only copied and scaled, and no kernel is drawn.
        if (copied == E) {
            for (int c = 0; c < E; c++) {
                if (sources[c] != dests[c]) mp_memcpy(dests[c], sources[c], samples * sizeof(int16_t));
                scale_plane(dests[c], p->scale[c]);
            }
            return;
        }
        for (int c = 0; c < E; c++)
            if (flat(c)) kept[c].assign(sources[c], sources[c] + samples);
    }
    // Area limit: the iris stays within 1.5 times the image's area.
    const double image_area = 1.5 * (double)iw * (double)ih;
    for (int c = 0; c < E; c++) {
        // With a 100 x 100 image the limit is 15000. Radii 200 and 150 give A = 30000, so both
        // shrink by sqrt(0.5) to about 141.4 and 106.1. The rewritten radii feed the key and the
        // kernels.
        const double A = std::trunc((double)p->radius_x[c] * p->radius_y[c]);
        if (A > image_area) {
            const float f = (float)std::sqrt(image_area / A);
            p->radius_x[c] *= f;
            p->radius_y[c] *= f;
        }
    }
    const bool gamma_on = p->gamma != 1.0f;
    float L = 8.0f, P = 0;
    if (p->boost > 0) {
        P = std::pow(p->threshold, p->gamma);
        const float V = P < 1 ? p->boost * (1 - P) : 0.0f;
        // For boost 1 and P = 0.5: V = 0.5 and Hv = 2048 + 4095 = 6143, so L = 7.99 / 1.4998,
        // about 5.33. With gamma at 1, L is 1 whatever the boost.
        const int32_t Hv = (int32_t)std::min(std::trunc(std::min(4096.0f * V, 2e9f)), 28671.0f) + 4095;
        L = std::max(7.99f / ((float)Hv / 4096.0f), 1.0f);
    } else {
        P = std::pow(p->threshold, p->gamma);
    }
    if (!gamma_on)
        L = 1.0f;
    // Only the planes that are defocused are converted.
    int16_t *work[4] = {};
    for (int c = 0; c < E; c++) work[c] = sources[c];
    if (gamma_on) {
        make_gamma_table(p->gamma, L);
        // All E sources are converted in place, before the highlight boost.
        for (int c = 0; c < E; c++) apply_gamma_table(sources[c], samples);
    }
    if (p->boost != 0)
        boost_highlights(ctx, work, E, p->boost, P, L);

    fft_info *cache = get_kernel_cache();
    const std::string key = rack_defocus_key(ctx, *p, E);
    if (p->show_shape) {
        make_iris_kernel_image(ctx, *p, E, dests);
        return;
    }
    if (p->use_render_frame)
        set_kernel_cache_frame(cache, ctx);
    else
        set_kernel_cache_whole_plane(cache, iw, ih);
    cache->float_output = 0;
    // Kernels are redrawn and transformed only when the key differs from the cached one. Their
    // centre is passed as (W >> 1, H >> 1).
    if (kernel_cache_differs(cache, key.c_str())) {
        iris_kernels k{};
        if (!draw_iris_kernel(ctx, *p, E, &k) || check_abort())
            return;
        transform_dir_blur_kernel(cache, k.planes, k.width, k.height, k.count, k.width >> 1, k.height >> 1, 4, p->edge_x,
                                  p->edge_y, key.c_str());
    }
    const int32_t m = (int32_t)std::trunc(4096.0f / L);
    for (int c = 0; c < E; c++) {
        if (check_abort())
            return;
        if (flat(c)) {
            // Flat channels come from the copies kept earlier, because the source may already hold
            // an earlier channel's output or gamma-converted values.
            mp_memcpy(dests[c], kept[c].data(), samples * sizeof(int16_t));
            scale_plane(dests[c], p->scale[c]);
            continue;
        }
        // The kernel plane is chosen as in make_iris_kernel_image: channel c's own plane, the last
        // plane, or the only one.
        const int k = cache->kernel_planes == 1 ? 0 : std::min(c, cache->kernel_planes - 1);
        fft_convolve_driver(cache, sources[c], dests[c], 1.0f, k);
        if (!gamma_on) {
            scale_plane(dests[c], p->scale[c]);
        } else {
            // In the gamma case, the inverse table folds in the channel's gain, and m = trunc(4096
            // / L) undoes the working range.
            make_inverse_gamma_table(p->gamma, p->scale[c]);
            apply_inverse_gamma_table(dests[c], samples, m);
        }
    }
}
