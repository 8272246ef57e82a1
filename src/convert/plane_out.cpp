#include "convert/plane_out.h"

#include <vector>

#include "convert/alpha_copy.h"
#include "convert/convert_state.h"
#include "convert/line_in.h"
#include "convert/line_out.h"
#include "convert/pixel_codec.h"
#include "convert/plane_store.h"
#include "convert/ptype.h"
#include "runtime/fork.h"
#include "runtime/mp_memory.h"

#include "convert/simd.h"

using namespace convert_detail;

namespace {

// What one worker's body needs besides its rows.
struct img_context {
    const int16_t *const *planes;
    const raster_description *dest;
    uint8_t *pixels;
    const raster_description *temp;
    int cx0, cx1;       // columns converted (inclusive), inside the render rectangle and both rasters
    int row_lo, row_hi; // rows that lie inside both rasters
    int32_t *alpha_line;  // the source alpha line of the unpremultiplying 3- and 1-plane bodies
    bool fill_alpha;      // mode 2: the row's alpha is filled from the source layer first
    // When set, the row lines of the one row converted, from column span_x on, in place of
    // planes: read as the planes they would be stored in would hold them.
    const int32_t *const *span_lines;
    int span_x;
};

void fill_alpha_row(uint8_t *row_start, int y, const raster_description *dest) {
    const source_layer_info &s = conv.source_layer;
    if (!s.copy_on || s.suppress || !s.raster) return;
    int w = raster_columns(*dest);
    if (w <= 0) return;
    float level = s.raster->alpha_level;
    if (!s.pixels || y < s.raster->y_origin || y >= (int64_t)s.raster->y_origin + s.raster->height) {
        fill_alpha_level(row_start, dest->ptype, level, w);
        return;
    }
    int before = 0, inside = 0, after = 0;
    std::ptrdiff_t first = 0, pad = 0;
    clip_raster_row(s.raster, dest->x_origin, dest->x_origin + w - 1, y, &before, &inside, &after,
                    &first, &pad);
    fill_alpha_level(row_start, dest->ptype, level, before);
    uint8_t *d = row_start + (std::ptrdiff_t)before * dest->bytes_per_pixel;
    if (inside > 0)
        alpha_copy_func(d, dest->ptype, s.pixels + first * s.raster->bytes_per_pixel + pad,
                        s.raster->ptype, inside);
    fill_alpha_level(d + (std::ptrdiff_t)inside * dest->bytes_per_pixel, dest->ptype, level, after);
}

// One pixel from the planes (AM: the alpha handling of write_values). The unpremultiplying
// bodies divide the colours by the A plane (four and two planes) or by the source layer's alpha
// line al (three and one planes; no division without one): 0 at or below 0, unchanged from
// 4095 on, else the rounding rule for three and four planes and the truncating one for two
// and one. A divided one-plane grey is also its alpha in mode 1.
template <int P, int V, bool UNPRE, bool LUT, int AM>
inline void img_pixel(const int16_t *const *p, const int32_t *al, uint8_t *dbase, int i,
                      const colour_encoder<P, LUT> &enc) {
    constexpr int colours = V >= 3 ? 3 : 1;
    int32_t c[3] = {p[0][i], colours == 3 ? p[1][i] : 0, colours == 3 ? p[2][i] : 0};
    int32_t a = 4096;
    if constexpr (V == 4 || V == 2) {
        if constexpr (layout<P>::has_alpha || UNPRE) a = p[V - 1][i];
    }
    if constexpr (UNPRE) {
        const int32_t s = V == 4 || V == 2 ? a : al ? al[i] : 4096;
        if (s <= 0) {
            for (int k = 0; k < colours; ++k) c[k] = 0;
        } else if (s >= 4095) {
            a = 4096;
        } else {
            for (int k = 0; k < colours; ++k) c[k] = V >= 3 ? unpremul_float(c[k], s) : unpremul_int(c[k], s);
        }
    }
    write_values<P, V, LUT, AM>(pixel_at<P>(dbase, i), c[0], c[1], c[2], a, enc);
}

#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
// The plain encodings of four or three planes in steps of sixteen pixels; returns the pixels done.
template <int P, int V>
CORVID_WIDE int img_row_wide(const int16_t *const *p, uint8_t *d, int count) {
    constexpr int bytes = layout<P>::bytes;
    constexpr int dest_ahead = layout<P>::kind == K8 ? 16 * bytes : 256;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        for (int c = 0; c < V; ++c) __builtin_prefetch(p[c] + i + 16, 0, 3);
        __builtin_prefetch(d + (std::ptrdiff_t)i * bytes + dest_ahead, 1, 0);
        wide::store_values16<P, V>(p, i, d);
    }
    return i;
}
#endif

template <int P, int V, bool UNPRE, bool LUT, int AM>
void img_row(const int16_t *const *p, const int32_t *al, uint8_t *d, int count,
             const colour_encoder<P, LUT> &enc) {
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
    if constexpr (layout<P>::has_alpha && !UNPRE && !LUT &&
                  ((V == 4 && AM == 1) || (V == 3 && (AM == 1 || AM == 3)))) {
        if (conv.sse && wide_vectors()) {
            const int done = img_row_wide<P, V>(p, d, count);
            for (int i = done; i < count; ++i) img_pixel<P, V, UNPRE, LUT, AM>(p, al, d, i, enc);
            return;
        }
    }
#endif
    if (!conv.sse) {
        for (int i = 0; i < count; ++i) img_pixel<P, V, UNPRE, LUT, AM>(p, al, d, i, enc);
        return;
    }
    constexpr int bytes = layout<P>::bytes;
    // The destination is prefetched 16 pixels ahead for the 8-bit layouts, 256 bytes ahead for
    // the others.
    constexpr int dest_ahead = layout<P>::kind == K8 ? 16 * bytes : 256;
    // Types without an alpha slot drop the alpha plane of four and two planes unread.
    constexpr int planes_read = !layout<P>::has_alpha && (V == 4 || V == 2) ? V - 1 : V;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        for (int c = 0; c < planes_read; ++c) __builtin_prefetch(p[c] + i + 16, 0, 3);
        __builtin_prefetch(d + (std::ptrdiff_t)i * bytes + dest_ahead, 1, 0);
#if defined(__SSE2__)
        if constexpr (layout<P>::has_alpha && !UNPRE && !LUT &&
                      ((V == 4 && AM == 1) || (V == 3 && (AM == 1 || AM == 3)))) {
            simd::store_values8<P, V>(p, i, d);
            simd::store_values8<P, V>(p, i + 8, d);
            continue;
        }
#endif
        for (int j = 0; j < 16; ++j) img_pixel<P, V, UNPRE, LUT, AM>(p, al, d, i + j, enc);
    }
    for (; i < count; ++i) img_pixel<P, V, UNPRE, LUT, AM>(p, al, d, i, enc);
}

#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
template <int P, int V>
CORVID_WIDE int img_row_lines_wide(const int32_t *const *l, uint8_t *d, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) wide::store_values16<P, V>(l, i, d);
    return i;
}
#endif

// A row from row lines: what storing them to planes and converting the planes gives. The wide
// encodings read the lines as planes; the rest goes through plane values of this thread's own.
template <int P, int V, bool UNPRE, bool LUT, int AM>
void img_row_lines(const int32_t *const *l, const int32_t *al, uint8_t *d, int count,
                   const colour_encoder<P, LUT> &enc) {
    int done = 0;
#if defined(CORVID_WIDE_VECTORS) && defined(__SSE2__)
    if constexpr (layout<P>::has_alpha && !UNPRE && !LUT &&
                  ((V == 4 && AM == 1) || (V == 3 && (AM == 1 || AM == 3)))) {
        if (conv.sse && wide_vectors()) done = img_row_lines_wide<P, V>(l, d, count);
    }
#endif
    const int rest = count - done;
    if (rest <= 0) return;
    thread_local std::vector<int16_t> values;
    if (values.size() < (size_t)V * (size_t)rest) values.resize((size_t)V * (size_t)rest);
    const int16_t *p[4] = {};
    for (int c = 0; c < V; ++c) {
        int16_t *row = values.data() + (size_t)c * (size_t)rest;
        store_fix_line_to_plane(l[c] + done, row, rest);
        p[c] = row;
    }
    img_row<P, V, UNPRE, LUT, AM>(p, al ? al + done : nullptr, d + (std::ptrdiff_t)done * layout<P>::bytes, rest,
                                  enc);
}

template <int P, int V, bool UNPRE, bool LUT, int AM>
void img_rows(const img_context &cx, int first, int end) {
    const raster_description &dest = *cx.dest, &temp = *cx.temp;
    auto enc = make_colour_encoder<P, LUT>();
    std::ptrdiff_t row_bytes = raster_row_bytes(dest);
    std::ptrdiff_t stride = plane_row_stride(temp);
    int count = cx.cx1 - cx.cx0 + 1;
    const source_layer_info &s = conv.source_layer;
    for (int y = first; y < end; ++y) {
        if (y < cx.row_lo || y >= cx.row_hi) continue;
        uint8_t *drow = cx.pixels + (std::ptrdiff_t)(y - dest.y_origin) * row_bytes;
        if constexpr (AM == 2) {
            if (cx.fill_alpha) fill_alpha_row(drow, y, &dest);
        }
        if (count <= 0) continue;
        const int32_t *al = nullptr;
        if constexpr (UNPRE && (V == 3 || V == 1)) {
            if (cx.alpha_line) {
                int32_t *m[1] = {cx.alpha_line};
                get_fix_line_from_raster(s.pixels, s.raster, cx.cx0, cx.cx1, y, m, 1);
                al = cx.alpha_line;
            }
        }
        uint8_t *d = drow + (std::ptrdiff_t)(cx.cx0 - dest.x_origin) * layout<P>::bytes;
        if (cx.span_lines) {
            const int32_t *l[4] = {};
            for (int c = 0; c < V; ++c) l[c] = cx.span_lines[c] + (cx.cx0 - cx.span_x);
            img_row_lines<P, V, UNPRE, LUT, AM>(l, al, d, count, enc);
            continue;
        }
        const int16_t *p[4] = {};
        std::ptrdiff_t at = (std::ptrdiff_t)(y - temp.y_origin) * stride + (cx.cx0 - temp.x_origin);
        for (int c = 0; c < V; ++c) p[c] = cx.planes[c] + at;
        img_row<P, V, UNPRE, LUT, AM>(p, al, d, count, enc);
    }
}

// The body of one type, plane count and variant: the alpha mode is checked first, also for an
// empty band. Types without an alpha slot have no unpremultiplying bodies.
template <int P, int V>
void dest_img_body(const img_context &cx, int mode, bool unpre, bool lut, int first, int end) {
    with_alpha_handling<IMAGE_WRITER, P, V>(mode, [&](auto handling) {
        constexpr int AM = decltype(handling)::value;
        if (layout<P>::has_alpha && unpre) {
            if (lut) img_rows<P, V, layout<P>::has_alpha, true, AM>(cx, first, end);
            else img_rows<P, V, layout<P>::has_alpha, false, AM>(cx, first, end);
        } else {
            if (lut) img_rows<P, V, false, true, AM>(cx, first, end);
            else img_rows<P, V, false, false, AM>(cx, first, end);
        }
    });
}

}  // namespace

void fill_dest_alpha_outside_rows(uint8_t *row_start, int y) {
    const raster_description *dest =
        conv.dest_img.dest_raster ? conv.dest_img.dest_raster : &conv.dest_raster_info;
    fill_alpha_row(row_start, y, dest);
}

namespace {

// The columns (inclusive) that lie inside the job's render rectangle, the planes and the
// destination, and the rows (end exclusive) that lie inside the planes and the destination.
void converted_area(const dest_img_job &job, int *c0, int *c1, int *r0, int *r1) {
    const raster_description &dest = *job.dest_raster, &temp = conv.temp_raster_info;
    *c0 = max_i(max_i(job.render_left, temp.x_origin), dest.x_origin);
    *c1 = min_i(min_i((int64_t)job.render_left + job.render_width - 1, (int64_t)temp.x_origin + raster_columns(temp) - 1),
                (int64_t)dest.x_origin + raster_columns(dest) - 1);
    *r0 = max_i(temp.y_origin, dest.y_origin);
    *r1 = min_i((int64_t)temp.y_origin + temp.height, (int64_t)dest.y_origin + dest.rows);
}

// Rows first..end-1 of the job's render rectangle, with the source alpha line in scratch when
// it is large enough, else in a buffer of this thread's own; only the columns from col_lo to
// col_hi (inclusive) of them. A span that starts after the row's first column leaves the alpha
// fill of mode 2 to the span that holds that column.
void convert_dest_img_rows(const dest_img_job &job, int first, int end, uint8_t *scratch, size_t scratch_size,
                           int64_t col_lo = INT32_MIN, int64_t col_hi = INT32_MAX,
                           const int32_t *const *span_lines = nullptr) {
    if (!job.dest_raster) return;
    const raster_description &dest = *job.dest_raster;
    const raster_description &temp = conv.temp_raster_info;
    int mode = job.alpha_mode;
    int vlen = job.vlen;
    // Opaque output is never divided, as the row path does not divide it either.
    bool unpre = conversion_unpremultiply() != 0 && mode != 3;
    // A two-element result carries its own alpha; its bodies take mode 1 only.
    if (vlen == 2 && (mode == 2 || mode == 3)) mode = 1;
    bool lut = output_tables_ready(job.use_lut);

    img_context cx{};
    cx.planes = job.planes;
    cx.dest = &dest;
    cx.pixels = job.dest_pixels;
    cx.temp = &temp;
    converted_area(job, &cx.cx0, &cx.cx1, &cx.row_lo, &cx.row_hi);
    cx.fill_alpha = col_lo <= cx.cx0;
    cx.cx0 = max_i(cx.cx0, col_lo);
    cx.cx1 = min_i(cx.cx1, col_hi);
    cx.span_lines = span_lines;
    cx.span_x = (int)col_lo;
    if (!(job.planes || span_lines) || !job.dest_pixels) cx.row_hi = cx.row_lo;  // nothing to read or write

    thread_local std::vector<int32_t> own_line;
    const source_layer_info &s = conv.source_layer;
    if (unpre && (vlen == 3 || vlen == 1) && s.pixels && s.raster && cx.cx1 >= cx.cx0) {
        size_t width = job.render_width > 0 ? (size_t)job.render_width : 0;
        size_t offset = (width * 4 + 15) & ~(size_t)15;
        size_t need = (size_t)(cx.cx1 - cx.cx0 + 1);
        if (scratch && scratch_size >= offset + need * 4) {
            cx.alpha_line = reinterpret_cast<int32_t *>(scratch + offset);
        } else {
            if (own_line.size() < need) own_line.resize(need);
            cx.alpha_line = own_line.data();
        }
    }

    bool known = with_host_layout(dest.ptype, [&](auto type) {
        constexpr int P = decltype(type)::value;
        bool counted = with_element_count(vlen, [&](auto planes) {
            dest_img_body<P, decltype(planes)::value>(cx, mode, unpre, lut, first, end);
        });
        if (!counted) report_gap_once(8, "No fix->native conv for 4 to %s", layout<P>::name);
    });
    if (!known) {
        char buf[PTYPE_NAME_BUFFER];
        report_gap_once(8, "No fix->native converters for pixel type %d = %s", dest.ptype,
                        ptype_name(dest.ptype, buf));
    }
}

}  // namespace

void dest_img_converter_band(const dest_img_job &job, int index, int workers, uint8_t *scratch,
                             size_t scratch_size) {
    if (!job.dest_raster) return;
    // This worker's band of row groups.
    int res = job.res > 0 ? job.res : 1;
    int height = job.render_height > 0 ? job.render_height : 0;
    int groups = (int)(((int64_t)height + res - 1) / res);
    int g0 = 0, gc = 0;
    band_of(groups, index, workers, &g0, &gc);
    int first = job.render_top + res * g0;
    int end = min_i((int64_t)job.render_top + height, (int64_t)job.render_top + (int64_t)res * (g0 + gc));
    if (gc == 0) end = first;
    convert_dest_img_rows(job, first, end, scratch, scratch_size);
}

void dest_img_converter_span(int y, int x, int count) {
    const dest_img_job &job = conv.dest_img;
    if (count <= 0 || y < job.render_top || y >= (int64_t)job.render_top + job.render_height) return;
    convert_dest_img_rows(job, y, y + 1, nullptr, 0, x, (int64_t)x + count - 1);
}

void dest_img_converter_span_lines(const int32_t *const *lines, int y, int x, int count) {
    const dest_img_job &job = conv.dest_img;
    if (count <= 0 || y < job.render_top || y >= (int64_t)job.render_top + job.render_height) return;
    convert_dest_img_rows(job, y, y + 1, nullptr, 0, x, (int64_t)x + count - 1, lines);
}

bool dest_img_rows_convert_alone(const raster_description *source) {
    const dest_img_job &job = conv.dest_img;
    return job.dest_raster && job.dest_pixels && job.vlen == 4 && job.alpha_mode == 1 &&
           conversion_unpremultiply() == 0 && rows_convert_alone(source, job.dest_raster, 4, 1, job.use_lut);
}

void dest_img_span_lines_into(const int32_t *const *lines, int count, uint8_t *out) {
    const dest_img_job &job = conv.dest_img;
    if (!job.dest_raster || count <= 0) return;
    // A one-row raster of count pixels at the origin, converted by the job's own body.
    raster_description row = *job.dest_raster;
    row.x_origin = row.y_origin = 0;
    row.width = row.row_pixels = count;
    row.height = row.rows = 1;
    row.row_pad_samples = 0;
    img_context cx{};
    cx.dest = cx.temp = &row;
    cx.pixels = out;
    cx.cx0 = 0;
    cx.cx1 = count - 1;
    cx.row_lo = 0;
    cx.row_hi = 1;
    cx.span_lines = lines;
    cx.span_x = 0;
    with_host_layout(row.ptype, [&](auto type) {
        constexpr int P = decltype(type)::value;
        with_element_count(4, [&](auto planes) { dest_img_body<P, decltype(planes)::value>(cx, 1, false, false, 0, 1); });
    });
}

uint8_t *dest_img_span_address(int y, int x, int count) {
    const dest_img_job &job = conv.dest_img;
    if (!job.dest_raster || !job.dest_pixels || count <= 0) return nullptr;
    const raster_description &dest = *job.dest_raster;
    int c0 = 0, c1 = -1, r0 = 0, r1 = 0;
    converted_area(job, &c0, &c1, &r0, &r1);
    if (x < c0 || (int64_t)x + count - 1 > c1 || y < r0 || y >= r1 || y < job.render_top ||
        y >= (int64_t)job.render_top + job.render_height)
        return nullptr;
    return job.dest_pixels + (std::ptrdiff_t)(y - dest.y_origin) * raster_row_bytes(dest) +
           (std::ptrdiff_t)(x - dest.x_origin) * dest.bytes_per_pixel;
}

void run_dest_img_converter(const dest_img_job &job) {
    reset_conversion_gap_reports();
    Q_fork_call([&job] {
        int index = 0, workers = 1;
        current_band_worker(&index, &workers);
        size_t size = 0;
        uint8_t *scratch = worker_scratch(&size);
        dest_img_converter_band(job, index, workers, scratch, size);
    });
}

void dither_planes_band(const dither_planes_job &j, int index, int workers) {
    const int32_t *perm = conv.noise_perm_table;
    if (!perm || !j.planes || !(j.amount > 0.0f)) return;
    const raster_description &temp = conv.temp_raster_info;
    int tw = raster_columns(temp);
    int c0 = max_i(j.first_column, 0);
    int c1 = min_i((int64_t)j.first_column + j.width, tw);  // exclusive
    int r0 = max_i(j.first_row, 0);
    int r1 = min_i(j.end_row, temp.height);
    if (c1 <= c0 || r1 <= r0) return;
    int start = 0, count = 0;
    band_of(r1 - r0, index, workers, &start, &count);
    std::ptrdiff_t stride = plane_row_stride(temp);
    int planes = j.count < 0 ? 0 : j.count > 4 ? 4 : j.count;
    int n = c1 - c0;
    for (int row = r0 + start; row < r0 + start + count; ++row) {
        int y = temp.y_origin + row;
        for (int c = 0; c < planes; ++c) {
            int16_t *q = j.planes[c] + (std::ptrdiff_t)row * stride + c0;
            dither_values(q, q, n, dither_line_seed(y, c), j.amount, perm);
        }
    }
}

void run_dither_planes(const dither_planes_job &job) {
    Q_fork_call([&job] {
        int index = 0, workers = 1;
        current_band_worker(&index, &workers);
        dither_planes_band(job, index, workers);
    });
}
