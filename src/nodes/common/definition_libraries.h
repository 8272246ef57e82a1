#pragma once

// The definition libraries of the light and film families: lens-flare and glare types (spots,
// rays and polar elements) and film types, read from text files in the configuration directory
// on first use and kept until the engine's teardown. Also the names of each library's entries,
// for the parameter pop-ups.

#include <cstdint>
#include <memory>
#include <vector>

enum library_kind {
    LIBRARY_LENS_FLARES = 0,
    LIBRARY_GLARES = 1,
    LIBRARY_NEGATIVE_FILMS = 2,
    LIBRARY_PRINT_FILMS = 3,
};

enum {
    LENS_FLARE_MAX_DEFS = 200,
    LENS_FLARE_MAX_SPOTS = 40,    // slots; one fewer are filled
    LENS_FLARE_MAX_RAYS = 10,
    LENS_FLARE_MAX_POLARS = 10,
    SPOT_MAX_COLORS = 12,         // slots; at most 11 radii
    FLARE_NAME_SIZE = 100,
    FILM_LIST_SLOTS = 56,         // "None" and at most 55 types
    MAX_CURVE_POINTS = 20,
    POLAR_MAX_OCTAVES = 16,
    // A library file larger than this is refused: the authored ones are a few kilobytes.
    LIBRARY_MAX_BYTES = 4 << 20,
};

struct flare_spot {
    float center;
    int32_t radius_count;
    int32_t hexagon;
    float radii[SPOT_MAX_COLORS];
    float colors[3 * SPOT_MAX_COLORS];
};

struct flare_rays {
    float center;
    float color[3];
    int32_t ray_number;
    float start_angle;
    float jitter_angles;
    float radius_range[2];
    float ray_width;
    int32_t rand_seed;
};

// A one-dimensional table of four-float entries with its halved levels, for filtering by a
// pixel's footprint. Level l holds (size >> l) entries between two pad entries.
struct mip_table {
    int32_t size = 0, levels = 0, wrap = 0;
    float min = 0, scale = 0, inverse = 0;
    std::vector<float> block;           // every level, one after the other
    std::vector<size_t> level_start;    // entry index of each level's leading pad

    float *entry(int level, int64_t k) { return &block[4 * (level_start[(size_t)level] + (size_t)k)]; }
    const float *entry(int level, int64_t k) const { return &block[4 * (level_start[(size_t)level] + (size_t)k)]; }
};

struct polar_flare {
    float center;
    int32_t radius_count;
    float radii[SPOT_MAX_COLORS];
    float colors[3 * SPOT_MAX_COLORS];   // already times the radius's scale_colors value
    float start_angle, angle_width;      // radians
    float arc_start, arc_span;
    int32_t repeats;
    float rel_height;
    float offset_bright, arc_edge_softness;
    float wave_brightness, wave_freq, wave_phase, wave_width, wave_softness;
    float noise_brightness, noise_freq, noise_width, noise_softness;
    int32_t noise_octaves;
    float r_wave_freq, r_wave_min, r_wave_max, r_noise_freq, r_noise_min, r_noise_max;
    int32_t r_noise_octaves;
    float r_spikyness, shift_edge;
    int32_t rotate_to_pivot;
    float scale_brightness_by_dist, scale_width_by_dist;
    int32_t rays_p;
    int32_t rand_seed;
    // Prepared before drawing and kept while the parameters stay the same.
    std::unique_ptr<mip_table> radial_table, angular_table;
    float built_inv_gamma, built_saturation, built_rotation, built_rays_number, built_rays_width, built_axis_angle;
    float rotation, angle_offset, outer_extent, inner_extent;
};

struct lens_flare_def {
    char name[FLARE_NAME_SIZE];
    int32_t spot_count, rays_count, polar_count;
    flare_spot *spots[LENS_FLARE_MAX_SPOTS];
    flare_rays *rays[LENS_FLARE_MAX_RAYS];
    polar_flare *polars[LENS_FLARE_MAX_POLARS];
};

struct film_type {
    char name[FLARE_NAME_SIZE];
    int32_t is_print, is_reversal;
    float exposure_compensation[3];
    float normal_gray_exposure;
    float grain[3];
    int32_t curve_x_type, curve_y_type;
    int32_t curve_point_count[3];
    float curve_x[3][MAX_CURVE_POINTS];
    float curve_y[3][MAX_CURVE_POINTS];
};

// ---- reader routines ----------------------------------------------------------------------
// A number token: optional sign, digits with at most one point, optional exponent; at least one
// digit; the rest of the token is ignored. False when the token is not a number.
bool parse_number_token(const char *token, float *out);
// 0, or -1 at end of input, or -666 for a token that is not a number (kept as the last
// non-number token). Messages only with a context.
int read_number(float *out, const char *context);
int read_keyword_number(const char *keyword, const char *context, float *out, float default_value, int optional);
int skip_to_token(const char *word);
const char *last_non_number_token();

// ---- lens-flare and glare libraries -----------------------------------------------------------
// Reads the file into defs (at most 200) and returns the number stored. read_center is 1 for
// the lens-flare library, 0 for the glare library.
int load_lens_flares_from_file(const char *path, lens_flare_def **defs, int read_center);
void free_lens_flare(lens_flare_def *def);
// The lens-flare library, loaded on first use: its definitions and count.
lens_flare_def *const *lens_flare_library(int *count);
// The glare library, loaded on first use.
lens_flare_def *const *glare_library(int *count);
void load_glares();

// ---- film types -----------------------------------------------------------------------------
// Reads q_filmtypes.text of the configuration directory into the two lists, once.
void load_film_types_from_file();
// The same from a named file (the lists must be empty).
void load_film_types_from_path(const char *path);
film_type *new_film_type();
film_type *const *negative_film_types(int *count);
film_type *const *print_film_types(int *count);

// Frees every library and the name lists; a later use reads the files again.
void free_definition_libraries();
void free_flare_libraries();   // lens-flare and glare types, and the name lists
void free_film_types();        // film types, and the name lists

// The number of entry names of the library, with its cached null-terminated name array in
// *names (null when there are none); the library is loaded on first use.
int get_library_entry_names(int kind, const char *const **names);
