#pragma once

// Stamp collections: small greyscale pictures (dust motes, stains, hairs) loaded once per process
// from the folders under stamps/ of the configuration directory, each kept with a pyramid of
// reduced copies and a transposed twin so it can be drawn at any size and in both orientations.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum {
    MAX_STAMPS = 350,
    STAMP_MAX_LEVELS = 10,
    // Limits on one image from a file: a picture beyond them is skipped with a message.
    STAMP_MAX_SIDE = 16384,
    STAMP_MAX_SAMPLES = 1 << 24,
    GMI_MAX_DATA_BYTES = 64 << 20,
};

struct stamp_level {
    uint32_t width, height;
    size_t offset;   // into the stamp's pixels
};

struct stamp {
    std::string path;             // a JPEG stamp whose pixels are not loaded yet; empty otherwise
    uint32_t width = 0, height = 0;
    float x_scale = 1, y_scale = 1;
    float size_factor = 1;
    int32_t has_pixels = 0;
    // The full load of a JPEG stamp failed: it keeps its place in the draw sequence but is never drawn.
    bool unusable = false;
    uint32_t x_levels = 0, y_levels = 0;
    stamp_level levels[STAMP_MAX_LEVELS][STAMP_MAX_LEVELS]{};   // [x level][y level]
    std::vector<int16_t> pixels;  // 12-bit samples 0..4095, every level, level (0, 0) first
    stamp *transposed = nullptr;

    const int16_t *level_samples(uint32_t i, uint32_t j) const { return pixels.data() + levels[i][j].offset; }
};

struct stamp_collection {
    std::string name;
    uint32_t count = 0;
    std::vector<stamp> stamps;    // 2 x MAX_STAMPS: the stamps, then their twins at count..2 count - 1
    float mean_size = 0;
};

// An 8-bit source sample as a 12-bit stamp sample.
inline int16_t stamp_sample(uint8_t b) { return (int16_t)((b << 4) | (b >> 4)); }

// The collection of the folder stamps/<name> of the configuration directory, loaded on first request.
stamp_collection *load_stamp_collection(const char *name);
// The collection of any folder, loaded on first request under the given name (tests, benchmarks).
stamp_collection *load_stamp_collection_from(const char *name, const std::string &folder);

// Sizes the pyramid of a stamp of width x height and allocates its block; false (and nothing
// allocated) when the size is outside the limits.
bool allocate_stamp_pyramid(stamp &s, uint32_t width, uint32_t height);
// Fills every level but (0, 0) from the one before it.
void build_stamp_levels(stamp &s);
// twin becomes the transposed copy of s (with its pyramid when s has pixels).
void make_transposed_stamp(stamp &s, stamp &twin);

// The 16-byte GMI file header: 0 good, -1 not readable, -2 bad magic, -3 future format.
int check_gmi_header(std::FILE *f);
// Appends the images of one GMI file after the collection's stamps (at most up to MAX_STAMPS in
// all); returns how many it added.
uint32_t load_stamps_from_gmi(const char *path, stamp_collection &c);
// The same from an open stream; the name is for messages.
uint32_t load_stamps_from_gmi_stream(std::FILE *f, const char *name, stamp_collection &c);
// Decodes one image's data into width x height 8-bit samples; false when the data does not
// decode to exactly that many.
bool decode_gmi_data(int coding, const uint8_t *data, size_t size, uint8_t *out, size_t samples);

// Reads one JPEG stamp: its size and resolution, and with header_only false its pixels and
// pyramid. False, with a level-8 message, when the file cannot be opened or decoded.
bool load_stamp_jpeg(const char *path, stamp &s, bool header_only);

// Frees every loaded collection.
void free_stamp_collections();
