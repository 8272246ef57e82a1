// libjpeg in memory for jpeg_damage: destination and source managers of our own, an error
// manager that jumps back instead of ending the process, the re-scaled quantisation tables and
// the per-block damage hook between dequantisation and the inverse DCT.

#include "nodes/film/jpeg_damage.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
#include <jpegint.h>
// clang-format on

#include "nodes/common/jpeg_errors.h"
#include "runtime/abort.h"
#include "runtime/saturate.h"
#include "runtime/tables.h"

namespace {

// ---- errors -----------------------------------------------------------------------------------

// After libjpeg jumped back: the result failed, with libjpeg's text unless running out of memory
// already wrote its own.
void take_error(jpeg_result &r, const jpeg_jump_errors &e)
{
    r.ok = false;
    if (!r.out_of_memory)
        std::snprintf(r.message, sizeof r.message, "%s", e.message);
}

// ---- memory destination -----------------------------------------------------------------------

enum { DEST_BLOCK = 4096 };

// Output goes to a malloc'd buffer that grows by DEST_BLOCK. buffer, capacity and size point at
// the caller's variables, so the caller still holds the block after a jump out of libjpeg.
// handed_over counts the bytes in blocks already filled.
struct memory_dest {
    jpeg_destination_mgr pub;
    uint8_t **buffer;
    size_t *capacity;
    size_t *size;
    size_t handed_over;
    jpeg_result *result;
};

// The text is written into the result before ERREXIT jumps out through the error manager, which
// makes take_error keep it.
void fail_out_of_memory(j_compress_ptr cinfo, memory_dest *d)
{
    d->result->out_of_memory = true;
    std::snprintf(d->result->message, sizeof d->result->message,
                  "Quorvane ran out of memory trying to allocate %ld bytes.\nNot enough memory.\n", (long)DEST_BLOCK);
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// At the start of compression, the first 4096-byte block becomes the whole output window.
void jpeg_memory_init_destination(j_compress_ptr cinfo)
{
    memory_dest *d = reinterpret_cast<memory_dest *>(cinfo->dest);
    *d->buffer = static_cast<uint8_t *>(std::malloc(DEST_BLOCK));
    if (!*d->buffer)
        fail_out_of_memory(cinfo, d);
    *d->capacity = DEST_BLOCK;
    *d->size = 0;
    d->handed_over = 0;
    d->pub.next_output_byte = *d->buffer;
    d->pub.free_in_buffer = DEST_BLOCK;
}

// libjpeg calls this only when the window is full, so size grows by a whole block. Writing then
// resumes in a new block at the end: after the first call, capacity is 8192 and output continues
// at offset 4096.
boolean jpeg_memory_empty_output_buffer(j_compress_ptr cinfo)
{
    memory_dest *d = reinterpret_cast<memory_dest *>(cinfo->dest);
    // Checked growth: a failed realloc keeps the old block, which the caller frees.
    uint8_t *grown = static_cast<uint8_t *>(std::realloc(*d->buffer, *d->capacity + DEST_BLOCK));
    if (!grown)
        fail_out_of_memory(cinfo, d);
    *d->buffer = grown;
    *d->capacity += DEST_BLOCK;
    *d->size += DEST_BLOCK;
    d->handed_over += DEST_BLOCK;
    d->pub.next_output_byte = grown + d->handed_over;
    d->pub.free_in_buffer = DEST_BLOCK;
    return TRUE;
}

// The last window may be only partly used, so size gains just its written bytes. For example 4096
// + (4096 - 1000) = 7192 when 1000 bytes stay free.
void jpeg_memory_term_destination(j_compress_ptr cinfo)
{
    memory_dest *d = reinterpret_cast<memory_dest *>(cinfo->dest);
    *d->size += DEST_BLOCK - d->pub.free_in_buffer;
}

// The manager is allocated in libjpeg's permanent pool and goes away with the compress object.
void set_jpeg_memory_dest(j_compress_ptr cinfo, uint8_t **buffer, size_t *capacity, size_t *size, jpeg_result *r)
{
    memory_dest *d = static_cast<memory_dest *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(memory_dest)));
    d->pub.init_destination = jpeg_memory_init_destination;
    d->pub.empty_output_buffer = jpeg_memory_empty_output_buffer;
    d->pub.term_destination = jpeg_memory_term_destination;
    d->buffer = buffer;
    d->capacity = capacity;
    d->size = size;
    d->handed_over = 0;
    d->result = r;
    cinfo->dest = &d->pub;
}

// ---- memory source ----------------------------------------------------------------------------

struct memory_src {
    jpeg_source_mgr pub;
    // Set by init_source so that the first fill hands over all the data at once.
    boolean start_of_file;
    const uint8_t *data;
    size_t size;
};

// The two-byte end-of-image marker fed once the data is used up.
const JOCTET end_of_image[2] = {0xFF, JPEG_EOI};

void jpeg_memory_init_source(j_decompress_ptr cinfo)
{
    reinterpret_cast<memory_src *>(cinfo->src)->start_of_file = TRUE;
}

// The first call hands over the whole buffer. Every later call, and any call on empty data, gets
// the end marker, so a truncated stream comes to an end instead of asking again.
boolean jpeg_memory_fill_input_buffer(j_decompress_ptr cinfo)
{
    memory_src *s = reinterpret_cast<memory_src *>(cinfo->src);
    if (s->size == 0 || !s->start_of_file) {
        // Everything was handed over: what the decoder still asks for is the end of the image.
        s->pub.next_input_byte = end_of_image;
        s->pub.bytes_in_buffer = 2;
    } else {
        s->pub.next_input_byte = s->data;
        s->pub.bytes_in_buffer = s->size;
    }
    s->start_of_file = FALSE;
    return TRUE;
}

void jpeg_memory_skip_input_data(j_decompress_ptr cinfo, long count)
{
    memory_src *s = reinterpret_cast<memory_src *>(cinfo->src);
    if (count <= 0)
        return;
    // Never beyond the bytes left; a skip past the end leaves the decoder at the end of image.
    if ((size_t)count >= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += s->pub.bytes_in_buffer;
        s->pub.bytes_in_buffer = 0;
        return;
    }
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= (size_t)count;
}

void jpeg_memory_term_source(j_decompress_ptr) {}

// The data is read in place, so it must outlive the decompress that uses this source.
void set_jpeg_memory_src(j_decompress_ptr cinfo, const uint8_t *data, size_t size)
{
    memory_src *s = static_cast<memory_src *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(memory_src)));
    s->pub.init_source = jpeg_memory_init_source;
    s->pub.fill_input_buffer = jpeg_memory_fill_input_buffer;
    s->pub.skip_input_data = jpeg_memory_skip_input_data;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = jpeg_memory_term_source;
    s->pub.bytes_in_buffer = 0;
    s->pub.next_input_byte = nullptr;
    s->data = data;
    s->size = size;
    cinfo->src = &s->pub;
}

// ---- the damage hook -----------------------------------------------------------------------------

// The library's dequantisation multiplier (its internal dct_multiplier: 16 bits in SIMD builds).
#ifdef WITH_SIMD
using dct_multiplier = short;
#else
using dct_multiplier = int;
#endif

// -------------------------------------------------------------------------

struct damage_state {
    const jpeg_damage_params *p;
    // The block number: it starts at counter_start and goes up once per damaged-hook call.
    uint32_t counter;
    // The blocks still left in the current damaged run.
    int32_t run_left;
    // Each component's own inverse transform, which is called after the damage.
    inverse_DCT_method_ptr original[MAX_COMPONENTS];
    // A dequantisation table of ones, so the original transform leaves already-dequantised values
    // unchanged.
    alignas(32) dct_multiplier ones[DCTSIZE2];
};

// Four rounds through the 256-entry permutation table stir x in place. The low 30 bits scaled by
// 2^-30 then give a number in [0, 1). Each call moves x on, so the order of the draws fixes the
// results.
float draw(uint32_t &x)
{
    for (int r = 0; r < 4; r++)
        x = (x >> 8) + (uint32_t)noise_perm_table[x & 255];
    return (float)((double)(x & ((1u << 30) - 1)) * (1.0 / 1073741824.0));
}

// Each block's draws start from seed + block number. A run starts with probability density on
// block 0 and p_start on later blocks, and lasts 1..L blocks. On block 0, L is run_length halved
// and at least 1, so run_length 5 gives L = 2.
void jpeg_damage_block(int32_t *coef, damage_state &s)
{
    const jpeg_damage_params &p = *s.p;
    const uint32_t n = s.counter++;
    // Inside the codec only the sticky flag is read; the node polls the host after the fork.
    if (n % 64 == 0 && abort_requested())
        return;
    uint32_t x = p.seed + n;
    int32_t run = s.run_left;
    if (run <= 0) {
        const float start = n == 0 ? p.density : p.p_start;
        if (draw(x) >= start)
            return;
        int32_t L = p.run_length;
        if (n == 0) {
            L = (int32_t)(p.run_length * 0.5f);
            if (L < 1)
                L = 1;
        }
        run = (int32_t)(L * draw(x)) + 1;
    }
    s.run_left = run - 1;
    const int errors = jpeg_block_error_count(p.rate, draw(x));
    for (int e = 0; e < errors; e++) {
        draw(x);
        const int i = (int)(x & 63);
        const int col = i % 8, row = i / 8;
        // The offset bound falls from the full amplitude at index 0 to 0.2 of it when the larger
        // of column i%8 and row i/8 is 7. For example i = 63 gives 1 - 7*0.8/7 = 0.2.
        const int32_t T = trunc_to_i32((1.0f - (float)(col > row ? col : row) * 0.8f / 7.0f) * p.amplitude);
        const float u = draw(x);
        // u*(2T+1) truncates to 0..2T, so the offset is a whole number in -T..T. It is added in 64
        // bits and then clamped to int32.
        const int64_t hit = (int64_t)trunc_to_i32(u * (float)(2 * (int64_t)T + 1)) - T + coef[i];
        coef[i] = hit > INT32_MAX ? INT32_MAX : hit < INT32_MIN ? INT32_MIN : (int32_t)hit;
    }
}

// Stands in for the library's inverse DCT: dequantise, damage, then the original transform on the
// damaged values with a table of ones.
void damaged_inverse_dct(j_decompress_ptr cinfo, jpeg_component_info *comp, JCOEFPTR block, JSAMPARRAY out,
                         JDIMENSION col)
{
    damage_state &s = *static_cast<damage_state *>(cinfo->client_data);
    const dct_multiplier *q = static_cast<const dct_multiplier *>(comp->dct_table);
    int32_t v[DCTSIZE2];
    for (int i = 0; i < DCTSIZE2; i++)
        v[i] = (int32_t)block[i] * (int32_t)q[i];
    jpeg_damage_block(v, s);
    alignas(32) JCOEF damaged[DCTSIZE2];
    for (int i = 0; i < DCTSIZE2; i++)
        damaged[i] = (JCOEF)(v[i] < -32767 ? -32767 : v[i] > 32767 ? 32767 : v[i]);
    // A copy of the component carries the table of ones, so the values are not dequantised twice
    // while the real component keeps its table.
    jpeg_component_info plain = *comp;
    plain.dct_table = s.ones;
    s.original[comp->component_index](cinfo, &plain, damaged, out, col);
}

// ---- quantisation re-scaling ------------------------------------------------------------------

void rescale_table(JQUANT_TBL *t, const jpeg_damage_params &p, float k)
{
    if (!t)
        return;
    for (int i = 1; i < DCTSIZE2; i++) {
        const int u = i % 8, v = i / 8;
        float hx = 1, vy = 1;
        if (u != 0)
            hx = p.g_x <= 1 ? p.g_x : 1 + (p.g_x - 1) * (float)(u - v > 0 ? u - v : 0) / (float)u;
        if (v != 0)
            vy = p.g_y <= 1 ? p.g_y : 1 + (p.g_y - 1) * (float)(v - u > 0 ? v - u : 0) / (float)v;
        const int m = u > v ? u : v;
        float f;
        if (m < 4) {
            const int mm = m < 1 ? 1 : (m > 3 ? 3 : m);
            f = p.s_low + (float)(mm - 1) / 2 * (p.s_mid - p.s_low);
        } else {
            f = p.s_mid + (float)((m < 6 ? m : 6) - 4) / 2 * (p.s_high - p.s_mid);
        }
        const double entry = (double)t->quantval[i] * (1.0 + k * (hx * vy * f - 1.0));
        // Entries stay within the table's 16 bits.
        t->quantval[i] = entry <= 0 ? 0 : entry >= 65535 ? 65535 : (UINT16)entry;
    }
}

}  // namespace

// The whole part of rate always counts, and the fraction adds one more error when u falls below
// it. So rate 2.3 gives 3 errors for u < 0.3 and 2 otherwise, clamped to
// 0..JPEG_MAX_ERRORS_PER_BLOCK.
int jpeg_block_error_count(float rate, float u)
{
    // Past 64 errors every coefficient of the block is hit on average, and more only repeat that.
    const float whole = std::floor(rate);
    const int64_t n = (int64_t)trunc_to_i32(whole) + (u < rate - whole ? 1 : 0);
    return n < 0 ? 0 : n > JPEG_MAX_ERRORS_PER_BLOCK ? JPEG_MAX_ERRORS_PER_BLOCK : (int)n;
}

// Compresses interleaved RGB rows, 3 bytes a pixel, into a malloc'd buffer returned through out
// and size. On a libjpeg error, the partial buffer is freed and out comes back null.
jpeg_result jpeg_compress_to_memory(const uint8_t *rows, int width, int height, int quality, uint8_t **out,
                                    size_t *size)
{
    jpeg_result r;
    *out = nullptr;
    *size = 0;
    size_t capacity = 0;
    jpeg_compress_struct c;
    jpeg_jump_errors err;
    c.err = init_jpeg_jump_errors(err);
    // Any libjpeg error after this point comes back here through the error manager's longjmp.
    if (setjmp(err.jump)) {
        take_error(r, err);
        jpeg_destroy_compress(&c);
        std::free(*out);
        *out = nullptr;
        *size = 0;
        return r;
    }
    jpeg_create_compress(&c);
    set_jpeg_memory_dest(&c, out, &capacity, size, &r);
    c.image_width = (JDIMENSION)width;
    c.image_height = (JDIMENSION)height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_IFAST;
    const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
    // Quality maps to a scale in percent of the base tables, so 25 gives 200 and 75 gives 50.
    // FALSE lets the entries go above 255.
    jpeg_set_linear_quality(&c, q < 50 ? 5000 / q : 200 - 2 * q, FALSE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The input rows are only read; the cast fits libjpeg's non-const row type.
        JSAMPROW row = const_cast<JSAMPROW>(rows + (size_t)c.next_scanline * 3 * (size_t)width);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return r;
}

// Decodes the stream into width x height RGB rows and, when damage is on, damages blocks through
// the hook. counter_start is the block number of the first block, and it seeds that block's draws.
jpeg_result jpeg_decompress_from_memory(uint8_t *rows, int width, int height, const uint8_t *data, size_t size,
                                        const jpeg_damage_params &p, uint32_t counter_start)
{
    jpeg_result r;
    jpeg_decompress_struct d;
    jpeg_jump_errors err;
    jpeg_decoder_bounds bounds;
    d.err = init_jpeg_jump_errors(err);
    // The state stays on the stack for the whole decode, and the hook reaches it through
    // client_data.
    damage_state state{};
    state.p = &p;
    state.counter = counter_start;
    for (dct_multiplier &one : state.ones)
        one = 1;
    if (setjmp(err.jump)) {
        take_error(r, err);
        jpeg_destroy_decompress(&d);
        return r;
    }
    jpeg_create_decompress(&d);
    bound_jpeg_decoder(d, bounds);
    set_jpeg_memory_src(&d, data, size);
    jpeg_read_header(&d, TRUE);
    // Only what this codec wrote, at most the frame's size, is decoded.
    if ((long long)d.image_width > width || (long long)d.image_height > height) {
        r.ok = false;
        std::snprintf(r.message, sizeof r.message, "a %ux%u picture for a %dx%d frame", d.image_width,
                      d.image_height, width, height);
        jpeg_destroy_decompress(&d);
        return r;
    }
    d.do_block_smoothing = FALSE;
    d.dither_mode = JDITHER_NONE;
    d.dct_method = JDCT_ISLOW;
    d.out_color_space = JCS_RGB;
    // Table 0 is scaled with the luma factor and table 1 with the chroma one. This happens between
    // the header read and the start of decompression, which builds the dequantisation from these
    // entries.
    rescale_table(d.quant_tbl_ptrs[0], p, p.k_luma);
    rescale_table(d.quant_tbl_ptrs[1], p, p.k_chroma);
    d.client_data = &state;
    jpeg_start_decompress(&d);
    // The hook replaces each component's transform after start_decompress has set them up, and
    // keeps the originals for the real transform.
    if (p.damage() && d.idct)
        for (int ci = 0; ci < d.num_components && ci < MAX_COMPONENTS; ci++) {
            state.original[ci] = d.idct->inverse_DCT[ci];
            d.idct->inverse_DCT[ci] = damaged_inverse_dct;
        }
    // Output wider than the frame is cut to width columns, and rows at or beyond height are read
    // and dropped. Only 3-component output is copied.
    const int out_w = (int)d.output_width < width ? (int)d.output_width : width;
    // One scanline buffer in the image pool, released when the decompress object is finished and
    // destroyed.
    JSAMPARRAY line = (*d.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d), JPOOL_IMAGE,
                                             d.output_width * (JDIMENSION)d.output_components, 1);
    while (d.output_scanline < d.output_height) {
        const int y = (int)d.output_scanline;
        jpeg_read_scanlines(&d, line, 1);
        if (y < height && d.output_components == 3)
            std::memcpy(rows + (size_t)y * 3 * (size_t)width, line[0], (size_t)out_w * 3);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return r;
}
