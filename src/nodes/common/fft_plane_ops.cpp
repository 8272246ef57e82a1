// Whole-plane steps of the FFT family's nodes, on the shared plane kernels and mask rows,
// banded over the pool.

#include "nodes/common/fft_plane_ops.h"

#include "nodes/common/fft_bands.h"
#include "nodes/common/plane_kernels.h"

namespace fft_plane_ops {

namespace {

// The plane kernels count samples in 32 bits: larger planes go in pieces.
template <class Fn>
void in_pieces(size_t count, Fn fn)
{
    // Pieces of 2^30 samples keep each count inside int32_t: a count of 0 runs no piece, and 2^31
    // + 5 samples run as two full pieces and then one piece of 5.
    const size_t piece = (size_t)1 << 30;
    for (size_t first = 0; first < count; first += piece) fn(first, count - first < piece ? count - first : piece);
}

}  // namespace

void scale_short_buffer(int16_t *plane, size_t count, int32_t gain)
{
    // Each piece is its own plane job, and its pointer is advanced by the piece's first sample.
    in_pieces(count, [&](size_t first, size_t n) {
        plane_job j;
        j.a = plane + first;
        j.count = (int32_t)n;
        j.gain = gain;
        run_plane_job(forked_scale_short_buffer, j);
    });
}

void threshold_mono(int16_t *plane, size_t count, int32_t threshold, int32_t gain)
{
    in_pieces(count, [&](size_t first, size_t n) {
        // The mono kernel is given a three-entry threshold array, so the one threshold is repeated
        // into every entry it might read.
        const int32_t t[3] = {threshold, threshold, threshold};
        plane_job j;
        j.planes[0] = plane + first;
        j.thresholds = t;
        j.count = (int32_t)n;
        j.gain = gain;
        run_plane_job(forked_threshold_mono, j);
    });
}

void threshold_rgb(int16_t *const *planes, size_t count, const int32_t *thresholds, int32_t gain)
{
    in_pieces(count, [&](size_t first, size_t n) {
        plane_job j;
        for (int c = 0; c < 3; c++) j.planes[c] = planes[c] + first;
        j.thresholds = thresholds;
        j.count = (int32_t)n;
        j.gain = gain;
        run_plane_job(forked_threshold_rgb, j);
    });
}

void mask_multiply(int16_t *plane, const int16_t *mask, size_t count)
{
    // The mask steps are banded by fft_bands instead of in_pieces, and mask_rows takes the sample
    // count as int64_t, so no 32-bit split is made here.
    fft_bands::run(count, true, [&](size_t first, size_t n) {
        mask_rows::multiply(plane + first, mask + first, (int64_t)n);
    });
}

void masked_blur_mix(int16_t *plane, const int16_t *blurred, const int16_t *blurred_mask, const int16_t *mask,
                     size_t count)
{
    fft_bands::run(count, true, [&](size_t first, size_t n) {
        mask_rows::blur_mix(plane + first, blurred + first, blurred_mask + first, mask + first, (int64_t)n);
    });
}

}  // namespace fft_plane_ops
