// The iterated box blur: running-sum passes over rows, then over gathered columns.

#include "nodes/common/box_blur.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "nodes/common/blur_state.h"
#include "nodes/common/plane_kernels.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/saturate.h"

namespace {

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

int32_t *run_box_passes(int32_t *line, int32_t *other, int32_t *ceil_line, int64_t n, const box_blur_params &p)
{
    int32_t *cur = line, *alt = other;
    for (int j = 0; j < p.passes; j++) {
        const int32_t s = p.shifts[j];
        if (s > 0)
            for (int64_t i = 0; i < n; i++) cur[i] >>= s;
        const int32_t fr = p.floor_radii[j], cr = p.ceil_radii[j];
        if (p.fractional && cr != fr) {
            box_sum_line(cur, ceil_line, n, cr, p.edge_mode);
            const int32_t *fl = cur;
            if (fr > 0) {
                box_sum_line(cur, alt, n, fr, p.edge_mode);
                fl = alt;
            }
            const double mix = p.mix[j], frac = p.fraction;
            for (int64_t i = 0; i < n; i++)
                alt[i] = trunc_to_i32((double)fl[i] * mix + (double)ceil_line[i] * frac);
            std::swap(cur, alt);
        } else if (fr > 0) {
            box_sum_line(cur, alt, n, fr, p.edge_mode);
            std::swap(cur, alt);
        }
    }
    return cur;
}

void split_box_radius(box_blur_params &p, int32_t radius, int32_t cap, int32_t *running_scale)
{
    const int64_t R = radius;
    int64_t floor_r, ceil_r;
    if (p.fractional) {
        floor_r = R >> 12;
        ceil_r = ((R - 1) >> 12) + 1;
        p.fraction = (float)((double)(R - floor_r * 4096) / 4096.0);
    } else {
        floor_r = ceil_r = (R + 2048) >> 12;
        p.fraction = 0.0f;
    }
    if (cap < 0) cap = 0;
    auto distribute = [&](int64_t total, int32_t *radii) {
        if (total < 0) total = 0;
        int64_t sum = 0;
        for (int i = 0; i < p.passes; i++) {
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
        const int32_t w = 2 * p.ceil_radii[j] + 1;
        int s = bit_length((uint32_t)scale) + bit_length((uint32_t)w) - 30;
        if (s < 0) s = 0;
        p.shifts[j] = s;
        scale = (scale >> s) * w;
        p.mix[j] = (float)((1.0 - (double)p.fraction) * w / (2.0 * p.floor_radii[j] + 1.0));
    }
    *running_scale = scale;
}

// ---- the block kernels ------------------------------------------------------------------------
//
// The passes run over blocks of lanes: a block is n steps of 4 x V neighbouring values (columns
// of the work buffer, or rows interleaved step by step), so each step is a few whole vectors and
// memory is walked in order. Step i's lanes start at base + i * stride. A box sum keeps one
// running total per lane. Where the direction's bound shows that no window sum can leave the
// 32-bit range, the totals run in 32 bits with wrap-around: the running total is then the window
// sum itself, exactly; otherwise they run in 64 bits with the outputs saturated, as in
// box_sum_line.

namespace {

typedef int32_t v4i __attribute__((vector_size(16)));

inline v4i load4(const int32_t *p)
{
    v4i v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(int32_t *p, v4i v) { std::memcpy(p, &v, sizeof v); }

struct lane_buf {
    int32_t *base;
    int64_t stride;   // values from one step to the next
};

// The step a box reads for index i of a line of n: mirrored or absent (nullptr) beyond the ends.
inline const int32_t *step_at(lane_buf in, int64_t i, int64_t n, bool mirror)
{
    if (i < 0) {
        if (!mirror) return nullptr;
        i = -i - 1;
    } else if (i >= n) {
        if (!mirror) return nullptr;
        i = 2 * n - 1 - i;
    }
    return in.base + i * in.stride;
}

// Runs `steps` steps of a running total: total += (add step >> shift) - (sub step >> shift), the
// total stored to `dst` after each step when Store is set. Strides may be negative (the mirrored
// ends walk a line backwards) or 0 (a block of zeros stands for the zero ends). `totals` holds
// the 4 x V totals on entry and on return; inside they stay in registers.
template <int V, bool Shifted, bool Store>
void run_totals(int32_t *totals, const int32_t *add, int64_t add_stride, const int32_t *sub, int64_t sub_stride,
                int32_t *dst, int64_t dst_stride, int64_t steps, int shift)
{
#if defined(__SSE2__)
    static_assert(V == 1 || V == 2 || V == 4);
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m128i t[4];
    for (int k = 0; k < V; k++) t[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(totals + 4 * k));
    __m128i t0 = t[0], t1 = V >= 2 ? t[1] : t0, t2 = V == 4 ? t[2] : t0, t3 = V == 4 ? t[3] : t0;
    auto lane = [&](__m128i &tk, const int32_t *a_step, const int32_t *b_step, int32_t *d_step, int k) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a_step + 4 * k));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b_step + 4 * k));
        if constexpr (Shifted) {
            a = _mm_sra_epi32(a, count);
            b = _mm_sra_epi32(b, count);
        }
        tk = _mm_add_epi32(tk, _mm_sub_epi32(a, b));
        if constexpr (Store) _mm_storeu_si128(reinterpret_cast<__m128i *>(d_step + 4 * k), tk);
    };
    // Steps far apart in memory (columns of a large buffer) defeat the hardware's prefetching:
    // ask for the step entering the window some way ahead. A prefetch never faults, and the
    // address is formed as an integer, so running past the end is harmless.
    const bool far_apart = add_stride > 256 || add_stride < -256;
    const intptr_t ahead = (intptr_t)(16 * add_stride * (int64_t)sizeof(int32_t));
    for (int64_t i = 0; i < steps; i++) {
        const int32_t *a_step = add + i * add_stride, *b_step = sub + i * sub_stride;
        int32_t *d_step = Store ? dst + i * dst_stride : nullptr;
        if (far_apart) {
            const uintptr_t next = (uintptr_t)a_step + (uintptr_t)ahead;
            _mm_prefetch(reinterpret_cast<const char *>(next), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(next + 16 * V - 1), _MM_HINT_T0);
        }
        lane(t0, a_step, b_step, d_step, 0);
        if constexpr (V >= 2) lane(t1, a_step, b_step, d_step, 1);
        if constexpr (V == 4) {
            lane(t2, a_step, b_step, d_step, 2);
            lane(t3, a_step, b_step, d_step, 3);
        }
    }
    t[0] = t0;
    t[1] = t1;
    t[2] = t2;
    t[3] = t3;
    for (int k = 0; k < V; k++) _mm_storeu_si128(reinterpret_cast<__m128i *>(totals + 4 * k), t[k]);
#else
    for (int64_t i = 0; i < steps; i++)
        for (int k = 0; k < 4 * V; k++) {
            int32_t a = add[i * add_stride + k], b = sub[i * sub_stride + k];
            if (Shifted) {
                a >>= shift;
                b >>= shift;
            }
            totals[k] = (int32_t)((uint32_t)totals[k] + ((uint32_t)a - (uint32_t)b));
            if (Store) dst[i * dst_stride + k] = totals[k];
        }
#endif
}

template <int V, bool Shifted>
void box_narrow_lines(lane_buf in, int shift, lane_buf out, int64_t n, int32_t r, bool mirror)
{
    static const int32_t zeros[16] = {};
    const int64_t is = in.stride, os = out.stride;
    alignas(16) int32_t t[4 * V] = {};
    // The first window: steps 0..r, and steps r-1..0 again for the mirrored part before the start.
    run_totals<V, Shifted, false>(t, in.base, is, zeros, 0, nullptr, 0, r + 1, shift);
    if (mirror) run_totals<V, Shifted, false>(t, in.base, is, zeros, 0, nullptr, 0, r, shift);
    std::memcpy(out.base, t, sizeof t);
    // x = 1..r: the step leaving the window lies before the start (mirrored: step r - x).
    run_totals<V, Shifted, true>(t, in.base + (1 + (int64_t)r) * is, is, mirror ? in.base + (r - 1) * is : zeros,
                                 mirror ? -is : 0, out.base + os, os, r, shift);
    // x = r+1..n-r-1: both inside.
    run_totals<V, Shifted, true>(t, in.base + (2 * (int64_t)r + 1) * is, is, in.base, is, out.base + (r + 1) * os, os,
                                 n - 2 * (int64_t)r - 1, shift);
    // x = n-r..n-1: the step entering lies past the end (mirrored: step 2n - 1 - x - r).
    run_totals<V, Shifted, true>(t, mirror ? in.base + (n - 1) * is : zeros, mirror ? -is : 0,
                                 in.base + (n - 2 * (int64_t)r - 1) * is, is, out.base + (n - r) * os, os, r, shift);
}

template <int V>
void box_narrow(lane_buf in, int shift, lane_buf out, int64_t n, int32_t r, bool mirror)
{
    // n >= 2r + 2 (box_pass checks it), so each end's mirror stays inside the line.
    if (shift) box_narrow_lines<V, true>(in, shift, out, n, r, mirror);
    else box_narrow_lines<V, false>(in, 0, out, n, r, mirror);
}

// The same in 64 bits, one lane at a time, for values that could leave the 32-bit range.
template <int V>
void box_wide(lane_buf in, int shift, lane_buf out, int64_t n, int32_t r, bool mirror)
{
    constexpr int L = 4 * V;
    auto get = [&](int64_t i, int k) -> int64_t {
        const int32_t *p = step_at(in, i, n, mirror);
        return p ? (int64_t)(p[k] >> shift) : 0;
    };
    for (int k = 0; k < L; k++) {
        int64_t t = 0;
        for (int64_t i = -r; i <= r; i++) t += get(i, k);
        out.base[k] = store32(t);
        for (int64_t x = 1; x < n; x++) {
            t += get(x + r, k) - get(x - r - 1, k);
            out.base[x * out.stride + k] = store32(t);
        }
    }
}

template <int V>
void shift_copy(lane_buf in, int shift, lane_buf out, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        for (int v = 0; v < V; v++)
            store4(out.base + i * out.stride + 4 * v, load4(in.base + i * in.stride + 4 * v) >> shift);
}

// The fractional blend of the floor-radius and ceiling-radius boxes (elementwise, so `out` may be
// `floor_in`).
template <int V>
void blend(lane_buf floor_in, int floor_shift, lane_buf ceil_in, lane_buf out, int64_t n, double mix, double frac)
{
    constexpr int L = 4 * V;
    for (int64_t i = 0; i < n; i++) {
        const int32_t *f = floor_in.base + i * floor_in.stride, *c = ceil_in.base + i * ceil_in.stride;
        int32_t *o = out.base + i * out.stride;
        for (int k = 0; k < L; k++) {
            double x = (double)(f[k] >> floor_shift) * mix + (double)c[k] * frac;
            // trunc_to_i32 for the finite values a blend gives.
            x = x < -2147483648.0 ? -2147483648.0 : x;
            x = x > 2147483647.0 ? 2147483647.0 : x;
            o[k] = (int32_t)x;
        }
    }
}

// Bounds on magnitudes: every value of a line lies in [-M, M].
inline int64_t shifted_bound(int64_t m, int shift) { return (m + ((int64_t)1 << shift) - 1) >> shift; }
const int64_t SATURATED_BOUND = (int64_t)1 << 31;

template <int V>
void box_pass(lane_buf in, int shift, int64_t in_bound, lane_buf out, int64_t n, int32_t r, bool mirror,
              int64_t *out_bound)
{
    const int64_t m = shifted_bound(in_bound, shift) * (2 * (int64_t)r + 1);
    // The 32-bit form also relies on the radius caps' n >= 2r + 2; anything else takes the general one.
    if (m <= INT32_MAX && n >= 2 * (int64_t)r + 2) {
        box_narrow<V>(in, shift, out, n, r, mirror);
        *out_bound = m;
    } else {
        box_wide<V>(in, shift, out, n, r, mirror);
        *out_bound = SATURATED_BOUND;
    }
}

// Runs every pass of the direction over one block. The source is only read, except that the
// final destination may be the source itself (a box never writes over its own input: the last
// box then goes through scratch). `scratch` holds four areas of n * 4V values. Returns where the
// result is: `dst` when given, else one of the scratch areas or the source.
template <int V>
lane_buf run_block(const box_blur_params &p, lane_buf src, int64_t bound, lane_buf dst, int32_t *scratch,
                   int64_t n, int64_t *result_bound)
{
    constexpr int L = 4 * V;
    const bool mirror = p.edge_mode == 1;
    lane_buf area[4];
    for (int k = 0; k < 4; k++) area[k] = lane_buf{scratch + k * n * L, L};
    int last = -1;
    for (int j = 0; j < p.passes; j++)
        if (p.floor_radii[j] > 0 || (p.fractional && p.ceil_radii[j] != p.floor_radii[j])) last = j;
    lane_buf cur = src;
    int next = 0;   // area[next] and area[1 - next] alternate as the current line
    int pending = 0;
    for (int j = 0; j <= last; j++) {
        pending = std::min(pending + p.shifts[j], 31);
        const int32_t fr = p.floor_radii[j], cr = p.ceil_radii[j];
        const bool fractional = p.fractional && cr != fr;
        if (!fractional && fr <= 0) continue;
        lane_buf out = area[next];
        if (j == last && dst.base && (fractional || cur.base != dst.base)) out = dst;
        if (fractional) {
            int64_t cb, fb;
            box_pass<V>(cur, pending, bound, area[2], n, cr, mirror, &cb);
            lane_buf fl = cur;
            int fl_shift = pending;
            if (fr > 0) {
                box_pass<V>(cur, pending, bound, area[3], n, fr, mirror, &fb);
                fl = area[3];
                fl_shift = 0;
            } else {
                fb = shifted_bound(bound, pending);
            }
            blend<V>(fl, fl_shift, area[2], out, n, p.mix[j], p.fraction);
            const double b = (double)fb * p.mix[j] + (double)cb * p.fraction + 1.0;
            bound = b >= (double)SATURATED_BOUND ? SATURATED_BOUND : (int64_t)b;
        } else {
            box_pass<V>(cur, pending, bound, out, n, fr, mirror, &bound);
        }
        pending = 0;
        cur = out;
        if (out.base == area[next].base) next = 1 - next;
    }
    for (int j = last + 1; j < p.passes; j++) pending = std::min(pending + p.shifts[j], 31);
    bound = shifted_bound(bound, pending);
    *result_bound = bound;
    if (!dst.base) {
        if (pending == 0) return cur;
        shift_copy<V>(cur, pending, area[next], n);
        return area[next];
    }
    if (cur.base != dst.base || pending != 0) shift_copy<V>(cur, pending, dst, n);
    return dst;
}

// ---- rows: eight at a time, interleaved step by step -------------------------------------------

constexpr int ROW_BLOCK = 8;

// Widens rows y0 .. y0 + 3 of the image into lanes `lane0` .. `lane0` + 3 of the interleaved line
// (L lanes a step); returns the OR of every value's magnitude bits.
uint32_t gather4(const int16_t *img, int64_t W, int64_t y0, int32_t *line, int L, int lane0)
{
    const int16_t *r0 = img + y0 * W;
    uint32_t bits = 0;
    int64_t x = 0;
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (; x + 4 <= W; x += 4) {
        __m128i r[4];
        for (int k = 0; k < 4; k++) {
            const __m128i h = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(r0 + k * W + x));
            r[k] = _mm_srai_epi32(_mm_unpacklo_epi16(h, h), 16);
            acc = _mm_or_si128(acc, _mm_xor_si128(r[k], _mm_srai_epi32(r[k], 31)));
        }
        const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
        const __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
        int32_t *o = line + x * L + lane0;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + L), _mm_unpackhi_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * L), _mm_unpacklo_epi64(t2, t3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 3 * L), _mm_unpackhi_epi64(t2, t3));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
    bits = lanes[0] | lanes[1] | lanes[2] | lanes[3];
#endif
    for (; x < W; x++)
        for (int k = 0; k < 4; k++) {
            const int32_t v = r0[k * W + x];
            line[x * L + lane0 + k] = v;
            bits |= (uint32_t)(v ^ (v >> 31));
        }
    return bits;
}

// Writes lanes `lane0` .. `lane0` + 3 of the interleaved line to rows y0 .. y0 + 3 of `work`.
void scatter4(const int32_t *line, int L, int lane0, int32_t *work, int64_t W, int64_t y0)
{
    int32_t *r0 = work + y0 * W;
    int64_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= W; x += 4) {
        const int32_t *s = line + x * L + lane0;
        __m128i c[4];
        for (int k = 0; k < 4; k++) c[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k * L));
        const __m128i t0 = _mm_unpacklo_epi32(c[0], c[1]), t1 = _mm_unpacklo_epi32(c[2], c[3]);
        const __m128i t2 = _mm_unpackhi_epi32(c[0], c[1]), t3 = _mm_unpackhi_epi32(c[2], c[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r0 + x), _mm_unpacklo_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r0 + W + x), _mm_unpackhi_epi64(t0, t1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r0 + 2 * W + x), _mm_unpacklo_epi64(t2, t3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(r0 + 3 * W + x), _mm_unpackhi_epi64(t2, t3));
    }
#endif
    for (; x < W; x++)
        for (int k = 0; k < 4; k++) r0[k * W + x] = line[x * L + lane0 + k];
}

inline int64_t bound_of_bits(uint32_t bits) { return (int64_t)bits + 1; }

// One row the simple way (the rows a block of four does not cover).
int64_t blur_one_row(const box_blur_params &p, int64_t y, int32_t *scratch)
{
    const int64_t W = p.width;
    int32_t *row = p.work + y * W;
    const int16_t *src = p.image + y * W;
    for (int64_t x = 0; x < W; x++) row[x] = src[x];
    if (p.has_passes) {
        const int32_t *res = run_box_passes(row, scratch, scratch + p.line_values, W, p);
        if (res != row) std::memcpy(row, res, (size_t)W * sizeof(int32_t));
    }
    int64_t m = 0;
    for (int64_t x = 0; x < W; x++) m = std::max<int64_t>(m, std::llabs((int64_t)row[x]));
    return m;
}

template <int V>
int64_t blur_row_block(const box_blur_params &p, int64_t y0, int32_t *scratch)
{
    constexpr int L = 4 * V;
    const int64_t W = p.width;
    int32_t *line = scratch;
    uint32_t bits = 0;
    for (int g = 0; g < V; g++) bits |= gather4(p.image, W, y0 + 4 * g, line, L, 4 * g);
    int64_t bound = bound_of_bits(bits);
    lane_buf res{line, L};
    if (p.has_passes)
        res = run_block<V>(p, lane_buf{line, L}, bound, lane_buf{nullptr, 0}, scratch + W * L, W, &bound);
    for (int g = 0; g < V; g++) scatter4(res.base, L, 4 * g, p.work, W, y0 + 4 * g);
    return bound;
}

// ---- columns: sixteen at a time, read and written in place ------------------------------------

constexpr int COLUMN_BLOCK = 16;

// One column the simple way (the columns a block of four does not cover).
void blur_one_column(const box_blur_params &p, int32_t *col, int64_t stride, int64_t n, int32_t *scratch)
{
    int32_t *line = scratch, *other = scratch + p.line_values, *ceil_line = scratch + 2 * p.line_values;
    for (int64_t i = 0; i < n; i++) line[i] = col[i * stride];
    const int32_t *res = run_box_passes(line, other, ceil_line, n, p);
    for (int64_t i = 0; i < n; i++) col[i * stride] = res[i];
}

}  // namespace

void forked_box_blur_rows(const box_blur_params &p)
{
    const int64_t blocks = (p.height + ROW_BLOCK - 1) / ROW_BLOCK;
    const auto [first, count] = worker_band(blocks);
    int32_t *scratch = p.scratch.mine();
    int64_t bound = 0;
    for (int64_t b = first; b < first + count; b++) {
        if ((b - first) % 8 == 0 && check_abort()) return;
        int64_t y = b * ROW_BLOCK;
        const int64_t end = std::min<int64_t>(y + ROW_BLOCK, p.height);
        if (end - y == 8) {
            bound = std::max(bound, blur_row_block<2>(p, y, scratch));
            y += 8;
        }
        for (; y + 4 <= end; y += 4) bound = std::max(bound, blur_row_block<1>(p, y, scratch));
        for (; y < end; y++) bound = std::max(bound, blur_one_row(p, y, scratch));
    }
    int64_t &mine = p.scratch.my_bound();
    mine = std::max(mine, bound);
}

void forked_box_blur_columns(const box_blur_params &p)
{
    const int64_t W = p.width;
    const int64_t blocks = (W + COLUMN_BLOCK - 1) / COLUMN_BLOCK;
    const auto [first, count] = worker_band(blocks);
    int32_t *scratch = p.scratch.mine();
    // Fields blur the even rows and the odd rows as two images.
    const int fields = p.fields ? 2 : 1;
    const int64_t stride = W * fields;
    int64_t result_bound;
    for (int64_t b = first; b < first + count; b++) {
        if ((b - first) % 4 == 0 && check_abort()) return;
        for (int parity = 0; parity < fields; parity++) {
            const int64_t n = fields == 2 ? (parity ? p.height / 2 : p.height - p.height / 2) : p.height;
            if (n <= 0) continue;
            int64_t x = b * COLUMN_BLOCK;
            const int64_t end = std::min<int64_t>(x + COLUMN_BLOCK, W);
            int32_t *base = p.work + parity * W;
            int16_t *out = p.out16 ? p.out16 + parity * W : nullptr;
            // With a 16-bit destination the result goes there from scratch, never back to the
            // work buffer.
            const lane_buf none{nullptr, 0};
            if (end - x == COLUMN_BLOCK) {
                const lane_buf col{base + x, stride};
                const lane_buf res = run_block<4>(p, col, p.bound, out ? none : col, scratch, n, &result_bound);
                if (out)
                    ratio_ints_to_shorts(res.base, res.stride, out + x, stride, n, COLUMN_BLOCK, p.out_num, p.out_den,
                                         result_bound);
                x = end;
            }
            for (; x + 4 <= end; x += 4) {
                const lane_buf col{base + x, stride};
                const lane_buf res = run_block<1>(p, col, p.bound, out ? none : col, scratch, n, &result_bound);
                if (out)
                    ratio_ints_to_shorts(res.base, res.stride, out + x, stride, n, 4, p.out_num, p.out_den, result_bound);
            }
            for (; x < end; x++) {
                blur_one_column(p, base + x, stride, n, scratch);
                if (out) ratio_ints_to_shorts(base + x, stride, out + x, stride, n, 1, p.out_num, p.out_den);
            }
        }
    }
}

namespace {

// The blur, left in the work buffer; or, given `out16`, its vertical passes written straight to
// out16 at gain / scale (the output's work buffer is null then: nothing else is left to do).
box_blur_output run_iterated_box_blur(const int16_t *image, int32_t *work, int16_t *out16, int32_t gain,
                                      int32_t horizontal_radius, int32_t vertical_radius, int32_t edge_mode,
                                      int32_t passes, int32_t fractional, int32_t fields, int32_t width,
                                      int32_t height, const pixel_aspect &aspect)
{
    box_blur_params p{};
    p.image = image;
    p.work = work;
    p.width = width;
    p.height = height;
    p.pixel_count = (int64_t)width * height;
    p.edge_mode = edge_mode;
    p.fields = fields ? 1 : 0;
    // The per-pass tables hold three entries: more passes count as three.
    p.passes = passes > BOX_MAX_PASSES ? BOX_MAX_PASSES : (passes < 0 ? 0 : passes);
    p.fractional = fractional ? 1 : 0;

    int32_t scale = 4096;
    const bool any_pass = p.passes > 0;
    p.has_passes = any_pass && horizontal_radius > 0;
    if (p.has_passes)
        split_box_radius(p, horizontal_radius, width / 2 - 1, &scale);
    p.line_values = line_len(width);
    // Rows: the interleaved line and four areas of eight rows each, or three single lines.
    p.scratch = ensure_blur_scratch((size_t)(5 * ROW_BLOCK * p.line_values));
    p.scratch.clear_bounds();
    Q_fork_with(forked_box_blur_rows, p);
    // An abandoned blur hands back its buffer as it is: the render is being given up.
    if (abort_requested())
        return {work, scale};

    int64_t vr = fields ? (int64_t)vertical_radius >> 1 : vertical_radius;
    if (any_pass && vr > 0) {
        if (aspect.not_one)
            vr = trunc_to_i32((double)vr * (double)aspect.y_scale_inv);
        const int32_t h = fields ? height / 2 : height;
        if (vr > 0) {
            split_box_radius(p, (int32_t)vr, h / 2 - 1, &scale);
            p.bound = p.scratch.max_bound();
            p.line_values = line_len(fields ? height / 2 + 1 : height);
            p.out16 = out16;
            p.out_num = gain;
            p.out_den = scale;
            p.scratch = ensure_blur_scratch((size_t)(4 * COLUMN_BLOCK * p.line_values));
            Q_fork_with(forked_box_blur_columns, p);
            // With the result in out16 the work buffer holds only the horizontal passes.
            if (out16)
                return {nullptr, scale};
        }
    }
    return {work, scale};
}

}  // namespace

box_blur_output iterated_box_blur(const int16_t *image, int32_t *work, int32_t horizontal_radius,
                                  int32_t vertical_radius, int32_t edge_mode, int32_t passes, int32_t fractional,
                                  int32_t fields, int32_t width, int32_t height, const pixel_aspect &aspect)
{
    if (width <= 0 || height <= 0 || !image || !work)
        return {nullptr, 0};
    return run_iterated_box_blur(image, work, nullptr, 0, horizontal_radius, vertical_radius, edge_mode, passes,
                                 fractional, fields, width, height, aspect);
}

void iterated_box_blur_to_plane(int16_t *plane, int32_t *work, int32_t gain, int32_t horizontal_radius,
                                int32_t vertical_radius, int32_t edge_mode, int32_t passes, int32_t fractional,
                                int32_t width, int32_t height, const pixel_aspect &aspect)
{
    iterated_box_blur_plane_to_plane(plane, plane, work, gain, horizontal_radius, vertical_radius, edge_mode, passes,
                                     fractional, width, height, aspect);
}

void iterated_box_blur_plane_to_plane(const int16_t *source, int16_t *plane, int32_t *work, int32_t gain,
                                      int32_t horizontal_radius, int32_t vertical_radius, int32_t edge_mode,
                                      int32_t passes, int32_t fractional, int32_t width, int32_t height,
                                      const pixel_aspect &aspect)
{
    if (width <= 0 || height <= 0 || !plane || !source || !work)
        return;
    // Only the horizontal passes read the source: the vertical ones, or the conversion below,
    // write the plane from the work buffer.
    const box_blur_output out = run_iterated_box_blur(source, work, plane, gain, horizontal_radius, vertical_radius,
                                                      edge_mode, passes, fractional, 0, width, height, aspect);
    if (!out.work || abort_requested())
        return;
    plane_job j;
    j.wide = out.work;
    j.a = plane;
    j.count = (int32_t)std::min<int64_t>((int64_t)width * height, INT32_MAX);
    j.ratio_num = gain;
    j.ratio_den = out.scale;
    run_plane_job(forked_scale_ints_to_shorts, j);
}
