// The time-axis noise's segment table, from the engine's hash alone.

#include "nodes/common/sawtooth_table.h"

#include <mutex>

#include "nodes/common/noise_hash.h"

namespace {

std::once_flag sawtooth_once;
noise_ops::sawtooth_segment sawtooth[SAWTOOTH_SEGMENTS];

// Each segment's width is its squared hash fraction divided by the mean of all 1024 squares, so
// the widths average 1 and the starts, running sums from 0, end near 1024; the sums are kept in
// long double so that total does not drift.
void build_sawtooth_segments()
{
    noise_ops::sawtooth_segment *seg = sawtooth;
    uint32_t x = (uint32_t)noise_perm_table[158] + 27u;
    x = hash_round(hash_round(hash_round(x)));
    static_assert(SAWTOOTH_SEGMENTS == 1024, "segment count");
    double w[SAWTOOTH_SEGMENTS];
    long double sum = 0;
    for (int j = 0; j < SAWTOOTH_SEGMENTS; j++) {
        x = hash_mix(x + 7070u);
        double u = unit_fraction(x);
        w[j] = u * u;
        seg[j].hash = x;
        sum += w[j];
    }
    const long double mean = sum / (long double)SAWTOOTH_SEGMENTS;
    long double start = 0;
    for (int j = 0; j < SAWTOOTH_SEGMENTS; j++) {
        seg[j].width = (float)(w[j] / mean);
        seg[j].start = (float)start;
        start += seg[j].width;
    }
}

}  // namespace

namespace noise_ops {

void ensure_sawtooth_segments()
{
    // Concurrent first callers wait here until the one build has finished, and every later call
    // returns at once.
    std::call_once(sawtooth_once, build_sawtooth_segments);
}

const sawtooth_segment *sawtooth_segments()
{
    ensure_sawtooth_segments();
    return sawtooth;
}

}  // namespace noise_ops
