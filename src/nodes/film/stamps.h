#pragma once

// Stamp collections: small greyscale pictures (dust motes, stains, hairs) loaded once per process
// from the folders under stamps/ of the configuration directory, each with a pyramid of reduced
// copies and a transposed twin so it can be drawn at any size and in both orientations. Only
// level (0, 0) of a stamp is held from the start: the other levels and the twin's samples are made
// when a draw first needs them, within the collection's memory budget.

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

// Whether a picture of this size from a file is within the limits above.
inline bool stamp_size_allowed(uint32_t width, uint32_t height)
{
    return width > 0 && height > 0 && width <= STAMP_MAX_SIDE && height <= STAMP_MAX_SIDE &&
           (uint64_t)width * height <= STAMP_MAX_SAMPLES;
}

// The bytes of samples one collection may hold, levels and twins included; a stamp or level
// beyond it is skipped with a level-7 message.
inline constexpr size_t STAMP_COLLECTION_BUDGET = (size_t)256 << 20;

struct stamp_level {
    uint32_t width, height;
};

struct stamp {
    std::string path;             // a JPEG stamp whose pixels are not loaded yet; empty otherwise
    uint32_t width = 0, height = 0;
    float x_scale = 1, y_scale = 1;
    float size_factor = 1;
    int32_t has_pixels = 0;
    // The full load of a JPEG stamp failed: it keeps its place in the draw sequence but is never drawn.
    bool unusable = false;
    // A level was refused for the collection's budget (reported once).
    bool over_budget = false;
    uint32_t x_levels = 0, y_levels = 0;
    stamp_level levels[STAMP_MAX_LEVELS][STAMP_MAX_LEVELS]{};   // [x level][y level]
    std::vector<int16_t> pixels;  // level (0, 0): 12-bit samples 0..4095
    // The other levels, [x level * STAMP_MAX_LEVELS + y level], each empty until first made.
    std::vector<std::vector<int16_t>> reduced;
    stamp *transposed = nullptr;
    // A twin whose samples are not made yet: the stamp it is the transpose of.
    const stamp *transpose_of = nullptr;

    // Null while the level is not made.
    const int16_t *level_samples(uint32_t i, uint32_t j) const
    {
        if (i == 0 && j == 0)
            return pixels.empty() ? nullptr : pixels.data();
        const size_t k = (size_t)i * STAMP_MAX_LEVELS + j;
        return k < reduced.size() && !reduced[k].empty() ? reduced[k].data() : nullptr;
    }
};

struct stamp_collection {
    std::string name;
    uint32_t count = 0;
    std::vector<stamp> stamps;    // 2 x MAX_STAMPS: the stamps, then their twins at count..2 count - 1
    float mean_size = 0;
    size_t sample_bytes = 0;      // held by its stamps, against STAMP_COLLECTION_BUDGET
};

// An 8-bit source sample as a 12-bit stamp sample.
inline int16_t stamp_sample(uint8_t b) { return (int16_t)((b << 4) | (b >> 4)); }

// The collection of the folder stamps/<name> of the configuration directory, loaded on first request.
stamp_collection *load_stamp_collection(const char *name);
// The collection of any folder, loaded on first request under the given name (tests, benchmarks).
stamp_collection *load_stamp_collection_from(const char *name, const std::string &folder);

// Takes bytes from the collection's budget; false (nothing taken) when they do not fit.
bool charge_stamp_bytes(stamp_collection &c, size_t bytes);

// Sizes the pyramid of a stamp of width x height and allocates level (0, 0); false (and nothing
// allocated) when the size is outside the limits.
bool allocate_stamp_pyramid(stamp &s, uint32_t width, uint32_t height);
// Makes level (i, j) of s and the levels it is reduced from (and a twin's samples first), charging
// c's budget when c is given; false when the budget refuses them. Not thread-safe: called on the
// render's calling thread before the workers read the levels.
bool prepare_stamp_level(stamp_collection *c, stamp &s, uint32_t i, uint32_t j);
// Makes every level (tests, the fuzzer), outside any budget.
void build_stamp_levels(stamp &s);
// twin becomes the transposed twin of s; its samples are made on first use.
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
