#pragma once

// The engine's one integer hash. Every random value of the noise generators (and of the dither,
// lightning, grain and damage code elsewhere) comes from these two functions and the 256-word
// random table built at start-up, so a frame renders the same grain every time.

#include <cstdint>

#include "runtime/tables.h"

// One mixing round: (x >> 8) + table[x & 255], on unsigned 32-bit words.
inline uint32_t hash_round(uint32_t x)
{
    return (x >> 8) + (uint32_t)noise_perm_table[x & 255];
}

// Four mixing rounds.
inline uint32_t hash_mix(uint32_t x)
{
    return hash_round(hash_round(hash_round(hash_round(x))));
}

// The seed is added to the mixed value, not to the input.
inline uint32_t seeded_hash(uint32_t value, uint32_t seed)
{
    return hash_mix(hash_mix(value) + seed);
}

// The low 30 bits of a hash word as a real in [0, 1).
inline double unit_fraction(uint32_t h)
{
    return (double)(h & 0x3fffffffu) / 1073741824.0;
}

// 13-bit lattice values of a hash word, each in -4096..4095.
inline int32_t lattice_field_a(uint32_t h) { return (int32_t)(h & 0x1fffu) - 4096; }
inline int32_t lattice_field_b(uint32_t h) { return (int32_t)((h >> 16) & 0x1fffu) - 4096; }
inline int32_t lattice_field_c(uint32_t h)
{
    return (int32_t)(((h + (uint32_t)noise_perm_table[h & 255]) >> 8) & 0x1fffu) - 4096;
}
