// The iterated box blur: running-sum passes over rows, then over gathered columns.

#include "nodes/blur/box_blur.h"

#include <algorithm>
#include <cstring>

#include "genotype/host_services.h"
#include "nodes/blur/blur_state.h"
#include "nodes/blur/plane_kernels.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/render_records.h"

namespace {

// Returns the position of the highest set bit: 0 gives 0, 5 gives 3 and 4096 gives 13.
int bit_length(uint32_t v)
{
    int n = 0;
    while (v) {
        n++;
        v >>= 1;
    }
    return n;
}

// The intermediate sums are exact for samples up to 2.0; beyond, they saturate rather than wrap.
inline int32_t store32(int64_t v) { return (int32_t)(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v)); }

// Lines of scratch are a multiple of 16 bytes.
int64_t line_len(int64_t n) { return (n + 3) & ~(int64_t)3; }

}  // namespace

// Writes the unnormalized sum of the 2r + 1 samples centred on each x. Edge mode 1 mirrors (in[-1]
// reads in[0]); any other mode reads zeros outside the line. Example with n 5, r 1 and mirroring:
// out[0] = in[0] + in[0] + in[1]. Mirrored indices stay inside the line only while r is at most n,
// which the caps in split_box_radius keep.
void box_sum_line(const int32_t *in, int32_t *out, int64_t n, int32_t r, int32_t edge_mode)
{
    const bool mirror = edge_mode == 1;
    auto get = [&](int64_t i) -> int64_t {
        if (i < 0) return mirror ? in[-i - 1] : 0;
        if (i >= n) return mirror ? in[2 * n - 1 - i] : 0;
        return in[i];
    };
    int64_t t = 0;
    for (int64_t k = -r; k <= r; k++) t += get(k);
    out[0] = store32(t);
    // The head, bounds-free middle and tail loops split the line so only the ends pay for edge
    // handling. When n is at most 2r + 1, the middle loop is empty.
    const int64_t head_end = std::min<int64_t>(r, n - 1);
    int64_t x = 1;
    for (; x <= head_end; x++) {
        t += get(x + r) - get(x - r - 1);
        out[x] = store32(t);
    }
    for (; x <= n - r - 1; x++) {
        t += (int64_t)in[x + r] - in[x - r - 1];
        out[x] = store32(t);
    }
    for (; x < n; x++) {
        t += get(x + r) - get(x - r - 1);
        out[x] = store32(t);
    }
}

// Alternates between the line and other, so the returned pointer is whichever holds the last pass.
// Callers copy the result back when it is not the line they own.
int32_t *run_box_passes(int32_t *line, int32_t *other, int32_t *ceil_line, int64_t n, const box_blur_params &p)
{
    int32_t *cur = line, *alt = other;
    for (int j = 0; j < p.passes; j++) {
        const int32_t s = p.shifts[j];
        // The pre-shift keeps the running product of window widths within about 30 bits, as chosen
        // in split_box_radius.
        if (s > 0)
            for (int64_t i = 0; i < n; i++) cur[i] >>= s;
        const int32_t fr = p.floor_radii[j], cr = p.ceil_radii[j];
        // A fractional radius blends the sums at the floor and ceiling radii. Example: R 6144 (1.5
        // px) with one pass gives floor 1, ceil 2, fraction 0.5 and mix 0.5 * 5 / 3, so the result
        // is 5 * (0.5 * mean over 3 + 0.5 * mean over 5), at the ceiling width's scale.
        if (p.fractional && cr != fr) {
            box_sum_line(cur, ceil_line, n, cr, p.edge_mode);
            const int32_t *fl = cur;
            // A floor radius of 0 uses the line itself, a window of one sample.
            if (fr > 0) {
                box_sum_line(cur, alt, n, fr, p.edge_mode);
                fl = alt;
            }
            const double mix = p.mix[j], frac = p.fraction;
            for (int64_t i = 0; i < n; i++)
                alt[i] = plane_trunc_i32((double)fl[i] * mix + (double)ceil_line[i] * frac);
            std::swap(cur, alt);
        } else if (fr > 0) {
            box_sum_line(cur, alt, n, fr, p.edge_mode);
            std::swap(cur, alt);
        }
    }
    return cur;
}

// The radius is in 1/4096 px. Fractional mode takes the floor and ceiling whole radii; otherwise
// both are the nearest whole radius. The total is then spread over the passes, and the running
// scale is multiplied by each pass's window width.
void split_box_radius(box_blur_params &p, int32_t radius, int32_t cap, int32_t *running_scale)
{
    const int64_t R = radius;
    int64_t floor_r, ceil_r;
    if (p.fractional) {
        floor_r = R >> 12;
        // Rounds positive R up: 4096 gives 1 and 4097 gives 2.
        ceil_r = ((R - 1) >> 12) + 1;
        p.fraction = (float)((double)(R - floor_r * 4096) / 4096.0);
    } else {
        // Rounds to nearest with halves going up: 6144 gives 2.
        floor_r = ceil_r = (R + 2048) >> 12;
        p.fraction = 0.0f;
    }
    if (cap < 0) cap = 0;
    auto distribute = [&](int64_t total, int32_t *radii) {
        if (total < 0) total = 0;
        int64_t sum = 0;
        for (int i = 0; i < p.passes; i++) {
            // Spreads the total evenly, with later passes taking the larger shares: 5 over 3
            // passes gives 1, 2, 2. A capped pass leaves its excess to later passes, each also
            // capped, so any total above passes * cap is cut off.
            int64_t r = (total - sum) / (p.passes - i);
            if (r >= cap) r = cap;
            radii[i] = (int32_t)r;
            sum += r;
        }
    };
    distribute(floor_r, p.floor_radii);
    distribute(ceil_r, p.ceil_radii);
    int32_t scale = *running_scale;
    for (int j = 0; j < p.passes; j++) {
        // Widths use the ceiling radius because the fractional blend in run_box_passes is
        // expressed at that width.
        const int32_t w = 2 * p.ceil_radii[j] + 1;
        // The shift keeps scale times w within about 30 bits. Scale 4096 (13 bits) and w 5 (3
        // bits) need no shift and give 20480.
        int s = bit_length((uint32_t)scale) + bit_length((uint32_t)w) - 30;
        if (s < 0) s = 0;
        p.shifts[j] = s;
        scale = (scale >> s) * w;
        p.mix[j] = (float)((1.0 - (double)p.fraction) * w / (2.0 * p.floor_radii[j] + 1.0));
    }
    *running_scale = scale;
}

// Copies the 16-bit image into the 32-bit work buffer, each worker over its own band of pixels.
void forked_box_blur_widen(const box_blur_params &p)
{
    int64_t first, count;
    worker_band(p.pixel_count, &first, &count);
    for (int64_t i = first; i < first + count; i++) p.work[i] = p.image[i];
}

// Rows are independent, so each worker blurs its band in place, using two scratch lines for the
// alternate and ceiling sums.
void forked_box_blur_rows(const box_blur_params &p)
{
    int64_t first, count;
    worker_band(p.height, &first, &count);
    int32_t *scratch = worker_blur_scratch();
    int32_t *other = scratch, *ceil_line = scratch + p.line_values;
    const int64_t W = p.width;
    for (int64_t k = 0; k < count; k++) {
        // Abort is polled every 64 rows; an early return leaves the buffer partly blurred.
        if (k % 64 == 0 && check_abort()) return;
        int32_t *row = p.work + (first + k) * W;
        const int32_t *res = run_box_passes(row, other, ceil_line, W, p);
        if (res != row) std::memcpy(row, res, (size_t)W * sizeof(int32_t));
    }
}

// Gathers up to 8 adjacent columns per sweep down the rows into separate lines, blurs each, and
// scatters them back. The scratch needs 10 lines: 8 columns, the alternate line and the ceiling
// line.
void forked_box_blur_columns(const box_blur_params &p)
{
    int64_t first, count;
    worker_band(p.width, &first, &count);
    int32_t *scratch = worker_blur_scratch();
    const int64_t L = p.line_values, H = p.height, W = p.width;
    int32_t *cols[8];
    for (int k = 0; k < 8; k++) cols[k] = scratch + k * L;
    int32_t *other = scratch + 8 * L, *ceil_line = scratch + 9 * L;
    for (int64_t g = 0; g < count; g += 8) {
        // g steps by 8, so this polls once every 64 columns.
        if (g % 64 == 0 && check_abort()) return;
        const int64_t x0 = first + g;
        const int n = (int)std::min<int64_t>(8, count - g);
        for (int64_t y = 0; y < H; y++) {
            const int32_t *src = p.work + y * W + x0;
            for (int k = 0; k < n; k++) cols[k][y] = src[k];
        }
        const int32_t *res[8];
        for (int k = 0; k < n; k++) {
            res[k] = run_box_passes(cols[k], other, ceil_line, H, p);
            if (res[k] == other) {
                // Keep the result in its column line so the work line serves the next column.
                std::memcpy(cols[k], other, (size_t)H * sizeof(int32_t));
                res[k] = cols[k];
            }
        }
        for (int64_t y = 0; y < H; y++) {
            int32_t *dst = p.work + y * W + x0;
            for (int k = 0; k < n; k++) dst[k] = res[k][y];
        }
    }
}

// Blurs the even and odd rows of each column as two separate lines. Example: with H 5, the even
// field holds rows 0, 2 and 4, and the odd field rows 1 and 3.
void forked_box_blur_field_columns(const box_blur_params &p)
{
    int64_t first, count;
    worker_band(p.width, &first, &count);
    int32_t *scratch = worker_blur_scratch();
    const int64_t L = p.line_values, H = p.height, W = p.width;
    int32_t *line = scratch, *other = scratch + L, *ceil_line = scratch + 2 * L;
    const int64_t odd = H / 2, even = H - odd;
    for (int64_t k = 0; k < count; k++) {
        if (k % 64 == 0 && check_abort()) return;
        int32_t *col = p.work + first + k;
        for (int parity = 0; parity < 2; parity++) {
            const int64_t n = parity ? odd : even;
            if (n <= 0) continue;
            for (int64_t i = 0; i < n; i++) line[i] = col[(2 * i + parity) * W];
            const int32_t *res = run_box_passes(line, other, ceil_line, n, p);
            for (int64_t i = 0; i < n; i++) col[(2 * i + parity) * W] = res[i];
        }
    }
}

// Widens the image, runs the row passes, then the column passes (per field when fields is set). It
// then records the work buffer and final scale in blur_state.render for box_blur_result and
// box_blur_output_scale.
void iterated_box_blur(const int16_t *image, int32_t horizontal_radius, int32_t vertical_radius, int32_t edge_mode,
                       int32_t passes, int32_t fractional, int32_t fields, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0 || !image)
        return;
    box_blur_params p{};
    p.image = image;
    p.work = get_float_temp_buffer(width, height);
    p.width = width;
    p.height = height;
    p.pixel_count = (int64_t)width * height;
    p.edge_mode = edge_mode;
    // The per-pass tables hold three entries: more passes count as three.
    p.passes = passes > BOX_MAX_PASSES ? BOX_MAX_PASSES : (passes < 0 ? 0 : passes);
    p.fractional = fractional ? 1 : 0;
    // Widening runs before any radius check, so with no passes the work buffer holds the plain
    // image at scale 4096.
    Q_fork_with(forked_box_blur_widen, p);

    // The scale starts at 1.0 and collects each pass's window width across both axes. For example,
    // a flat value v after one horizontal pass of radius 2 becomes 5v, with scale 20480.
    int32_t scale = 4096;
    const bool any_pass = p.passes > 0;
    if (any_pass && horizontal_radius > 0) {
        // Each pass's radius is capped at width / 2 - 1 (49 for a width of 100), which keeps
        // box_sum_line's mirrored reads inside the row.
        split_box_radius(p, horizontal_radius, width / 2 - 1, &scale);
        p.line_values = line_len(width);
        ensure_blur_scratch((size_t)(2 * p.line_values));
        Q_fork_with(forked_box_blur_rows, p);
    }
    // An abort returns before the result is recorded, so box_blur_result keeps whatever the record
    // last held.
    if (abort_requested())
        return;

    // A field has half the rows, so its radius is halved too.
    int64_t vr = fields ? (int64_t)vertical_radius >> 1 : vertical_radius;
    if (any_pass && vr > 0) {
        // Aspect correction reads render_env here. Truncation can bring the radius to 0, which
        // then skips the column passes.
        if (render_env.pixel_aspect_not_one)
            vr = plane_trunc_i32((double)vr * (double)render_env.pixel_y_scale_inv);
        const int32_t h = fields ? height / 2 : height;
        if (vr > 0) {
            split_box_radius(p, (int32_t)vr, h / 2 - 1, &scale);
            if (fields) {
                // height / 2 + 1 covers the even field, which is the longer one.
                p.line_values = line_len(height / 2 + 1);
                ensure_blur_scratch((size_t)(3 * p.line_values));
                Q_fork_with(forked_box_blur_field_columns, p);
            } else {
                p.line_values = line_len(height);
                ensure_blur_scratch((size_t)(10 * p.line_values));
                Q_fork_with(forked_box_blur_columns, p);
            }
        }
    }
    if (abort_requested())
        return;
    blur_state.render.box_result = p.work;
    blur_state.render.box_output_scale = scale;
}

// Both accessors read the values written at the end of a completed iterated_box_blur.
int32_t *box_blur_result() { return blur_state.render.box_result; }
int32_t box_blur_output_scale() { return blur_state.render.box_output_scale; }
