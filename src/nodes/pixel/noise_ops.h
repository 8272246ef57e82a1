#pragma once

// The noise generators: line bodies and image bodies that the noise rows name, and the
// per-point functions behind them (exposed for tests and benchmarks).

#include <cstdint>

#include "genotype/render_context.h"

#include "nodes/common/sawtooth_table.h"

struct node;

// ---- the per-node noise cache ------------------------------------------------------------------
// The pixel loop gives every evaluating copy of a cached noise node a zeroed block of 650 words:
// a ten-word header and 8 blocks of 16 cell slots of 5 words (cell x, cell y, up to 3 values).
enum : int {
    NOISE_CACHE_HEADER = 10,
    NOISE_CACHE_BLOCKS = 8,
    NOISE_CACHE_SLOTS = 16,
    NOISE_CACHE_SLOT_WORDS = 5,
    NOISE_CACHE_TOTAL_WORDS = NOISE_CACHE_HEADER + NOISE_CACHE_BLOCKS * NOISE_CACHE_SLOTS * NOISE_CACHE_SLOT_WORDS,
    NOISE_CACHE_EMPTY = -32000,
};

// Cell slot (cx & 3) + 4 * (cy & 3) of block `block`: cell x, cell y, then the cached values.
inline int32_t *noise_cache_slot(int32_t *cache, int block, int32_t cx, int32_t cy)
{
    const int slot = (int)(cx & 3) + 4 * (int)(cy & 3);
    return cache + NOISE_CACHE_HEADER + (block * NOISE_CACHE_SLOTS + slot) * NOISE_CACHE_SLOT_WORDS;
}
// Marks every cell slot of `blocks` blocks from `first` empty.
inline void clear_noise_cache_slots(int32_t *cache, int first, int blocks)
{
    int32_t *slot = cache + NOISE_CACHE_HEADER + first * NOISE_CACHE_SLOTS * NOISE_CACHE_SLOT_WORDS;
    for (int s = 0; s < blocks * NOISE_CACHE_SLOTS; s++, slot += NOISE_CACHE_SLOT_WORDS)
        slot[0] = slot[1] = NOISE_CACHE_EMPTY;
}

// A fresh block as the engine primes it (tests and benchmarks; free with std::free).
int32_t *make_noise_cache();

namespace noise_ops {

// ---- point noise -------------------------------------------------------------------------------
void random_1(node *n);
void random_2(node *n);
void static1(node *n);
void static2(node *n);
void static3(node *n);
void sawtooth_plus_noise(node *n);

// The piecewise-linear random function of the time-axis noise.
double random_sawtooth(uint32_t seed, double x);
// The two channels of the time-axis noise for one pixel (arguments as raw fixed-point words).
void sawtooth_point(uint32_t seed, int32_t time, int32_t octaves, int32_t weight_noise,
                    int32_t weight_saw, int32_t threshold, int32_t frequency, int32_t noise_freq,
                    int32_t out[2]);

// ---- gradient noise ----------------------------------------------------------------------------
void perlin_noise(node *n);
void simplex_noise(node *n);
float perlin_fbm_2d(float x, float y);
float perlin_noise_3d(float x, float y, float z);
// The seed word selects a rotation of the byte permutation.
float simplex_fbm_2d(float x, float y, uint32_t seed_word);
float simplex_noise_3d(float x, float y, float z, uint32_t seed_word);

// ---- cellular noise and tiles ------------------------------------------------------------------
void voronoi(node *n);
void fix_spots(node *n);
void hex_tiles(node *n);
int32_t fix_voronoi(int32_t x, int32_t y, int32_t rot, uint32_t seed, int32_t *cache);
int32_t spot_value(int32_t x, int32_t y, int32_t r, uint32_t seed, int32_t *cache);

// ---- noise images and warp noise ---------------------------------------------------------------
void noise(node *n);
void noise2(node *n);
int32_t noise2_pass_arg(node *n);
void warp_noise(node *n);
void warp_noise2(node *n);
void warp_noise3(node *n);
// channels results (1 to 3) of the solid noise at a lattice position; scale 4096 for full weight.
void fix_solid_noise(int32_t x, int32_t y, int32_t octaves, uint32_t seed, int32_t scale,
                     int channels, int32_t *cache, int32_t *out);

// Renders fractal value noise into count planes of the current raster (frequencies already
// doubled: 2 * f / 4096).
void render_noise_images(const render_context &ctx, int16_t *const *images, int count, uint32_t seed, float fx,
                         float fy, float octaves, float shift_x, float shift_y, float scale, float offset);

}  // namespace noise_ops
