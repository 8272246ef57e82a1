// Fractal gradient noise: classic lattice noise with the reference permutation, and simplex
// noise with random unit gradients, in two and three dimensions; several octaves, each at twice
// the frequency and half the amplitude of the one before, optionally folded (turbulence).

#include <cmath>
#include <cstdint>

#include "genotype/genotype.h"
#include "nodes/common/fixnum.h"
#include "nodes/common/line_body.h"
#include "nodes/common/noise_hash.h"
#include "nodes/pixel/noise_ops.h"
#include "nodes/pixel/pixel_family.h"

namespace {

// Eight unit vectors spaced around the circle, none on an axis, used as the 2D Perlin gradients.
const float perlin_dir8[8][2] = {
    {0.5f, 0.8660254f},   {0.8660254f, 0.5f},   {0.8660254f, -0.5f},  {0.5f, -0.8660254f},
    {-0.5f, -0.8660254f}, {-0.8660254f, -0.5f}, {-0.8660254f, 0.5f},  {-0.5f, 0.8660254f}};

// Amplitude of the first octave by octave count 1..8 (index 0 unused).
const float perlin_octave_norm[9] = {0.0f, 1.0f, 0.75f, 0.57f, 0.5333f, 0.516f, 0.508f, 0.504f, 0.502f};
// Makes the octave amplitudes sum to 1; for example with three octaves, 0.5714 + 0.2857 + 0.1429 =
// 1.
const float simplex_octave_norm[9] = {0.0f,    1.0f,    0.6667f, 0.5714f, 0.5333f,
                                      0.5161f, 0.5079f, 0.5039f, 0.5019f};

// Skew and unskew factors of 2D simplex noise; F3 and G3 are their 3D counterparts.
constexpr float F2 = 0.36602540f;
constexpr float G2 = 0.21132487f;
constexpr float F3 = 1.0f / 3.0f;
constexpr float G3 = 1.0f / 6.0f;

using fixnum::trunc_wrap;

// Cubic smoothstep 3t² − 2t³: fade(0) = 0, fade(0.5) = 0.5, fade(1) = 1, with zero slope at both
// ends so cell borders join smoothly.
inline float fade(float t) { return t * t * (3.0f - 2.0f * t); }
inline float lerp(float t, float a, float b) { return a + t * (b - a); }

// The low four bits choose a gradient whose components are each 0 or ±1; for example h = 5 gives u
// = x, v = z, and the result is −x + z.
inline float grad3_improved(int hash, float x, float y, float z)
{
    const int h = hash & 15;
    const float u = h < 8 ? x : y;
    const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// Dot product of the gradient that the hash's low three bits select with the offset (dx, dy) from
// that lattice corner.
inline float corner2(int h, float dx, float dy)
{
    const float *d = perlin_dir8[h & 7];
    return d[0] * dx + d[1] * dy;
}

// Per-row values shared by both operators.
struct gradient_setup {
    // Per-axis frequency factors, 2 * frequency / 4096, so a frequency word of 4096 gives 2.0.
    float fx, fy, fz;
    int octaves;
    uint32_t seed_word;
    bool turbulence;
    // Element count of the coordinate argument; 3 or more selects the 3D noises.
    int coord_elnum;
};

// Reads arguments 1 to 4. A frequency with fewer elements reuses its first element for the missing
// axes.
gradient_setup read_setup(node *n)
{
    gradient_setup s;
    const pix::arg_ref freq = pix::arg(n, 1);
    const int32_t f0 = freq.first(0);
    const int32_t f1 = freq.elnum >= 2 ? freq.first(1) : f0;
    const int32_t f2 = freq.elnum >= 3 ? freq.first(2) : f0;
    s.fx = (float)((2.0 * f0) / 4096.0);
    s.fy = (float)((2.0 * f1) / 4096.0);
    s.fz = (float)((2.0 * f2) / 4096.0);
    // Rounded in 64 bits: a count near the top of the range means many octaves, not few.
    const int64_t k = ((int64_t)pix::arg(n, 2).first(0) + 2048) >> 12;
    // Octaves round half up and are clamped to 1..8; for example 10240 gives (10240 + 2048) >> 12
    // = 3.
    s.octaves = k < 1 ? 1 : (k > 8 ? 8 : (int)k);
    s.seed_word = hash_mix((uint32_t)pix::arg(n, 3).first(0));
    // On, for the shown arithmetic shift, when the value is at least 4096 or negative.
    s.turbulence = (pix::arg(n, 4).first(0) >> 12) != 0;
    s.coord_elnum = pix::arg_elnum(n, 0);
    return s;
}

// Evaluates one output row. Coordinates and the result carry 12 fraction bits, and each octave
// samples `noise` at twice the previous frequency.
template <class Noise>
void run_octaves(node *n, const float *norm, Noise noise)
{
    const int len = pix::row_length();
    const gradient_setup s = read_setup(n);
    const pix::arg_ref c = pix::arg(n, 0);
    const pix::src xs = pix::chan_src(c, 0), ys = pix::chan_src(c, 1), zs = pix::chan_src(c, 2);
    const bool three = s.coord_elnum >= 3;
    // The seed's low 16 bits shift the raw x coordinate. For Perlin noise this shift is the only
    // effect of the seed.
    const int64_t x_offset = (int64_t)(s.seed_word & 0xffffu);
    int32_t *out = n->line[0];
    // Whether every coordinate channel in use is constant is passed to pixels_to_compute, which
    // decides how many pixels the loop fills.
    const bool all_const = xs.cst && ys.cst && (!three || zs.cst);
    const int count = pix::pixels_to_compute(all_const, len);
    for (int i = 0; i < count; i++) {
        // The 64-bit sum keeps a coordinate near the top of the int32 range from overflowing when
        // the offset is added.
        const float px = ((float)((int64_t)xs[i] + x_offset) / 4096.0f) * s.fx;
        const float py = ((float)ys[i] / 4096.0f) * s.fy;
        const float pz = three ? ((float)zs[i] / 4096.0f) * s.fz : 0.0f;
        // amp starts at the table entry for the octave count and halves each octave; m is the
        // frequency multiplier.
        float sum = 0.0f, amp = norm[s.octaves], m = 1.0f;
        for (int o = 0; o < s.octaves; o++) {
            const float v = noise(three, px * m, py * m, pz * m, s.seed_word);
            sum += amp * (s.turbulence ? std::fabs(v) : v);
            amp *= 0.5f;
            m *= 2.0f;
        }
        // Converts back to 12 fraction bits; for example a sum of 0.25 becomes 1024.
        out[i] = fixnum::trunc_or_min((double)(sum * 4096.0f));
    }
    pix::spread_first(n->line, 1, count, len);
}

}  // namespace

namespace noise_ops {

// One lattice evaluation. The cell indices wrap every 256 cells, and the four corner hashes come
// from two permutation lookups.
float perlin_fbm_2d(float X, float Y)
{
    const int32_t *P = perlin_perm_ints;
    const float flx = std::floor(X), fly = std::floor(Y);
    const int32_t ix = trunc_wrap(flx), iy = trunc_wrap(fly);
    const float fx = X - flx, fy = Y - fly;
    const int a = (int)(ix & 255), b = (int)(iy & 255);
    const float sx = fade(fx), sy = fade(fy);
    // a and b are at most 255, so A + 1 and B + 1 can reach index 511 of perlin_perm_ints.
    const int A = P[a] + b, B = P[a + 1] + b;
    const int h00 = P[A], h01 = P[A + 1], h10 = P[B], h11 = P[B + 1];
    const float c00 = corner2(h00, fx, fy);
    const float c10 = corner2(h10, fx - 1.0f, fy);
    const float c01 = corner2(h01, fx, fy - 1.0f);
    const float c11 = corner2(h11, fx - 1.0f, fy - 1.0f);
    // Blends along x on both rows first, then along y between the two rows.
    const float r0 = c00 + sx * (c10 - c00);
    const float r1 = c01 + sx * (c11 - c01);
    return r0 + sy * (r1 - r0);
}

float perlin_noise_3d(float x, float y, float z)
{
    const int32_t *P = perlin_perm_ints;
    const float flx = std::floor(x), fly = std::floor(y), flz = std::floor(z);
    // The lattice repeats every 256 cells on each axis.
    const int X = trunc_wrap(flx) & 255, Y = trunc_wrap(fly) & 255, Z = trunc_wrap(flz) & 255;
    x -= flx;
    y -= fly;
    z -= flz;
    const float u = fade(x), v = fade(y), w = fade(z);
    const int A = P[X] + Y, AA = P[A] + Z, AB = P[A + 1] + Z;
    const int B = P[X + 1] + Y, BA = P[B] + Z, BB = P[B + 1] + Z;
    return lerp(w,
                lerp(v, lerp(u, grad3_improved(P[AA], x, y, z), grad3_improved(P[BA], x - 1, y, z)),
                     lerp(u, grad3_improved(P[AB], x, y - 1, z), grad3_improved(P[BB], x - 1, y - 1, z))),
                lerp(v,
                     lerp(u, grad3_improved(P[AA + 1], x, y, z - 1),
                          grad3_improved(P[BA + 1], x - 1, y, z - 1)),
                     lerp(u, grad3_improved(P[AB + 1], x, y - 1, z - 1),
                          grad3_improved(P[BB + 1], x - 1, y - 1, z - 1))));
}

// Skews the input on a 12-fraction-bit grid, finds the containing triangle and sums radial
// falloffs from its three corners.
float simplex_fbm_2d(float px, float py, uint32_t seed_word)
{
    // The seed's low eight bits offset the permutation bytes. Lookups reach index 511 past that
    // offset, so bytes up to 766 can be read.
    const uint8_t *Qb = perlin_perm_bytes + (seed_word & 255u);
    const int32_t X = trunc_wrap(px * 4096.0f), Y = trunc_wrap(py * 4096.0f);
    const float xf = (float)X / 4096.0f, yf = (float)Y / 4096.0f;
    const int32_t s = trunc_wrap((xf + yf) * F2 * 4096.0f);
    // Clearing the low 12 bits floors the skewed position to a whole cell, kept in 12-fraction-bit
    // form.
    const int32_t i = fixnum::add(X, s) & ~4095, j = fixnum::add(Y, s) & ~4095;
    // i + j is a multiple of 4096, so the division is exact; the 64-bit sum cannot overflow.
    const float t = (float)(((int64_t)i + (int64_t)j) / 4096) * G2;
    const float x0 = xf - ((float)(i >> 12) - t);
    const float y0 = yf - ((float)(j >> 12) - t);
    // Picks the triangle: when x0 > y0 the middle corner steps along x. For example x0 = 0.6, y0 =
    // 0.2 gives (1, 0).
    const int i1 = x0 > y0 ? 1 : 0, j1 = x0 > y0 ? 0 : 1;
    const float x1 = x0 - (float)i1 + G2, y1 = y0 - (float)j1 + G2;
    const float x2 = x0 - 1.0f + 2.0f * G2, y2 = y0 - 1.0f + 2.0f * G2;
    const int ii = (i >> 12) & 255, jj = (j >> 12) & 255;
    const int g0 = Qb[ii + Qb[jj]];
    const int g1 = Qb[ii + i1 + Qb[jj + j1]];
    const int g2 = Qb[ii + 1 + Qb[jj + 1]];
    const float cx[3] = {x0, x1, x2}, cy[3] = {y0, y1, y2};
    const int g[3] = {g0, g1, g2};
    float sum = 0.0f;
    for (int c = 0; c < 3; c++) {
        // A corner contributes only within squared distance 0.5 of the point; farther corners add
        // nothing.
        const float tc = 0.5f - cx[c] * cx[c] - cy[c] * cy[c];
        if (tc < 0.0f)
            continue;
        const float t2 = tc * tc;
        sum += t2 * t2 * (gradient_table_2d[g[c]][0] * cx[c] + gradient_table_2d[g[c]][1] * cy[c]);
    }
    // Scales the summed contributions into roughly −1..1.
    return 40.0f * sum;
}

// The same scheme as the 2D version, with a tetrahedron of four corners, an unskew factor of 1/6
// and a falloff radius of 0.6.
float simplex_noise_3d(float px, float py, float pz, uint32_t seed_word)
{
    const uint8_t *Qb = perlin_perm_bytes + (seed_word & 255u);
    const int32_t X = trunc_wrap(px * 4096.0f), Y = trunc_wrap(py * 4096.0f), Z = trunc_wrap(pz * 4096.0f);
    const float xf = (float)X / 4096.0f, yf = (float)Y / 4096.0f, zf = (float)Z / 4096.0f;
    const int32_t s = trunc_wrap((xf + yf + zf) * F3 * 4096.0f);
    const int32_t i = fixnum::add(X, s) & ~4095, j = fixnum::add(Y, s) & ~4095, k = fixnum::add(Z, s) & ~4095;
    const float t = (float)(((int64_t)i + (int64_t)j + (int64_t)k) / 4096) * G3;
    const float x0 = xf - ((float)(i >> 12) - t);
    const float y0 = yf - ((float)(j >> 12) - t);
    const float z0 = zf - ((float)(k >> 12) - t);
    int i1, j1, k1, i2, j2, k2;
    // Sorting the offsets chooses the two intermediate corners. For example x0 ≥ y0 ≥ z0 steps
    // along x, then along x and y.
    if (x0 >= y0) {
        if (y0 >= z0) { i1 = 1; j1 = 0; k1 = 0; i2 = 1; j2 = 1; k2 = 0; }
        else if (x0 >= z0) { i1 = 1; j1 = 0; k1 = 0; i2 = 1; j2 = 0; k2 = 1; }
        else { i1 = 0; j1 = 0; k1 = 1; i2 = 1; j2 = 0; k2 = 1; }
    } else {
        if (y0 < z0) { i1 = 0; j1 = 0; k1 = 1; i2 = 0; j2 = 1; k2 = 1; }
        else if (x0 < z0) { i1 = 0; j1 = 1; k1 = 0; i2 = 0; j2 = 1; k2 = 1; }
        else { i1 = 0; j1 = 1; k1 = 0; i2 = 1; j2 = 1; k2 = 0; }
    }
    // The far corner is at offset 1 − 3 * G3 = 0.5.
    const float cx[4] = {x0, x0 - (float)i1 + G3, x0 - (float)i2 + 2.0f * G3, x0 - 0.5f};
    const float cy[4] = {y0, y0 - (float)j1 + G3, y0 - (float)j2 + 2.0f * G3, y0 - 0.5f};
    const float cz[4] = {z0, z0 - (float)k1 + G3, z0 - (float)k2 + 2.0f * G3, z0 - 0.5f};
    const int ii = (i >> 12) & 255, jj = (j >> 12) & 255, kk = (k >> 12) & 255;
    const int g[4] = {Qb[ii + Qb[jj + Qb[kk]]], Qb[ii + i1 + Qb[jj + j1 + Qb[kk + k1]]],
                      Qb[ii + i2 + Qb[jj + j2 + Qb[kk + k2]]], Qb[ii + 1 + Qb[jj + 1 + Qb[kk + 1]]]};
    float sum = 0.0f;
    for (int c = 0; c < 4; c++) {
        const float tc = 0.6f - cx[c] * cx[c] - cy[c] * cy[c] - cz[c] * cz[c];
        if (tc < 0.0f)
            continue;
        const float *gr = gradient_table_3d[g[c]];
        const float t2 = tc * tc;
        sum += t2 * t2 * (gr[0] * cx[c] + gr[1] * cy[c] + gr[2] * cz[c]);
    }
    return 32.0f * sum;
}

// The lambda ignores the seed, so Perlin noise varies with the seed only through the x offset in
// run_octaves.
void perlin_noise(node *n)
{
    run_octaves(n, perlin_octave_norm, [](bool three, float x, float y, float z, uint32_t) {
        return three ? perlin_noise_3d(x, y, z) : perlin_fbm_2d(x, y);
    });
}

// The seed acts twice: through the x offset and through the offset into the permutation bytes.
void simplex_noise(node *n)
{
    run_octaves(n, simplex_octave_norm, [](bool three, float x, float y, float z, uint32_t seed) {
        return three ? simplex_noise_3d(x, y, z, seed) : simplex_fbm_2d(x, y, seed);
    });
}

}  // namespace noise_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Coordinate counts of 2 or 3 match the 2D/3D choice in run_octaves. A one-element frequency is
// reused for every axis by read_setup.
constexpr node_decl noise_gradient_rows[] = {
    {.name = "simplex_noise", .arg_number = 5, .weight = 10, .category = 8, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}, {"abs_mode", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1, 1}, 1, noise_ops::simplex_noise},
                {{2, 2, 1, 1, 1}, 1, noise_ops::simplex_noise},
                {{3, 1, 1, 1, 1}, 1, noise_ops::simplex_noise},
                {{3, 3, 1, 1, 1}, 1, noise_ops::simplex_noise}}},
    {.name = "perlin_noise", .arg_number = 5, .weight = 10, .category = 8, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}, {"abs_mode", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1, 1}, 1, noise_ops::perlin_noise},
                {{2, 2, 1, 1, 1}, 1, noise_ops::perlin_noise},
                {{3, 1, 1, 1, 1}, 1, noise_ops::perlin_noise},
                {{3, 3, 1, 1, 1}, 1, noise_ops::perlin_noise}}},
};

}  // namespace

const node_decls noise_gradient_decls{noise_gradient_rows};
