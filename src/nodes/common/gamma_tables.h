#pragma once

// The gamma and inverse gamma tables: 4097 entries each (entry i for the sample i, 4096 = 1.0),
// rebuilt only when the gamma or scale they were built for changes, built and applied on the
// worker pool. Lens-like blurs spread planes into a light-like scale with the first and bring
// them back with the second; the gamma operator maps planes through the first.

#include <cstddef>
#include <cstdint>

// Makes the gamma table hold round(4096 * scale * p), p = x^gamma kept within x/16 .. 16x.
void make_gamma_table(float gamma, float scale);
// Makes the inverse table hold min(round(4096 * scale * p), 32767), p = x^(1/gamma) kept at most
// 16x; its cap becomes min(round(4096 * scale), 32767).
void make_inverse_gamma_table(float gamma, float scale);

// Every sample, clamped to 0..4095, replaced by its gamma-table entry (limited to the plane's
// range: powers above the range stay bright).
void apply_gamma_table(int16_t *plane, size_t samples);
// Every sample v: index v (prescale 4096) or (v * prescale) >> 12, clamped to 0..4095, replaced by
// its inverse-table entry.
void apply_inverse_gamma_table(int16_t *plane, size_t samples, int32_t prescale);

// The tables' entries (null before their first use) and the inverse table's cap.
const int32_t *gamma_table_entries();
const int32_t *inverse_gamma_table_entries();
int32_t inverse_gamma_cap();
