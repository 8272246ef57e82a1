// Point noise: values that are nothing but hashes of their inputs (random seeds, the per-frame
// static) and the time-axis noise, a random saw plus octaves of linear value noise.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "genotype/genotype.h"
#include "nodes/common/fixnum.h"
#include "nodes/common/line_body.h"
#include "nodes/common/node_env.h"
#include "nodes/common/noise_hash.h"
#include "nodes/pixel/noise_ops.h"
#include "runtime/abort.h"
#include "nodes/pixel/pixel_family.h"

// Builds the 650-word block that noise_ops.h lays out: every word zeroed, header words 0 and 1 set
// to NOISE_CACHE_EMPTY, header word 9 set to 1, and the two coordinate words of each of the 8 × 16
// = 128 cell slots marked empty; each slot's three value words stay zero.
int32_t *make_noise_cache()
{
    int32_t *c = static_cast<int32_t *>(alloc_or_abort(NOISE_CACHE_TOTAL_WORDS * sizeof(int32_t)));
    std::memset(c, 0, NOISE_CACHE_TOTAL_WORDS * sizeof(int32_t));
    c[0] = c[1] = NOISE_CACHE_EMPTY;
    c[9] = 1;
    clear_noise_cache_slots(c, 0, NOISE_CACHE_BLOCKS);
    return c;
}

namespace {

// Octave normalisers of the time-axis noise by octave count 0..16.
const float saw_octave_norm[17] = {0.0f,    1.0f,    0.6667f, 0.5714f, 0.5333f, 0.5161f,
                                   0.5079f, 0.5039f, 0.5019f, 0.501f,  0.5005f, 0.5002f,
                                   0.5001f, 0.5f,    0.5f,    0.5f,    0.5f};
// More octaves than the normaliser table covers add nothing visible (each halves the last) and
// would only cost time, so the count stops there.
constexpr int SAW_MAX_OCTAVES = 16;

// floor(x) as a 32-bit word, wrapping like the integer lattice it indexes; 0 for a non-finite x.
uint32_t floor_word(double x)
{
    // Example: x = -0.5 floors to -1, stored as 0xffffffff, so the neighbour i + 1u in saw_total
    // wraps to lattice point 0 under unsigned arithmetic.
    return (uint32_t)fixnum::trunc_wrap(std::floor(x));
}

// The saw and noise total of the time-axis noise at one time, after the dead zone.
double saw_total(uint32_t s, double tau, int k, double wn, double ws, double thr, double fr, double nf)
{
    // The saw term: random_sawtooth read at fr times the time and weighted by ws; when k is 0 or
    // less it is the whole total before the dead zone.
    double T = noise_ops::random_sawtooth(s, fr * tau) * ws;
    if (k >= 1) {
        double N = 0;
        double amp = 1.0;
        double mult = 1.0;
        // Octave o reads the lattice at nf × tau × 2^o with amplitude 2^-o, each octave with its
        // own hashed phase (0.5 × the hash fraction, less 0.25) and its own hash seed o, so
        // octaves do not share lattice values.
        for (int o = 0; o < k; o++) {
            const double phase = unit_fraction(hash_mix(s + 701u + (uint32_t)o)) * 0.5 - 0.25;
            const double xo = nf * tau * mult + phase;
            const double fl = std::floor(xo);
            const double f = xo - fl;
            const uint32_t i = floor_word(xo);
            // Linear interpolation between the hashed values at lattice points i and i + 1: xo =
            // 3.25 gives i = 3, f = 0.25, L = e0 + 0.25 × (e1 - e0).
            const double e0 = unit_fraction(seeded_hash(s + i, (uint32_t)o));
            const double e1 = unit_fraction(seeded_hash(s + i + 1u, (uint32_t)o));
            const double L = e0 + (e1 - e0) * f;
            N += (L - 0.5) * 2.0 * amp;
            amp *= 0.5;
            mult *= 2.0;
        }
        // saw_octave_norm[k] is the reciprocal of the amplitude sum 1 + 1/2 + ... + 2^(1-k): for k
        // = 2 the sum is 1.5 and the entry 0.6667, for k = 3 it is 1.75 and 0.5714, tending to
        // 0.5. Entry 0 is never read, since this branch needs k >= 1.
        T = T + N * (double)saw_octave_norm[k] * wn;
    }
    // Zero is returned here because with a negative thr the branch below would turn 0 into thr.
    if (T == 0)
        return 0;
    // Dead zone: totals with |T| below thr become 0 and larger ones move toward zero by thr, so
    // the output is continuous at the edge; with thr = 0.25, T = 0.75 gives 0.5, T = -0.3 gives
    // -0.05 and T = 0.2 gives 0.
    if (std::fabs(T) >= thr)
        return T > 0 ? T - thr : T + thr;
    return 0;
}

}  // namespace

namespace noise_ops {

// Finds the segment of the shared table that holds x, after a seed-dependent shift and folding
// into a 1024-unit cycle, then draws that segment's start value and slope from a hash of the seed,
// the cycle number and the segment's hash word. Values jump at segment boundaries; the layout
// repeats from cycle to cycle but the values do not.
double random_sawtooth(uint32_t s, double x)
{
    const sawtooth_segment *seg = sawtooth_segments();
    const double xs = x + 100.0 * unit_fraction(hash_mix(s + 1021u));
    // Folding by floor keeps p in [0, 1024) for negative input too: xs = -10 gives cycle -1 and p
    // = 1014.
    const double cycle = std::floor(xs / 1024.0);
    const double p = xs - 1024.0 * cycle;
    int lo = 0, hi = SAWTOOTH_SEGMENTS, j = -1;
    // Binary search by start, which needs the segments sorted ascending; it stops on the segment
    // with start <= p < start + width.
    while (lo < hi) {
        const int m = (lo + hi) / 2;
        const double a = seg[m].start, b = (double)seg[m].start + (double)seg[m].width;
        if (a <= p && p < b) {
            j = m;
            break;
        }
        if (a < p)
            lo = m + 1;
        else
            hi = m;
    }
    if (j < 0)
        j = lo < SAWTOOTH_SEGMENTS ? lo : SAWTOOTH_SEGMENTS - 1;   // past the rounded last end
    const uint32_t h = seeded_hash(s, floor_word(cycle) + seg[j].hash);
    const double a = 2.0 * unit_fraction(h) - 1.0;
    const double b = unit_fraction(hash_mix(h));
    // Every hash fraction under 0.15 gives bb = 0 and so the steepest falling slope -1; slope 0
    // needs b = 0.65.
    const double bb = b >= 0.15 ? b - 0.15 : 0.0;
    const double slope = 2.0 * bb - 1.0;
    return a + slope * (p - (double)seg[j].start);
}

// All inputs are fixed point with 4096 = 1.0. out[0] is the total at the pixel's time and out[1]
// its change since one time unit (4096 raw) earlier, both scaled back by 4096.
void sawtooth_point(uint32_t s, int32_t time, int32_t octaves, int32_t weight_noise,
                    int32_t weight_saw, int32_t threshold, int32_t frequency, int32_t noise_freq,
                    int32_t out[2])
{
    // The time gets the same seed-derived shift that random_sawtooth also adds to its own input.
    const double t = time / 4096.0 + 100.0 * unit_fraction(hash_mix(s + 1021u));
    // The octave count truncates toward zero: 12288 gives 3, 70000 gives 17, capped to 16, and
    // anything under 4096, negatives included, gives k <= 0 and no noise octaves.
    int k = octaves / 4096;
    if (k > SAW_MAX_OCTAVES)
        k = SAW_MAX_OCTAVES;
    const double wn = weight_noise / 4096.0, ws = weight_saw / 4096.0, thr = threshold / 4096.0;
    const double fr = frequency / 4096.0, nf = noise_freq / 4096.0;
    const double d1 = saw_total(s, t, k, wn, ws, thr, fr, nf);
    const double d0 = saw_total(s, t - 1.0, k, wn, ws, thr, fr, nf);
    out[0] = fixnum::trunc_or_min(d1 * 4096.0);
    out[1] = fixnum::trunc_or_min((d1 - d0) * 4096.0);
}

// Each pixel's seed word is hashed and cut to its low 12 bits, a value in 0..4095.
void random_1(node *n)
{
    const int len = pix::row_length();
    pix::map1(n->line[0], pix::chan_src(pix::arg(n, 0), 0), len,
              [](int32_t s) { return (int32_t)(hash_mix((uint32_t)s) & 0xfffu); });
}

// The first channel hashes both seed channels together; the second hashes the first seed channel
// plus that result. Both are 12-bit.
void random_2(node *n)
{
    const int len = pix::row_length();
    const pix::arg_ref a = pix::arg(n, 0);
    const pix::src s0 = pix::chan_src(a, 0), s1 = pix::chan_src(a, 1);
    int32_t *o0 = n->line[0], *o1 = n->line[1];
    const int count = pix::pixels_to_compute(s0.cst && s1.cst, len);
    for (int i = 0; i < count; i++) {
        const uint32_t v0 = (uint32_t)s0[i];
        const uint32_t h = seeded_hash(v0, (uint32_t)s1[i]) & 0xfffu;
        o0[i] = (int32_t)h;
        o1[i] = (int32_t)(hash_mix(v0 + h) & 0xfffu);
    }
    pix::spread_first(n->line, 2, count, len);
}

// The static family hashes the absolute pixel position within the frame and the frame's own
// counter range, so the grain does not depend on how rows are shared among the workers.
void static1(node *n)
{
    const int len = pix::row_length();
    const uint32_t c0 = (uint32_t)node_env::context(n).frame_seed_offset + (uint32_t)n->pixel_index;
    int32_t *o = n->line[0];
    for (int i = 0; i < len; i++)
        o[i] = (int32_t)(hash_mix(c0 + (uint32_t)i) & 0xfffu);
    // Advancing pixel_index by the row length lets the next call continue the counter where this
    // row ended; the unsigned casts make its wraparound defined.
    n->pixel_index = (int32_t)((uint32_t)n->pixel_index + (uint32_t)len);
}

void static2(node *n)
{
    const int len = pix::row_length();
    // The added constant sets static2's counter stream apart from static1's at the same pixel; its
    // channels take hash bits 0–11 and 16–27, less 2048, giving -2048..2047.
    const uint32_t c0 = (uint32_t)node_env::context(n).frame_seed_offset + (uint32_t)n->pixel_index + 33333u;
    int32_t *o0 = n->line[0], *o1 = n->line[1];
    for (int i = 0; i < len; i++) {
        const uint32_t h = hash_mix(c0 + (uint32_t)i);
        o0[i] = (int32_t)(h & 0xfffu) - 2048;
        o1[i] = (int32_t)((h >> 16) & 0xfffu) - 2048;
    }
    n->pixel_index = (int32_t)((uint32_t)n->pixel_index + (uint32_t)len);
}

void static3(node *n)
{
    const int len = pix::row_length();
    // Another offset stream; the third channel rehashes h and takes bits 8–19, so all three
    // channels lie in 0..4095.
    const uint32_t c0 = (uint32_t)node_env::context(n).frame_seed_offset + (uint32_t)n->pixel_index + 77777u;
    int32_t *o0 = n->line[0], *o1 = n->line[1], *o2 = n->line[2];
    for (int i = 0; i < len; i++) {
        const uint32_t h = hash_mix(c0 + (uint32_t)i);
        o0[i] = (int32_t)(h & 0xfffu);
        o1[i] = (int32_t)((h >> 16) & 0xfffu);
        o2[i] = (int32_t)((hash_mix(h) >> 8) & 0xfffu);
    }
    n->pixel_index = (int32_t)((uint32_t)n->pixel_index + (uint32_t)len);
}

void sawtooth_plus_noise(node *n)
{
    const int len = pix::row_length();
    pix::src in[8];
    bool all_const = true;
    // Channel 0 of each argument is read in row order (seed, time, octaves, weight_noise,
    // weight_saw, threshold, frequency, noise_freq) and handed to sawtooth_point as raw words.
    for (int k = 0; k < 8; k++) {
        in[k] = pix::chan_src(pix::arg(n, k), 0);
        all_const = all_const && in[k].cst;
    }
    int32_t *o0 = n->line[0], *o1 = n->line[1];
    const int count = pix::pixels_to_compute(all_const, len);
    for (int i = 0; i < count; i++) {
        int32_t r[2];
        sawtooth_point((uint32_t)in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i], in[6][i],
                       in[7][i], r);
        o0[i] = r[0];
        o1[i] = r[1];
    }
    pix::spread_first(n->line, 2, count, len);
}

}  // namespace noise_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Each combo lists the argument channel counts, the result's channel count and the body, so random
// takes random_1 for a one-channel seed and random_2 for a two-channel one. The static rows take
// no arguments and are flagged never constant, time varying and uncached.
constexpr node_decl noise_point_rows[] = {
    {.name = "static", .arg_number = 0, .weight = 1, .category = 8, .value = 0.0f,
     .combos = {{{}, 1, noise_ops::static1}},
     .fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE},
    {.name = "static2", .arg_number = 0, .weight = 1, .category = 8, .value = 0.0f,
     .combos = {{{}, 2, noise_ops::static2}},
     .fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE},
    {.name = "static3", .arg_number = 0, .weight = 1, .category = 8, .value = 0.0f,
     .combos = {{{}, 3, noise_ops::static3}},
     .fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE},
    {.name = "random", .arg_number = 1, .weight = 1, .category = 8, .value = 0.0f,
     .args = {{"seed", 0}},
     .combos = {{{1}, 1, noise_ops::random_1},
                {{2}, 2, noise_ops::random_2}}},
};

// A separate array because pixel_family.cpp registers it as its own run, placed after the cellular
// noise rows.
constexpr node_decl noise_point_rows_2[] = {
    {.name = "sawtooth_plus_noise", .arg_number = 8, .weight = 1, .category = 8, .value = 0.0f,
     .args = {{"seed", ARG_KIND_PLAIN}, {"time", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN},
              {"weight_noise", ARG_KIND_PLAIN}, {"weight_saw", ARG_KIND_PLAIN}, {"threshold", ARG_KIND_PLAIN},
              {"frequency", ARG_KIND_PLAIN}, {"noise_freq", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 1, 1, 1}, 2, noise_ops::sawtooth_plus_noise}}},
};

}  // namespace

const node_decls noise_point_decls{noise_point_rows};
const node_decls noise_point_decls_2{noise_point_rows_2};
