#pragma once

// Whole-buffer steps the image nodes share: scaling by a gain, adding, capping, thresholding,
// the unsharp and band-pass combinations, and halving or doubling an image's resolution. Each
// is a fork job over a band of its items, taking its parameters in a `plane_job`; the band
// functions do the work without knowing about threads. Below them, kernels on whole 16-bit
// planes (W x H samples, rows W apart) and the band each worker takes.

#include <cstddef>
#include <cstdint>

// Parameters of one plane job; each job reads only the fields it lists.
struct plane_job {
    int16_t *a = nullptr;            // buffer A: as a rule read and written in place
    const int16_t *b = nullptr;      // buffer B: as a rule only read
    int16_t *b_out = nullptr;        // buffer B when a job writes it (the halver)
    int32_t *wide = nullptr;         // a 32-bit work buffer
    int32_t count = 0;               // samples (or pixels) to process
    int32_t gain = 4096;             // integer gain, 4096 = 1.0
    float float_gain = 1.0f;         // float gain, 1.0 = unchanged
    // When ratio_den is not 0, scale_ints_to_shorts multiplies by ratio_num / ratio_den exactly
    // instead of by the float gain.
    int64_t ratio_num = 0, ratio_den = 0;
    int32_t limit = 0;               // upper cap
    int32_t offset = 0;              // added to a result
    int32_t saturate = 0;            // set: results saturate to -32767..32767
    int16_t *planes[3] = {};         // red, green, blue (first only for one-plane jobs)
    const int32_t *thresholds = nullptr;
    int32_t width = 0, height = 0;           // full resolution W, H
    int32_t half_width = 0, half_height = 0; // (W + 1) / 2, (H + 1) / 2
    int32_t first_row = 0, end_row = 0;      // half-resolution rows, end exclusive
    int32_t parity = 0;                      // full row receiving the first half row
    int32_t column_offset = 0;               // first full column the column doubler writes
    int32_t source_column = 0;               // first half column it reads
};

// Band functions: items [first, first + count) of the job.
namespace plane_band {
void scale_short_buffer(const plane_job &j, int64_t first, int64_t count);
void scale_int_buffer(const plane_job &j, int64_t first, int64_t count);
void limit_short_buffer(const plane_job &j, int64_t first, int64_t count);
void add_short_buffers(const plane_job &j, int64_t first, int64_t count);
void threshold_rgb(const plane_job &j, int64_t first, int64_t count);
void threshold_mono(const plane_job &j, int64_t first, int64_t count);
void scale_ints_to_shorts(const plane_job &j, int64_t first, int64_t count);
void unsharp(const plane_job &j, int64_t first, int64_t count);
void band_pass_difference(const plane_job &j, int64_t first, int64_t count);
void scale_shorts_to_ints(const plane_job &j, int64_t first, int64_t count);
void upsample2_rows(const plane_job &j, int64_t first, int64_t count);     // row pairs
void upsample2_columns(const plane_job &j, int64_t first, int64_t count);  // half rows from first_row
void downsample2(const plane_job &j, int64_t first, int64_t count);        // half rows
}  // namespace plane_band

// Fork jobs: each worker takes its band of the job's items (the whole range outside a fork).
void forked_scale_short_buffer(const plane_job &j);
void forked_scale_int_buffer(const plane_job &j);
void forked_limit_short_buffer(const plane_job &j);
void forked_add_short_buffers(const plane_job &j);
void forked_threshold_rgb(const plane_job &j);
void forked_threshold_mono(const plane_job &j);
void forked_scale_ints_to_shorts(const plane_job &j);
void forked_unsharp(const plane_job &j);
void forked_band_pass_difference(const plane_job &j);
void forked_scale_shorts_to_ints(const plane_job &j);
void forked_upsample2_rows(const plane_job &j);
void forked_upsample2_columns(const plane_job &j);
void forked_downsample2(const plane_job &j);

// w * num / den, truncated toward zero and clamped to -32767..32767 exactly as the double division
// gives it, for `rows` rows of `count` values (strides in values). scale_ints_to_shorts' ratio form.
// `bound`, when not negative, is a bound on the magnitude of every w.
void ratio_ints_to_shorts(const int32_t *w, int64_t w_stride, int16_t *a, int64_t a_stride, int64_t rows,
                          int64_t count, int64_t num, int64_t den, int64_t bound = -1);

// The masked blurs' steps over `count` pixels (the caller's band).
namespace mask_rows {
// Where the mask is below 4095: 0 for mask <= 0, else (w0 * m) >> 12.
void multiply(int16_t *w0, const int16_t *mask, int64_t count);
// Where the mask is positive the plane moves toward w0 / blurred_mask by the mask's value.
void blur_mix(int16_t *plane, const int16_t *w0, const int16_t *blurred_mask, const int16_t *mask, int64_t count);
}  // namespace mask_rows

// Runs a job on the worker pool (Q_fork_with).
void run_plane_job(void (*job)(const plane_job &), const plane_job &j);

// One band [first, first + count) of `total` items for the calling worker: the whole range
// outside a fork, nothing for a total of 0 or less.
struct band {
    int64_t first, count;
};
band worker_band(int64_t total);

// Rebuilds the rows whose parity differs from `keep_parity` from the rows of the other field:
// the average of the rows above and below, the first and last rows a copy of their neighbour.
// A plane of one row is left unchanged (there is no other field to take from).
void interpolate_field(int16_t *plane, int32_t W, int32_t H, int keep_parity);

// Brightness of three colour planes, about 0.3125 r + 0.5 g + 0.1875 b, into `dest`.
void luma_plane(const int16_t *const src[3], int16_t *dest, size_t samples);

// Sets every sample to `value`.
void fill_plane(int16_t *plane, size_t samples, int16_t value);

// The 16-bit clamp of saturating kernels (-32767..32767).
inline int16_t clamp16(int64_t v) { return (int16_t)(v < -32767 ? -32767 : (v > 32767 ? 32767 : v)); }
// The low 16 bits of a value (the wrap of unsaturated results).
inline int16_t wrap16(int64_t v) { return (int16_t)(uint16_t)(uint64_t)v; }
