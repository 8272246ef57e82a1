#pragma once

// The lookup tables built once at start-up; part of the runtime record.

#include <cstdint>

enum {
    QUARTER_SINE_SIZE = 1025,
    SQRT_TABLE_SIZE = 1025,
    ATAN_TABLE_SIZE = 1025,
    FALLOFF_TABLE_SIZE = 4608,
    NOISE_PERM_SIZE = 256,
    SIN_FLOAT_SIZE = 257,
    PERLIN_BYTES_SIZE = 1024,
    PERLIN_INTS_SIZE = 512,
    GRADIENT_TABLE_SIZE = 256,
};

struct engine_tables {
    int32_t quarter_sine[QUARTER_SINE_SIZE];   // 4096 * sin, angles 4096 per turn
    int32_t sqrt_table[SQRT_TABLE_SIZE];       // 2^24 * sqrt(i / 4096)
    int32_t atan_table[ATAN_TABLE_SIZE];       // angle of slope i / 1024, 4096 per turn
    int32_t falloff[FALLOFF_TABLE_SIZE];
    int32_t falloff_cutoff;                    // twice the index of the first zero entry
    int32_t noise_perm[NOISE_PERM_SIZE];       // the random table
    float sin_float[SIN_FLOAT_SIZE];           // sin(2 pi i / 256)
    uint8_t perlin_bytes[PERLIN_BYTES_SIZE];
    int32_t perlin_ints[PERLIN_INTS_SIZE];
    float gradient_2d[GRADIENT_TABLE_SIZE][2];
    float gradient_3d[GRADIENT_TABLE_SIZE][3];
    int32_t random_seed;
    // CPU features (0/1) and the level the vector bodies dispatch on.
    int32_t cpu_mmx, cpu_sse, cpu_sse2, cpu_sse3;
    int32_t cpu_dispatch_level;
    int32_t trig_done, permutation_done, noise_lookup_done;
};
