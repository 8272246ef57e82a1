// Smooth value noise in two families.
//
// The image noises render fractal noise once per frame into the node's 16-bit planes: a coarse
// lattice of random values covering the frame is refined by repeated B-spline doubling (adding
// a finer octave of detail at each level while octaves remain) until a further doubling would no
// longer fit the raster, then resampled to exactly the raster's size. Every pass works on whole
// lines, so it is shared out over the worker pool without changing a single sample.
//
// The warp noises evaluate, per pixel, a falloff-weighted average of random cell values over up
// to eight octaves at arbitrary coordinates, for use as displacement fields.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "genotype/genotype.h"
#include "nodes/common/node_env.h"
#include "nodes/common/fixnum.h"
#include "nodes/common/line_body.h"
#include "nodes/common/noise_hash.h"
#include "nodes/pixel/noise_ops.h"
#include "nodes/pixel/pixel_state.h"
#include "runtime/abort.h"
#include "runtime/checked_buffer.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "nodes/pixel/pixel_family.h"

namespace {

using fixnum::add;
using fixnum::mul;
using fixnum::sub;

// ---- shared helpers ------------------------------------------------------------------------

// Lattice values of one channel: fields A, B, then C for the third channel and above.
inline int32_t channel_field(int channel, uint32_t h)
{
    return channel == 0 ? lattice_field_a(h) : channel == 1 ? lattice_field_b(h) : lattice_field_c(h);
}

// Rounds halves away from zero into a window limit (12 fraction bits). Limits stay far inside
// 64 bits so that doubling them can never overflow; a non-finite value is 0.
int64_t window_limit(double v)
{
    constexpr double cap = 1099511627776.0;   // 2^40
    if (!std::isfinite(v))
        return 0;
    if (v > cap)
        v = cap;
    if (v < -cap)
        v = -cap;
    return (int64_t)std::round(v);
}

using int16_buffer = checked_buffer<int16_t>;

int16_buffer line_buffer(int entries)
{
    return int16_buffer::uninitialized((size_t)(entries > 0 ? entries : 1));
}

// Uniform cubic B-spline subdivision of n values into 2n - 3 (fewer for n < 3); returns the count.
int subdivide(const int16_t *a, int n, int16_t *out)
{
    if (n <= 0)
        return 0;
    if (n == 1) {
        out[0] = a[0];
        return 1;
    }
    int m_prev = (a[0] + a[1]) >> 1;
    out[0] = (int16_t)m_prev;
    for (int k = 1; k <= n - 2; k++) {
        const int m = (a[k] + a[k + 1]) >> 1;
        out[2 * k - 1] = (int16_t)((m_prev + m + 2 * a[k] + 1) >> 2);
        out[2 * k] = (int16_t)m;
        m_prev = m;
    }
    return 2 * n - 3;
}

// Linear resampling of a doubled line to `count` samples, positions in 16.16 fixed point from
// start * 16 (start and end have 12 fraction bits). Indexes are held inside the line.
void resample(const int16_t *d, int len, int64_t start, int64_t end, int count, int16_t *out, ptrdiff_t step_out)
{
    if (len <= 0 || count <= 0)
        return;
    const int64_t step = ((end - start) * 16) / count;
    int64_t t = start * 16;
    for (int x = 0; x < count; x++, t += step) {
        int64_t idx = t >> 16;
        if (idx < 0)
            idx = 0;
        if (idx > len - 1)
            idx = len - 1;
        const int64_t idx1 = idx + 1 < len ? idx + 1 : len - 1;
        const int a = d[idx], b = d[idx1];
        const int frac = (int)((t >> 4) & 0xfff);
        out[x * step_out] = (int16_t)(a + ((frac * (b - a)) >> 12));
    }
}

// ---- the passes of the image renderer -------------------------------------------------------
//
// Each pass works on lines [first, first + count) of one channel's grid: rows for the lattice,
// the mapping and the row passes, columns for the column passes; `buf` is the calling worker's
// line buffer.

// One channel being rendered: its lattice grid, its plane and its number.
struct channel_target {
    int16_t *grid;
    int16_t *plane;
    int32_t channel;
};

void lattice_lines(const noise_image_pass &p, const channel_target &t, int first, int count, int16_t *)
{
    for (int b = first; b < first + count; b++) {
        const int64_t j = p.j0 + b;
        const uint32_t row_word = hash_mix(p.seed ^ (uint32_t)(0u - 16u * (uint32_t)(uint64_t)j));
        int16_t *row = t.grid + (ptrdiff_t)b * p.stride;
        for (int a = 0; a < p.nx; a++) {
            const uint32_t h = hash_mix(row_word + (uint32_t)(uint64_t)(p.i0 + a));
            const int32_t v = channel_field(t.channel, h);
            row[a] = p.level == 0 ? (int16_t)v : (int16_t)(row[a] + (v >> p.level));
        }
    }
}

void mapping_lines(const noise_image_pass &p, const channel_target &t, int first, int count, int16_t *)
{
    for (int b = first; b < first + count; b++) {
        int16_t *row = t.grid + (ptrdiff_t)b * p.stride;
        for (int a = 0; a < p.nx; a++) {
            const int32_t v = row[a];
            row[a] = p.scale_word == 4096 ? (int16_t)((v >> 1) + p.offset_word)
                                          : (int16_t)(mul(p.scale_word >> 1, v) >> 12);
        }
    }
}

// Column a of the grid's first ny rows, subdivided into `doubled`; returns the doubled length.
int subdivide_column(const noise_image_pass &p, const int16_t *grid, int a, int16_t *column, int16_t *doubled)
{
    for (int b = 0; b < p.ny; b++)
        column[b] = grid[(ptrdiff_t)b * p.stride + a];
    return subdivide(column, p.ny, doubled);
}

void double_rows_lines(const noise_image_pass &p, const channel_target &t, int first, int count, int16_t *buf)
{
    for (int b = first; b < first + count; b++) {
        int16_t *row = t.grid + (ptrdiff_t)b * p.stride;
        subdivide(row, p.nx, buf);
        std::memcpy(row, buf + p.offset, sizeof(int16_t) * (size_t)p.n_new);
    }
}

void double_columns_lines(const noise_image_pass &p, const channel_target &t, int first, int count, int16_t *buf)
{
    int16_t *column = buf, *doubled = buf + p.capacity_rows;
    for (int a = first; a < first + count; a++) {
        subdivide_column(p, t.grid, a, column, doubled);
        for (int b = 0; b < p.n_new; b++)
            t.grid[(ptrdiff_t)b * p.stride + a] = doubled[p.offset + b];
    }
}

void resample_rows_lines(const noise_image_pass &p, const channel_target &t, int first, int count, int16_t *buf)
{
    for (int b = first; b < first + count; b++) {
        int16_t *row = t.grid + (ptrdiff_t)b * p.stride;
        const int len = subdivide(row, p.nx, buf);
        resample(buf, len, p.start, p.end, p.out_width, row, 1);
    }
}

void resample_columns_lines(const noise_image_pass &p, const channel_target &t, int first, int count, int16_t *buf)
{
    int16_t *column = buf, *doubled = buf + p.capacity_rows;
    for (int a = first; a < first + count; a++) {
        const int len = subdivide_column(p, t.grid, a, column, doubled);
        resample(doubled, len, p.start, p.end, p.out_height, t.plane + a, p.stride);
    }
}

typedef void (*lines_pass)(const noise_image_pass &, const channel_target &, int first, int count, int16_t *buffer);

// Passes are gathered before they run: passes over the same rows follow each other within one
// band of a worker (each row only depends on itself), and all channels being rendered go in
// the same job, so a whole chain costs one fork. A column pass, or passes over a different
// number of lines, start a new job.
constexpr int MAX_CHAINED_PASSES = 4;

struct pass_chain {
    lines_pass passes[MAX_CHAINED_PASSES];
    noise_image_pass params[MAX_CHAINED_PASSES];
    int count = 0;
    int lines = 0;              // rows or columns every pass of the chain works on
    bool forked = false;        // some pass asked for the pool
    bool column_pass = false;   // the last pass works on columns: nothing joins it
    channel_target targets[4];
    int channels = 0;
};

void forked_pass_chain(const pass_chain &c)
{
    int start = 0, count = 0;
    work_share(c.lines, &start, &count);
    if (count <= 0)
        return;
    int16_buffer buf = line_buffer(c.params[0].buffer_entries);
    for (int k = 0; k < c.channels; k++)
        for (int i = 0; i < c.count; i++)
            c.passes[i](c.params[i], c.targets[k], start, count, buf.get());
}

void run_chain(pass_chain &c)
{
    if (c.count == 0)
        return;
    struct emptied {
        pass_chain &c;
        ~emptied()
        {
            c.count = 0;
            c.forked = c.column_pass = false;
        }
    } after{c};   // also when a pass aborts
    if (c.forked)
        Q_fork_with(forked_pass_chain, static_cast<const pass_chain &>(c));
    else
        forked_pass_chain(c);
}

// Adds a pass over `lines` rows (row_local) or columns with the current parameters.
void add_pass(pass_chain &c, lines_pass pass, int lines, bool row_local, bool forked)
{
    const bool joins = c.count > 0 && row_local && !c.column_pass && c.lines == lines &&
                       c.count < MAX_CHAINED_PASSES;
    if (!joins)
        run_chain(c);
    c.passes[c.count] = pass;
    c.params[c.count] = pixel_state.render.noise_pass;
    c.count++;
    c.lines = lines;
    c.forked = c.forked || forked;
    c.column_pass = !row_local;
    if (!row_local)
        run_chain(c);
}

// Keeps the part of a doubled line that the new window names inside the doubled line (and the
// raster), so a window that was cut to the raster can never read or write past a line.
void keep_inside(int64_t &offset, int64_t &n_new, int64_t doubled_len, int64_t capacity)
{
    if (doubled_len < 1)
        doubled_len = 1;
    if (offset < 0)
        offset = 0;
    if (offset > doubled_len - 1)
        offset = doubled_len - 1;
    if (n_new > doubled_len - offset)
        n_new = doubled_len - offset;
    if (n_new > capacity)
        n_new = capacity;
    if (n_new < 1)
        n_new = 1;
}

// Doubles the window of one axis: its limits double, and the new window is the part of the
// doubled lines (which begin at lattice position 2 * origin + 1) that the new limits name, with
// one cell of margin before and two after, kept inside the doubled lines and the raster. The
// window takes its new origin and count; returns where the kept part starts in a doubled line.
int64_t double_window(int64_t &lo, int64_t &hi, int64_t &origin, int64_t &count, int64_t capacity)
{
    lo *= 2;
    hi *= 2;
    const int64_t first = (lo >> 12) - 1;
    int64_t n_new = ((hi - 1) >> 12) + 2 - first + 1;
    const int64_t base = 2 * origin + 1;
    int64_t off = first - base;
    keep_inside(off, n_new, 2 * count - 3, capacity);
    origin = base + off;
    count = n_new;
    return off;
}

// More levels than this cannot fit any raster (each level doubles the lattice).
constexpr int MAX_NOISE_LEVELS = 40;
// Window limits are not doubled beyond this, so that they and the resampling positions derived
// from them stay inside 64 bits (a window this far out only arises from absurd shifts).
constexpr int64_t MAX_DOUBLED_LIMIT = (int64_t)1 << 54;

inline bool may_double(int64_t a, int64_t b)
{
    return a > -MAX_DOUBLED_LIMIT && a < MAX_DOUBLED_LIMIT && b > -MAX_DOUBLED_LIMIT && b < MAX_DOUBLED_LIMIT;
}

}  // namespace

namespace noise_ops {

void render_noise_images(const render_context &ctx, int16_t *const *images, int count, uint32_t seed, float fx,
                         float fy, float octaves, float shift_x, float shift_y, float scale, float offset)
{
    const int W = ctx.temp_width, H = ctx.temp_height;
    if (W < 1 || H < 1 || count < 1)
        return;
    const double Fw = ctx.frame_width > 0 ? ctx.frame_width : 1;
    const double Fh = ctx.frame_height > 0 ? ctx.frame_height : 1;
    double ys = ctx.pixel_y_scale, ys_inv = ctx.pixel_y_scale_inv;
    if (!(ys > 0) || !(ys_inv > 0)) {
        ys = 1.0;
        ys_inv = 1.0;
    }
    const float G = ctx.frame_aspect > 0 ? ctx.frame_aspect : 1.0f;
    const float fo = ctx.reset_float;   // field offset of interlaced renders

    // 1. Integer forms.
    const int32_t S = fixnum::rha_saturate((double)scale * 4096.0);
    const int32_t Z = fixnum::rha_saturate((double)offset * 4096.0);
    int32_t K = fixnum::trunc_saturate(octaves);
    if (K < 1)
        K = 1;

    // 2. Scale factors.
    const double rW = W / Fw, rH = H / Fh;
    const double kx = std::fabs((double)fx) * rW;
    const double ky = std::fabs((double)fy) * ys * rH;
    const double sx = shift_x / rW;
    const double sy = ys_inv * shift_y / rH;
    const int32_t wh = (W - 4) >> 1;
    double hh = (H - 4) / (2.0 * G);

    // 3. Grid: the plane itself, or the float buffer with twice the rows when the lattice would
    // need more rows than the plane has.
    bool use_temp = !(ky <= hh);
    if (!use_temp)
        for (int c = 1; c <= 3 && c < K; c++) {
            if (kx * (double)(1 << c) > wh)
                break;
            if (ky * (double)(1 << c) > hh) {
                use_temp = true;
                break;
            }
        }
    int16_t *temp = nullptr;
    if (use_temp) {
        temp = reinterpret_cast<int16_t *>(get_float_temp_buffer(W, H));
        if (!temp) {
            report_message(MSG_ERROR, "render_noise_images: no float buffer.");
            raise_abort(1);
        }
        hh = (2.0 * H - 4) / (2.0 * G);
    }
    const int Hl = use_temp ? 2 * H : H;

    // 4. Clamps.
    const float kxp = (W <= 4 || kx < 0) ? 0.0f : (float)(kx < wh ? kx : (double)wh);
    const float kyp = (Hl <= 4 || ky < 0) ? 0.0f : (float)(ky < hh ? ky : hh);

    // 5. Raster limits.
    const float inv_w = 1.0f / (float)W;
    const float t = (float)(2.0 * (double)fo * (double)inv_w - sy);
    const int64_t X0 = window_limit((double)(float)((-1.0 - sx) * kxp) * 4096.0);
    const int64_t X1 = window_limit((double)(float)((1.0 - sx) * kxp) * 4096.0);
    const int64_t Y0 = window_limit((double)(float)((-(double)G - t) * kyp) * 4096.0);
    const int64_t Y1 = window_limit((double)(float)(((double)G - t) * kyp) * 4096.0);

    // 6. Level-0 window.
    const int64_t i0 = (X0 >> 12) - 1;
    int64_t nx = ((X1 - 1) >> 12) + 2 - i0 + 1;
    if (nx > W)
        nx = W;
    const int64_t j0 = (Y0 >> 12) - 1;
    int64_t ny = ((Y1 - 1) >> 12) + 2 - j0 + 1;
    if (ny > Hl)
        ny = Hl;

    ensure_engine_threads();
    const int P = multiprocessing_enabled() ? count_processors() : 1;
    noise_image_pass &p = pixel_state.render.noise_pass;
    p = noise_image_pass{};
    p.stride = W;
    p.capacity_rows = Hl;
    p.out_width = W;
    p.out_height = H;
    p.scale_word = S;
    p.offset_word = Z;
    const int longest = W > Hl ? W : Hl;
    p.buffer_entries = 3 * longest + 8;

    // Channels share one job unless they share the float buffer as their grid.
    pass_chain chain;
    const int together = use_temp ? 1 : (count < 4 ? count : 4);
    for (int c0 = 0; c0 < count; c0 += together) {
        chain.channels = count - c0 < together ? count - c0 : together;
        for (int k = 0; k < chain.channels; k++)
            chain.targets[k] = channel_target{use_temp ? temp : images[c0 + k], images[c0 + k], c0 + k};
        int64_t xa = X0, xb = X1, ya = Y0, yb = Y1, ci0 = i0, cj0 = j0, cnx = nx, cny = ny;

        // a. Base lattice.
        auto lattice_forked = [&] { return cny > 16 && cnx * cny > 512; };
        p.nx = (int)cnx;
        p.ny = (int)cny;
        p.i0 = ci0;
        p.j0 = cj0;
        p.seed = seed;
        p.level = 0;
        add_pass(chain, lattice_lines, p.ny, true, lattice_forked());

        // b. Refinement.
        for (int L = 1; L <= MAX_NOISE_LEVELS; L++) {
            const bool rows = 2 * cnx - 3 <= W && xb - xa > 0 && may_double(xa, xb);
            const bool cols = 2 * cny - 3 <= Hl && yb - ya > 0 && may_double(ya, yb);
            if (!rows && !cols)
                break;
            if (rows) {
                p.nx = (int)cnx;
                p.ny = (int)cny;
                p.offset = double_window(xa, xb, ci0, cnx, W);
                p.n_new = (int)cnx;
                add_pass(chain, double_rows_lines, p.ny, true, cny > 16 && cny * cnx > 512);
            }
            if (cols) {
                p.nx = (int)cnx;
                p.ny = (int)cny;
                p.offset = double_window(ya, yb, cj0, cny, Hl);
                p.n_new = (int)cny;
                add_pass(chain, double_columns_lines, p.nx, false, cnx / P > 64 && cny > 4);
            }
            if (rows && cols && L < K) {
                p.nx = (int)cnx;
                p.ny = (int)cny;
                p.i0 = ci0;
                p.j0 = cj0;
                p.seed = seed ^ (uint32_t)L;
                p.level = L;
                add_pass(chain, lattice_lines, p.ny, true, lattice_forked());
            }
        }

        // d. Output mapping.
        p.nx = (int)cnx;
        p.ny = (int)cny;
        add_pass(chain, mapping_lines, p.ny, true, lattice_forked());

        // e. Final resampling to W x H.
        p.start = 2 * xa - (2 * ci0 + 1) * 4096;
        p.end = 2 * xb - (2 * ci0 + 1) * 4096;
        add_pass(chain, resample_rows_lines, p.ny, true, cny > 16 && (int64_t)W * cny > 512);
        p.start = 2 * ya - (2 * cj0 + 1) * 4096;
        p.end = 2 * yb - (2 * cj0 + 1) * 4096;
        add_pass(chain, resample_columns_lines, W, false, W / P > 64 && H > 4);
    }
}

}  // namespace noise_ops

namespace {

void render_node_images(node *n, bool with_scale)
{
    pix::require_node_images(n);
    static const int32_t zeros[4] = {0, 0, 0, 0};
    auto value = [&](int k) -> const int32_t * {
        const int32_t *v = k < n->arg_number ? n->arg_values[k] : nullptr;
        return v ? v : zeros;
    };
    const int32_t *freq = value(0), *oct = value(1), *shift = value(2), *seed = value(3);
    const float fx = (float)((2.0 * freq[0]) / 4096.0), fy = (float)((2.0 * freq[1]) / 4096.0);
    const float scale = with_scale ? (float)(value(4)[0] / 4096.0) : 1.0f;
    noise_ops::render_noise_images(node_env::context(n), n->node_images, n->image_count, (uint32_t)seed[0], fx, fy,
                                   (float)(oct[0] / 4096.0), (float)(shift[0] / 4096.0),
                                   (float)(shift[1] / 4096.0), scale, with_scale ? 0.0f : 0.5f);
}

// ---- warp noise ---------------------------------------------------------------------------

// Header words of the solid noise: the last query and what it depended on.
enum : int {
    SOLID_X = 0,
    SOLID_Y = 1,
    SOLID_OCTAVES = 2,
    SOLID_SEED = 3,      // seed of the last query, and of every filled cell slot
    SOLID_RESULT = 4,    // 4, 5, 6: one per channel
    SOLID_SCALE = 7,
    SOLID_VALID = 8,
};

inline int32_t solid_falloff_limit()
{
    const int32_t cutoff = runtime_state.tables.falloff_cutoff;
    return cutoff > 0 ? cutoff : 9215;
}

// x * ((2 * f) / 4096) rounded to single precision, then rounded half away from zero; far
// positions wrap like the lattice words they become.
inline int32_t lattice_position(int32_t v, float factor)
{
    const float prod = (float)v * factor;
    return fixnum::trunc_wrap(std::round(prod));
}

template <int CH>
void warp_body(node *n, bool with_scale)
{
    const int len = pix::row_length();
    int32_t *cache = static_cast<int32_t *>(n->misc_ptr);
    if (!cache) {
        report_message(MSG_ERROR, "fix_solid_noise: noise_cache is NULL.");
        raise_abort(1);
    }
    const pix::arg_ref c = pix::arg(n, 0), f = pix::arg(n, 1);
    const int32_t f0 = f.first(0), f1 = f.elnum >= 2 ? f.first(1) : f0;
    const float kxf = (float)((2.0 * f0) / 4096.0), kyf = (float)((2.0 * f1) / 4096.0);
    const int32_t k = fixnum::clamp(pix::arg(n, 2).first(0), 4096, 32768);
    const uint32_t seed = (uint32_t)pix::arg(n, 3).first(0);
    const int32_t scale = with_scale ? pix::arg(n, 4).first(0) : 4096;
    const pix::src xs = pix::chan_src(c, 0), ys = pix::chan_src(c, 1);
    const int count = pix::pixels_to_compute(xs.cst && ys.cst, len);
    int32_t *out[CH];
    for (int ch = 0; ch < CH; ch++)
        out[ch] = n->line[ch];
    for (int i = 0; i < count; i++) {
        int32_t r[3];
        noise_ops::fix_solid_noise(lattice_position(xs[i], kxf), lattice_position(ys[i], kyf), k, seed,
                                   scale, CH, cache, r);
        for (int ch = 0; ch < CH; ch++)
            out[ch][i] = r[ch];
    }
    pix::spread_first(out, CH, count, len);
}

}  // namespace

namespace noise_ops {

void fix_solid_noise(int32_t X, int32_t Y, int32_t k, uint32_t seed, int32_t sc, int channels,
                     int32_t *cache, int32_t *out)
{
    if (!cache) {
        report_message(MSG_ERROR, "fix_solid_noise: noise_cache is NULL.");
        raise_abort(1);
    }
    if (channels < 1)
        channels = 1;
    if (channels > 3)
        channels = 3;
    k = fixnum::clamp(k, 4096, 32768);
    if (cache[SOLID_VALID] && cache[SOLID_X] == X && cache[SOLID_Y] == Y && cache[SOLID_OCTAVES] == k &&
        (uint32_t)cache[SOLID_SEED] == seed && cache[SOLID_SCALE] == sc) {
        for (int c = 0; c < channels; c++)
            out[c] = cache[SOLID_RESULT + c];
        return;
    }
    if ((uint32_t)cache[SOLID_SEED] != seed) {
        clear_noise_cache_slots(cache, 0, NOISE_CACHE_BLOCKS);
        cache[SOLID_SEED] = (int32_t)seed;
    }
    const int32_t limit = solid_falloff_limit();
    const int n_oct = (k + 4095) >> 12;
    int32_t acc[3] = {0, 0, 0};
    for (int o = 0; o < n_oct; o++) {
        const int32_t Xo = fixnum::shl(X, o), Yo = fixnum::shl(Y, o);
        const int32_t gx = add(Xo, 2048) & ~4095, gy = add(Yo, 2048) & ~4095;
        const int32_t cx = gx >> 12, cy = gy >> 12;
        const int32_t dx = sub(Xo, gx), dy = sub(Yo, gy);
        int32_t E = 0, F[3] = {0, 0, 0};
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++) {
                const int32_t ex = dx - 4096 * i, ey = dy - 4096 * j;
                const int32_t d = ((ex * ex) >> 12) + ((ey * ey) >> 12);
                if (d >= limit)
                    continue;
                const int32_t w = falloff_table[d >> 1];
                const int32_t ccx = add(cx, i), ccy = add(cy, j);
                int32_t *slot = noise_cache_slot(cache, o, ccx, ccy);
                if (slot[0] != ccx || slot[1] != ccy) {
                    const uint32_t h = seeded_hash((uint32_t)fixnum::shl(ccy, 4) ^ (seed ^ (uint32_t)o), (uint32_t)ccx);
                    slot[0] = ccx;
                    slot[1] = ccy;
                    for (int c = 0; c < channels; c++)
                        slot[2 + c] = channel_field(c, h);
                }
                E += w;
                for (int c = 0; c < channels; c++)
                    F[c] += (w * slot[2 + c]) >> 12;
            }
        int32_t A;
        if (o == 0)
            A = sc;
        else if (o == n_oct - 1)
            A = (mul(k - (n_oct - 1) * 4096, sc) >> 12) >> o;
        else
            A = sc >> o;
        const int32_t wgt = fixnum::quot(fixnum::shl(A, 12), E);
        for (int c = 0; c < channels; c++)
            acc[c] = add(acc[c], mul(F[c], wgt) >> 12);
    }
    for (int c = 0; c < channels; c++) {
        out[c] = add(acc[c] >> 1, 2048);
        cache[SOLID_RESULT + c] = out[c];
    }
    cache[SOLID_X] = X;
    cache[SOLID_Y] = Y;
    cache[SOLID_OCTAVES] = k;
    cache[SOLID_SEED] = (int32_t)seed;
    cache[SOLID_SCALE] = sc;
    cache[SOLID_VALID] = 1;
}

void noise(node *n) { render_node_images(n, false); }
void noise2(node *n) { render_node_images(n, true); }

int32_t noise2_pass_arg(node *n)
{
    return pix::arg_constant_all(n, 4, 0) ? 4 : -1;
}

void warp_noise(node *n) { warp_body<1>(n, false); }
void warp_noise2(node *n) { warp_body<2>(n, true); }
void warp_noise3(node *n) { warp_body<3>(n, false); }

}  // namespace noise_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl noise_images_rows[] = {
    {.name = "warp_noise", .arg_number = 4, .weight = 20, .category = 4096, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1}, 1, noise_ops::warp_noise},
                {{2, 2, 1, 1}, 1, noise_ops::warp_noise}}},
    {.name = "warp_noise2", .arg_number = 5, .weight = 20, .category = 4096, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1, 1}, 2, noise_ops::warp_noise2},
                {{2, 2, 1, 1, 1}, 2, noise_ops::warp_noise2}}},
    {.name = "warp_noise3", .arg_number = 4, .weight = 20, .category = 4096, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1}, 3, noise_ops::warp_noise3},
                {{2, 2, 1, 1}, 3, noise_ops::warp_noise3}}},
    {.name = "noise", .arg_number = 4, .weight = 10, .category = 8, .value = 1.0f,
     .args = {{"frequency", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN}, {"shift", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 2, 1}, 1, noise_ops::noise},
                {{2, 1, 2, 1}, 1, noise_ops::noise}},
     .image = image_fun(1, 0, 0, -1),
     .fun_flags = FUN_NEVER_CONSTANT,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .extra_bytes = {0, 1}},
    {.name = "noise2", .arg_number = 5, .weight = 10, .category = 8, .value = 1.0f,
     .args = {{"frequency", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN}, {"shift", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 2, 1, 1}, 2, noise_ops::noise2},
                {{2, 1, 2, 1, 1}, 2, noise_ops::noise2}},
     .image = image_fun(1, 0, 0, -1),
     .fun_flags = FUN_NEVER_CONSTANT,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .extra_bytes = {0, 1},
     .pass_arg = noise_ops::noise2_pass_arg},
    {.name = "noise3", .arg_number = 4, .weight = 10, .category = 8, .value = 1.0f,
     .args = {{"frequency", ARG_KIND_PLAIN}, {"octaves", ARG_KIND_PLAIN}, {"shift", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 2, 1}, 3, noise_ops::noise},
                {{2, 1, 2, 1}, 3, noise_ops::noise}},
     .image = image_fun(1, 0, 0, -1),
     .fun_flags = FUN_NEVER_CONSTANT,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .extra_bytes = {0, 1}},
};

}  // namespace

const node_decls noise_images_decls{noise_images_rows};
