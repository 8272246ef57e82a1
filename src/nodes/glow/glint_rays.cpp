// Glint rays: one-dimensional box blurs of a plane along rows, columns, diagonals or slants (two
// columns per row, for wide pixels), with an optional split of each line into two shifted copies.
// Every pass keeps running sums (sums, not means); a shift before each pass keeps the product of
// the box widths below 2^16 so the sums of 16-bit samples stay inside 32 bits.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/saturate.h"
#include "nodes/common/blur_state.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/glow/glow_nodes.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/mp_memory.h"

namespace glow_nodes {

namespace {

int bit_length(int64_t v)
{
    int n = 0;
    while (v > 0) {
        n++;
        v >>= 1;
    }
    return n;
}

// The shifts before each pass and the final divisor of radii r.
struct ray_norm {
    int32_t r[3];
    int sh[3];
    int64_t pi;
    float inv;
};

ray_norm make_norm(const int32_t r[3])
{
    ray_norm n{};
    int64_t pi = 1;
    for (int p = 0; p < 3; p++) {
        n.r[p] = r[p];
        if (r[p] <= 0) continue;
        const int64_t w = 2 * (int64_t)r[p] + 1;
        n.sh[p] = std::max(0, bit_length(pi * w) - 16);
        pi = (pi >> n.sh[p]) * w;
    }
    n.pi = pi;
    n.inv = 1.0f / (float)pi;
    return n;
}

// Box sums of radius r over a line of L values into out (zero beyond the ends).
void box_sums(const int32_t *in, int32_t *out, int64_t L, int64_t r)
{
    int64_t sum = 0;
    for (int64_t k = 0; k <= std::min(r, L - 1); k++) sum += in[k];
    for (int64_t i = 0; i < L; i++) {
        out[i] = (int32_t)sum;
        if (i + r + 1 < L) sum += in[i + r + 1];
        if (i - r >= 0) sum -= in[i - r];
    }
}

// The split: the mean of the line shifted o forwards and backwards (half where one is missing).
void split_line(const int32_t *A, int32_t *B, int64_t L, int64_t o)
{
    if (o >= L) {
        std::fill(B, B + L, 0);
        return;
    }
    for (int64_t i = 0; i < L; i++) {
        const bool hi = i + o < L, lo = i - o >= 0;
        if (hi && lo) B[i] = (int32_t)(((int64_t)A[i + o] + A[i - o]) >> 1);
        else if (hi) B[i] = A[i + o] >> 1;
        else if (lo) B[i] = A[i - o] >> 1;
        else B[i] = 0;
    }
}

// Passes and split of one line held in *A (B is the second line); the result is left in *A.
// `cap_radius` limits each radius to (L - 1) / 2 (diagonals and slants). `zero` lists up to two
// samples that lie half outside the plane: they are set back to 0 after every step.
void filter_line(int32_t *&A, int32_t *&B, int64_t L, const ray_norm &n, int64_t o, bool cap_radius,
                 const int64_t *zero = nullptr, int zeros = 0)
{
    auto clear = [&] {
        for (int z = 0; z < zeros; z++) A[zero[z]] = 0;
    };
    clear();
    for (int p = 0; p < 3; p++) {
        if (n.r[p] <= 0) continue;
        if (n.sh[p] > 0)
            for (int64_t i = 0; i < L; i++) A[i] >>= n.sh[p];
        const int64_t r = cap_radius ? std::min<int64_t>(n.r[p], (L - 1) / 2) : n.r[p];
        box_sums(A, B, L, r);
        std::swap(A, B);
        clear();
    }
    if (o != 0) {
        split_line(A, B, L, o);
        std::swap(A, B);
        clear();
    }
}

inline int16_t scaled(int32_t v, float inv) { return clamp16(trunc_to_i32((double)((float)v * inv))); }

struct lines_job {
    int16_t *ray;
    const int16_t *src;
    int direction;   // 0 rows, 1 columns, 2 down-right, 3 down-left, 4 slant down-right, 5 slant up-right
    ray_norm norm;
    int64_t split;
    int32_t W, H;
    int64_t line_values;
    blur_scratch scratch;   // the workers' lines, line_values apart
};

void forked_rows_or_columns(const lines_job &j)
{
    const bool rows = j.direction == 0;
    const int64_t lines = rows ? j.H : j.W, L = rows ? j.W : j.H;
    const int64_t step = rows ? 1 : j.W;
    const auto [first, count] = worker_band(lines);
    int32_t *A = j.scratch.mine(), *B = A + j.line_values;
    for (int64_t k = first; k < first + count; k++) {
        int16_t *p = rows ? j.ray + k * j.W : j.ray + k;
        for (int64_t i = 0; i < L; i++) A[i] = p[i * step];
        int32_t *a = A, *b = B;
        filter_line(a, b, L, j.norm, j.split, false);
        for (int64_t i = 0; i < L; i++) p[i * step] = scaled(a[i], j.norm.inv);
    }
}

// Diagonal line k of a plane: start pixel, step and length. Down-right (step W + 1): k from
// -(H - 1) to W - 1, starting on the top row for k >= 0 and on the left column below it.
// Down-left (step W - 1): k from -(W - 1) to H - 1, starting on the top row for k <= 0 and on the
// right column below it.
struct diag_line {
    int64_t start, step, L;
};

diag_line diagonal(int direction, int64_t k, int64_t W, int64_t H)
{
    if (direction == 2) {
        const int64_t x0 = k >= 0 ? k : 0, y0 = k >= 0 ? 0 : -k;
        return diag_line{y0 * W + x0, W + 1, std::min(W - x0, H - y0)};
    }
    const int64_t x0 = k <= 0 ? W - 1 + k : W - 1, y0 = k <= 0 ? 0 : k;
    return diag_line{y0 * W + x0, W - 1, std::min(x0 + 1, H - y0)};
}

void forked_diagonals(const lines_job &j)
{
    const int64_t W = j.W, H = j.H;
    // Lines of three pixels or more.
    const int64_t kmin = j.direction == 2 ? -(H - 3) : -(W - 3);
    const int64_t lines = std::max<int64_t>(0, W + H - 5);
    const auto [first, count] = worker_band(lines);
    int32_t *A = j.scratch.mine(), *B = A + j.line_values;
    for (int64_t item = first; item < first + count; item++) {
        const diag_line d = diagonal(j.direction, kmin + item, W, H);
        int16_t *p = j.ray + d.start;
        for (int64_t i = 0; i < d.L; i++) A[i] = p[i * d.step];
        int32_t *a = A, *b = B;
        filter_line(a, b, d.L, j.norm, j.split, true);
        for (int64_t i = 0; i < d.L; i++) p[i * d.step] = scaled(a[i], j.norm.inv);
    }
    if (get_worker_index() > 0) return;
    // The diagonals of one and two pixels (at the far corners, and every diagonal of a raster
    // narrower or shorter than 3 pixels) that were not filtered as lines above: only brought to
    // the divisor. A raster 2 pixels wide or high has lines of two pixels in the band range; they
    // are done already and must not be divided twice.
    const int64_t kall_min = j.direction == 2 ? -(H - 1) : -(W - 1);
    const int64_t kall_max = j.direction == 2 ? W - 1 : H - 1;
    for (int64_t k = kall_min; k <= kall_max; k++) {
        if (k >= kmin && k < kmin + lines) continue;
        const diag_line d = diagonal(j.direction, k, W, H);
        if (d.L >= 3 || d.L <= 0) continue;
        int16_t *p = j.ray + d.start;
        if (d.L == 1) {
            p[0] = (int16_t)(p[0] / j.norm.pi);
        } else {
            const int16_t v = scaled((int32_t)(((int64_t)p[0] + p[d.step]) * 4), j.norm.inv);
            p[0] = p[d.step] = v;
        }
    }
}

// Slanted line pairs (two columns per row). Pair `item`: on the left column at row item for
// item < H - 1, else on the edge row at column 2 + 2 (item - (H - 1)). Rows are counted from the
// top for the down-right slant and from the bottom for the up-right one.
void forked_slants(const lines_job &j)
{
    const int64_t W = j.W, H = j.H;
    // H - 1 pairs start on the left column and (W - 1) / 2 - 1 on the edge row; a raster under
    // three columns has none on the edge row, and must still get all its left-column pairs.
    const int64_t pairs = std::max<int64_t>(0, H - 1) + std::max<int64_t>(0, (W - 1) / 2 - 1);
    const bool up = j.direction == 5;
    auto at = [&](int64_t x, int64_t y) -> int16_t & { return j.ray[(up ? H - 1 - y : y) * W + x]; };
    auto src = [&](int64_t x, int64_t y) -> int32_t { return j.src[(up ? H - 1 - y : y) * W + x]; };
    const auto [first, count] = worker_band(pairs);
    int32_t *LA = j.scratch.mine(), *LB = LA + j.line_values, *LC = LB + j.line_values;
    for (int64_t item = first; item < first + count; item++) {
        const int64_t c0 = item < H - 1 ? 0 : 2 + 2 * (item - (H - 1));
        const int64_t r0 = item < H - 1 ? item : 0;
        const int64_t L = std::min(W - c0, 2 * (H - r0));
        if (L <= 0) continue;
        int64_t zero_a[1], zero_b[1];
        int za = 0, zb = 0;
        for (int64_t jx = 0; jx < L; jx++) {
            const int64_t x = c0 + jx;
            if (jx % 2 == 0) {
                const int64_t y = r0 + jx / 2;
                LA[jx] = src(x, y);
                if (y - 1 >= 0) LB[jx] = (src(x, y) + src(x, y - 1)) >> 1;
                else {
                    LB[jx] = 0;
                    zero_b[zb++] = jx;
                }
            } else {
                const int64_t y = r0 + (jx - 1) / 2;
                LB[jx] = src(x, y);
                if (y + 1 < H) LA[jx] = (src(x, y) + src(x, y + 1)) >> 1;
                else {
                    LA[jx] = 0;
                    if (za < 1) zero_a[za++] = jx;
                }
            }
        }
        int32_t *a = LA, *b = LC;
        filter_line(a, b, L, j.norm, j.split, true, zero_a, za);
        // The other line needs its own second buffer: whichever of LA and LC the first left free.
        int32_t *a2 = LB, *b2 = (a == LA) ? LC : LA;
        filter_line(a2, b2, L, j.norm, j.split, true, zero_b, zb);
        for (int64_t jx = 0; jx < L; jx++) {
            const int64_t x = c0 + jx, y = r0 + jx / 2;
            at(x, y) = scaled(jx % 2 == 0 ? a[jx] : a2[jx], j.norm.inv);
        }
    }
    if (get_worker_index() > 0) return;
    // The pixels no pair covers.
    auto clear = [&](int64_t x, int64_t y) {
        if (x >= 0 && x < W && y >= 0 && y < H) at(x, y) = 0;
    };
    clear(0, H - 1);
    clear(1, H - 1);
    clear(W - 1, 0);
    if (W % 2 == 0) clear(W - 2, 0);
}

void run_lines(const lines_job &j)
{
    if (j.direction <= 1) Q_fork_with(forked_rows_or_columns, j);
    else if (j.direction <= 3) Q_fork_with(forked_diagonals, j);
    else Q_fork_with(forked_slants, j);
}

int64_t line_values(int64_t n) { return (std::max<int64_t>(n, 1) + 3) & ~(int64_t)3; }

}  // namespace

void ray_radii(int32_t length, int32_t extent, int32_t r[3])
{
    const int64_t n = std::max<int64_t>(0, ((int64_t)length + 2048) >> 12);
    const int64_t cap = extent / 2 - 1;
    const int64_t r0 = std::min(n / 3, cap);
    const int64_t r1 = std::min((n - r0) / 2, cap);
    const int64_t r2 = std::min(n - r0 - r1, cap);
    r[0] = (int32_t)r0;
    r[1] = (int32_t)r1;
    r[2] = (int32_t)r2;
}

void ray_lines(int16_t *ray, int direction, const int32_t r[3], int32_t shift, int32_t W, int32_t H)
{
    if (W <= 0 || H <= 0) return;
    lines_job j{};
    j.ray = ray;
    j.direction = direction;
    j.norm = make_norm(r);
    j.split = std::llabs((int64_t)shift);
    j.W = W;
    j.H = H;
    j.line_values = line_values(direction == 0 ? W : H);
    j.scratch = ensure_blur_scratch((size_t)(2 * j.line_values));
    run_lines(j);
}

void glint_rays(const int16_t *src, int16_t *ray, int direction, int32_t length, int32_t split, int32_t W, int32_t H,
                const pixel_aspect &aspect, bool poll)
{
    if (W <= 0 || H <= 0) return;
    int32_t r[3];
    ray_radii(length, std::min(W, H), r);
    lines_job j{};
    j.ray = ray;
    j.src = src;
    j.norm = make_norm(r);
    j.split = std::llabs((int64_t)(split >> 12));
    j.W = W;
    j.H = H;
    if (aspect.y_scale_large) {
        j.direction = direction == 1 ? 4 : 5;
        j.line_values = line_values(std::max(W, H));
        j.scratch = ensure_blur_scratch((size_t)(3 * j.line_values));
        run_lines(j);
        return;
    }
    j.direction = direction == 1 ? 2 : 3;
    j.line_values = line_values(std::min(W, H));
    j.scratch = ensure_blur_scratch((size_t)(2 * j.line_values));
    mp_memcpy(ray, src, (size_t)W * (size_t)H * sizeof(int16_t));
    if (poll && check_abort()) return;
    run_lines(j);
}

}  // namespace glow_nodes
