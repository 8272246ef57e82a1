#pragma once

// Whole-plane steps the FFT family's nodes need: scaling by an integer gain, the thresholds of
// the convolve node, and the mask steps of the masked directional blur. Forked over the workers
// in bands of samples.

#include <cstddef>
#include <cstdint>

namespace fft_plane_ops {

// v * gain / 4096 truncated toward zero, saturated to -32767..32767; gain 0 clears.
void scale_short_buffer(int16_t *plane, size_t count, int32_t gain);
// The gain that stretches what lies above threshold t back to full range:
// 16777216 / max(4096 - t, 32), the difference taken in 64 bits for any threshold value.
inline int32_t threshold_gain(int32_t t)
{
    const int64_t room = 4096 - (int64_t)t;
    return (int32_t)(16777216 / (room > 32 ? room : 32));
}
// Samples above the threshold keep min(v, ((v - t) * gain) >> 12); the others become 0.
void threshold_mono(int16_t *plane, size_t count, int32_t threshold, int32_t gain);
// Pixels lose what lies below the per-channel thresholds, keeping their hue, never brighter.
void threshold_rgb(int16_t *const *planes, size_t count, const int32_t *thresholds, int32_t gain);
// Where the mask is below 4095: 0 for mask <= 0, else (v * m) >> 12.
void mask_multiply(int16_t *plane, const int16_t *mask, size_t count);
// Where the mask is positive the plane moves toward blurred / blurred_mask by the mask's value.
void masked_blur_mix(int16_t *plane, const int16_t *blurred, const int16_t *blurred_mask, const int16_t *mask,
                     size_t count);

}  // namespace fft_plane_ops
