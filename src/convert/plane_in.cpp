/*
 * Converts an input layer's host pixels into 16-bit sample planes laid out like the temporary
 * raster in the shared conversion state, split over the worker pool. run_source_converter resets
 * the gap reports and forks. Each worker's source_converter_band finds the rows where the layer
 * and the temporary raster overlap, takes its band of them and picks a row function by type, plane
 * count, premultiply and LUT. source_converter_rows then zeroes each row's margins and runs the
 * row function on the overlap, or makes a single call for the whole band when the two rasters
 * match exactly. fill_shorts splits a plain sample fill across the same pool.
 */
#include "convert/plane_in.h"

#include <algorithm>
#include <cstring>

#include "convert/convert_state.h"
#include "convert/pixel_codec.h"
#include "convert/ptype.h"
#include "runtime/fork.h"

#include "convert/simd.h"

using namespace convert_detail;

namespace {

#if defined(__SSE2__)
// Eight pixels by the plain rule, saturated into 16-bit samples.
template <int P, int V>
inline void src_block8_plain(const uint8_t *src, int16_t *const *q, int i) {
    using Lay = layout<P>;
    // Each array holds one 32-bit vector per channel slot for four pixels, so packing lo and hi
    // saturates and joins one channel of eight pixels into eight 16-bit samples.
    __m128i lo[4], hi[4];
    simd::decode_px4<P>(src + (std::ptrdiff_t)i * Lay::bytes, lo);
    simd::decode_px4<P>(src + (std::ptrdiff_t)(i + 4) * Lay::bytes, hi);
    auto store = [&](int16_t *plane, int slot) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(plane + i), _mm_packs_epi32(lo[slot], hi[slot]));
    };
    // A single plane takes only the alpha slot.
    if constexpr (V == 1) {
        store(q[0], Lay::a);
    } else {
        store(q[0], Lay::r);
        store(q[1], Lay::g);
        store(q[2], Lay::b);
        if constexpr (V == 4) {
            // Four planes from a type without alpha get a constant alpha of 4096, the same value
            // img_pixel starts its alpha at.
            if constexpr (Lay::has_alpha) store(q[3], Lay::a);
            else _mm_storeu_si128(reinterpret_cast<__m128i *>(q[3] + i), _mm_set1_epi16(4096));
        }
    }
}
#endif

// One row function: n pixels into 16-bit samples, saturated (only float samples can leave the
// 16-bit range), in blocks of 16 when the block path is on. Same results either way.
template <int P, int V, bool PRE, bool LUT>
void src_row(const uint8_t *pixels, int16_t *const *planes, int n, std::ptrdiff_t offset,
             std::ptrdiff_t index) {
    // The input tables are fetched only for the LUT variants and stay null otherwise.
    const int32_t *t8 = LUT ? conv.luts.input_lut_table8.data() : nullptr;
    const int32_t *t12 = LUT ? conv.luts.input_lut_table12.data() : nullptr;
    const uint8_t *src = pixels + offset;
    int16_t *q[4] = {};
    // Each plane pointer is moved by index, so the row code writes sample i at q[c][i].
    for (int c = 0; c < V; ++c) q[c] = planes[c] + index;
    auto one = [&](int i) { read_pixel<P, V, LUT, PRE>(src, q, i, t8, t12); };
    walk_source_pixels<P>(src, n, [&](int i) {
#if defined(__SSE2__)
        // Only the plain variant takes the vector block path, as two blocks of eight pixels.
        // Premultiplied and LUT variants go pixel by pixel through read_pixel.
        if constexpr (!PRE && !LUT) {
            src_block8_plain<P, V>(src, q, i);
            src_block8_plain<P, V>(src, q, i + 8);
            return;
        }
#endif
        for (int j = 0; j < 16; ++j) one(i + j);
    }, one);
}

template <int P, int V>
source_row_function pick_variant(bool pre, bool lut) {
    // Types without alpha have nothing to multiply by: their premultiplied rows are the plain ones.
    if constexpr (layout<P>::has_alpha) {
        // Only types with alpha reach the premultiplied variants.
        if (pre) return lut ? src_row<P, V, true, true> : src_row<P, V, true, false>;
    }
    return lut ? src_row<P, V, false, true> : src_row<P, V, false, false>;
}

template <int P> source_row_function pick_type(int vlen, bool pre, bool lut) {
    switch (vlen) {
    case 4: return pick_variant<P, 4>(pre, lut);
    case 3: return pick_variant<P, 3>(pre, lut);
    case 1:
        // One plane is alpha alone, which needs an alpha slot and ignores pre and lut.
        if constexpr (layout<P>::has_alpha) return src_row<P, 1, false, false>;
        return nullptr;
    default: return nullptr;
    }
}

}  // namespace

source_row_function source_row_function_for(int ptype, int vlen, bool premultiply, bool lut) {
    source_row_function fn = nullptr;
    // fn stays null when with_reading_layout does not run the lambda for the type.
    with_reading_layout(ptype, [&](auto type) { fn = pick_type<decltype(type)::value>(vlen, premultiply, lut); });
    return fn;
}

std::ptrdiff_t raster_pixel_offset_clamped(const raster_description *raster, int x, int y) {
    // Arithmetic is done in 64 bits so that subtracting the origin cannot overflow. With x_origin
    // 10 and row_pixels 100, x = 5 clamps to column 0 and x = 200 clamps to column 99. An empty
    // raster gives offset 0.
    int64_t cx = (int64_t)x - raster->x_origin, cy = (int64_t)y - raster->y_origin;
    int64_t mx = raster->row_pixels > 0 ? raster->row_pixels - 1 : 0;
    int64_t my = raster->rows > 0 ? raster->rows - 1 : 0;
    cx = cx < 0 ? 0 : cx > mx ? mx : cx;
    cy = cy < 0 ? 0 : cy > my ? my : cy;
    return (std::ptrdiff_t)(cx * raster->bytes_per_pixel + cy * raster_row_bytes(*raster));
}

void source_converter_rows(const raster_description *raster, const uint8_t *pixels,
                           int16_t *const *planes, int vlen, int first_row, int end_row,
                           source_row_function row_function) {
    if (end_row <= first_row || !row_function) return;
    const raster_description &in = *raster, &t = conv.temp_raster_info;
    // The plane count is kept within 0 to 4 because only the margin memsets use it.
    int nplanes = vlen < 0 ? 0 : vlen > 4 ? 4 : vlen;
    int in_w = raster_columns(in);
    int tw = raster_columns(t);
    if (tw <= 0) return;
    std::ptrdiff_t stride = plane_row_stride(t);

    // The layer exactly covers the temporary raster without padding: one call for the band.
    if (in.x_origin == t.x_origin && in.y_origin == t.y_origin && in.width == t.width &&
        in.height == t.height && in.row_pixels == in.width && t.row_pixels == t.width &&
        in.row_pad_samples <= 0 && t.row_pad_samples <= 0 && in.rows >= in.height) {
        // The pixel count covers the whole band, and the start index is the band's first row times
        // row_pixels.
        row_function(pixels, planes, in.row_pixels * (end_row - first_row),
                     raster_pixel_offset_clamped(raster, in.x_origin, first_row),
                     (std::ptrdiff_t)(first_row - t.y_origin) * t.row_pixels);
        return;
    }

    // Example: a layer at x 5 of width 10 covers columns 5..14, and a temporary raster at 0 of
    // width 12 covers 0..11. That gives first_col 5, last_col 11, n 7, left 5 and right 0.
    int64_t in_last = (int64_t)in.x_origin + in_w - 1, t_last = (int64_t)t.x_origin + tw - 1;
    int first_col = max_i(in.x_origin, t.x_origin);
    int last_col = min_i(in_last, t_last);
    int n = last_col - first_col + 1;
    int left = 0, right = 0;  // margin widths in samples
    // With no overlap, the whole row counts as left margin and is zeroed.
    if (n <= 0 || in_w <= 0) {
        n = 0;
        left = tw;
    } else {
        left = first_col - t.x_origin;
        right = (int)(t_last - last_col);
    }
    std::ptrdiff_t src_row_bytes = raster_row_bytes(in);
    // The offset starts at the first overlapping pixel and moves by one source row per loop.
    std::ptrdiff_t offset = n > 0 ? raster_pixel_offset_clamped(raster, first_col, first_row) : 0;
    for (int y = first_row; y < end_row; ++y) {
        std::ptrdiff_t row = (std::ptrdiff_t)(y - t.y_origin) * stride;
        for (int c = 0; c < nplanes; ++c) {
            if (left > 0) memset(planes[c] + row, 0, sizeof(int16_t) * left);
            if (right > 0) memset(planes[c] + row + left + n, 0, sizeof(int16_t) * right);
        }
        if (n > 0) row_function(pixels, planes, n, offset, row + left);
        offset += src_row_bytes;
    }
}

void source_converter_band(const source_conv_job &job, int index, int workers) {
    if (!job.raster) return;
    const raster_description &in = *job.raster, &t = conv.temp_raster_info;
    // Rows past the allocated ones are not read.
    int in_h = in.height < in.rows ? in.height : in.rows;
    int first = max_i(in.y_origin, t.y_origin);
    int last = min_i((int64_t)in.y_origin + in_h - 1, (int64_t)t.y_origin + t.height - 1);
    int rows = last - first + 1;
    int start = 0, count = 0;
    band_of(rows, index, workers, &start, &count);

    bool lut = input_tables_ready(job.use_lut);
    source_row_function fn = source_row_function_for(reading_layout(in), job.vlen, conversion_premultiply() != 0, lut);
    // A missing converter is reported once under code 8, and this worker's planes are left
    // unwritten.
    if (!fn) {
        char buf[PTYPE_NAME_BUFFER];
        if (ptype_has_converters(in.ptype))
            report_gap_once(8, "No source converter defined for %s to vlen=%d",
                            ptype_name(in.ptype, buf), job.vlen);
        else
            report_gap_once(8, "No source converter defined for %s", ptype_name(in.ptype, buf));
        return;
    }
    // The call is skipped when the band is empty or when there are no pixels or planes.
    if (count > 0 && job.pixels && job.planes)
        source_converter_rows(job.raster, job.pixels, job.planes, job.vlen, first + start,
                              first + start + count, fn);
}

void run_source_converter(const source_conv_job &job) {
    reset_conversion_gap_reports();
    Q_fork_call([&job] {
        int index = 0, workers = 1;
        current_band_worker(&index, &workers);
        source_converter_band(job, index, workers);
    });
}

void fill_shorts_band(const fill_shorts_job &j, int index, int workers) {
    if (!j.samples || j.count <= 0) return;
    // Bands of at most INT32_MAX samples per worker share are plenty for any raster.
    int64_t per = j.count / (workers > 0 ? workers : 1);
    int64_t start, count;
    // When there are fewer samples than workers, the first workers take one sample each. For
    // example, 3 samples over 8 workers go to workers 0..2.
    if (j.count < workers) {
        start = index;
        count = index < j.count ? 1 : 0;
    } else {
        start = per * index;
        // The last worker also takes the remainder: 10 samples over 3 workers start at 0, 3 and 6,
        // and the last worker fills 4.
        count = index == workers - 1 ? j.count - start : per;
    }
    // Samples are counted from j.first.
    if (count > 0) std::fill(j.samples + j.first + start, j.samples + j.first + start + count, j.value);
}

void fill_shorts(const fill_shorts_job &j) {
    Q_fork_call([&] {
        int index = 0, workers = 1;
        current_band_worker(&index, &workers);
        fill_shorts_band(j, index, workers);
    });
}
