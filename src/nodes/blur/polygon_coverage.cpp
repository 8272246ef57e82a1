// Exact-area polygon coverage: edge accumulation, row sums and the outline shape generator.

#include "nodes/blur/polygon_coverage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "nodes/common/node_env.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"

namespace {

// Ceiling as the nearest integer, plus one when that lies below the value.
inline int64_t ceil_int(double v)
{
    // std::nearbyint rounds to the nearest integer, and one is added when that lies below v. So
    // 2.3 gives 3, 2.7 gives 3, 2.0 stays 2, and -2.3 gives -2.
    const double r = std::nearbyint(v);
    return (int64_t)r + (r < v ? 1 : 0);
}
inline int64_t floor_int(double v) { return (int64_t)std::floor(v); }

inline void add_cell(polygon_buffer *b, int64_t c, int64_t r, double v)
{
    // Contributions outside the buffer are dropped without notice. Each sum is formed in double
    // and stored back as float.
    if (c < 0 || c >= b->width || r < 0 || r >= b->height)
        return;
    float &cell = b->data[(size_t)r * (size_t)b->width + (size_t)c];
    cell = (float)((double)cell + v);
}

// Adds, for every row the span [ya, yb) crosses, weight x (its height inside the row) to column 0.
void add_to_column0(polygon_buffer *b, double ya, double yb, double weight)
{
    if (yb <= ya)
        return;
    // Rows run from floor(ya) up to, but not including, ceil(yb). For ya = 1.25 and yb = 3.5, rows
    // 1, 2 and 3 get 0.75, 1 and 0.5 times weight.
    for (int64_t r = floor_int(ya), end = ceil_int(yb); r < end; r++) {
        const double top = std::max(ya, (double)r), bottom = std::min(yb, (double)(r + 1));
        if (bottom > top)
            add_cell(b, 0, r, (bottom - top) * weight);
    }
}

}  // namespace

void init_polygon_buffer(polygon_buffer *b, int32_t width, int32_t height, float *cells, bool clear)
{
    // A null record is only reported; nothing is written.
    if (!b) {
        report_message(MSG_ERROR, "Null ptr in init_polygon_buffer");
        return;
    }
    // The memset also clears owns_data, has_vertex and the vertex positions, so a reused record
    // starts a fresh contour. Given cells stay borrowed.
    std::memset(b, 0, sizeof *b);
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    const size_t count = (size_t)width * (size_t)height;
    if (cells) {
        b->data = cells;
    } else if (count > 0) {
        // This check keeps count * sizeof(float) from wrapping before the allocation.
        if (count > SIZE_MAX / sizeof(float))
            raise_out_of_memory(SIZE_MAX);
        b->data = static_cast<float *>(alloc_or_abort(count * sizeof(float)));
        b->owns_data = 1;
    }
    b->width = width;
    b->height = height;
    b->scale = 1.0f;
    // When width or height is 0 and no cells are given, data stays null and the clear covers zero
    // bytes.
    if (clear)
        mp_memset(b->data, 0, count * sizeof(float));
}

polygon_buffer clone_polygon_buffer(const polygon_buffer *source)
{
    polygon_buffer b;
    if (!source) {
        report_message(MSG_ERROR, "Null ptr in clone_polygon_buffer");
        std::memset(&b, 0, sizeof b);
        return b;
    }
    // The clone borrows the source's cells without clearing them. Its vertex state is fresh and
    // its scale is 1, so freeing the clone never frees the source's cells.
    init_polygon_buffer(&b, source->width, source->height, source->data, false);
    return b;
}

void free_polygon_buffer(polygon_buffer *b)
{
    // Records that borrow their cells are left untouched. Only an owned block is freed and the
    // record zeroed.
    if (!b || !b->owns_data || !b->data)
        return;
    std::free(b->data);
    std::memset(b, 0, sizeof *b);
}

void add_polygon_vertex(polygon_buffer *b, int32_t first_row, int32_t end_row, float x, float y)
{
    // The pen moves on every call, even when the edge is skipped below, so the next edge starts
    // from this vertex.
    const double px = b->prev_x, py = b->prev_y;
    b->prev_x = x;
    b->prev_y = y;
    // The first vertex of a contour only sets the pen. The caller closes the contour by passing
    // first_x/first_y again.
    if (!b->has_vertex) {
        b->first_x = x;
        b->first_y = y;
        b->has_vertex = 1;
        return;
    }
    // A horizontal edge changes no row's summed area. Without cells the pen is still tracked, but
    // nothing is drawn.
    if (py == (double)y || !b->data)
        return;
    double xt, yt, xb, yb;
    // Downward edges (y increasing) add and upward ones subtract, so a closed contour's
    // contributions cancel to its right after the row sums.
    const double dir = py < (double)y ? 1.0 : -1.0;
    if (py < (double)y) {
        xt = px, yt = py, xb = x, yb = y;
    } else {
        xt = x, yt = y, xb = px, yb = py;
    }
    // An edge wholly above or below the band of rows adds nothing.
    if (yb <= first_row || yt >= end_row)
        return;
    // k is the x change per unit y, used to slide clipped endpoints. inv is the y change per unit
    // x and only feeds column crossings; a vertical edge stays in one column and never reaches it.
    const float k = (float)((xb - xt) / (yb - yt));
    const float inv = xb == xt ? 1e6f : (float)((yb - yt) / (xb - xt));
    if (yt < first_row) {
        xt += (first_row - yt) * k;
        yt = first_row;
    }
    if (yb > end_row) {
        xb -= (yb - end_row) * k;
        yb = end_row;
    }
    const double weight = dir * b->scale;
    const double W = b->width;
    // An edge wholly to the right of the buffer covers no cell.
    if (xt >= W && xb >= W)
        return;
    // The part left of column 0 feeds column 0 with its height in each row.
    if (xt < 0 && xb < 0) {
        add_to_column0(b, yt, yb, weight);
        return;
    }
    if (xt < 0 || xb < 0) {
        // yc is where the edge crosses x = 0. It is clamped into [yt, yb] against rounding, so the
        // split parts stay inside the edge.
        const double yc = std::clamp(yt + (0.0 - xt) * (yb - yt) / (xb - xt), yt, yb);
        if (xt < 0) {
            add_to_column0(b, yt, yc, weight);
            xt = 0, yt = yc;
        } else {
            add_to_column0(b, yc, yb, weight);
            xb = 0, yb = yc;
        }
    }
    // The part right of the buffer touches no cell: it is dropped.
    if (xt > W || xb > W) {
        // yc is where the edge crosses x = W. Only the part at or left of W is kept.
        const double yc = std::clamp(yt + (W - xt) * (yb - yt) / (xb - xt), yt, yb);
        if (xt > W)
            xt = W, yt = yc;
        else
            xb = W, yb = yc;
    }
    if (yb <= yt)
        return;
    const double slope = (xb - xt) / (yb - yt);
    const bool vertical = xb == xt;
    // Each row gets the slice of the edge between ya and yz. The endpoints are swapped so xa <=
    // xz, and ylo/yhi follow them to keep each point's own y.
    for (int64_t r = floor_int(yt), rend = ceil_int(yb); r < rend; r++) {
        const double ya = std::max(yt, (double)r), yz = std::min(yb, (double)(r + 1));
        if (yz <= ya)
            continue;
        double xa = vertical ? xt : xt + (ya - yt) * slope;
        double xz = vertical ? xt : xt + (yz - yt) * slope;
        double ylo = ya, yhi = yz;
        if (xz < xa) {
            std::swap(xa, xz);
            std::swap(ylo, yhi);
        }
        // A segment inside one column (a vertical edge included, even on a column border)
        // is a single cell's part.
        const int64_t c0 = floor_int(xa), c1 = std::max(c0, ceil_int(xz) - 1);
        for (int64_t c = c0; c <= c1; c++) {
            // Inner column borders cut the slice. Their y comes from the whole edge's top point
            // through inv.
            double xe = xa, ye = ylo, xx = xz, yx = yhi;
            if (c > c0) {
                xe = (double)c;
                ye = yt + (xe - xt) * (double)inv;
            }
            if (c < c1) {
                xx = (double)(c + 1);
                yx = yt + (xx - xt) * (double)inv;
            }
            const double h = std::fabs(yx - ye) * weight;
            const double mean = (xe + xx) * 0.5;
            // a is the share of h lying right of the piece within column c; h - a goes to column c
            // + 1, so after the row sum every later column holds the full h. For mean 2.25 in
            // column 2 and h = 1, cell 2 gets 0.75 and cell 3 gets 0.25, giving 0.75, then 1
            // onward.
            const double a = ((double)(c + 1) - mean) * h;
            add_cell(b, c, r, a);
            // In the last column the remainder would fall outside the buffer.
            if (c + 1 < b->width)
                add_cell(b, c + 1, r, h - a);
        }
    }
}

void polygon_row_sums(polygon_buffer *b, int32_t first_row, int32_t end_row)
{
    if (!b->data)
        return;
    // A running double sum along each row turns the edge contributions into coverage. It must run
    // once, after all edges of those rows. A second run would sum the sums.
    for (int32_t r = std::max(first_row, 0); r < std::min(end_row, b->height); r++) {
        float *row = b->data + (size_t)r * (size_t)b->width;
        double s = 0;
        for (int32_t c = 0; c < b->width; c++) {
            s += row[c];
            row[c] = (float)s;
        }
    }
}

void polygon_buffer_row_sums(polygon_buffer *b)
{
    // The work is forked only above 16 rows and 512 cells. Each worker sums its work_share of
    // rows, and rows never share cells.
    if (b->height > 16 && (int64_t)b->width * b->height > 512) {
        Q_fork_call([b] {
            int first, count;
            work_share(b->height, &first, &count);
            polygon_row_sums(b, first, first + count);
        });
    } else {
        polygon_row_sums(b, 0, b->height);
    }
}

int32_t capped_shape_sides(const render_context &ctx, int64_t sides, const char *node_name)
{
    // The cap is the larger raster side, but at least 64. For a 100 x 40 raster, 500 sides become
    // 100 with a warning, while 50 sides pass unchanged.
    const int64_t cap = std::max<int64_t>({64, ctx.temp_width, ctx.temp_height});
    if (sides <= cap)
        return (int32_t)sides;
    report_message(MSG_WARNING, "%s: %lld sides asked; drawing %lld, the raster's longer side.", node_name,
                   (long long)sides, (long long)cap);
    return (int32_t)cap;
}

int32_t shape_side_steps(int32_t sides, float radius_x, float radius_y, float pointiness, float roundness, float swirl)
{
    // A straight polygon (no roundness, no swirl) needs only two samples per side: its corner and
    // its side midpoint.
    if (roundness == 0.0f && swirl == 0.0f)
        return 2;
    if (sides < 1)
        return 2;
    const double n = sides;
    const double sx = std::trunc(std::clamp((double)radius_x, -1e9, 1e9));
    const double sy = std::trunc(std::clamp((double)radius_y, -1e9, 1e9));
    const double B = std::max(4 * n, 301.0);
    // For sides 6, radii 100, roundness 1 and no swirl or pointiness: B = 301 and m = trunc(24 +
    // 277 * 100 / 720) = 62. Then K = 62 and count = 62 * 3 = 186, which gives 31 per side,
    // rounded up to the even 32.
    const double m = std::min(std::trunc(4 * n + (B - 4 * n) * std::max(sx, sy) / 720), B);
    const double K = std::max(6 * n, std::min(2 * sx + 2 * sy, m));
    const double rc = std::isnan(roundness) ? 0.0 : std::clamp((double)roundness, 0.0, 1.0);
    const double pn = (double)pointiness / n;
    const double X = pn < 0 ? std::min(-pn, 5.0) * rc : 0.0;
    const double as = std::fabs((double)swirl);
    const double T = 10 * as * rc + 2 * as + rc;
    double count = K * (1 + 2 * rc + as + X + std::fabs(pn) * T);
    if (!(count < 50000))  // NaN too
        count = 50000;
    int64_t c = (int64_t)std::trunc(count) / sides;
    if (c > 1500) c = 1500;
    if (c < 2) c = 2;
    // The count is made even so each side splits into two equal halves around its midpoint.
    if (c & 1) c++;
    return (int32_t)c;
}

bool rasterize_shape_band(const render_context &ctx, const shape_job &job, int32_t first_row, int32_t end_row)
{
    const int32_t n = job.sides;
    if (n < 1 || !job.target || !job.target->data)
        return true;
    // c is cos of half a side's angle, and D blends 1 towards c by pointiness. When 1/D is not
    // positive (or is NaN), nothing is drawn. E >= 1, so both radii and swirl are scaled down by
    // it.
    const double h = M_PI / n, c = std::cos(h), p = job.pointiness;
    const double D = (c - 1) * p + 1, invD = 1 / D;
    if (!(invD > 0))
        return true;
    const double E = std::max(invD, 1.0), F = 1 / E;
    const float swirl = (float)(job.swirl / E);
    const int32_t NS = shape_side_steps(n, job.radius_x, job.radius_y, job.pointiness, job.roundness, swirl);
    // Each band works on its own record for vertex state while writing into the target's shared
    // cells. Bands touch disjoint rows.
    polygon_buffer b = clone_polygon_buffer(job.target);
    // The + 0.5 puts the shape's centre on the middle of the centre cell.
    const double cx = (double)job.centre_x + 0.5, cy = (double)job.centre_y + 0.5;
    const double y_factor = ctx.pixel_y_scale_inv;
    const double A = job.stretch_rotation, cA = std::cos(A), sA = std::sin(A);
    // Rotating by -h takes corner c0 to the side midpoint m, and m on to the next corner c1.
    const double ch = std::cos(-h), sh = std::sin(-h);
    const double round = job.roundness;
    const int half = NS / 2;

    struct contour {
        double rx, ry;
        float scale;
    } contours[2];
    int ncontours = 0;
    // The main contour adds with weight 1. The ring's negative weight is subtracted from the
    // coverage inside it.
    contours[ncontours++] = {job.radius_x * F, job.radius_y * F, 1.0f};
    // The ring's weight divides by its horizontal radius: a ring without one is not drawn.
    if ((job.ring_radius_x > 0 || job.ring_radius_y > 0) && job.ring_radius_x != 0)
        contours[ncontours++] = {job.ring_radius_x * F, job.ring_radius_y * F,
                                 (float)(-0.5 * (double)job.radius_x * job.radius_x /
                                         ((double)job.ring_radius_x * job.ring_radius_x))};

    for (int k = 0; k < ncontours; k++) {
        b.scale = contours[k].scale;
        for (int i = 0; i < n; i++) {
            // An abort returns before the row sums, leaving this band's cells unsummed.
            if (check_abort())
                return false;
            const double theta = -(double)job.orientation * ((double)i * job.step_angle + job.start_angle);
            const double c0x = std::cos(theta), c0y = std::sin(theta);
            const double mx = c0x * ch - c0y * sh, my = c0x * sh + c0y * ch;
            const double c1x = mx * ch - my * sh, c1y = mx * sh + my * ch;
            for (int j = 0; j < NS; j++) {
                // The first half of the samples runs straight from corner c0/D to the midpoint m,
                // and the second half from m to c1/D. For pointiness 0, D = 1 and the corners lie
                // on the unit circle. The v point is the same chord projected onto the curved
                // form, and roundness blends between the two.
                const double rx_ = (c0x + j * (c1x - c0x) / NS) / c, ry_ = (c0y + j * (c1y - c0y) / NS) / c;
                double ux, uy;
                if (j < half) {
                    ux = c0x / D + j * (mx - c0x / D) / half;
                    uy = c0y / D + j * (my - c0y / D) / half;
                } else {
                    ux = mx + (j - half) * (c1x / D - mx) / half;
                    uy = my + (j - half) * (c1y / D - my) / half;
                }
                const double L = std::sqrt(rx_ * rx_ + ry_ * ry_);
                const double q = (1 / L - 1) * p + 1;
                const double vx = rx_ / L / q, vy = ry_ / L / q;
                double Px = ux + (vx - ux) * round, Py = uy + (vy - uy) * round;
                // Swirl turns each point by an angle proportional to its distance from the centre.
                if (std::fabs(swirl) > 0.0001f) {
                    const double rho = std::sqrt(Px * Px + Py * Py);
                    const double a = std::atan2(Py, Px) + rho * swirl;
                    Px = rho * std::cos(a);
                    Py = rho * std::sin(a);
                }
                double x = Px * contours[k].rx, y = Py * contours[k].ry;
                if (A != 0) {
                    const double x2 = x * cA - y * sA, y2 = x * sA + y * cA;
                    x = x2, y = y2;
                }
                // The pixel shape squashes only the vertical extent, after the rotation.
                y *= y_factor;
                add_polygon_vertex(&b, first_row, end_row, (float)(x + cx), (float)(y + cy));
            }
        }
        // This closing edge returns to the contour's first vertex. Clearing has_vertex makes the
        // ring start a new contour.
        add_polygon_vertex(&b, first_row, end_row, b.first_x, b.first_y);
        b.has_vertex = 0;
    }
    // Only this band's rows are summed, after both contours are in.
    polygon_row_sums(&b, first_row, end_row);
    return true;
}

void forked_rasterize_shape(const render_context &ctx, const shape_job &job)
{
    // Bands of a fixed height, whatever the number of workers: an edge is clipped to its band
    // before it is stepped down the rows, so the band edges decide the last bits.
    constexpr int32_t BAND_ROWS = 64;
    const int32_t h = job.buffer_height;
    // There are ceil(h / 64) bands: for h = 200, rows 0-64, 64-128, 128-192 and 192-200. A worker
    // skips its remaining bands once one reports an abort.
    Q_fork_chunks((h + BAND_ROWS - 1) / BAND_ROWS, 1, [&ctx, &job, h](int first, int count) {
        for (int b = first; b < first + count; b++)
            if (!rasterize_shape_band(ctx, job, b * BAND_ROWS, std::min(h, (b + 1) * BAND_ROWS)))
                return;
    });
}
