#pragma once

// Engine start-up: the lookup tables, CPU features, the Globals defaults and the per-render
// helpers of start-up. The tables live in the runtime record; the names below reach them.

#include "runtime/runtime_state.h"

struct Globals;

inline int32_t (&quarter_sine_table)[QUARTER_SINE_SIZE] = runtime_state.tables.quarter_sine;
inline int32_t (&sqrt_table)[SQRT_TABLE_SIZE] = runtime_state.tables.sqrt_table;
inline int32_t (&atan_table)[ATAN_TABLE_SIZE] = runtime_state.tables.atan_table;
inline int32_t (&falloff_table)[FALLOFF_TABLE_SIZE] = runtime_state.tables.falloff;
inline int32_t (&noise_perm_table)[NOISE_PERM_SIZE] = runtime_state.tables.noise_perm;
inline float (&sin_table_float)[SIN_FLOAT_SIZE] = runtime_state.tables.sin_float;
inline uint8_t (&perlin_perm_bytes)[PERLIN_BYTES_SIZE] = runtime_state.tables.perlin_bytes;
inline int32_t (&perlin_perm_ints)[PERLIN_INTS_SIZE] = runtime_state.tables.perlin_ints;
inline float (&gradient_table_2d)[GRADIENT_TABLE_SIZE][2] = runtime_state.tables.gradient_2d;
inline float (&gradient_table_3d)[GRADIENT_TABLE_SIZE][3] = runtime_state.tables.gradient_3d;

void set_tables_and_globals();
void ensure_tables_and_globals();
int tables_and_globals_done();

uint32_t detect_cpu_features();
void set_cpu_dispatch_level();
void init_trig_tables();
void init_random_table();
void init_gradient_tables();
void init_permutation_tables();
void init_noise_lookup_tables();

void setup_luts();

// Registers source image `number` (1 to 4) with its kind (3 colour, 4 colour and alpha); the
// kind also goes into the current Globals record's slot for that input.
void init_source_image(const void *image, int number, int kind);
const void *get_source_image(int number);
int get_source_image_kind(int number);
void note_event_seen();
int event_seen();
void compute_time_seed();
void clear_int_pair(int *pair);

// Sign-aware rounding of the tables: add one half with the value's sign, truncate.
int32_t table_round(double v);
