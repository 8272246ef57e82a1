// Whole-plane steps of the FFT family's nodes.

#include "nodes/blur/fft_plane_ops.h"

#include <cstring>

#include "nodes/blur/fft_bands.h"

namespace fft_plane_ops {

namespace {

// Applies per-sample operations to 16-bit planes in which 4096 stands for 1.0. Each operation runs
// over fft_bands::run's ranges, and every sample is handled independently of the others. Scaling
// multiplies by a fixed-point gain and saturates. The threshold steps keep the excess above a
// threshold scaled by gain; for three planes they scale all channels together by their summed
// excess. Masking multiplies by a mask, and the masked mix blends a blurred plane, renormalised by
// its blurred mask, into the plane by the mask.
int16_t saturate(int64_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32767 ? -32767 : v));
}

}  // namespace

void scale_short_buffer(int16_t *plane, size_t count, int32_t gain)
{
    fft_bands::run(count, true, [&](size_t first, size_t n) {
        if (gain == 0) {
            std::memset(plane + first, 0, n * sizeof(int16_t));
            return;
        }
        // Gain 8192 doubles each sample: 10000 becomes 20000, and 20000 saturates to 32767.
        for (size_t i = first; i < first + n; i++) plane[i] = saturate((int64_t)plane[i] * gain / 4096);
    });
}

void threshold_mono(int16_t *plane, size_t count, int32_t threshold, int32_t gain)
{
    fft_bands::run(count, true, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; i++) {
            const int32_t v = plane[i];
            // Non-positive samples and those at or below the threshold become 0. Otherwise the
            // scaled excess replaces the sample only when it is smaller: v 3000, threshold 1000
            // and gain 4096 give 2000.
            if (v > threshold && v > 0) {
                const int64_t w = ((int64_t)(v - threshold) * gain) >> 12;
                if (w < v) plane[i] = (int16_t)w;
            } else {
                plane[i] = 0;
            }
        }
    });
}

void threshold_rgb(int16_t *const *planes, size_t count, const int32_t *t, int32_t gain)
{
    fft_bands::run(count, true, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; i++) {
            int64_t e = 0, s = 0;
            for (int c = 0; c < 3; c++) {
                const int32_t v = planes[c][i];
                if (v > t[c]) e += v - t[c];
                if (v > 0) s += v;
            }
            // No channel above its threshold, or no positive total, clears all three channels.
            if (e <= 0 || s <= 0) {
                for (int c = 0; c < 3; c++) planes[c][i] = 0;
                continue;
            }
            const int64_t tt = (e * gain) >> 12;
            if (tt >= s) continue;
            // All channels share the factor k, so their ratios stay: excess 1000 at gain 4096 over
            // a total of 4000 gives k = 1024, a quarter. When the scaled excess reaches the total,
            // the sample is kept unchanged.
            const int64_t k = tt * 4096 / s;
            for (int c = 0; c < 3; c++) planes[c][i] = (int16_t)(((int64_t)planes[c][i] * k) >> 12);
        }
    });
}

void mask_multiply(int16_t *plane, const int16_t *mask, size_t count)
{
    fft_bands::run(count, true, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; i++) {
            const int32_t m = mask[i];
            // A mask at or above 4095 counts as full and leaves the sample unchanged.
            if (m >= 4095) continue;
            plane[i] = m <= 0 ? 0 : (int16_t)(((int32_t)plane[i] * m) >> 12);
        }
    });
}

void masked_blur_mix(int16_t *plane, const int16_t *blurred, const int16_t *blurred_mask, const int16_t *mask,
                     size_t count)
{
    fft_bands::run(count, true, [&](size_t first, size_t n) {
        for (size_t i = first; i < first + n; i++) {
            const int32_t m = mask[i];
            if (m <= 0) continue;
            int32_t e = blurred[i];
            const int32_t bm = blurred_mask[i];
            // The blurred value is divided by the blurred mask when that mask is partial: bm 2048
            // doubles e.
            if (bm > 0 && bm <= 4094) e = e * 4096 / bm;
            if (m >= 4095)
                plane[i] = (int16_t)e;
            else
                plane[i] = (int16_t)(plane[i] + ((m * (e - plane[i])) >> 12));
        }
    });
}

}  // namespace fft_plane_ops
