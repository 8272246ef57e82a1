// The forked whole-buffer kernels of the image nodes.

#include "nodes/common/plane_kernels.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/saturate.h"

// Splits total items among the forked workers with work_share_size and returns this worker's first
// index and count; a total of 0 or less gives {0, 0} without asking.
band worker_band(int64_t total)
{
    size_t f = 0, c = 0;
    if (total > 0)
        work_share_size((size_t)total, &f, &c);
    return band{(int64_t)f, (int64_t)c};
}

// The forked_ functions below are the jobs passed here: each reads the shared plane_job and works
// only on its own band of it.
void run_plane_job(void (*job)(const plane_job &), const plane_job &j) { Q_fork_with(job, j); }

namespace plane_band {
// w * num / den truncated and clamped to -32767..32767, exactly as the double division gives it,
// through one multiplication. With w * num exact in a double (|num| <= 2^22) and 0 < den < 2^31,
// a quotient q below 2^16 in magnitude that is no integer lies at least 1/den > 2^-31 from the
// integers on either side, and the double division stays within 2^-38 of it, so it truncates to
// the exact integer quotient. The factor c = (num / den)(1 + 2^-50), rounded twice, lies between
// (num / den)(1 + 2^-51) and (num / den)(1 + 2^-49); so does w * c, rounded once more, relative
// to q: never nearer zero than q (an exact quotient keeps its integer) and less than 2^-33 beyond
// it (no integer is passed). Quotients from 32767 on clamp either way.
inline bool ratio_has_fast_form(int64_t num, int64_t den)
{
    return den > 0 && den <= INT32_MAX && num >= -(1 << 22) && num <= (1 << 22);
}

inline double ratio_factor(int64_t num, int64_t den) { return (double)num / (double)den * (1.0 + 0x1p-50); }

// The tail form of the fast path: the clamp is applied in doubles before converting, so the int32
// conversion is always in range.
inline int16_t ratio_sample(int32_t w, double c)
{
    double v = (double)w * c;
    v = v < -32767.0 ? -32767.0 : v;
    v = v > 32767.0 ? 32767.0 : v;
    return (int16_t)(int32_t)v;
}
}  // namespace plane_band

void ratio_ints_to_shorts(const int32_t *w, int64_t w_stride, int16_t *a, int64_t a_stride, int64_t rows,
                          int64_t count, int64_t num, int64_t den, int64_t bound)
{
    // Without the fast form, each sample is multiplied and then divided in doubles and truncated,
    // the result the fast factor reproduces; w 1000 with num 3 and den 4 gives 750.
    if (!plane_band::ratio_has_fast_form(num, den)) {
        const double n = (double)num, d = (double)den;
        for (int64_t y = 0; y < rows; y++)
            for (int64_t i = 0; i < count; i++)
                a[y * a_stride + i] = clamp16(trunc_to_i32((double)w[y * w_stride + i] * n / d));
        return;
    }
    const double c = plane_band::ratio_factor(num, den);
#if defined(__SSE2__)
    // When every product stays inside 32 bits, truncate to 32 bits and saturate while packing to
    // 16 (then raise -32768 to -32767); otherwise clamp in doubles first.
    const bool small = bound >= 0 && (double)bound * std::fabs(c) < 2147483000.0;
    const __m128d cv = _mm_set1_pd(c), lo = _mm_set1_pd(-32767.0), hi = _mm_set1_pd(32767.0);
    auto two = [&](__m128i pair) {
        // _mm_cvtepi32_pd converts only the low two 32-bit values; four feeds it elements 0-1 and,
        // after the 0xee shuffle, elements 2-3.
        const __m128d v = _mm_mul_pd(_mm_cvtepi32_pd(pair), cv);
        return _mm_cvttpd_epi32(small ? v : _mm_min_pd(_mm_max_pd(v, lo), hi));
    };
    auto four = [&](const int32_t *p) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        return _mm_unpacklo_epi64(two(x), two(_mm_shuffle_epi32(x, 0xee)));
    };
    const __m128i floor16 = _mm_set1_epi16(-32767);
#endif
    for (int64_t y = 0; y < rows; y++) {
        const int32_t *wr = w + y * w_stride;
        int16_t *ar = a + y * a_stride;
        int64_t i = 0;
#if defined(__SSE2__)
        // Each step handles eight samples: two groups of four are converted, packed to 16 bits
        // with signed saturation, then raised to at least -32767; the scalar loop takes the
        // remainder, or the whole row in builds without SSE2.
        for (; i + 8 <= count; i += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ar + i),
                             _mm_max_epi16(_mm_packs_epi32(four(wr + i), four(wr + i + 4)), floor16));
#endif
        for (; i < count; i++) ar[i] = plane_band::ratio_sample(wr[i], c);
    }
}

namespace plane_band {

void scale_short_buffer(const plane_job &j, int64_t first, int64_t count)
{
    // The gain is fixed point with 4096 = 1.0: a sample of 2000 with gain 8192 gives 4000. The
    // product is taken in 64 bits, so it cannot overflow before the clamp.
    int16_t *a = j.a + first;
    if (j.gain == 0) {
        std::memset(a, 0, (size_t)count * sizeof(int16_t));
        return;
    }
    const int64_t g = j.gain;
    for (int64_t i = 0; i < count; i++)
        a[i] = clamp16((int64_t)a[i] * g / 4096);
}

void scale_int_buffer(const plane_job &j, int64_t first, int64_t count)
{
    // A gain of exactly 1 leaves the values untouched; a gain of 0 clears the band without
    // multiplying.
    if (j.float_gain == 1.0f)
        return;
    int32_t *w = j.wide + first;
    if (j.float_gain == 0.0f) {
        std::memset(w, 0, (size_t)count * sizeof(int32_t));
        return;
    }
    const double g = j.float_gain;
    for (int64_t i = 0; i < count; i++)
        w[i] = trunc_to_i32(w[i] * g);
}

void limit_short_buffer(const plane_job &j, int64_t first, int64_t count)
{
    int16_t *a = j.a + first;
    for (int64_t i = 0; i < count; i++)
        if (a[i] > j.limit) a[i] = (int16_t)j.limit;
}

void add_short_buffers(const plane_job &j, int64_t first, int64_t count)
{
    int16_t *a = j.a + first;
    const int16_t *b = j.b + first;
    // saturate selects clamping to the 16-bit range; otherwise the sum wraps.
    if (j.saturate) {
        for (int64_t i = 0; i < count; i++) a[i] = clamp16((int32_t)a[i] + b[i]);
    } else {
        for (int64_t i = 0; i < count; i++) a[i] = wrap16((int32_t)a[i] + b[i]);
    }
}

void threshold_rgb(const plane_job &j, int64_t first, int64_t count)
{
    int16_t *p[3] = {j.planes[0] + first, j.planes[1] + first, j.planes[2] + first};
    const int64_t g = j.gain;
    for (int64_t i = 0; i < count; i++) {
        // e is the total excess over the per-plane thresholds and s the sum of the positive
        // values. With values (3000, 1000, 0), thresholds of 2000 and gain 4096: e = 1000, s =
        // 4000, t = 1000, k = 1024, which gives (750, 250, 0), a sum equal to t.
        int64_t e = 0, s = 0;
        for (int c = 0; c < 3; c++) {
            const int32_t v = p[c][i];
            if (v > j.thresholds[c]) e += (int64_t)v - j.thresholds[c];
            if (v > 0) s += v;
        }
        if (e <= 0 || s <= 0) {
            p[0][i] = p[1][i] = p[2][i] = 0;
            continue;
        }
        const int64_t t = (e * g) >> 12;
        // When the scaled excess reaches the pixel's total, the pixel is left as it is, so pixels
        // are only ever scaled down.
        if (t >= s)
            continue;
        const int64_t k = (t * 4096) / s;
        for (int c = 0; c < 3; c++)
            p[c][i] = wrap16(((int64_t)p[c][i] * k) >> 12);
    }
}

void threshold_mono(const plane_job &j, int64_t first, int64_t count)
{
    int16_t *p = j.planes[0] + first;
    const int32_t thr = j.thresholds[0];
    const int64_t g = j.gain;
    for (int64_t i = 0; i < count; i++) {
        const int32_t v = p[i];
        if (v > thr && v > 0) {
            // With v 3000, thr 2000 and gain 4096, w is 1000 and replaces v; with gain 16384, w is
            // 4000 and v stays, because only a lower value is written.
            const int64_t w = (((int64_t)v - thr) * g) >> 12;
            if (w < v) p[i] = (int16_t)w;
        } else {
            p[i] = 0;
        }
    }
}



void scale_ints_to_shorts(const plane_job &j, int64_t first, int64_t count)
{
    const int32_t *w = j.wide + first;
    int16_t *a = j.a + first;
    // A non-zero ratio_den selects the exact num/den form, one row of count samples with bound -1,
    // so the SSE2 path clamps in doubles; otherwise the float gain is applied directly.
    if (j.ratio_den != 0) {
        ratio_ints_to_shorts(w, 0, a, 0, 1, count, j.ratio_num, j.ratio_den, -1);
        return;
    }
    const double g = j.float_gain;
    for (int64_t i = 0; i < count; i++)
        a[i] = clamp16(trunc_to_i32(w[i] * g));
}

void unsharp(const plane_job &j, int64_t first, int64_t count)
{
    int16_t *a = j.a + first;
    const int16_t *b = j.b + first;
    // Gain 4096 is the general formula at k = 1.0, a + (a - b), computed in 32 bits.
    if (j.gain == 4096) {
        for (int64_t i = 0; i < count; i++) a[i] = wrap16(2 * (int32_t)a[i] - b[i]);
        return;
    }
    const int64_t k = j.gain;
    for (int64_t i = 0; i < count; i++)
        a[i] = wrap16(a[i] + ((((int64_t)a[i] - b[i]) * k) >> 12));
}

void band_pass_difference(const plane_job &j, int64_t first, int64_t count)
{
    int16_t *a = j.a + first;
    const int16_t *b = j.b + first;
    // At unit gain the difference plus offset wraps; at other gains a*g - b*g is shifted down by
    // 12 and clamped, so a 3000, b 1000, g 2048 and offset 0 give 1000.
    if (j.gain == 4096) {
        for (int64_t i = 0; i < count; i++) a[i] = wrap16((int32_t)a[i] - b[i] + j.offset);
        return;
    }
    const int64_t g = j.gain;
    for (int64_t i = 0; i < count; i++)
        a[i] = clamp16((((int64_t)a[i] * g - (int64_t)b[i] * g) >> 12) + j.offset);
}

void scale_shorts_to_ints(const plane_job &j, int64_t first, int64_t count)
{
    const int16_t *a = j.a + first;
    int32_t *w = j.wide + first;
    const double g = j.float_gain;
    for (int64_t i = 0; i < count; i++)
        w[i] = trunc_to_i32(a[i] * g);
}

void upsample2_rows(const plane_job &j, int64_t first, int64_t count)
{
    const int64_t W = j.width;
    // Rows of one parity hold samples; row 2k+1 past base becomes the average of rows 2k and 2k+2,
    // so 100 and 201 give 150.
    int16_t *base = j.a + (int64_t)j.parity * W;
    for (int64_t k = first; k < first + count; k++) {
        const int16_t *r0 = base + 2 * k * W;
        const int16_t *r2 = r0 + 2 * W;
        int16_t *r1 = base + (2 * k + 1) * W;
        for (int64_t x = 0; x < W; x++)
            r1[x] = (int16_t)(((int32_t)r0[x] + r2[x]) >> 1);
    }
}

void upsample2_columns(const plane_job &j, int64_t first, int64_t count)
{
    const int64_t W = j.width, w = j.half_width, sc = j.source_column, co = j.column_offset;
    // Nothing is written for an empty half row, a source column outside it, or a negative column
    // offset.
    if (w <= 0 || sc < 0 || sc >= w || co < 0)
        return;
    for (int64_t k = first; k < first + count; k++) {
        const int16_t *half = j.b + (j.first_row + k) * w;
        const int64_t full_row = 2 * k + j.parity;
        if (full_row >= j.height)
            continue;
        int16_t *full = j.a + full_row * W;
        // Each half sample from sc on goes to an even column, and the column after it gets its
        // average with the next sample. With w 4, sc 1, co 0 and half (10, 20, 30, 40), the row
        // gets 20, 25, 30, 35, and from column 4 on, 40.
        for (int64_t i = 0; i <= w - sc - 2; i++) {
            const int64_t x = co + 2 * i;
            if (x < W) full[x] = half[sc + i];
            if (x + 1 < W) full[x + 1] = (int16_t)(((int32_t)half[sc + i] + half[sc + i + 1]) >> 1);
        }
        // Columns right of the last pair repeat the last half-row sample.
        for (int64_t x = co + 2 * (w - sc - 1); x < W; x++)
            full[x] = half[w - 1];
    }
}

void downsample2(const plane_job &j, int64_t first, int64_t count)
{
    const int64_t W = j.width, H = j.height, w = j.half_width;
    for (int64_t y = first; y < first + count; y++) {
        // Each output pixel is the 1-2-1 by 1-2-1 weighted sum (weight 16) around full pixel (2x,
        // 2y), with edges repeating the nearest row or column; (s + 7) >> 4 divides, so a flat 100
        // stays (1600 + 7) >> 4 = 100.
        const int64_t yc = 2 * y;
        const int64_t ya = yc > 0 ? yc - 1 : 0;
        const int64_t yb = yc + 1 < H ? yc + 1 : yc;
        const int16_t *ra = j.a + ya * W, *rc = j.a + yc * W, *rb = j.a + yb * W;
        int16_t *out = j.b_out + y * w;
        for (int64_t x = 0; x < w; x++) {
            const int64_t xc = 2 * x;
            const int64_t xa = xc > 0 ? xc - 1 : 0;
            const int64_t xb = xc + 1 < W ? xc + 1 : W - 1;
            const int32_t s = ra[xa] + 2 * ra[xc] + ra[xb] + 2 * (rc[xa] + 2 * rc[xc] + rc[xb]) + rb[xa] +
                              2 * rb[xc] + rb[xb];
            out[x] = (int16_t)((s + 7) >> 4);
        }
    }
}

}  // namespace plane_band

namespace {

template <void (*band)(const plane_job &, int64_t, int64_t)>
void over_band(const plane_job &j, int64_t total)
{
    // A worker whose band is empty does nothing.
    const auto [first, count] = worker_band(total);
    if (count > 0)
        band(j, first, count);
}

}  // namespace

void forked_scale_short_buffer(const plane_job &j) { over_band<plane_band::scale_short_buffer>(j, j.count); }
void forked_scale_int_buffer(const plane_job &j)
{
    // Checked before the split as well, so no band is computed at unit gain.
    if (j.float_gain == 1.0f) return;
    over_band<plane_band::scale_int_buffer>(j, j.count);
}
void forked_limit_short_buffer(const plane_job &j) { over_band<plane_band::limit_short_buffer>(j, j.count); }
void forked_add_short_buffers(const plane_job &j) { over_band<plane_band::add_short_buffers>(j, j.count); }
void forked_threshold_rgb(const plane_job &j) { over_band<plane_band::threshold_rgb>(j, j.count); }
void forked_threshold_mono(const plane_job &j) { over_band<plane_band::threshold_mono>(j, j.count); }
void forked_scale_ints_to_shorts(const plane_job &j) { over_band<plane_band::scale_ints_to_shorts>(j, j.count); }
void forked_unsharp(const plane_job &j) { over_band<plane_band::unsharp>(j, j.count); }
void forked_band_pass_difference(const plane_job &j) { over_band<plane_band::band_pass_difference>(j, j.count); }
void forked_scale_shorts_to_ints(const plane_job &j) { over_band<plane_band::scale_shorts_to_ints>(j, j.count); }
void forked_upsample2_rows(const plane_job &j)
{
    // The count is the rows from parity on, of which (rows - 1) / 2 are middle rows: height 7 with
    // parity 0 gives 3 items, filling rows 1, 3 and 5.
    const int64_t rows = (int64_t)j.height - j.parity;
    over_band<plane_band::upsample2_rows>(j, rows > 1 ? (rows - 1) / 2 : 0);
}
void forked_upsample2_columns(const plane_job &j)
{
    // One item per half-resolution row, from first_row up to end_row.
    over_band<plane_band::upsample2_columns>(j, (int64_t)j.end_row - j.first_row);
}
// One item per output row of the half-size plane.
void forked_downsample2(const plane_job &j) { over_band<plane_band::downsample2>(j, j.half_height); }

namespace mask_rows {

void multiply(int16_t *w0, const int16_t *mask, int64_t count)
{
    for (int64_t i = 0; i < count; i++) {
        const int32_t m = mask[i];
        // The mask uses 4096 = 1.0: from 4095 up the value is kept, at 0 or below it is cleared,
        // otherwise it is scaled, so 2000 with mask 2048 gives 1000.
        if (m >= 4095) continue;
        w0[i] = m <= 0 ? 0 : wrap16(((int32_t)w0[i] * m) >> 12);
    }
}

void blur_mix(int16_t *plane, const int16_t *w0, const int16_t *blurred_mask, const int16_t *mask, int64_t count)
{
    for (int64_t i = 0; i < count; i++) {
        const int32_t m = mask[i];
        if (m <= 0) continue;
        int32_t e = w0[i];
        const int32_t b = blurred_mask[i];
        // Dividing by the blurred mask restores the level of a masked value: w0 1000 over b 2048
        // gives 2000. A b outside 1..4094 leaves w0 as it is.
        if (b > 0 && b <= 4094) e = (int32_t)(((int64_t)w0[i] * 4096) / b);
        // A full mask replaces the plane value; a partial one moves it toward e by m/4096, so
        // plane 0, e 2000 and m 2048 give 1000.
        if (m >= 4095) plane[i] = wrap16(e);
        else plane[i] = wrap16(plane[i] + (((int64_t)m * (e - plane[i])) >> 12));
    }
}

}  // namespace mask_rows
