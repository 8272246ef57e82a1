/*
 * Reads host pixel rows into 32-bit fix lines, one per channel. get_fix_line_from_raster clips the
 * requested columns against the raster with clip_raster_row, zero-fills what lies outside, and
 * hands the inside run to native_to_fix_line_conv. That function dispatches on the raster's
 * reading layout, the element count and the LUT and premultiply switches to one templated
 * converter. Plain variants (no LUT, no premultiply) take 256-bit steps when wide_vectors() holds,
 * else four-pixel 128-bit blocks inside walk_source_pixels; the other variants read pixel by pixel
 * with read_pixel. Combinations without a converter are reported through report_gap_once.
 */
#include "convert/line_in.h"

#include <cstring>

#include "convert/convert_state.h"
#include "convert/pixel_codec.h"
#include "convert/ptype.h"

#include "convert/simd.h"

using namespace convert_detail;

void clip_raster_row(const raster_description *raster, int x0, int x1, int y, int *before,
                     int *inside, int *after, std::ptrdiff_t *first_pixel,
                     std::ptrdiff_t *row_pad_offset) {
    // n is the span's column count; ry is the row index inside the raster, negative or past rows
    // when row y misses it.
    int n = x1 - x0 + 1;
    int ry = y - raster->y_origin;
    // A description whose valid width exceeds its allocated row is read only as far as the row.
    int width = raster_columns(*raster);
    // The whole span counts as before when the row is outside, the span ends left of the raster or
    // starts right of its last column, or the raster has no columns. The right edge is summed in
    // 64 bits so a large origin plus width cannot overflow.
    if (ry < 0 || ry >= raster->rows || raster->x_origin > x1 ||
        (int64_t)raster->x_origin + width - 1 < x0 || width <= 0) {
        *before = n;
        *inside = 0;
        *after = 0;
        return;
    }
    *first_pixel = (std::ptrdiff_t)ry * raster->row_pixels;
    *row_pad_offset = (std::ptrdiff_t)raster->row_pad_samples * raster->bits_per_sample * ry / 8;
    // b columns lie left of the raster. When b is zero or negative the span starts inside, so the
    // first pixel moves right by x0 - x_origin; origin 10 and x0 20 give b = -10 and ten pixels
    // skipped.
    int b = raster->x_origin - x0;
    if (b <= 0) {
        *first_pixel += x0 - raster->x_origin;
        b = 0;
    }
    // Columns right of the last raster column x_origin + width - 1: origin 10, width 100 and x1
    // 120 give 120 - 110 + 1 = 11.
    int64_t a = (int64_t)x1 - ((int64_t)raster->x_origin + width) + 1;
    if (a < 0) a = 0;
    *before = b;
    *after = (int)a;
    *inside = n - b - (int)a;
}

const uint8_t *raster_row_inside(const uint8_t *pixels, const raster_description *raster, int x0, int y,
                                 int count) {
    if (!pixels || !raster || count <= 0) return nullptr;
    int before = 0, inside = 0, after = 0;
    std::ptrdiff_t first = 0, pad = 0;
    clip_raster_row(raster, x0, x0 + count - 1, y, &before, &inside, &after, &first, &pad);
    // Any clipped column gives null, so the caller never gets a pointer to a row that is only
    // partly present.
    if (before != 0 || after != 0 || inside != count) return nullptr;
    return pixels + first * raster->bytes_per_pixel + pad;
}

void get_fix_line_from_raster(const uint8_t *pixels, const raster_description *raster, int x0,
                              int x1, int y, int32_t *const *lines, int elnum) {
    int before = 0, inside = 0, after = 0;
    std::ptrdiff_t first = 0, pad = 0;
    clip_raster_row(raster, x0, x1, y, &before, &inside, &after, &first, &pad);
    // Without pixels every column counts as before, so all of them are zero-filled below.
    if (!pixels) {
        before += inside + after;
        inside = 0;
        after = 0;
    }
    // At most four lines exist; the clamp keeps the zero fill inside them for any elnum, while the
    // converter still gets elnum itself and reports counts it lacks.
    int nl = elnum < 0 ? 0 : elnum > 4 ? 4 : elnum;
    for (int c = 0; c < nl; ++c) {
        if (before > 0) memset(lines[c], 0, sizeof(int32_t) * before);
        if (after > 0) memset(lines[c] + before + inside, 0, sizeof(int32_t) * after);
    }
    if (inside > 0) {
        int32_t *moved[4] = {};
        // The converter writes from value 0 of the lines it gets, so each line is offset past the
        // zero-filled before columns.
        for (int c = 0; c < nl; ++c) moved[c] = lines[c] + before;
        native_to_fix_line_conv(raster, pixels + first * raster->bytes_per_pixel + pad, moved,
                                inside, elnum);
    }
}

namespace {

#if defined(__SSE2__)
// Four pixels at once by the plain rule.
template <int P, int E>
inline void read_block4_plain(const uint8_t *src, int32_t *const *l, int i) {
    using L = layout<P>;
    __m128i s[4];
    simd::decode_px4<P>(src + (std::ptrdiff_t)i * L::bytes, s);
    auto store = [&](int32_t *line, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(line + i), v); };
    if constexpr (E == 1) {
        store(l[0], s[L::a]);
    } else {
        store(l[0], s[L::r]);
        store(l[1], s[L::g]);
        store(l[2], s[L::b]);
        // The a < 0 guard keeps the index valid for types without alpha, where this operand is
        // still compiled though never chosen.
        if constexpr (E == 4) store(l[3], L::has_alpha ? s[L::a < 0 ? 0 : L::a] : _mm_set1_epi32(4096));
    }
}
#endif

#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
// Eight pixels at once by the plain rule, in 256-bit vectors.
template <int P, int E>
CORVID_WIDE inline void read_block8_plain(const uint8_t *src, int32_t *const *l, int i) {
    using L = layout<P>;
    __m256i s[4];
    wide::decode_px8<P>(src + (std::ptrdiff_t)i * L::bytes, s);
    // (No lambda for the stores: it would be compiled for the baseline set.)
    if constexpr (E == 1) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(l[0] + i), s[L::a]);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(l[0] + i), s[L::r]);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(l[1] + i), s[L::g]);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(l[2] + i), s[L::b]);
        if constexpr (E == 4)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(l[3] + i),
                                L::has_alpha ? s[L::a < 0 ? 0 : L::a] : _mm256_set1_epi32(4096));
    }
}
#endif

// The converter for one type, element count and variant: blocks of 16 pixels with a prefetch
// of the next block when the block path is on, one plain walk otherwise. Same results.
template <int P, int E, bool LUT, bool PRE>
void native_to_fix_base(const uint8_t *src, int32_t *const *lines, int count) {
    // Table pointers exist only for the LUT variants; the plain variants pass null to read_pixel.
    const int32_t *t8 = LUT ? conv.luts.input_lut_table8.data() : nullptr;
    const int32_t *t12 = LUT ? conv.luts.input_lut_table12.data() : nullptr;
    // Unused line slots stay null, so a one- or three-element call never touches lines it was not
    // given.
    int32_t *l[4] = {lines[0], E > 1 ? lines[1] : nullptr, E > 1 ? lines[2] : nullptr,
                     E == 4 ? lines[3] : nullptr};
    auto one = [&](int i) { read_pixel<P, E, LUT, PRE>(src, l, i, t8, t12); };
    walk_source_pixels<P>(src, count, [&](int i) {
#if defined(__SSE2__)
        // Only the plain rule has a 128-bit block reader; LUT and premultiplied variants read the
        // 16 pixels one at a time.
        if constexpr (!LUT && !PRE) {
            for (int j = 0; j < 16; j += 4) read_block4_plain<P, E>(src, l, i + j);
            return;
        }
#endif
        for (int j = 0; j < 16; ++j) one(i + j);
    }, one);
}

#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
// The plain rule's walk with blocks of two eight-pixel steps (no lambdas: they would be
// compiled for the baseline set).
template <int P, int E>
CORVID_WIDE void native_to_fix_wide(const uint8_t *src, int32_t *const *lines, int count) {
    int32_t *l[4] = {lines[0], E > 1 ? lines[1] : nullptr, E > 1 ? lines[2] : nullptr,
                     E == 4 ? lines[3] : nullptr};
    int i = 0;
    // Without the block-path switch every pixel goes through the scalar loop below.
    if (conv.sse) {
        for (; i + 16 <= count; i += 16) {
            // Requests the next 16-pixel block for reading, with no temporal locality, while the
            // current one is decoded.
            __builtin_prefetch(src + (std::ptrdiff_t)(i + 16) * layout<P>::bytes, 0, 0);
            read_block8_plain<P, E>(src, l, i);
            read_block8_plain<P, E>(src, l, i + 8);
        }
    }
    for (; i < count; ++i) read_pixel<P, E, false, false>(src, l, i, nullptr, nullptr);
}
#endif

template <int P, int E, bool LUT, bool PRE>
void native_to_fix(const uint8_t *src, int32_t *const *lines, int count) {
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
    if constexpr (!LUT && !PRE) {
        if (wide_vectors()) return native_to_fix_wide<P, E>(src, lines, count);
    }
#endif
    native_to_fix_base<P, E, LUT, PRE>(src, lines, count);
}

template <int P, int E>
void run_variant(const uint8_t *src, int32_t *const *lines, int count, bool lut, bool pre) {
    // Types without alpha multiply by 4096, which changes nothing: their premultiplied
    // variants are the plain ones.
    constexpr bool A = layout<P>::has_alpha;
    // Passing A rather than true means types without alpha never instantiate a premultiplied
    // converter; for them pre is ignored.
    if (lut) {
        if (A && pre) native_to_fix<P, E, true, A>(src, lines, count);
        else native_to_fix<P, E, true, false>(src, lines, count);
    } else {
        if (A && pre) native_to_fix<P, E, false, A>(src, lines, count);
        else native_to_fix<P, E, false, false>(src, lines, count);
    }
}

template <int P>
void line_in_type(const uint8_t *src, int32_t *const *lines, int count, int elnum) {
    // Both switches are read on every call, so a change between rows takes effect on the next row.
    bool lut = input_tables_ready(conv.luts.input_lut_enabled);
    bool pre = conversion_premultiply() != 0;
    switch (elnum) {
    case 4: run_variant<P, 4>(src, lines, count, lut, pre); return;
    case 3: run_variant<P, 3>(src, lines, count, lut, pre); return;
    // One element means the alpha alone, read by the plain rule; for types without alpha this case
    // falls through to the gap report.
    case 1:
        if constexpr (layout<P>::has_alpha) {
            native_to_fix<P, 1, false, false>(src, lines, count);
            return;
        }
        break;
    default: break;
    }
    report_gap_once(8, "No native->fix line conv for %s to %d", layout<P>::word, elnum);
}

}  // namespace

void native_to_fix_line_conv(const raster_description *raster, const uint8_t *first,
                             int32_t *const *lines, int count, int elnum) {
    if (count <= 0) return;
    // The lambda gets the layout as a type whose value is the compile-time constant; a false
    // result leads to the report below.
    bool known = with_reading_layout(reading_layout(*raster), [&](auto type) {
        line_in_type<decltype(type)::value>(first, lines, count, elnum);
    });
    if (!known) {
        char buf[PTYPE_NAME_BUFFER];
        report_gap_once(8, "No native->fix line conv for ptype %d = %s", raster->ptype,
                        ptype_name(raster->ptype, buf));
    }
}
