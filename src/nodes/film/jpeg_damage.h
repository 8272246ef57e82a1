#pragma once

// In-memory JPEG coding for the jpeg_damage node: interleaved 8-bit RGB rows compressed at a
// quality and decoded again with re-scaled quantisation tables and, optionally, seeded errors in
// the dequantised coefficients of randomly chosen blocks. libjpeg errors return here (never
// exit): each call reports failure through its result and a message text.

#include <cstddef>
#include <cstdint>

// Frequency re-scaling of the decoder's tables and the error statistics of the damage.
struct jpeg_damage_params {
    float s_low = 1, s_mid = 1, s_high = 1;   // band gains
    float g_x = 1, g_y = 1;                   // horizontal and vertical gains
    float k_luma = 0, k_chroma = 0;           // strength of the re-scaling per table
    float density = 0;                        // D
    float amplitude = 0;                      // A, dequantised coefficient units
    uint32_t seed = 0;                        // the seed product
    int32_t run_length = 1;                   // L
    float p_start = 0;                        // probability that a run starts
    float rate = 0;                           // R, errors per damaged block
    bool damage() const { return p_start > 0 && amplitude > 0 && rate > 0; }
};

// Errors seeded into one damaged block: floor(rate), one more when the draw u in [0, 1) falls
// below the fraction, at most one per coefficient of the block.
constexpr int JPEG_MAX_ERRORS_PER_BLOCK = 64;
int jpeg_block_error_count(float rate, float u);

struct jpeg_result {
    bool ok = true;
    bool out_of_memory = false;
    char message[200] = {0};
};

// Compresses `height` rows of `width` RGB pixels (rows `width * 3` bytes apart); the caller frees
// *out with std::free.
jpeg_result jpeg_compress_to_memory(const uint8_t *rows, int width, int height, int quality, uint8_t **out,
                                    size_t *size);
// Decodes data into the same row layout (at most width x height pixels are written).
jpeg_result jpeg_decompress_from_memory(uint8_t *rows, int width, int height, const uint8_t *data, size_t size,
                                        const jpeg_damage_params &p, uint32_t counter_start);
