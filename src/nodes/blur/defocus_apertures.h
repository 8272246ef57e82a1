#pragma once

// The defocus node's flat apertures: one quadrant of the aperture as a table (pixel coverages,
// the run of whole pixels in each row and edge normalisers) for five shapes, and the row filters
// that apply it through running row sums.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nodes/blur/defocus_state.h"

enum defocus_shape_code { DEFOCUS_ELLIPSE, DEFOCUS_HEX_WIDE, DEFOCUS_HEX_TALL, DEFOCUS_OCT_FLAT, DEFOCUS_OCT_CORNER };

// Makes the engine's aperture table current for these values (nothing is done when they equal
// the stored key).
void fill_defocus_shape_table(bool subpixel, int32_t w, int32_t h, float rx, float ry, float inverse_headroom,
                              int32_t shape);
void fill_circles_table_with_ellipse(defocus_shape_table &t, bool subpixel, int32_t inner, int32_t outer, float rx,
                                     float ry);
void fill_circles_table_with_hex_or_oct(defocus_shape_table &t, bool subpixel, int32_t shape, float rx, float ry);

// The factor by which the linearised values are enlarged before summing.
float defocus_gamma_headroom(float rx, float ry, float gamma);

// One partly covered pixel of the quadrant: aperture row dy, column k, coverage c (0 < c <= 4096).
struct defocus_partial {
    int32_t dy, k, c;
};

// A run of consecutive partly covered pixels of the table, at most DEFOCUS_TERM_GROUP long.
struct defocus_term_group {
    int32_t first, count;
};
constexpr int32_t DEFOCUS_TERM_GROUP = 16;
constexpr int32_t DEFOCUS_CARRY_SHRINK = 4;

// One pixel pair of a carried aperture row dy whose run shrinks by a few pixels in row dy + 1 (a
// pair for each pixel it shrinks by on either side): from output row r - 1 to r the run of row
// dy gains the samples at x + left and x + right of image row r + dy and loses those of image row
// r - 1 - dy. c, when not 0, is the coverage of the pixel at column `right` of row dy + 1, whose
// term for output row r (those lost samples and the same of image row r + 1 + dy) is added along.
// c2, when not 0, is the coverage of the pixel at column `right` of row dy + 2, whose term (image
// rows r - 2 - dy and r + 2 + dy) is added along too.
struct defocus_carry {
    int32_t dy, left, right, c, c2;
};

// A run of partly covered pixels at one column k > 0 over aperture rows d0..d1 (d0 > 0), whose
// terms are summed from the sums of the samples at -k and k of each image row; groups
// group_first.. of the job's side groups.
struct defocus_side_run {
    int32_t k, d0, d1, group_first, group_count;
};

// A list of partly covered pixels and its runs of terms summed before they are widened.
struct defocus_term_list {
    const defocus_partial *terms = nullptr;
    int32_t count = 0;
    const defocus_term_group *groups = nullptr;
    int32_t group_count = 0;
};

// What the row filters read and write. The running sums are held in padded rows of `stride`
// values: `pad` values before column 0 and after column w - 1 (0 before, the row's total after),
// so that every run and partly covered pixel of the aperture reads inside the row. Row h is all 0
// and stands for the rows outside the plane. A sample is the difference of two neighbouring sums.
struct defocus_rows_job {
    int16_t *plane;          // the linearised channel; receives the result
    const uint32_t *sums;    // running row sums of the plane, padded
    int32_t stride, pad;
    int32_t w, h;
    int32_t row0, rows;      // the rows to compute
    int32_t x0, x1;          // the columns to compute, end exclusive
    const int32_t *inverse;  // inverse gamma table (4097 entries) and its cap
    int32_t cap;
    bool subpixel;
    // The plane's samples as 16-bit unsigned values in rows of the same padding (0 outside the
    // plane), with DEFOCUS_SAMPLE_PAD_ROWS more rows of 0 than the table has above row 0 and below
    // row h - 1, so that no row the filters read needs a test; set by the row sums only when no
    // sample is negative, null otherwise.
    const uint16_t *samples = nullptr;
    // The largest sum of four samples when the weighted partial terms can be summed in 16 bits
    // (at most 65535), 0 when the terms need 32 bits.
    int32_t term_most = 0;
    // The partly covered pixels of the table, set by forked_defocus_rows for the subpixel filter.
    const defocus_partial *partials = nullptr;
    int32_t partial_count = 0;
    // Runs of that list whose terms are summed before they are added to the 32-bit sums.
    const defocus_term_group *groups = nullptr;
    int32_t group_count = 0;
    // The terms the carried rows do not add along: with carried rows, what a block's rows after
    // its first take from the list.
    defocus_term_list rest;
    // The side runs; the row runs, terms of one aperture row d0 (= d1) summed from the sums of
    // its two image rows, k their largest column; the terms and groups of both.
    const defocus_side_run *side_runs = nullptr;
    int32_t side_run_count = 0;
    const defocus_side_run *row_runs = nullptr;
    int32_t row_run_count = 0;
    const defocus_partial *side_terms = nullptr;
    const defocus_term_group *side_groups = nullptr;
    // The whole list and the rest list without the terms of those runs.
    defocus_term_list head, rest_sideless;
    // The pixel pairs of the carried aperture rows whose span shrinks by at most
    // DEFOCUS_CARRY_SHRINK to the next row's, set by forked_defocus_rows when their changes can be
    // summed from the 16-bit samples in 16-bit lanes, in groups whose changes sum within 16
    // signed bits.
    const defocus_carry *carries = nullptr;
    const defocus_term_group *carry_groups = nullptr;
    int32_t carry_group_count = 0;
};

// The rows of 0 the 16-bit samples have beyond the table's on each side: the carried pairs read
// a few output rows ahead.
constexpr int32_t DEFOCUS_SAMPLE_PAD_ROWS = 8;

// One output sample from its normalised aperture sum f: 0 below 0, the cap from 4096 on, else the
// inverse table T interpolated linearly.
inline int16_t defocus_output_sample(float f, const int32_t *T, int32_t cap)
{
    int32_t v;
    if (!(f >= 0.0f)) {
        v = 0;
    } else if (f >= 4096.0f) {
        v = cap;
    } else {
        const int32_t k = (int32_t)f;
        v = T[k] + (int32_t)((f - (float)k) * (float)(T[k + 1] - T[k]));
    }
    return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// The columns of one tile and the output rows of one block of a row filter: the accumulators a
// worker keeps in its scratch.
constexpr int32_t DEFOCUS_TILE = 256;
constexpr int32_t DEFOCUS_BLOCK_ROWS = 128;

// Running sums of rows first..end-1 of a w-wide plane into the job's padded rows, and the samples
// into the job's 16-bit rows when it has them (stored whatever their range). Sets lo and hi to
// the smallest and largest sample of those rows.
void defocus_row_sums(const int16_t *plane, const defocus_rows_job &j, int32_t first, int32_t end, int32_t &lo, int32_t &hi);
// The 32-bit values of scratch a row filter needs for a table of nx columns and ny rows.
size_t defocus_rows_scratch(int32_t nx, int32_t ny);
// Rows r0..r1-1 of the job (within its rows) through the current aperture table, with
// defocus_rows_scratch(nx, ny) values of scratch. False when an abort stopped it.
bool defocus_rows(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch);
// The widest vectors, in bits, the row filters may use where the processor has them (512 by
// default; 256, or 0 for none); returns the previous limit. Every width gives the same result.
int32_t defocus_rows_vector_limit(int32_t bits);
// The row filters' kernel sets this processor runs, named by their widest vectors in bits,
// narrowest first: 0 (the baseline, which every other set equals), 256 (AVX2), 512 (AVX-512 F
// and BW).
std::vector<int32_t> defocus_rows_widths();
// The wide kernel sets built into the engine, whether or not this processor runs them: 256 and
// 512 where the build targets x86's wider vectors per function, none elsewhere.
std::vector<int32_t> defocus_rows_built_widths();
// The set defocus_rows runs now: the widest the processor runs within the limit, 0 while the
// wide loops are switched off (set_wide_vectors).
int32_t defocus_rows_width();

// The forked forms. The row sums make the engine's padded rows current for the plane and the
// current aperture table and set the job's sums, stride, pad, w and h; every worker takes its
// share of the rows.
void forked_defocus_row_sums(const int16_t *plane, int32_t w, int32_t h, defocus_rows_job &j);
void forked_defocus_rows(const defocus_rows_job &j);
