#pragma once

// Film scratches: candidate scratches whose on/off life follows noise of absolute time, turned
// into straight segments for one frame and drawn row by row with exact pixel coverage.

#include <cstdint>
#include <vector>

struct scratch_params {
    uint32_t seed;
    float n, length;
    float width[4];
    float luma_base;
    float luma[3];
    float alpha[4];
    float sputter[2];
    float x[4];
    float taper;
};

struct scratch_record {
    float x0, y0, x1, y1;
    float t_on, t_off;
    float left_lo, left_hi, left_freq;
    float right_lo, right_hi, right_freq;
    uint32_t width_seed;
    float luma_lo, luma_hi;
    uint32_t luma_seed;
    float alpha_lo, alpha_hi;
    uint32_t alpha_seed;
    uint32_t scratch_id;
    float sputter_threshold, sputter_freq;
    float taper_length;
};

// The display width and height, the planes' width and height, and the pixel-aspect y scale.
struct scratch_geometry {
    float W, H, W2, H2, y_scale;
};

// Candidate scratches beyond this are not drawn (a definition's count is otherwise unbounded).
constexpr float MAX_SCRATCH_CANDIDATES = 10000;

// The frame's records sorted by upper end, then left to right.
std::vector<scratch_record> make_scratch_list(const scratch_params &p, float T, const scratch_geometry &g);
// The exact area of the part of a row's footprint inside column i: the footprint's left side runs
// from l0 (row top) to l1 (row bottom), its right side from r0 to r1.
double scratch_column_coverage(double l0, double l1, double r0, double r1, int i);
// Draws the records into the first elnum planes (W2 x H2, rows W2 apart), forked by bands of rows.
void draw_scratch_records(int16_t *const *planes, int elnum, const std::vector<scratch_record> &list,
                          const scratch_params &p, const scratch_geometry &g);
// One set of scratches (nothing unless the count, length, width and opacity are positive).
void draw_scratches(int16_t *const *planes, int elnum, const scratch_params &p, const scratch_geometry &g,
                    float frame_number);
