#pragma once

// Film response tables: a 4097-entry lookup table per channel for the chain input -> negative ->
// print, from the characteristic curves of two film types, and a 65-entry grain amplitude curve
// per channel; cached while the request stays the same.

#include <cstdint>

#include "nodes/common/definition_libraries.h"

enum { FILM_MAX_CURVE_POINTS = MAX_CURVE_POINTS, FILM_LUT_SIZE = 4097, FILM_CURVE_SIZE = 65 };

// A film type of the film-type library, as the response reads it.
using film_curves = film_type;

// The film types of the library (loaded on first use): entry 0 of each list is "None" (no curves).
int film_type_count(bool print);
const film_curves *film_type_at(bool print, int index);

struct film_response_params {
    int32_t neg_film, print_film;
    float mix, gamma_in, gamma_out, neg_gain;
    float print_gain[3];
    float grain_amp[3];
    float darks, brights;
    float midtones[3];
    int32_t mode;   // non-zero: grain curves only
    // Derived.
    float floor;
    float print_balance[3];
    float range_offset, range_scale;
};

struct spline_bracket {
    int lo, hi;   // 1-based; outside 1..n: unknown
};

// Completes the derived fields and rebuilds the cache unless it holds the same request.
void prepare_film_response(film_response_params &p);
// The cached tables of channel c (valid after prepare_film_response).
const int16_t *film_lut(int c);
const float *film_grain_curve(int c);

float film_response(int32_t value, const film_curves *neg, const film_curves *print, int c, spline_bracket *nb,
                    spline_bracket *pb, const film_response_params &p, float *details, int neg_only);
// Natural cubic spline: second derivatives of the n points, and the value at x (arrays 0-based here).
void spline_setup(const float *x, const float *y, int n, float *y2);
float spline(const float *xa, const float *ya, const float *y2a, int n, float x, spline_bracket &b);
