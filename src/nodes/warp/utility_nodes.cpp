// Small image nodes: averages in a rectangle and under a matte, the previous frame's destination,
// deband and the multi-point gradient.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "genotype/defuns.h"
#include "genotype/render_outputs.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/warp_state.h"
#include "nodes/warp/warp_nodes.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "platform/printable.h"
#include "runtime/mp_memory.h"
#include "runtime/tables.h"
#include "nodes/warp/warp_family.h"
#include "nodes/common/needed_rects.h"

namespace {

// ---- sums -------------------------------------------------------------------------------------

// One partial per worker slot, added in slot order after the join. Doubles keep large areas exact
// to well below one sample.
struct partial_sums {
    // Indexed by get_worker_index(). A slot no worker writes stays at its initial zero.
    double slot[MAX_WORKER_SLOTS];
};

// Sums columns [x0, x1) and rows [y0, y1) of a plane whose rows are W apart.
struct rect_sum_job {
    const int16_t *plane;
    const int16_t *matte;   // null: a plain sum
    int32_t W, x0, x1, y0, y1;
    partial_sums *sums;
};

// Each worker sums its own band of the rectangle's rows. With a matte, every sample is weighted by
// matte/4096.
void forked_rect_sum(const rect_sum_job &j)
{
    const band b = worker_band(j.y1 - j.y0);
    double total = 0;
    for (int y = j.y0 + b.first; y < j.y0 + b.first + b.count; y++) {
        const int16_t *row = j.plane + (size_t)y * j.W;
        if (j.matte) {
            const int16_t *m = j.matte + (size_t)y * j.W;
            for (int x = j.x0; x < j.x1; x++)
                total += (double)row[x] * m[x] / 4096.0;
        } else {
            for (int x = j.x0; x < j.x1; x++)
                total += row[x];
        }
    }
    // A worker whose index falls outside the slots adds nothing to the total.
    const int slot = get_worker_index();
    if (slot >= 0 && slot < MAX_WORKER_SLOTS)
        j.sums->slot[slot] = total;
}

double plane_sum(const int16_t *plane, const int16_t *matte, int32_t W, int32_t x0, int32_t x1, int32_t y0, int32_t y1)
{
    // Zero initialisation makes unused slots contribute 0 to the total.
    partial_sums sums{};
    Q_fork_with(forked_rect_sum, rect_sum_job{plane, matte, W, x0, x1, y0, y1, &sums});
    double total = 0;
    for (double s : sums.slot)
        total += s;
    return total;
}

// The averages the host's hold-level command offers (the render records keep three channels).
void store_last_averages(const int32_t *means, int channels)
{
    // Four values are always written, and channels past `channels` are set to 0.
    last_averages_rec &l = warp_state.render.last_averages;
    for (int c = 0; c < 4; c++)
        l.values[c] = c < channels ? means[c] : 0;
    l.channels = channels;
    publish_measured_levels(means, channels);
}

// ---- deband -----------------------------------------------------------------------------------

struct deband_job {
    // src is read and dest written, with one plane per channel. mask shrinks the search radius, e
    // is the channel count and seed starts the random draws.
    const int16_t *src[4];
    int16_t *dest[4];
    const int16_t *mask;
    int e;
    int32_t threshold;
    double radius;        // Rpx
    double converge;      // k
    int32_t W, H;
    uint32_t seed;
};

// Tries before a pixel keeps its own value: the search narrows only while the convergence rate is
// below 1, and must end whatever the rate.
constexpr int DEBAND_MAX_TRIES = 64;

// Four rounds of table mixing advance the state. The low 30 bits scaled by 2^-30 give a value in
// [0, 1).
double draw(uint32_t &x)
{
    for (int r = 0; r < 4; r++)
        x = (x >> 8) + (uint32_t)noise_perm_table[x & 255];
    return (double)(x & ((1u << 30) - 1)) * (1.0 / 1073741824.0);
}

// For each pixel, tries random nearby pixels within a radius that shrinks by `converge` after
// every try. The first try whose channels all differ by less than the threshold supplies the
// output.
void forked_deband(const deband_job &j)
{
    const band b = worker_band(j.H);
    for (int py = b.first; py < b.first + b.count; py++) {
        // Each row starts from its own state, so the pattern does not depend on the banding.
        uint32_t x = j.seed + 55555u + (uint32_t)py * (uint32_t)j.W;
        for (int px = 0; px < j.W; px++) {
            const size_t here = (size_t)py * j.W + px;
            // A mask of 4096 gives radius 0, so the first try lands on the pixel itself and it
            // keeps its value. Example: mask 2048 with radius 10 gives ±5 pixels.
            double r = (4096 - j.mask[here]) / 4096.0 * j.radius;
            int sx = px, sy = py;
            for (int tries = 0; tries < DEBAND_MAX_TRIES; tries++) {
                const double u1 = draw(x), u2 = draw(x);
                // A huge radius sends the try far outside: -1 stands for any such place.
                const double fx = px + r * 2 * (u1 - 0.5), fy = py + r * 2 * (u2 - 0.5);
                // Truncation is toward zero, so a try at -0.5 lands on column 0.
                const int tx = fx > -1e9 && fx < 1e9 ? (int)std::trunc(fx) : -1;
                const int ty = fy > -1e9 && fy < 1e9 ? (int)std::trunc(fy) : -1;
                r *= j.converge;
                // Tries that land off the image still count toward the limit and still shrink the
                // radius.
                if (tx < 0 || ty < 0 || tx >= j.W || ty >= j.H)
                    continue;
                if (tx == px && ty == py) {
                    sx = tx;
                    sy = ty;
                    break;
                }
                const size_t there = (size_t)ty * j.W + tx;
                // The largest absolute difference over all channels. A threshold of 0 never
                // accepts another pixel.
                int32_t worst = 0;
                for (int c = 0; c < j.e; c++) {
                    const int32_t d = std::abs((int32_t)j.src[c][there] - j.src[c][here]);
                    if (d > worst)
                        worst = d;
                }
                if (worst < j.threshold) {
                    sx = tx;
                    sy = ty;
                    break;
                }
            }
            // When no try is accepted, sx and sy still hold the pixel itself.
            const size_t from = (size_t)sy * j.W + sx;
            // The fourth channel comes from the same pixel, so colour and alpha stay together.
            for (int c = 0; c < j.e; c++)
                j.dest[c][here] = j.src[c][from];
        }
    }
}

// ---- gradient_n -------------------------------------------------------------------------------

struct gradient_point {
    // Position in local pixel rows (y down), colour, a = 1/softness used as an exponent, and b = a
    // distance multiplier from the point's size share.
    double x, y;
    int32_t color[3];
    float a, b;
};

// m counts the active points in pts, and ss scales the softness. diag is the frame diagonal
// against which distances are measured.
struct gradient_job {
    gradient_point pts[6];
    int m;
    int ss;
    double diag;
    int16_t *planes[3];
    int32_t W, H;
};

// Each pixel blends the point colours. A weight is (nearest distance / own distance)^(g*a), times
// a shadow factor for every other point, and the weights are then normalised in 4096-based fixed
// point.
void forked_gradient_n(const gradient_job &j)
{
    const band b = worker_band(j.H);
    for (int y = b.first; y < b.first + b.count; y++)
        for (int x = 0; x < j.W; x++) {
            const size_t at = (size_t)y * j.W + x;
            double r[6] = {};
            int best = 0;
            bool on_point = false;
            for (int n = 0; n < j.m; n++) {
                r[n] = std::hypot(x - j.pts[n].x, y - j.pts[n].y) * j.pts[n].b;
                // A pixel exactly on a point stops the scan at once. The distances after it stay
                // unset but are not read, because the on-point path returns the colour directly.
                if (n == 0 || r[n] < r[best]) {
                    best = n;
                    if (r[n] == 0) {
                        on_point = true;
                        break;
                    }
                }
            }
            if (on_point) {
                for (int c = 0; c < 3; c++)
                    j.planes[c][at] = (int16_t)j.pts[best].color[c];
                continue;
            }
            const double rmin = r[best];
            double g = 1;
            // g grows with the nearest distance past a tenth of the diagonal. It is quadratic up
            // to 0.05 further, then linear, and both give 1 + ss*0.0025 at u = 0.05.
            if (j.ss > 0 && j.diag > 0) {
                const double u = rmin / j.diag - 0.1;
                if (u >= 0.05)
                    g = 1 + j.ss * (u - 0.0475);
                else if (u >= 0)
                    g = 1 + j.ss * u * u;
            }
            double w[6], total = 0;
            const double qx = x + 0.05, qy = y + 0.05;
            for (int jn = 0; jn < j.m; jn++) {
                // The nearest point gets base 1 and farther points get less. The power is taken in
                // float.
                double wj = std::pow((float)(rmin / r[jn]), (float)(g * j.pts[jn].a));
                for (int i = 0; i < j.m; i++) {
                    if (i == jn)
                        continue;
                    const double ax = j.pts[i].x - qx, ay = j.pts[i].y - qy;
                    const double bx = j.pts[jn].x - j.pts[i].x, by = j.pts[jn].y - j.pts[i].y;
                    const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
                    // Coincident points, or a pixel centre on a point, give no direction: no shadow.
                    if (la == 0 || lb == 0)
                        continue;
                    // (1 - cos θ)/2, where θ is the angle between the pixel-to-i and i-to-jn
                    // directions. Example: with the pixel at the origin and i at (1, 0), jn at (2,
                    // 0) gets 0 (fully shadowed) and jn at (-1, 0) gets 1.
                    wj *= (1 - (ax * bx + ay * by) / (la * lb)) / 2;
                }
                w[jn] = wj;
                total += wj;
            }
            int32_t sum[3] = {0, 0, 0};
            if (!(total > 0)) {
                // Every weight vanished: the nearest point's colour.
                for (int c = 0; c < 3; c++)
                    sum[c] = j.pts[best].color[c];
            } else {
                for (int jn = 0; jn < j.m; jn++) {
                    // Each weight becomes a 4096-based fraction. The running sum is narrowed to 16
                    // bits after every term.
                    const int32_t q = (int32_t)(4096.0 * w[jn] / total);
                    for (int c = 0; c < 3; c++)
                        sum[c] = (int16_t)(sum[c] + (int32_t)(((int64_t)j.pts[jn].color[c] * q) >> 12));
                }
            }
            for (int c = 0; c < 3; c++)
                j.planes[c][at] = (int16_t)sum[c];
        }
}

// `bytes` is per plane, and each of the first `count` planes is zeroed.
void clear_planes(int16_t *const *planes, int count, size_t bytes)
{
    for (int c = 0; c < count; c++)
        mp_memset(planes[c], 0, bytes);
}

}  // namespace

namespace warp_nodes {

// Averages each channel over a rectangle given in frame coordinates and fills the whole plane with
// that mean. The means are also stored for the host.
void ave_in_rect(node *n)
{
    const int e = n->elnum;
    check_node_elnums(n, e, 2, 2, e);
    require_node_planes(n, e);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const int32_t W = ctx.temp_width, H = ctx.temp_height;
    if (W <= 0 || H <= 0)
        return;
    const int32_t *ctr = n->arg_values[1], *size = n->arg_values[2];
    const double cx = ctr[0] / 4096.0, cy = ctr[1] / 4096.0;
    const double hx = size[0] / 4096.0 / 2, hy = size[1] / 4096.0 / 2;
    const double tx = ctx.temp_offset_x / 4096.0, ty = ctx.temp_offset_y / 4096.0;
    // Frame y runs up, so it is flipped into a row index. The render rectangle's offset is
    // subtracted to make both axes local.
    const double x = cx - tx, y = (ctx.frame_height - 1) - cy - ty;
    // Values are clamped to ±1e15 before the integer cast, and fractions are truncated toward
    // zero.
    auto to_int = [](double v) { return (int64_t)(v < -1e15 ? -1e15 : v > 1e15 ? 1e15 : std::trunc(v)); };
    int64_t x0 = to_int(x - hx), x1 = to_int(x + hx), y0 = to_int(y - hy), y1 = to_int(y + hy);
    // A negative size swaps the edges rather than giving an empty rectangle.
    if (x0 > x1)
        std::swap(x0, x1);
    if (y0 > y1)
        std::swap(y0, y1);
    // The rectangle is clamped into the plane and kept at least one pixel on each side. Example: a
    // rectangle wholly right of the image becomes just column W-1.
    x0 = x0 < 0 ? 0 : x0 > W - 1 ? W - 1 : x0;
    y0 = y0 < 0 ? 0 : y0 > H - 1 ? H - 1 : y0;
    x1 = x1 < x0 + 1 ? x0 + 1 : (x1 > W ? W : x1);
    y1 = y1 < y0 + 1 ? y0 + 1 : (y1 > H ? H : y1);
    const double area = (double)(x1 - x0) * (double)(y1 - y0);
    int32_t means[4] = {0, 0, 0, 0};
    for (int c = 0; c < e; c++) {
        const double sum = plane_sum(n->node_images[c], nullptr, W, (int32_t)x0, (int32_t)x1, (int32_t)y0, (int32_t)y1);
        // Rounds halves up for positive sums. Example: sum 10 over area 4 gives 3.
        means[c] = (int32_t)std::trunc(sum / area + 0.5);
        // The plane holds the clamped mean, while store_last_averages gets the unclamped value.
        fill_plane(n->node_images[c], (size_t)W * H, clamp16(means[c]));
    }
    store_last_averages(means, e);
}

// Fills each channel with its matte-weighted mean, Σ value·matte / Σ matte, and stores the means.
// Example: a matte of 4096 on half the pixels and 0 elsewhere gives the plain mean of that half.
void ave_in_matte(node *n)
{
    const int e = n->elnum;
    const char *name = node_label(n);
    // A two-digit tag from the arguments' element counts, used only in the warning text.
    char sig[3] = {(char)('0' + (n->arg_number > 0 && n->arg_nodes[0] ? n->arg_nodes[0]->elnum % 10 : 0)),
                   (char)('0' + (n->arg_number > 1 && n->arg_nodes[1] ? n->arg_nodes[1]->elnum % 10 : 0)), 0};
    // Argument mismatches are only reported, and evaluation goes on.
    if (n->arg_number != 2)
        report_message(MSG_ERROR, "%s has arg_number %d expected %d", printable(name).c_str(), n->arg_number, 2);
    if (n->arg_number > 0 && n->arg_nodes[0] && n->arg_nodes[0]->elnum != e)
        report_message(MSG_WARNING, "%s_%s has arg %d elnum %d, expected %d", printable(name).c_str(), sig, 0,
                       n->arg_nodes[0]->elnum, e);
    if (n->arg_number > 1 && n->arg_nodes[1] && n->arg_nodes[1]->elnum != 1)
        report_message(MSG_WARNING, "%s_%s has arg %d elnum %d, expected %d", printable(name).c_str(), sig, 1,
                       n->arg_nodes[1]->elnum, 1);
    // The planes after the e channels hold the matte in plane e.
    require_node_planes(n, e + 1);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    eval_node_into_images(n->arg_nodes[1], &n->node_images[e], n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const int32_t W = ctx.temp_width, H = ctx.temp_height;
    if (W <= 0 || H <= 0)
        return;
    const double pixels = (double)W * H;
    const int16_t *matte = n->node_images[e];
    // The matte mean m turns s / pixels / m into s / Σ matte.
    const double m = plane_sum(matte, nullptr, W, 0, W, 0, H) / pixels;
    int32_t means[4] = {0, 0, 0, 0};
    for (int c = 0; c < e; c++) {
        // A matte that is zero everywhere selects nothing: the mean is 0.
        if (m != 0) {
            const double s = plane_sum(n->node_images[c], matte, W, 0, W, 0, H);
            const double v = s / pixels / m;
            const double scaled = 4096.0 * v;
            // Rounds halves away from zero, since a mean can be negative.
            means[c] = (int32_t)std::trunc(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
        }
        fill_plane(n->node_images[c], (size_t)W * H, clamp16(means[c]));
    }
    store_last_averages(means, e);
}

// Once the current temp set is marked valid, returns at once and leaves the node's planes as they
// are. Otherwise the planes are first filled from init_value and the set is then marked valid.
void get_prev_dest(node *n)
{
    const int e = n->elnum;
    Globals *gl = current_globals();
    temp_set *set = gl ? gl->current_temp_set : nullptr;
    if (set && set->valid)
        return;
    require_node_planes(n, e);
    node *init = n->arg_nodes[0];
    const int32_t *v = n->arg_values[0];
    // A constant init of 0, 0, 0 clears the planes instead of evaluating the init node.
    if (init && (init->node_flags & NODE_CONSTANT_P) && v[0] == 0 && v[1] == 0 && v[2] == 0) {
        size_t samples = node_env::context(n).plane_samples;
        // Uses the last known size of the temp set when it has one, and the context's plane size
        // otherwise.
        if (set && set->last_width > 0 && set->last_height > 0)
            samples = (size_t)set->last_width * (size_t)set->last_height;
        clear_planes(n->node_images, e, samples * sizeof(int16_t));
    } else {
        eval_node_into_images(init, n->node_images, n->image_index, 1);
    }
    if (set)
        set->valid = 1;
}

// Planes 0 to e-1 receive the result, e to 2e-1 hold the source, and 2e holds the mask.
void deband(node *n)
{
    const int e = n->elnum;
    require_node_planes(n, 2 * e + 1);
    eval_node_into_images(n->arg_nodes[0], &n->node_images[e], n->image_index, 1);
    eval_node_into_images(n->arg_nodes[1], &n->node_images[2 * e], n->image_index, 1);
    deband_job j{};
    for (int c = 0; c < e; c++) {
        j.src[c] = n->node_images[e + c];
        j.dest[c] = n->node_images[c];
    }
    j.mask = n->node_images[2 * e];
    j.e = e;
    j.threshold = n->arg_values[2][0];
    int64_t radius = n->arg_values[3][0];
    // The radius is capped at 262144, which is 64.0 in 4096-based fixed point.
    if (radius > 262144)
        radius = 262144;
    const render_context &ctx = node_env::context(n);
    // Radius 1.0 means an eighth of the frame width. Example: radius 4096 with frame width 800
    // gives 4096*800 >> 3 = 409600, so 100 pixels.
    j.radius = (double)((radius * ctx.frame_width) >> 3) / 4096.0;
    j.converge = n->arg_values[4][0] / 4096.0;
    j.W = ctx.temp_width;
    j.H = ctx.temp_height;
    j.seed = (uint32_t)ctx.frame_seed_offset;
    if (j.W <= 0 || j.H <= 0)
        return;
    Q_fork_with(forked_deband, j);
}

// A threshold or radius of 0 leaves every pixel with its own value in forked_deband, and then this
// returns 0. Any other case returns -1.
int32_t deband_pass_arg(node *n)
{
    return n->arg_values[2][0] == 0 || n->arg_values[3][0] == 0 ? 0 : -1;
}

// Bits 0 to 5 of the mask enable up to six points. Positions come two per argument, colours from
// arguments 4 to 9, softness and size three per argument, and scale_soft from argument 10.
void gradient_n(node *n)
{
    require_node_planes(n, 3);
    const int32_t *const *v = n->arg_values;
    const int32_t mask = v[0][0];
    const render_context &ctx = node_env::context(n);
    const double tx = ctx.temp_offset_x / 4096.0, ty = ctx.temp_offset_y / 4096.0;
    const double Hf = ctx.frame_height;
    gradient_job j{};
    double sizes[6], S = 0;
    int index[6];
    for (int i = 0; i < 6; i++) {
        if (!(mask & (1 << i)))
            continue;
        gradient_point &p = j.pts[j.m];
        const int32_t *pos = v[1 + i / 2];
        // Point i reads argument 1 + i/2 at offsets 0 and 1, or 2 and 3. Example: i = 3 reads
        // argument 2, values 2 and 3.
        p.x = pos[2 * (i % 2)] / 4096.0 - tx;
        p.y = (Hf - 1) - pos[2 * (i % 2) + 1] / 4096.0 - ty;
        for (int c = 0; c < 3; c++)
            p.color[c] = v[4 + i][c];
        const double soft = v[11 + i / 3][i % 3] / 4096.0;
        // Softness is floored at 0.001, so the exponent a is at most 1000.
        p.a = (float)(1.0 / (soft > 0.001 ? soft : 0.001));
        sizes[j.m] = v[13 + i / 3][i % 3] / 4096.0;
        S += sizes[j.m];
        index[j.m] = i;
        j.m++;
    }
    (void)index;
    for (int k = 0; k < j.m; k++) {
        // Sizes that sum to nothing give every point the same weight.
        const double share = S != 0 ? sizes[k] / S : 1.0;
        // A larger size share means a smaller distance multiplier and a wider reach. Example:
        // sizes 1 and 3 give shares 0.25 and 0.75, so b = 4 and 1.333. Shares are floored at 0.1,
        // so b is at most 10.
        j.pts[k].b = (float)(1.0 / (share > 0.1 ? share : 0.1));
    }
    // Only the integer part of scale_soft is used.
    j.ss = (int)std::trunc(v[10][0] / 4096.0);
    const render_info &ri = ctx.info;
    const double res = ri.res > 0 ? ri.res : 1;
    // The frame's diagonal: the render description's size, not the rectangle being rendered.
    const double dw = ri.frame_width * ri.pixscale / res, dh = ri.frame_height * ri.pixscale / res;
    j.diag = std::sqrt(dw * dw + dh * dh);
    j.W = ctx.temp_width;
    j.H = ctx.temp_height;
    for (int c = 0; c < 3; c++)
        j.planes[c] = n->node_images[c];
    // The clear comes before the early return, so no enabled points or an empty plane leave the
    // planes black.
    clear_planes(j.planes, 3, ctx.plane_samples * sizeof(int16_t));
    if (j.m == 0 || j.W <= 0 || j.H <= 0)
        return;
    Q_fork_with(forked_gradient_n, j);
}

}  // namespace warp_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The means are kept as render averages, which is why value is 0 and the body evaluates its own
// arguments.
constexpr node_decl utility_nodes_rows[] = {
    {.name = "ave_in_rect", .arg_number = 3, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"rect_center", ARG_KIND_PLAIN}, {"rect_size", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 2}, 1, warp_nodes::ave_in_rect},
                {{2, 2, 2}, 2, warp_nodes::ave_in_rect},
                {{3, 2, 2}, 3, warp_nodes::ave_in_rect},
                {{4, 2, 2}, 4, warp_nodes::ave_in_rect}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .needed_rect = lens_flare_auto_needed_rect},
    {.name = "ave_in_matte", .arg_number = 2, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"matte", 0}},
     .combos = {{{1, 1}, 1, warp_nodes::ave_in_matte},
                {{2, 1}, 2, warp_nodes::ave_in_matte},
                {{3, 1}, 3, warp_nodes::ave_in_matte},
                {{4, 1}, 4, warp_nodes::ave_in_matte}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .needed_rect = whole_image_needed_rect},
    {.name = "get_prev_dest", .arg_number = 1, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"init_value", 0}},
     .combos = {{{1}, 3, warp_nodes::get_prev_dest},
                {{3}, 3, warp_nodes::get_prev_dest},
                {{4}, 4, warp_nodes::get_prev_dest}},
     .image = image_fun(0, 3, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_KEPT_IMAGES | FUN_NO_CACHE},
};

// One combo only: three output channels from a 4-valued position argument per point pair.
constexpr node_decl utility_nodes_rows_2[] = {
    {.name = "gradient_n", .arg_number = 15, .weight = 1, .category = 16384, .value = 0.0f,
     .args = {{"point_enable_mask", ARG_KIND_PLAIN}, {"p12", ARG_KIND_PLAIN}, {"p34", ARG_KIND_PLAIN},
              {"p56", ARG_KIND_PLAIN}, {"color1", ARG_KIND_PLAIN}, {"color2", ARG_KIND_PLAIN},
              {"color3", ARG_KIND_PLAIN}, {"color4", ARG_KIND_PLAIN}, {"color5", ARG_KIND_PLAIN},
              {"color6", ARG_KIND_PLAIN}, {"scale_soft", ARG_KIND_PLAIN}, {"softness123", ARG_KIND_PLAIN},
              {"softness456", ARG_KIND_PLAIN}, {"size123", ARG_KIND_PLAIN}, {"size456", ARG_KIND_PLAIN}},
     .combos = {{{1, 4, 4, 4, 3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 3}, 3, warp_nodes::gradient_n}},
     .image = image_fun(1, 0, 0, -1),
     .fun_flags = FUN_NEVER_CONSTANT},
};

// The 3- and 4-channel combos share one body. pass_arg is used when threshold or radius is zero.
constexpr node_decl utility_nodes_rows_3[] = {
    {.name = "deband", .arg_number = 5, .weight = 1, .category = 16384, .value = 0.0f,
     .args = {{"source", ARG_KIND_IMAGE}, {"mask", ARG_KIND_IMAGE}, {"threshold", ARG_KIND_PLAIN},
              {"radius", ARG_KIND_PLAIN}, {"converge_rate", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 1, 1, 1}, 3, warp_nodes::deband},
                {{4, 1, 1, 1, 1}, 4, warp_nodes::deband}},
     .image = image_fun(2, 1, 0, 0),
     .pass_arg = warp_nodes::deband_pass_arg},
};

}  // namespace

const node_decls utility_nodes_decls{utility_nodes_rows};
const node_decls utility_nodes_decls_2{utility_nodes_rows_2};
const node_decls utility_nodes_decls_3{utility_nodes_rows_3};
