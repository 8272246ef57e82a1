// Aperture tables of the defocus node, and the row filters that apply them: the running sums,
// the plan of a job (its lists of partly covered pixels, carried pairs and runs) and the choice
// of the kernel set that runs it (defocus_rows_*.cpp).

#include "nodes/blur/defocus_apertures.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nodes/blur/defocus_rows.h"
#include "nodes/common/blur_state.h"
#include "nodes/common/fixmath.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/wide_vectors.h"

namespace {

// Half away from zero.
int64_t rha(double v)
{
    if (!(v == v)) return 0;
    v = std::clamp(v, -9e15, 9e15);
    return (int64_t)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// The elliptical distance 4096 * sqrt(d / 4096) of the fixed-point root; beyond the 32-bit range
// (radii of several hundred pixels) the same root in double precision.
int64_t elliptic_distance(int64_t d)
{
    if (d <= 0) return 0;
    if (d <= INT32_MAX) return fixed_sqrt((int32_t)d);
    return (int64_t)std::llround(64.0 * std::sqrt((double)d));
}

// Stretch of each shape's radii to the area of the ellipse with the same radii.
const float stretch_x[5] = {1.0f, 1.1f, 0.9526f, 0.97368f, 1.0539f};
const float stretch_y[5] = {1.0f, 0.9526f, 1.1f, 0.97368f, 1.0539f};

// One polygon row: whole pixels from column 0 and the partial pixels after them.
void fill_polygon_row(defocus_shape_table &t, int32_t y, bool subpixel, double u, double rxh, bool ramp)
{
    int16_t *row = t.coverage + (size_t)y * t.nx;
    std::fill(row, row + t.nx, (int16_t)0);
    const int64_t Xy = rha(4096.0 * u * rxh), E = Xy + 2048;
    int64_t whole, pstart, pend;
    if (!subpixel) {
        whole = std::max<int64_t>((E + 2048) >> 12, 1);
        pstart = pend = whole;
    } else if (!ramp) {
        whole = E >> 12;
        pstart = whole;
        pend = whole + 1;
    } else {
        whole = Xy >> 12;
        pstart = whole;
        pend = whole + 2;
    }
    const int64_t wc = std::clamp<int64_t>(whole, 0, t.nx);
    for (int64_t x = 0; x < wc; x++) row[x] = 4096;
    for (int64_t x = std::max<int64_t>(pstart, 0); x < std::min<int64_t>(pend, t.nx); x++) {
        const int64_t c = ramp ? std::max<int64_t>(E - 4096 * x + 2048, 0) >> 1 : E - 4096 * whole;
        row[x] = (int16_t)std::clamp<int64_t>(c, 0, 4096);
    }
    t.spans[y] = (int32_t)wc - 1;
}

void build_normalisers(defocus_shape_table &t, float inverse_headroom)
{
    const int32_t nx = t.nx, ny = t.ny;
    std::vector<double> colsum(nx, 0.0);
    for (int32_t y = 0; y < ny; y++)
        for (int32_t x = 0; x < nx; x++) colsum[x] += t.coverage[(size_t)y * nx + x];
    double total = 0;
    for (double c : colsum) total += c;
    const float k = 1.0f / 4096;
    float *e = t.normalisers;
    e[0] = (float)total * k;
    for (int32_t x = 1; x < nx; x++) e[x] = e[x - 1] + (float)colsum[x] * k;
    for (int32_t y = 1; y < ny; y++) {
        const int16_t *cov = t.coverage + (size_t)y * nx;
        int64_t a = 0;
        for (int32_t x = 1; x < nx; x++) a += cov[x];
        for (int32_t x = 0; x < nx; x++) {
            a += cov[x];
            e[(size_t)y * nx + x] = e[(size_t)(y - 1) * nx + x] + (float)a * k;
        }
    }
    for (size_t i = 0; i < (size_t)nx * ny; i++) e[i] = e[i] > 0 ? inverse_headroom / e[i] : 0.0f;
}

}  // namespace

float defocus_gamma_headroom(float rx, float ry, float gamma)
{
    if (gamma == 1.0f) return 1.0f;
    const double area = 3.2 * (double)rx * (double)ry;
    const int64_t n = area > 0 && area < 4e18 ? (int64_t)area : (area >= 4e18 ? INT64_MAX : 0);
    int b = 0;
    for (int64_t v = n; v > 0; v >>= 1) b++;
    const int e = std::max(0, 18 - b);
    return (float)std::min(8, 1 << std::min(e, 3));
}

void fill_circles_table_with_ellipse(defocus_shape_table &t, bool subpixel, int32_t inner, int32_t outer, float rx,
                                     float ry)
{
    const float a = rx / ry;
    const int64_t K = rha(4096.0 * (double)(a * a));
    for (int32_t y = 0; y < t.ny; y++) {
        int32_t span = subpixel ? -1 : 0;
        int16_t *row = t.coverage + (size_t)y * t.nx;
        for (int32_t x = 0; x < t.nx; x++) {
            const int64_t d = K * y * y + 4096LL * x * x;
            const int64_t s = elliptic_distance(d);
            if (s <= inner) {
                row[x] = 4096;
                span = x;
            } else if (s < outer) {
                row[x] = (int16_t)(outer - s);
            } else {
                row[x] = 0;
            }
        }
        t.spans[y] = span;
    }
}

void fill_circles_table_with_hex_or_oct(defocus_shape_table &t, bool subpixel, int32_t shape, float rx, float ry)
{
    const double rxh = (double)rx + 0.5, ryh = (double)ry + 0.5;
    const int32_t L = (int32_t)std::min<int64_t>(t.ny - 1, (int64_t)std::trunc((double)ry + 0.75));
    for (int32_t y = 0; y <= L; y++) {
        const double tt = y / ryh;
        const double u = shape == DEFOCUS_HEX_WIDE ? 1 - 0.5 * tt : std::min(1.4142 - tt, 1.0);
        fill_polygon_row(t, y, subpixel, u, rxh, false);
    }
    if (subpixel && L > 0) {
        // The fraction of row L below the flat top; a table cut short by the plane ends before
        // the top, and its last row stays whole.
        const int64_t f = std::min<int64_t>(rha(4096.0 * ((double)ry + 0.75)) - 4096LL * L, 4096);
        int16_t *row = t.coverage + (size_t)L * t.nx;
        for (int32_t x = 0; x < t.nx; x++) row[x] = (int16_t)(((int64_t)row[x] * f) >> 12);
        t.spans[L] = -1;
    }
    for (int32_t y = std::max(L + 1, 0); y < t.ny; y++) {
        int16_t *row = t.coverage + (size_t)y * t.nx;
        std::fill(row, row + t.nx, (int16_t)0);
        if (subpixel) {
            t.spans[y] = -1;
        } else {
            t.spans[y] = 0;
            row[0] = 4096;
        }
    }
}

void fill_defocus_shape_table(bool subpixel, int32_t w, int32_t h, float rx, float ry, float inverse_headroom,
                              int32_t shape)
{
    defocus_shape_table &t = defocus_state.shape_table;
    if (t.keyed && t.key_rx == rx && t.key_ry == ry && t.key_inv_headroom == inverse_headroom &&
        t.key_subpixel == (int32_t)subpixel && t.key_w == w && t.key_h == h && t.key_shape == shape)
        return;
    t.keyed = 1;
    t.key_rx = rx;
    t.key_ry = ry;
    t.key_inv_headroom = inverse_headroom;
    t.key_subpixel = subpixel;
    t.key_w = w;
    t.key_h = h;
    t.key_shape = shape;

    if (shape < 0 || shape > 4) {
        std::printf("WARNING: Unknown defocus shape type: %d! \n", shape);
        std::fflush(stdout);
        // An unknown code draws the ellipse rather than whatever the arrays held.
        shape = DEFOCUS_ELLIPSE;
    }
    rx *= stretch_x[shape];
    ry *= stretch_y[shape];
    if (!(rx >= 0.001f)) rx = 0.001f;
    if (!(ry >= 0.001f)) ry = 0.001f;

    const int64_t X = rha(4096.0 * rx);
    const int64_t R = X + (subpixel ? 4096 : 2048);
    const int64_t A = rha(4096.0 * (double)(ry / rx));
    const int64_t Y = rha((double)A * (double)R / 4096.0);
    const int32_t nx = (int32_t)std::max<int64_t>(0, std::min<int64_t>((R >> 12) + 1, w / 2));
    const int32_t ny = (int32_t)std::max<int64_t>(0, std::min<int64_t>((Y >> 12) + 1, h / 2));
    if (nx != t.nx || ny != t.ny || !t.coverage) {
        std::free(t.coverage);
        std::free(t.normalisers);
        std::free(t.spans);
        t.coverage = nullptr;
        t.normalisers = nullptr;
        t.spans = nullptr;
        t.nx = t.ny = 0;
        const size_t cells = (size_t)nx * (size_t)ny;
        t.coverage = static_cast<int16_t *>(alloc_or_abort(cells * sizeof(int16_t)));
        t.normalisers = static_cast<float *>(alloc_or_abort(cells * sizeof(float)));
        t.spans = static_cast<int32_t *>(alloc_or_abort((size_t)ny * sizeof(int32_t)));
        t.nx = nx;
        t.ny = ny;
    }
    if (nx <= 0 || ny <= 0)
        return;
    switch (shape) {
    case DEFOCUS_ELLIPSE: {
        const int64_t inner = subpixel ? X : X + 2048, outer = subpixel ? X + 4096 : X + 2048;
        fill_circles_table_with_ellipse(t, subpixel, (int32_t)std::min<int64_t>(inner, INT32_MAX),
                                        (int32_t)std::min<int64_t>(outer, INT32_MAX), rx, ry);
        break;
    }
    case DEFOCUS_HEX_WIDE:
    case DEFOCUS_OCT_FLAT:
        fill_circles_table_with_hex_or_oct(t, subpixel, shape, rx, ry);
        break;
    default: {
        const double rxh = (double)rx + 0.5, ryh = (double)ry + 0.5;
        for (int32_t y = 0; y < ny; y++) {
            const double tt = y / ryh;
            double u;
            bool ramp;
            if (shape == DEFOCUS_HEX_TALL) {
                u = std::min(2 - 2 * tt, 1.0);
                ramp = !(tt < 0.5);
            } else {
                u = std::min(1 - 0.4142 * tt, 2.4142 - 2.4142 * tt);
                ramp = !(tt < 0.7071);
            }
            fill_polygon_row(t, y, subpixel, u, rxh, ramp);
        }
        break;
    }
    }
    build_normalisers(t, inverse_headroom);
}

// ---- row sums and the plan of a job ----
//
// The row filters (defocus_rows.h) read the plane as padded running row sums and, when no sample
// is negative, as a padded 16-bit copy; the plan lists the table's partly covered pixels in the
// groups, carried pairs and runs the wide kernel sets sum together.

namespace {

// Grows the engine-wide padded rows to `values` (never shrinks them).
template <typename T>
T *ensure_padded(T *&buf, size_t &have, size_t values)
{
    if (!buf || have < values) {
        std::free(buf);
        buf = nullptr;
        have = 0;
        buf = static_cast<T *>(alloc_or_abort(values * sizeof(T)));
        have = values;
    }
    return buf;
}

}  // namespace

void defocus_row_sums(const int16_t *plane, const defocus_rows_job &j, int32_t first, int32_t end, int32_t &lo, int32_t &hi)
{
    const int32_t w = j.w, pad = j.pad;
    lo = INT32_MAX;
    hi = INT32_MIN;
    for (int32_t y = first; y < end; y++) {
        const int16_t *src = plane + (size_t)y * w;
        uint32_t *dst = const_cast<uint32_t *>(j.sums) + (size_t)y * j.stride;
        std::fill(dst, dst + pad, 0u);
        uint32_t s = 0;
        for (int32_t x = 0; x < w; x++) {
            s += (uint32_t)(int32_t)src[x];
            dst[pad + x] = s;
        }
        std::fill(dst + pad + w, dst + j.stride, s);
        int32_t a = INT32_MAX, b = INT32_MIN;
        for (int32_t x = 0; x < w; x++) {
            a = std::min<int32_t>(a, src[x]);
            b = std::max<int32_t>(b, src[x]);
        }
        lo = std::min(lo, a);
        hi = std::max(hi, b);
        if (j.samples) {
            uint16_t *row = const_cast<uint16_t *>(j.samples) + (size_t)y * j.stride;
            std::fill(row, row + pad, (uint16_t)0);
            for (int32_t x = 0; x < w; x++) row[pad + x] = (uint16_t)src[x];
            std::fill(row + pad + w, row + j.stride, (uint16_t)0);
        }
    }
}

void forked_defocus_row_sums(const int16_t *plane, int32_t w, int32_t h, defocus_rows_job &j)
{
    // Every run ends within nx - 1 columns of its centre, and the filters read up to one column
    // beyond the last partly covered pixel.
    const defocus_shape_table &t = defocus_state.shape_table;
    const int32_t pad = std::max(t.nx, 1);
    j.w = w;
    j.h = h;
    j.pad = pad;
    j.stride = w + 2 * pad;
    const size_t values = (size_t)j.stride * ((size_t)h + 1);
    uint32_t *sums = ensure_padded(defocus_state.padded_sums, defocus_state.padded_sums_values, values);
    std::fill(sums + (size_t)h * j.stride, sums + values, 0u);
    j.sums = sums;
    // The 16-bit samples only serve tables with partly covered pixels.
    int32_t cmax = 0;
    for (size_t i = 0; i < (size_t)t.nx * (size_t)t.ny; i++)
        if (t.coverage[i] != 4096) cmax = std::max<int32_t>(cmax, t.coverage[i]);
    uint16_t *samples = nullptr;
    const int32_t P = std::max(t.ny, 0) + DEFOCUS_SAMPLE_PAD_ROWS;
    if (cmax > 0)
        samples = ensure_padded(defocus_state.padded_samples, defocus_state.padded_samples_values,
                                (size_t)j.stride * ((size_t)h + 2 * (size_t)P)) +
                  (size_t)P * j.stride;
    j.samples = samples;
    std::atomic<int32_t> lo(INT32_MAX), hi(INT32_MIN);
    const defocus_rows_job &job = j;
    Q_fork_call([&job, &lo, &hi, plane, h, samples, P] {
        int first, count;
        if (samples) {
            // The rows of 0 above and below the plane.
            work_share(2 * P, &first, &count);
            for (int32_t q = first; q < first + count; q++) {
                uint16_t *row = samples + (ptrdiff_t)(q < P ? q - P : h + q - P) * job.stride;
                std::fill(row, row + job.stride, (uint16_t)0);
            }
        }
        work_share(h, &first, &count);
        int32_t a, b;
        defocus_row_sums(plane, job, first, first + count, a, b);
        for (int32_t v = lo.load(); a < v && !lo.compare_exchange_weak(v, a);) {}
        for (int32_t v = hi.load(); b > v && !hi.compare_exchange_weak(v, b);) {}
    });
    // Four samples of at most 16383 sum to 16 bits, and a term (sum * c) >> 12 is at most that
    // sum (c = 4096 in a cut top row): the terms are then summed in 16 bits in groups whose
    // bounds stay within 16 bits. Larger samples (up to 32767) are summed in 32 bits (0);
    // negative ones leave the partly covered pixels to the running sums.
    if (samples && lo.load() >= 0) {
        const int32_t most = std::max(4 * hi.load(), 1);
        j.term_most = most <= 65535 ? most : 0;
    } else {
        j.samples = nullptr;
        j.term_most = 0;
    }
}

size_t defocus_rows_scratch(int32_t nx, int32_t ny)
{
    // The accumulators, then the 16-bit pair sums of the side runs (two ranges of at most
    // DEFOCUS_BLOCK_ROWS + ny image rows) or of a row run (a tile row and nx columns each side).
    return accumulator_values(nx) + std::max((size_t)(DEFOCUS_BLOCK_ROWS + std::max(ny, 0)) * DEFOCUS_TILE,
                                             (size_t)(DEFOCUS_TILE + 2 * std::max(nx, 0)) / 2 + 8);
}

// ---- the kernel set ----
//
// One place chooses the set by the processor's features, the wide-loops switch and the vector
// limit. The choice is an ordinary call, not an ifunc: a sanitizer's instrumented resolver
// would run before the library is relocated.

namespace {

std::atomic<int32_t> vector_limit{512};

// Whether the processor runs the set of this width.
bool processor_runs(int32_t bits)
{
#ifdef DEFOCUS_WIDE_VECTORS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return bits == 0 || (bits == 256 && avx2) || (bits == 512 && avx512);
#else
    return bits == 0;
#endif
}

}  // namespace

int32_t defocus_rows_vector_limit(int32_t bits) { return vector_limit.exchange(bits); }

std::vector<int32_t> defocus_rows_widths()
{
    std::vector<int32_t> widths;
    for (int32_t bits : {0, 256, 512})
        if (processor_runs(bits)) widths.push_back(bits);
    return widths;
}

std::vector<int32_t> defocus_rows_built_widths()
{
#ifdef DEFOCUS_WIDE_VECTORS
    return {256, 512};
#else
    return {};
#endif
}

int32_t defocus_rows_width()
{
    if (!wide_vectors())
        return 0;
    const int32_t limit = vector_limit.load(std::memory_order_relaxed);
    for (int32_t bits : {512, 256})
        if (limit >= bits && processor_runs(bits)) return bits;
    return 0;
}

bool defocus_rows(const defocus_rows_job &j, int32_t r0, int32_t r1, int32_t *scratch)
{
#ifdef DEFOCUS_WIDE_VECTORS
    switch (defocus_rows_width()) {
    case 512:
        return defocus_rows_avx512(j, r0, r1, scratch);
    case 256:
        return defocus_rows_avx2(j, r0, r1, scratch);
    default:
        break;
    }
#endif
    return defocus_rows_baseline(j, r0, r1, scratch);
}

void forked_defocus_rows(const defocus_rows_job &job)
{
    const defocus_shape_table &t = defocus_state.shape_table;
    ensure_blur_scratch(defocus_rows_scratch(t.nx, t.ny));
    // The subpixel filter's partly covered pixels as one list, for the 16-bit terms.
    defocus_rows_job j = job;
    std::vector<defocus_partial> partials;
    // Where each table row's partly covered pixels start in that list.
    std::vector<int32_t> row_start((size_t)std::max(t.ny, 0) + 1, 0);
    if (j.subpixel && j.samples) {
        for (int32_t dy = 0; dy < t.ny; dy++) {
            row_start[dy] = (int32_t)partials.size();
            const int16_t *cov = t.coverage + (size_t)dy * t.nx;
            for (int32_t k = t.spans[dy] + 1; k < t.nx && cov[k] != 0; k++) partials.push_back({dy, k, cov[k]});
        }
        row_start[t.ny] = (int32_t)partials.size();
        j.partials = partials.data();
        j.partial_count = (int32_t)partials.size();
    }
    // Consecutive terms summed together before they are widened: in 16 bits while the bounds
    // (most * c) >> 12 of the group's terms sum to at most 65535, and whole pixels (c = 4096,
    // no product) apart from the rest.
    auto group_terms = [&j](const std::vector<defocus_partial> &list, std::vector<defocus_term_group> &groups) {
        int32_t bound = 0;
        for (int32_t i = 0; i < (int32_t)list.size(); i++) {
            const int32_t c = list[i].c;
            const int32_t b = j.term_most == 0 ? 0 : (int32_t)(((int64_t)j.term_most * c) >> 12);
            if (groups.empty() || groups.back().count == DEFOCUS_TERM_GROUP || (c == 4096) != (list[groups.back().first].c == 4096) ||
                bound + b > 65535) {
                groups.push_back({i, 0});
                bound = 0;
            }
            groups.back().count++;
            bound += b;
        }
    };
    std::vector<defocus_term_group> groups;
    group_terms(partials, groups);
    j.groups = groups.data();
    j.group_count = (int32_t)groups.size();
    // The carried rows whose span shrinks by a few pixels, summed from the samples a pixel pair
    // at a time: a pair's change is two samples gained less two lost, so a group of g pairs
    // stays within 16 signed bits while g * 2 * (largest sample) <= 32767. The pixel the pair
    // leaves at row dy + 1 is partly covered there (or not at all), and its term reads the same
    // samples of image row r - 1 - dy that the pair loses: the pair adds that term along, and the
    // one below it in row dy + 2 (whose image rows the pair's neighbouring output rows read); a
    // group's terms are bounded to 16 unsigned bits by their coverages, and the block's rows after
    // the first take the rest of the list only.
    std::vector<defocus_carry> carries;
    std::vector<defocus_term_group> carry_groups;
    std::vector<char> carried_term(partials.size(), 0);
    if (j.samples && j.term_most > 0) {
        const int32_t D = carried_rows(t, true, true);
        const int32_t per_group = std::max(32767 / std::max(j.term_most / 2, 1), 1);
        int32_t bound = 0;
        for (int32_t dy = 0; dy + 1 < D; dy++) {
            const int32_t a = t.spans[dy], shrink = a - t.spans[dy + 1];
            if (shrink > DEFOCUS_CARRY_SHRINK) continue;
            for (int32_t e = 0; e < shrink; e++) {
                // Pixel a - e of row dy + 1, whose partly covered pixels start at column a - shrink + 1.
                const int32_t ti = j.partial_count > 0 ? row_start[dy + 1] + (shrink - 1 - e) : -1;
                const bool along = ti >= 0 && ti < row_start[dy + 2] && partials[ti].c < 4096;
                // The same column of row dy + 2 (no pair of row dy + 1 takes it: their columns lie
                // inside row dy + 1's span, and this one outside).
                int32_t t2 = -1;
                if (along && dy + 2 < t.ny) {
                    t2 = row_start[dy + 2] + (a - e) - (t.spans[dy + 2] + 1);
                    if (t2 >= row_start[dy + 3] || partials[t2].k != a - e || partials[t2].c >= 4096) t2 = -1;
                }
                auto term_bound = [&j](int32_t c) { return (int32_t)(((int64_t)j.term_most * c) >> 12); };
                const int32_t c1 = along ? partials[ti].c : 0;
                // Both terms of one pair within 16 unsigned bits.
                if (t2 >= 0 && term_bound(c1) + term_bound(partials[t2].c) > 65535) t2 = -1;
                const int32_t c2 = t2 >= 0 ? partials[t2].c : 0;
                const int32_t b = term_bound(c1) + term_bound(c2);
                if (carry_groups.empty() || carry_groups.back().count == per_group || bound + b > 65535) {
                    carry_groups.push_back({(int32_t)carries.size(), 0});
                    bound = 0;
                }
                if (along) carried_term[ti] = 1;
                if (t2 >= 0) carried_term[t2] = 1;
                carries.push_back({dy, e - a, a - e, c1, c2});
                carry_groups.back().count++;
                bound += b;
            }
        }
    }
    j.carries = carries.empty() ? nullptr : carries.data();
    j.carry_groups = carry_groups.data();
    j.carry_group_count = (int32_t)carry_groups.size();
    std::vector<defocus_partial> rest;
    for (size_t i = 0; i < partials.size(); i++)
        if (!carried_term[i]) rest.push_back(partials[i]);
    std::vector<defocus_term_group> rest_groups;
    group_terms(rest, rest_groups);
    auto as_list = [](const std::vector<defocus_partial> &terms, const std::vector<defocus_term_group> &groups) {
        return defocus_term_list{terms.data(), (int32_t)terms.size(), groups.data(), (int32_t)groups.size()};
    };
    j.rest = as_list(rest, rest_groups);
    // Side runs: the other terms at one column k over at least DEFOCUS_SIDE_RUN consecutive
    // aperture rows (the aperture's steep sides), for the 16-bit terms. A block of rows then
    // makes the sums of the samples at -k and k once for each image row it reads, and each term
    // reads two of them instead of four samples.
    constexpr int32_t DEFOCUS_SIDE_RUN = 8;
    std::vector<char> side(partials.size(), 0);
    std::vector<defocus_side_run> side_runs;
    std::vector<defocus_partial> side_terms;
    std::vector<defocus_term_group> side_groups;
    if (j.term_most > 0 && !partials.empty()) {
        // The eligible terms in order of column, then row.
        std::vector<int32_t> order;
        for (int32_t i = 0; i < (int32_t)partials.size(); i++)
            if (!carried_term[i] && partials[i].dy > 0 && partials[i].k > 0 && partials[i].c < 4096) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return partials[a].k < partials[b].k; });
        for (size_t s0 = 0; s0 < order.size();) {
            size_t s1 = s0 + 1;
            while (s1 < order.size() && partials[order[s1]].k == partials[order[s0]].k &&
                   partials[order[s1]].dy == partials[order[s1 - 1]].dy + 1)
                s1++;
            if ((int32_t)(s1 - s0) >= DEFOCUS_SIDE_RUN) {
                std::vector<defocus_partial> run;
                for (size_t q = s0; q < s1; q++) {
                    run.push_back(partials[order[q]]);
                    side[order[q]] = 1;
                }
                std::vector<defocus_term_group> g;
                group_terms(run, g);
                side_runs.push_back({run[0].k, run.front().dy, run.back().dy, (int32_t)side_groups.size(), (int32_t)g.size()});
                for (auto G : g) side_groups.push_back({G.first + (int32_t)side_terms.size(), G.count});
                side_terms.insert(side_terms.end(), run.begin(), run.end());
            }
            s0 = s1;
        }
    }
    // Row runs: at least DEFOCUS_ROW_RUN other terms of one aperture row, when the sums of its
    // two image rows over the columns they read cost less than the reads they save.
    constexpr int32_t DEFOCUS_ROW_RUN = 8;
    std::vector<defocus_side_run> row_runs;
    if (j.term_most > 0 && !partials.empty()) {
        for (int32_t dy = 0; dy < t.ny; dy++) {
            std::vector<defocus_partial> run;
            std::vector<int32_t> at;
            for (int32_t i = row_start[dy]; i < row_start[dy + 1]; i++)
                if (!carried_term[i] && !side[i]) {
                    run.push_back(partials[i]);
                    at.push_back(i);
                }
            const int32_t count = (int32_t)run.size();
            if (count < DEFOCUS_ROW_RUN) continue;
            const int32_t K = run.back().k;
            if (2 * count * DEFOCUS_TILE < 3 * (DEFOCUS_TILE + 2 * K)) continue;
            for (int32_t i : at) side[i] = 1;
            std::vector<defocus_term_group> g;
            group_terms(run, g);
            row_runs.push_back({K, dy, dy, (int32_t)side_groups.size(), (int32_t)g.size()});
            for (auto G : g) side_groups.push_back({G.first + (int32_t)side_terms.size(), G.count});
            side_terms.insert(side_terms.end(), run.begin(), run.end());
        }
    }
    j.row_runs = row_runs.data();
    j.row_run_count = (int32_t)row_runs.size();
    std::vector<defocus_partial> head, rest_sideless;
    for (size_t i = 0; i < partials.size(); i++) {
        if (side[i]) continue;
        head.push_back(partials[i]);
        if (!carried_term[i]) rest_sideless.push_back(partials[i]);
    }
    std::vector<defocus_term_group> head_groups, rest_sideless_groups;
    group_terms(head, head_groups);
    group_terms(rest_sideless, rest_sideless_groups);
    j.side_runs = side_runs.data();
    j.side_run_count = (int32_t)side_runs.size();
    j.side_terms = side_terms.data();
    j.side_groups = side_groups.data();
    j.head = as_list(head, head_groups);
    j.rest_sideless = as_list(rest_sideless, rest_sideless_groups);
    // Each block of rows and tile of columns is read from the padded rows alone, so they go to
    // whichever slot is free: the cost of a row is not even across the frame. Consecutive items
    // are neighbouring blocks of one tile, which read nearly the same windows of the rows.
    const int32_t x0 = std::max(j.x0, 0), x1 = std::min(j.x1, j.w);
    if (x1 <= x0 || j.rows <= 0)
        return;
    const int32_t tiles = (x1 - x0 + DEFOCUS_TILE - 1) / DEFOCUS_TILE;
    const int32_t blocks = (j.rows + DEFOCUS_BLOCK_ROWS - 1) / DEFOCUS_BLOCK_ROWS;
    Q_fork_chunks(tiles * blocks, 1, [&j, x0, x1, blocks](int first, int count) {
        for (int item = first; item < first + count; item++) {
            defocus_rows_job part = j;
            part.x0 = x0 + item / blocks * DEFOCUS_TILE;
            part.x1 = std::min(x1, part.x0 + DEFOCUS_TILE);
            const int32_t r = j.row0 + item % blocks * DEFOCUS_BLOCK_ROWS;
            defocus_rows(part, r, std::min(r + DEFOCUS_BLOCK_ROWS, j.row0 + j.rows), worker_blur_scratch());
        }
    });
}
