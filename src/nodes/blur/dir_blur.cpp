// Directional blurs: each channel convolved with an antialiased line drawn into float kernels,
// cached under a key that describes them.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "nodes/blur/fft_nodes.h"
#include "nodes/common/fft_convolve.h"
#include "nodes/common/fft_plane_ops.h"
#include "nodes/common/kernel_cache.h"
#include "nodes/common/node_env.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/mp_memory.h"
#include "nodes/blur/blur_family.h"

namespace fft_nodes {

namespace {

// Serialises trace_printf so that lines from concurrent threads do not interleave on stderr.
std::mutex trace_mutex;

// Fractional part measured from the floor, so it always lies in [0,1): frac(2.25) is 0.25 and
// frac(-0.25) is 0.75.
float frac(float v)
{
    return v - std::floor(v);
}

// Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3, -2.4 gives -2.
float round_away(float v)
{
    return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f);
}

float falloff(int shape, float p, float a, float e)
{
    const float hw = (e - a) / 2.0f;
    float t = std::fabs(p - (a + hw)) / std::max(hw, 1.0f);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    if (shape == 2) return 1.0f - t;
    if (shape == 3) return t < 0.5f ? 1.0f - 2.0f * t * t : 2.0f * (1.0f - t) * (1.0f - t);
    return 1.0f;
}

// The values both bodies derive from their arguments.
struct dir_args {
    // E is the channel count clamped to 1..4. r holds the line lengths in pixels, s the shifts,
    // and n the number of distinct kernels (1 or E).
    int E;
    float theta, b, r[4], s[4];
    int edge, filter, n;
    float G;
    int scale_elements;
};

// A missing argument or null values read as four zeros, so callers can index slots 0..3 without
// checks.
const int32_t *arg_slots(const node *n, int i)
{
    static const int32_t zeros[4] = {0, 0, 0, 0};
    return i < n->arg_number && n->arg_values[i] ? n->arg_values[i] : zeros;
}

// Decodes the 12-bit fixed-point arguments (value / 4096). Edge mode and filter take only the
// integer part (>> 12), and filter becomes that integer plus 1, clamped to 1..3.
dir_args read_args(const node *n, int first)
{
    dir_args a{};
    a.E = n->elnum < 1 ? 1 : (n->elnum > 4 ? 4 : n->elnum);
    const int32_t *amount = arg_slots(n, first), *angle = arg_slots(n, first + 1), *shift = arg_slots(n, first + 2);
    // The angle is negated before it feeds cos and sin in the kernel drawing and in needed_rect.
    a.theta = -(float)angle[0] / 4096.0f;
    a.edge = arg_slots(n, first + 3)[0] >> 12;
    a.G = (float)arg_slots(n, first + 4)[0] / 4096.0f;
    const node *scale = first + 4 < n->arg_number ? n->arg_nodes[first + 4] : nullptr;
    a.scale_elements = scale ? scale->elnum : 1;
    a.b = (float)arg_slots(n, first + 5)[0] / 4096.0f;
    const int f = (arg_slots(n, first + 6)[0] >> 12) + 1;
    a.filter = f < 1 ? 1 : (f > 3 ? 3 : f);
    const int64_t fw = node_env::context(n).frame_width;
    for (int c = 0; c < a.E; c++) {
        // The amount is capped at 262144 (64.0). Length = amount * frame_width / 8: amount 4096 on
        // a 1920-wide frame gives 4096*1920>>3 = 983040, divided by 4096 that is 240 pixels.
        const int64_t am = std::min<int64_t>(amount[c], 262144);
        a.r[c] = (float)((am * fw) >> 3) / 4096.0f;
        a.s[c] = (float)shift[c] / 4096.0f;
    }
    // One kernel serves all channels unless some channel's length or shift differs from channel
    // 0's; then each channel gets its own kernel.
    a.n = 1;
    for (int c = 1; c < a.E; c++)
        if (a.r[c] != a.r[0] || a.s[c] != a.s[0]) a.n = a.E;
    return a;
}

// The fourth channel keeps gain 1 unless scale has four elements. The second channel of a
// two-channel image keeps gain 1 when scale is single. Every other channel takes G.
float channel_gain(const dir_args &a, int c)
{
    if (c == 3 && a.scale_elements < 4) return 1.0f;
    if (a.E == 2 && c == 1 && a.scale_elements == 1) return 1.0f;
    return a.G;
}

// Aborts with a usage error when the node's image count differs from what the body indexes, or
// when any of those images is null.
void require_images(const node *n, int expected)
{
    const char *name = n->node_name ? n->node_name : "?";
    if (n->image_count != expected) {
        report_message(MSG_ERROR, "node %s has image_count %d, expected %d.", printable(name).c_str(), n->image_count,
                       expected);
        raise_abort(ABORT_USAGE);
    }
    for (int i = 0; i < expected; i++)
        if (!n->node_images[i]) {
            report_message(MSG_ERROR, "node %s has NULL image %d.", printable(name).c_str(), i);
            raise_abort(ABORT_USAGE);
        }
}

// Convolves source into dest with channel k's kernel, drawing and transforming it only when the
// cache does not hold it for this output size.
void convolve_channel(const node *n, const dir_args &a, int k, const int16_t *source, int16_t *dest, float g)
{
    const render_context &ctx = node_env::context(n);
    fft_info *cache = get_kernel_cache();
    // The key covers every channel's arguments, so it is the same for all channels of one node.
    // The first channel draws and transforms the kernels, and the rest reuse them.
    const std::string key = make_blur_dir_key(a.r, a.s, a.theta, a.b, a.filter, a.edge, a.n);
    // A live node sizes the cache to the frame; any other node sizes it to the whole temporary
    // plane.
    if (n->node_flags & NODE_LIVE)
        set_kernel_cache_frame(cache, ctx);
    else
        set_kernel_cache_whole_plane(cache, ctx.temp_width, ctx.temp_height);
    cache->float_output = 0;
    if (kernel_cache_differs(cache, key.c_str())) {
        checked_buffer<float> planes[4];
        int32_t w = 0, h = 0;
        // The drawing clamps its own copy of the offsets: the key keeps the arguments' values, so
        // the next channel finds the kernel it just made.
        float s[4] = {a.s[0], a.s[1], a.s[2], a.s[3]};
        make_dir_blur_kernel(ctx, planes, &w, &h, a.r, s, a.theta, a.b, a.filter, a.n);
        transform_dir_blur_kernel(cache, planes, w, h, a.n, w >> 1, h >> 1, 4, a.edge, a.edge, key.c_str());
    }
    // With a single kernel (n == 1), min(n-1, k) sends every channel to plane 0.
    fft_convolve_driver(cache, source, dest, g, std::min(a.n - 1, k));
}

// A channel of zero length is a copy times the gain; a gain of 0 or less clears it.
bool copy_or_clear(const render_context &ctx, const dir_args &a, int c, const int16_t *source, int16_t *dest, float g)
{
    const size_t samples = ctx.plane_samples;
    if (g <= 0) {
        // Returning true tells the caller to skip the convolution.
        mp_memset(dest, 0, samples * sizeof(int16_t));
        return true;
    }
    if (a.r[c] != 0.0f) return false;
    if (dest != source) mp_memcpy(dest, source, samples * sizeof(int16_t));
    // The gain becomes 12-bit fixed point: g=0.5 gives 2048. Exactly 4096 (g=1) leaves the copy
    // unscaled.
    const int32_t gain = (int32_t)round_away(g * 4096.0f);
    if (gain != 4096) fft_plane_ops::scale_short_buffer(dest, samples, gain);
    return true;
}

// Grows the region of interest of the image and optional mask arguments by the kernel's widest
// reach, (S+1)*R projected on each axis. For example, R=100, S=0.5 and theta=0 give dx=150 and
// dy=0.
void needed_rect(node *n, int first, int image_arg, int mask_arg)
{
    const int E = n->elnum < 1 ? 1 : (n->elnum > 4 ? 4 : n->elnum);
    const dir_args a = read_args(n, first);
    float R = 0, S = 0;
    for (int c = 0; c < E; c++) {
        R = std::max(R, a.r[c]);
        S = std::max(S, std::fabs(a.s[c]));
    }
    const double dx = std::ceil(std::fabs((double)(S + 1) * R * std::cos(a.theta)));
    double ry = std::fabs((double)(S + 1) * R * std::sin(a.theta));
    const render_context &ctx = node_env::context(n);
    // Vertical reach is rescaled for non-square pixels, matching the kernel's rows divided by the
    // pixel y scale.
    if (ctx.pixel_aspect_not_one) ry *= ctx.pixel_y_scale_inv;
    const double dy = std::ceil(ry);
    // Caps the reach at 1e9 before the int64 conversion. grow_roi_into_arg then treats any reach
    // of 32767 or more as unbounded.
    auto reach = [](double v) { return (int64_t)std::min(v, 1e9); };
    for (int arg : {image_arg, mask_arg})
        if (arg >= 0 && arg < n->arg_number && n->arg_nodes[arg])
            grow_roi_into_arg(n->roi_rect, reach(dx), reach(dy), n->arg_nodes[arg]->roi_rect);
}

// Returns 0 when the first three amount slots are zero and scale is exactly 1.0 (4096), and -1
// otherwise.
int32_t pass_arg(node *n, int first)
{
    const int32_t *amount = arg_slots(n, first);
    return amount[0] == 0 && amount[1] == 0 && amount[2] == 0 && arg_slots(n, first + 4)[0] == 4096 ? 0 : -1;
}

}  // namespace

void trace_printf(const char *format, ...)
{
    // vsnprintf truncates messages longer than this buffer.
    char text[16384];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(trace_mutex);
    std::fputs(text, stderr);
    std::fflush(stderr);
}

// at() repeats the last of the n distinct values, so a single-kernel key shows channel 0's values
// in all four slots. %f keeps six decimals, so arguments that differ by less than that share a key
// and a cached kernel.
std::string make_blur_dir_key(const float *r, const float *s, float theta, float b, int f, int edge_mode, int n)
{
    auto at = [n](const float *v, int k) { return (double)v[std::min(k, n - 1)]; };
    char key[512];
    std::snprintf(key, sizeof key, "blur_dir(%f,%f,%f,%f,%f,%f,%f,%f,%f,%f,%u,%d,%d)", at(r, 0), at(r, 1), at(r, 2),
                  at(r, 3), at(s, 0), at(s, 1), at(s, 2), at(s, 3), (double)theta, (double)b, (unsigned)f, edge_mode, n);
    return key;
}

// Draws an antialiased line: each step along the major axis splits its value between two
// minor-axis pixels by the fractional coordinate. Bias b ramps the weight linearly from 1-b at the
// start to 1+b at the end.
void draw_kernel_line(float *plane, int32_t width, int32_t height, float x0, float y0, float x1, float y1, float b,
                      int shape)
{
    bool steep = false;
    // plot(major, minor row, value) in the line's own axes; writes outside the raster are dropped.
    auto plot = [&](float major, float minor_trunc, float v) {
        const int64_t mj = (int64_t)major, mn = (int64_t)minor_trunc;
        const int64_t x = steep ? mn : mj, y = steep ? mj : mn;
        if (x >= 0 && x < width && y >= 0 && y < height) plane[y * width + x] = v;
    };
    // A zero-length line is one column split over two rows: y0=4.25 puts 0.75 in row 4 and 0.25 in
    // row 5.
    if (x0 == x1 && y0 == y1) {
        const float col = std::floor(x0 + 0.5f);
        const float row = std::trunc(y0);
        plot(col, row, 1.0f - frac(y0));
        plot(col, row + 1, frac(y0));
        return;
    }
    // Swapping makes x the major axis whenever |dy| >= |dx|; plot swaps the axes back when it
    // writes.
    steep = !(std::fabs(y1 - y0) < std::fabs(x1 - x0));
    if (steep) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    // Ends are swapped so that x increases. Negating b keeps the heavier end at the same physical
    // endpoint.
    if (x1 < x0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        b = -b;
    }
    const float g = (y1 - y0) / (x1 - x0);
    auto F = [&](float p) { return shape == 2 || shape == 3 ? falloff(shape, p, x0, x1) : 1.0f; };
    const float xa = round_away(x0), ya = y0 + g * (xa - x0);
    // Endpoint coverage: x0=2.3 rounds to column 2, and the gap is 1 - frac(2.8) = 0.2.
    float gap = 1.0f - frac(x0 + 0.5f);
    const float A = (1.0f - b) * F(xa);
    plot(xa, std::trunc(ya), (1.0f - frac(ya)) * gap * A);
    plot(xa, std::trunc(ya) + 1, frac(ya) * gap * A);
    const float xb = round_away(x1), yb = y1 + g * (xb - x1);
    // The far end covers frac(x1 + 0.5): x1=7.3 gives 0.8.
    gap = frac(x1 + 0.5f);
    const float B = (1.0f + b) * F(xb);
    plot(xb, std::trunc(yb), (1.0f - frac(yb)) * gap * B);
    plot(xb, std::trunc(yb) + 1, frac(yb) * gap * B);
    float y = ya + g;
    for (float x = xa + 1; x <= xb - 1; x += 1.0f, y += g) {
        // Equals (1-b) + 2b*(x-x0)/(x1-x0): with b=0.5 the weight is 0.5 at x0, 1.0 at the
        // midpoint and 1.5 at x1.
        const float ramp = (x - x0) / (x1 - x0) * ((1.0f + b) - (1.0f - b)) + (1.0f - b);
        const float w = ramp * F(x);
        plot(x, std::trunc(y), (1.0f - frac(y)) * w);
        plot(x, std::trunc(y) + 1, frac(y) * w);
    }
}

void make_dir_blur_kernel(const render_context &ctx, checked_buffer<float> *planes, int32_t *w_out, int32_t *h_out,
                          const float *r, float *s, float theta, float b, int f, int n)
{
    // Filter 1 draws an unshaped line (shape 0).
    const int shape = f == 2 || f == 3 ? f : 0;
    // e counts the drawn colour kernels: n of 2 or 4 leaves the last plane for the alpha envelope
    // built below.
    const int e = n == 2 || n == 4 ? n - 1 : n;
    const render_info &ri = ctx.info;
    const double step = ri.res > 0 ? ri.res : 1;
    // The kernel spans at most the frame's longer side each way: its transform, and the planes
    // convolved with it, grow with the square of that span.
    const double extent = std::max<double>({(double)ri.frame_width, (double)ri.frame_height, 720.0});
    const double limit = std::trunc(ri.pixscale * extent / step);
    // A raster needs room for the 3-pixel margins on both sides.
    const int32_t L = (int32_t)std::min(std::max(limit, 7.0), 30000.0);
    float rmax = 0;
    for (int k = 0; k < n; k++) rmax = std::max(rmax, r[k]);
    // Caps shifts so that shift * longest length stays within L: L=1920 and rmax=240 give lim=8.
    // Zero lengths leave shifts uncapped.
    const float lim = rmax > 0 ? (float)L / rmax : std::numeric_limits<float>::infinity();
    trace_printf("limit shift to %g\n", (double)lim);
    bool capped = false;
    float m = 0, hx = 0, hy = 0;
    const float yscale = ctx.pixel_y_scale != 0 ? ctx.pixel_y_scale : 1.0f;
    for (int k = 0; k < n; k++) {
        // The negated comparison also flags a NaN shift as capped.
        capped |= !(std::fabs(s[k]) <= lim);
        s[k] = std::max(-lim, std::min(lim, s[k]));
        m = std::max(m, std::fabs(s[k]));
    }
    // Scaling down works on this copy of the lengths, so the caller's r and the cache key keep the
    // argument values.
    float rs[4] = {};
    for (int k = 0; k < n && k < 4; k++) rs[k] = r[k];
    auto halves = [&] {
        hx = hy = 0;
        for (int k = 0; k < n; k++) {
            hx = std::max(hx, std::fabs(0.5f * rs[k] * std::cos(theta)));
            hy = std::max(hy, std::fabs(0.5f * rs[k] * std::sin(theta)) / yscale);
        }
    };
    auto side = [&](float half) {
        // Side = 2 * round(half * (1+m)) + 6: half=50 and m=0.5 give 156. Anything beyond L is cut
        // to L and flagged.
        const double v = 2.0 * std::floor((double)half * (1.0 + m) + 0.5) + 6.0;
        capped |= !(v <= (double)L);
        return (int32_t)std::min(v, (double)L);
    };
    halves();
    int32_t w = side(hx), h = side(hy);
    if (capped)
        report_message(MSG_WARNING, "dir_blur: the blur and its shift reach beyond the frame's longer side; cut to it.");
    // The raster covers at most a quarter of the frame too: a long diagonal line, or a far shifted
    // one, fills a square of its span, and the transforms grow with the frame plus that square.
    // Such a kernel is scaled down whole, its length and its shift alike.
    const double px = ri.pixscale / step;
    // A quarter of the frame's area, at least 720 by 720, measured in kernel pixels.
    const double area = 0.25 * std::max((double)ri.frame_width * ri.frame_height, 720.0 * 720.0) * px * px;
    if ((double)w * h > area) {
        // The factor that brings the spans a and b (before any cut) with their margins within the
        // area and within the longer side: the root of (a f + 6) (b f + 6) = area.
        const double a = 2.0 * hx * (1.0 + m), bb = 2.0 * hy * (1.0 + m);
        // f is the positive root of ab f^2 + 6(a+b) f + 36 = area. For a=bb=2000 and area=1000036,
        // f is about 0.497, since (2000*0.497 + 6)^2 is about 1e6. If one span is zero, the
        // equation is linear instead.
        double f = a * bb > 0 ? (-6.0 * (a + bb) + std::sqrt(36.0 * (a + bb) * (a + bb) + 4.0 * a * bb * (area - 36.0))) /
                                    (2.0 * a * bb)
                              : (area - 36.0) / (6.0 * (a + bb));
        if (a > 0) f = std::min(f, (L - 6.0) / a);
        if (bb > 0) f = std::min(f, (L - 6.0) / bb);
        // Clamping f to [0,1] means this step only ever shrinks the kernel.
        f = std::clamp(f, 0.0, 1.0);
        for (float &v : rs) v *= (float)f;
        halves();
        w = side(hx), h = side(hy);
        report_message(MSG_WARNING, "dir_blur: the blur and its shift cover over a quarter of the frame; scaled down to it.");
    }
    const float cx = w / 2.0f, cy = h / 2.0f;
    const size_t count = (size_t)w * (size_t)h;
    for (int k = 0; k < e; k++) {
        const float dx = 0.5f * rs[k] * std::cos(theta), dy = 0.5f * rs[k] * std::sin(theta) / yscale;
        // Endpoints are held inside the 3-pixel margin on every side.
        auto cx_ = [&](float v) { return std::min(std::max(v, 3.0f), (float)(w - 3)); };
        auto cy_ = [&](float v) { return std::min(std::max(v, 3.0f), (float)(h - 3)); };
        planes[k] = checked_buffer<float>::zeroed(count);
        // The line runs from centre + (s-1) half-lengths to centre + (s+1) half-lengths: s=0
        // centres it, and s=1 starts it at the centre.
        draw_kernel_line(planes[k].get(), w, h, cx_(cx + (s[k] - 1) * dx), cy_(cy + (s[k] - 1) * dy),
                         cx_(cx + (s[k] + 1) * dx), cy_(cy + (s[k] + 1) * dy), b, shape);
    }
    if (n == 2 || n == 4) {
        // Alpha is blurred with the envelope of the colour kernels.
        auto alpha = checked_buffer<float>::uninitialized(count);
        // The envelope starts from the first colour kernel and takes the per-sample maximum over
        // the others.
        std::memcpy(alpha.get(), planes[0].get(), count * sizeof(float));
        for (int k = 1; k < e; k++)
            for (size_t i = 0; i < count; i++) alpha[i] = std::max(alpha[i], planes[k][i]);
        planes[n - 1] = std::move(alpha);
    }
    *w_out = w;
    *h_out = h;
}

void grow_roi_into_arg(const roi_rect *node_rect, int64_t dx, int64_t dy, roi_rect *arg_rect)
{
    // Null rectangles leave the argument unchanged.
    if (!node_rect || !arg_rect) return;
    roi_rect c = *node_rect;
    if (dx >= 32767 || dy >= 32767) {
        set_roi_unbounded(&c);
    } else {
        // Edges are clamped to the int16 range. The result is unioned into the argument's
        // rectangle, so several consumers' needs accumulate.
        c.left = (int16_t)std::max<int64_t>(c.left - dx, -32767);
        c.top = (int16_t)std::max<int64_t>(c.top - dy, -32767);
        c.right = (int16_t)std::min<int64_t>(c.right + dx, 32767);
        c.bottom = (int16_t)std::min<int64_t>(c.bottom + dy, 32767);
    }
    union_roi_rect(&c, arg_rect);
}

void dir_blur(node *n)
{
    dir_args a = read_args(n, 1);
    require_images(n, a.E + 1);
    // The image lands in slots 1 and up. Channel c reads slot c+1 and writes slot c, so ascending
    // order only overwrites input that has already been consumed.
    eval_node_into_images(n->arg_nodes[0], n->node_images + 1, n->image_index + 1, 1);
    for (int c = 0; c < a.E; c++) {
        const float g = channel_gain(a, c);
        int16_t *src = n->node_images[c + 1], *dst = n->node_images[c];
        if (!copy_or_clear(node_env::context(n), a, c, src, dst, g)) convolve_channel(n, a, c, src, dst, g);
    }
}

void masked_dir_blur(node *n)
{
    dir_args a = read_args(n, 2);
    const int E = a.E;
    // Chooses the channel with the longest line to blur the mask.
    int c_max = 0;
    for (int c = 1; c < E; c++)
        if (a.r[c] > a.r[c_max]) c_max = c;
    require_images(n, E + 4);
    // Four scratch planes follow the E channels. The mask is evaluated into W1.
    int16_t *W0 = n->node_images[E], *W1 = n->node_images[E + 1], *W2 = n->node_images[E + 2],
            *W3 = n->node_images[E + 3];
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    eval_node_into_images(n->arg_nodes[1], n->node_images + E + 1, n->image_index + E + 1, 1);
    const render_context &ctx = node_env::context(n);
    const size_t samples = ctx.plane_samples;
    // W2 holds the mask blurred with the longest channel's kernel at gain 1, or a plain copy when
    // that length is zero.
    if (a.r[c_max] == 0.0f)
        mp_memcpy(W2, W1, samples * sizeof(int16_t));
    else
        convolve_channel(n, a, c_max, W1, W2, 1.0f);
    for (int c = 0; c < E; c++) {
        // Each channel is multiplied by the mask in W0 and blurred into W3. masked_blur_mix then
        // combines W3, W2 and W1 back into the channel.
        mp_memcpy(W0, n->node_images[c], samples * sizeof(int16_t));
        fft_plane_ops::mask_multiply(W0, W1, samples);
        const float g = channel_gain(a, c);
        if (!copy_or_clear(ctx, a, c, W0, W3, g)) convolve_channel(n, a, c, W0, W3, g);
        fft_plane_ops::masked_blur_mix(n->node_images[c], W3, W2, W1, samples);
    }
}

int dir_blur_needed_rect(node *n)
{
    // Mask index -1 means only the image argument's region grows.
    needed_rect(n, 1, 0, -1);
    return 0;
}

int masked_dir_blur_needed_rect(node *n)
{
    needed_rect(n, 2, 0, 1);
    return 0;
}

int32_t dir_blur_pass_arg(node *n)
{
    // Amount is argument 1 here, and 2 in the masked node, where the mask comes first.
    return pass_arg(n, 1);
}

int32_t masked_dir_blur_pass_arg(node *n)
{
    return pass_arg(n, 2);
}

}  // namespace fft_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each combo lists the element count per argument: only the 3- and 4-channel forms take
// per-channel amount and shift.
constexpr node_decl dir_blur_rows[] = {
    {.name = "dir_blur", .arg_number = 8, .weight = 5, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"amount", ARG_KIND_PLAIN}, {"angle", ARG_KIND_PLAIN},
              {"shift", ARG_KIND_PLAIN}, {"edge_mode", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN},
              {"bias", ARG_KIND_PLAIN}, {"filter", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 1, 1, 1}, 1, fft_nodes::dir_blur},
                {{2, 1, 1, 1, 1, 1, 1, 1}, 2, fft_nodes::dir_blur},
                {{3, 3, 1, 3, 1, 1, 1, 1}, 3, fft_nodes::dir_blur},
                {{4, 3, 1, 3, 1, 1, 1, 1}, 4, fft_nodes::dir_blur}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = fft_nodes::dir_blur_needed_rect,
     .pass_arg = fft_nodes::dir_blur_pass_arg},
    {.name = "masked_dir_blur", .arg_number = 9, .weight = 5, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"mask", ARG_KIND_COORDS}, {"amount", ARG_KIND_PLAIN},
              {"angle", ARG_KIND_PLAIN}, {"shift", ARG_KIND_PLAIN}, {"edge_mode", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}, {"bias", ARG_KIND_PLAIN}, {"filter", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, fft_nodes::masked_dir_blur},
                {{2, 1, 1, 1, 1, 1, 1, 1, 1}, 2, fft_nodes::masked_dir_blur},
                {{3, 1, 3, 1, 3, 1, 1, 1, 1}, 3, fft_nodes::masked_dir_blur},
                {{4, 1, 3, 1, 3, 1, 1, 1, 1}, 4, fft_nodes::masked_dir_blur}},
     .image = image_fun(1, 4, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = fft_nodes::masked_dir_blur_needed_rect,
     .pass_arg = fft_nodes::masked_dir_blur_pass_arg},
};

}  // namespace

// Wraps the rows in the form the registry reads.
const node_decls dir_blur_decls{dir_blur_rows};
