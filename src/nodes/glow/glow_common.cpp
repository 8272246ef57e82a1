// Shared steps of the glow, glint, gradient, emboss and paint nodes.

#include "nodes/glow/glow_common.h"

#include <algorithm>

#include "nodes/common/box_blur.h"
#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "runtime/abort.h"
#include "runtime/fork.h"

namespace glow_detail {

extent current_extent(const node *n)
{
    const render_context &c = node_env::context(n);
    // Negative temporary sizes become 0, giving P = 0 so the whole-plane passes do nothing; P is
    // multiplied in size_t so large rasters do not overflow 32 bits.
    const int32_t w = std::max(c.temp_width, 0), h = std::max(c.temp_height, 0);
    return extent{w, h, (size_t)w * (size_t)h, &c};
}

int32_t sat32(int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); }

int32_t relative_extent(const node *n, int32_t v, int shift, bool cap)
{
    // With `cap`, v is limited to 262144 (64.0 in 1/4096 units) before the 64-bit product; for
    // example v = 8192, frame width 640, shift 3 gives 8192 x 640 >> 3 = 655360.
    const int64_t a = cap ? std::min<int64_t>(v, 262144) : v;
    return sat32((a * frame_width(n)) >> shift);
}

int32_t round_away(double v)
{
    if (std::isnan(v)) return 0;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return (int32_t)r;
}

box_blur_output blur_to_work(const int16_t *src, int32_t rx, int32_t ry, int32_t edge_mode, bool subpixel,
                             const extent &e)
{
    return iterated_box_blur(src, node_env::work_buffer(e.W, e.H), rx, ry, edge_mode, 3, subpixel ? 1 : 0, 0, e.W,
                             e.H, node_env::aspect(*e.ctx));
}

namespace {

void work_to_plane(const box_blur_output &blur, int16_t *dest, int32_t gain, const extent &e)
{
    plane_job j;
    j.wide = blur.work;
    j.a = dest;
    j.count = sat32((int64_t)e.P);
    j.ratio_num = gain;
    j.ratio_den = blur.scale;
    // Without a work buffer, or with a zero blur scale, dest is left untouched, which also avoids
    // dividing by zero.
    if (!j.wide || j.ratio_den == 0)
        return;
    // A zero gain writes zeros directly instead of running the scaling job.
    if (gain == 0) {
        std::fill(dest, dest + e.P, (int16_t)0);
        return;
    }
    run_plane_job(forked_scale_ints_to_shorts, j);
}

}  // namespace

void blur_into_plane(const int16_t *src, int16_t *dest, int32_t gain, int32_t rx, int32_t ry, int32_t edge_mode,
                     bool subpixel, const extent &e)
{
    const box_blur_output blur = blur_to_work(src, rx, ry, edge_mode, subpixel, e);
    // An abort after the blur skips the conversion, so dest keeps its previous contents.
    if (!abort_requested()) work_to_plane(blur, dest, gain, e);
}

void scale_plane(int16_t *p, int32_t gain, size_t samples)
{
    plane_job j;
    j.a = p;
    j.count = sat32((int64_t)samples);
    j.gain = gain;
    run_plane_job(forked_scale_short_buffer, j);
}

namespace {

struct screen_job {
    int16_t *D;
    const int16_t *G;
    int32_t g;
    size_t samples;
    bool clamped;
};

void forked_screen(const screen_job &j)
{
    const auto [first, count] = worker_band((int64_t)j.samples);
    int16_t *D = j.D + first;
    const int16_t *G = j.G + first;
    if (!j.clamped) {
        for (int64_t i = 0; i < count; i++) {
            const int64_t d = D[i];
            // For example D = 2048 and G = 2048 give 2048 + (2048 x 2048 >> 12) = 3072.
            D[i] = clamp16(d + (((4096 - d) * G[i]) >> 12));
        }
        return;
    }
    for (int64_t i = 0; i < count; i++) {
        int64_t v = G[i];
        if (v <= 0) continue;
        if (j.g != 4096) v = (v * j.g) >> 12;
        // In this path G and D swap roles: the scaled G is screened by D, and a scaled G of 4096
        // or more sets D to 4096 outright.
        if (v >= 4096) D[i] = 4096;
        else D[i] = clamp16(v + (((4096 - v) * D[i]) >> 12));
    }
}

}  // namespace

void screen_planes(int16_t *D, const int16_t *G, int32_t g, size_t samples)
{
    Q_fork_with(forked_screen, screen_job{D, G, g, samples, true});
}

void screen_planes_unclamped(int16_t *D, const int16_t *G, size_t samples)
{
    Q_fork_with(forked_screen, screen_job{D, G, 4096, samples, false});
}

}  // namespace glow_detail
