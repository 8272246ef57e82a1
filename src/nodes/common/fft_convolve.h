#pragma once

// Convolution of one 16-bit plane with the kernel held in an fft_info record: the driver and the
// two FFT methods (one transform of the whole output area, its passes spread over the workers, or
// tiles the workers take in runs, each transformed by one worker), the product of spectra and the sub-image copies between planes and FFT buffers with edge handling.
// The direct method is direct_convolve.cpp. Every method computes
//     out(x, y) = sum kernel(i, j) * source(x + kernel_cx - i, y + kernel_cy - j) * g / divisor
// over the kernel rectangle, reading outside the source by the record's edge modes.

#include <cstddef>
#include <cstdint>

#include "nodes/common/fft_info.h"

// Convolves `source` into `dest` (a float plane when f->float_output) with gain g and kernel
// plane k (0 when the kernel has one plane). Source and destination may be the same plane.
void fft_convolve_driver(fft_info *f, const int16_t *source, void *dest, float g, int k);

// Convolves sources[p] into dests[p] (16-bit planes) with gain gains[p] and kernel plane ks[p],
// for n planes: as n calls of the driver, but where the whole-plane method runs in the
// transforms' passes, the planes go through them together, in the same forks (in groups whose
// extra spectra stay within a bound).
void fft_convolve_planes(fft_info *f, const int16_t *const *sources, int16_t *const *dests, const float *gains,
                         const int *ks, int n);

// The methods, with the driver's arguments (source and destination distinct for 1 and 4).
void fft_convolve_plane(fft_info *f, const int16_t *source, void *dest, float g, int k);
void fft_convolve_planes_per_thread(fft_info *f, const int16_t *source, void *dest, float g, int k);
void convolve_plane_direct(fft_info *f, const int16_t *source, void *dest, float g, int k);

// Image spectrum times kernel spectrum (complex product), times factor unless it is exactly 1.
void multiply_spectra(fft_complex *image, const fft_complex *kernel, int32_t row_length, int32_t rows, float factor);

// The block of the source plane at (x, y), width x height, into the float buffer's origin as
// s / 4096, cut to the buffer's size; outside the plane the edge modes decide.
void Copy_subimage(const int16_t *source, int32_t source_width, int32_t source_height, int32_t x, int32_t y,
                   int32_t width, int32_t height, float *dest, int32_t dest_width, int32_t dest_height,
                   int edge_x, int edge_y);

// The source index for position v in [lo, hi) by an edge mode: 0 gives -1 (zero) outside,
// 1 the nearer edge, 2 mirrors without repeating the edge sample.
int32_t edge_index(int64_t v, int32_t lo, int32_t hi, int mode);

// A sample from a float in units of 1.0: trunc(v * 4096) within -32767..32767, NaN as 0.
inline int16_t sample_from_unit(float v)
{
    const float s = v * 4096.0f;
    if (!(s == s)) return 0;
    if (s >= 32767.0f) return 32767;
    if (s <= -32767.0f) return -32767;
    return (int16_t)(int32_t)s;
}
