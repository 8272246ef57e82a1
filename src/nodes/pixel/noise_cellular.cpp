// Cellular noise and tiles: voronoi (distances to the two nearest random feature points), soft
// spots in two interleaved layers, and hexagonal tiles shaded by one linear ramp.
//
// voronoi and spots keep, per evaluating node copy, the last query and the cells they hashed
// (the noise cache). A cached value is reused only when everything it was computed from is the
// same: the last query is keyed by position, the third argument (rotation or radius) and the
// seed, and the cell slots are dropped whenever the seed or rotation they were filled under
// changes. Results therefore never depend on which rows a worker evaluated before.

#include <cmath>
#include <cstdint>

#include "genotype/genotype.h"
#include "nodes/common/fixmath.h"
#include "nodes/common/fixnum.h"
#include "nodes/common/line_body.h"
#include "nodes/common/noise_hash.h"
#include "nodes/pixel/noise_ops.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "nodes/pixel/pixel_family.h"

namespace {

using fixnum::add;
using fixnum::mul;
using fixnum::sub;

// Header words of the cellular noises.
enum : int {
    KEY_X = 0,
    KEY_Y = 1,
    KEY_THIRD = 2,   // voronoi: rotation; spots: radius
    KEY_SEED = 3,    // seed of the last query, and of every filled cell slot
    LAST_RESULT = 4,
    LAST_VALID = 5,  // the last query was stored (position words alone could match by chance)
    SLOT_ROT = 6,    // voronoi: the rotation the cell slots were filled under
};

// Feature point of a cell, within 0.4 cells of its centre.
void voronoi_cell_point(int32_t *cache, int32_t cx, int32_t cy, int32_t rot, uint32_t seed,
                        int32_t &fx, int32_t &fy)
{
    int32_t *slot = noise_cache_slot(cache, 0, cx, cy);
    if (slot[0] == cx && slot[1] == cy) {
        fx = slot[2];
        fy = slot[3];
        return;
    }
    const uint32_t h = seeded_hash((uint32_t)fixnum::shl(cy, 4) ^ seed, (uint32_t)cx);
    int32_t ox = lattice_field_a(h), oy = lattice_field_b(h);
    if (rot != 0) {
        const int32_t S = sin_turns(rot), C = cos_turns(rot);
        const int32_t rx = ((ox * C) >> 12) + ((-S * oy) >> 12);
        const int32_t ry = ((ox * S) >> 12) + ((oy * C) >> 12);
        ox = rx;
        oy = ry;
    }
    fx = (ox * 1638) >> 12;
    fy = (oy * 1638) >> 12;
    slot[0] = cx;
    slot[1] = cy;
    slot[2] = fx;
    slot[3] = fy;
}

// Lattice position of a coordinate pair: (x * (f >> 1)) >> 12 per axis.
struct lattice_axes {
    pix::src x, y, fx, fy;
    bool all_const;
};

lattice_axes read_axes(node *n)
{
    lattice_axes a;
    const pix::arg_ref c = pix::arg(n, 0), f = pix::arg(n, 1);
    a.x = pix::chan_src(c, 0);
    a.y = pix::chan_src(c, 1);
    a.fx = pix::chan_src(f, 0);
    a.fy = f.elnum >= 2 ? pix::chan_src(f, 1) : a.fx;
    a.all_const = a.x.cst && a.y.cst && a.fx.cst && a.fy.cst;
    return a;
}

// The node copy's noise cache; a missing one is a fatal error of the engine's set-up.
int32_t *require_cache(void *cache, const char *who)
{
    if (!cache) {
        report_message(MSG_ERROR, "%s: noise_cache is NULL.", who);
        raise_abort(1);
    }
    return static_cast<int32_t *>(cache);
}

// The last query of a cellular noise, keyed by everything its result depends on.
bool is_last_query(const int32_t *cache, int32_t X, int32_t Y, int32_t third, uint32_t seed)
{
    return cache[LAST_VALID] && cache[KEY_X] == X && cache[KEY_Y] == Y && cache[KEY_THIRD] == third &&
           (uint32_t)cache[KEY_SEED] == seed;
}
int32_t store_last_query(int32_t *cache, int32_t X, int32_t Y, int32_t third, uint32_t seed, int32_t result)
{
    cache[KEY_X] = X;
    cache[KEY_Y] = Y;
    cache[KEY_THIRD] = third;
    cache[KEY_SEED] = (int32_t)seed;
    cache[LAST_RESULT] = result;
    cache[LAST_VALID] = 1;
    return result;
}

}  // namespace

namespace noise_ops {

int32_t fix_voronoi(int32_t X, int32_t Y, int32_t rot, uint32_t seed, int32_t *cache)
{
    require_cache(cache, "fix_voronoi");
    if (is_last_query(cache, X, Y, rot, seed))
        return cache[LAST_RESULT];
    if (cache[SLOT_ROT] != rot || (uint32_t)cache[KEY_SEED] != seed) {
        clear_noise_cache_slots(cache, 0, 1);
        cache[SLOT_ROT] = rot;
        cache[KEY_SEED] = (int32_t)seed;
    }
    const int32_t cx = add(X, 2048) >> 12, cy = add(Y, 2048) >> 12;
    static const int order[9][2] = {{0, 0},  {0, -1}, {-1, 0}, {1, 0}, {0, 1},
                                    {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    int32_t d1 = INT32_MAX, d2 = INT32_MAX;
    for (const auto &o : order) {
        const int32_t ccx = add(cx, o[0]), ccy = add(cy, o[1]);
        int32_t fx, fy;
        voronoi_cell_point(cache, ccx, ccy, rot, seed, fx, fy);
        const int32_t ax = add(sub(X, mul(4096, ccx)), fx);
        const int32_t ay = add(sub(Y, mul(4096, ccy)), fy);
        const int32_t d = add(mul(ax, ax) >> 12, mul(ay, ay) >> 12);
        if (d < d1) {
            d2 = d1;
            d1 = d;
        } else if (d < d2) {
            d2 = d;
        }
    }
    const int32_t s1 = fixed_sqrt(d1), s2 = fixed_sqrt(d2);
    const int32_t result = s2 >= 1 ? sub(4096, fixnum::quot(fixnum::shl(sub(s2, s1), 12), add(s1, s2))) : 0;
    return store_last_query(cache, X, Y, rot, seed, result);
}

int32_t spot_value(int32_t X, int32_t Y, int32_t r, uint32_t seed, int32_t *cache)
{
    require_cache(cache, "fix_spots");
    if (r > 0 && is_last_query(cache, X, Y, r, seed))
        return cache[LAST_RESULT];
    const int32_t rr = (r * r) >> 12;
    if (r <= 0 || rr == 0)
        return 0;
    if ((uint32_t)cache[KEY_SEED] != seed) {
        clear_noise_cache_slots(cache, 0, 2);
        cache[KEY_SEED] = (int32_t)seed;
    }
    const int32_t k = 4096 - 2 * r;
    int32_t sum = 0;
    for (int l = 0; l < 2; l++) {
        const int32_t Xl = add(X, 2048 * l), Yl = add(Y, 2048 * l);
        const int32_t Cx = add(Xl, 2048) & ~4095, Cy = add(Yl, 2048) & ~4095;
        const int32_t cx = Cx >> 12, cy = Cy >> 12;
        int32_t *slot = noise_cache_slot(cache, l, cx, cy);
        int32_t ox, oy;
        if (slot[0] == cx && slot[1] == cy) {
            ox = slot[2];
            oy = slot[3];
        } else {
            const uint32_t h = seeded_hash((uint32_t)fixnum::shl(cy, 4) ^ (seed + (uint32_t)l), (uint32_t)cx);
            ox = lattice_field_a(h) >> 1;
            oy = lattice_field_b(h) >> 1;
            slot[0] = cx;
            slot[1] = cy;
            slot[2] = ox;
            slot[3] = oy;
        }
        const int32_t dx = fixnum::abs(add(sub((ox * k) >> 12, Xl), Cx));
        const int32_t dy = fixnum::abs(add(sub((oy * k) >> 12, Yl), Cy));
        // Unsigned: a magnitude that wrapped (INT_MIN) is never inside the spot.
        if ((uint32_t)dx < (uint32_t)r && (uint32_t)dy < (uint32_t)r) {
            int32_t q = dx * dx + dy * dy;
            q = (q + (q >> 4)) / rr;
            if (q < FALLOFF_TABLE_SIZE) {
                const int32_t v = falloff_table[q];
                sum = sum <= 0 ? v : sum + (((4096 - sum) * v) >> 12);
            }
        }
    }
    return store_last_query(cache, X, Y, r, seed, sum);
}

namespace {

// Per pixel of a cellular noise: the lattice position (x * (f >> 1)) >> 12 per axis and its value.
template <class F> void cellular_body(node *n, F value)
{
    const int len = pix::row_length();
    const lattice_axes a = read_axes(n);
    int32_t *out = n->line[0];
    const int count = pix::pixels_to_compute(a.all_const, len);
    for (int i = 0; i < count; i++) {
        const int32_t X = mul(a.x[i], a.fx[i] >> 1) >> 12;
        const int32_t Y = mul(a.y[i], a.fy[i] >> 1) >> 12;
        out[i] = value(X, Y);
    }
    pix::spread_first(n->line, 1, count, len);
}

}  // namespace

void voronoi(node *n)
{
    int32_t *cache = require_cache(n->misc_ptr, "fix_voronoi");
    const int32_t rot = pix::arg(n, 2).first(0);
    const uint32_t seed = (uint32_t)pix::arg(n, 3).first(0);
    cellular_body(n, [=](int32_t X, int32_t Y) { return fix_voronoi(X, Y, rot, seed, cache); });
}

void fix_spots(node *n)
{
    int32_t *cache = require_cache(n->misc_ptr, "fix_spots");
    int32_t r = fixnum::abs(pix::arg(n, 2).first(0) >> 2);
    if (r > 1536)
        r = 1536;
    const uint32_t seed = (uint32_t)pix::arg(n, 3).first(0);
    cellular_body(n, [=](int32_t X, int32_t Y) { return spot_value(X, Y, r, seed, cache); });
}

namespace {

struct hex_shading {
    float C, S, scale;
    int32_t offset;
};

hex_shading hex_shading_of(int32_t revs)
{
    hex_shading h;
    h.C = ((float)cos_turns(revs) / 4096.0f) * 0.8660254f;
    h.S = (float)sin_turns(revs) / 4096.0f;
    const float p = 0.5f * h.S + h.C, q = h.C * 1.3333333f;
    const float lo = std::fmin(0.0f, std::fmin(p, q)), hi = std::fmax(0.0f, std::fmax(p, q));
    h.scale = 1.0f / (hi - lo);
    h.offset = fixnum::rha_or_min((double)(-lo * h.scale) * 4096.0);
    return h;
}

inline int32_t hex_value(int32_t x, int32_t y, float sx, float sy, const hex_shading &h)
{
    const int32_t u = fixnum::trunc_wrap((float)x * sx), v = fixnum::trunc_wrap((float)y * sy);
    const int32_t a = u & 8191, b = add(u >> 1, v) & 8191;
    const int32_t big = a > b ? a : b, small = a > b ? b : a;
    const int32_t e = small >= (big >> 1) ? small : big - small;
    int32_t P, Q;
    if (big + e > 8192) {
        P = 8192 - e;
        Q = fixnum::abs((8192 - big) - (P >> 1));
    } else {
        P = big;
        Q = fixnum::abs(e - (big >> 1));
    }
    const float r = (float)P * h.C * h.scale + (float)Q * h.S * h.scale;
    return add(fixnum::trunc_or_min((double)r), h.offset);
}

}  // namespace

void hex_tiles(node *n)
{
    const int len = pix::row_length();
    const pix::arg_ref c = pix::arg(n, 0), f = pix::arg(n, 1), rv = pix::arg(n, 2);
    const pix::src xs = pix::chan_src(c, 0), ys = pix::chan_src(c, 1);
    const pix::src fxs = pix::chan_src(f, 0), fys = f.elnum >= 2 ? pix::chan_src(f, 1) : fxs;
    const pix::src revs = pix::chan_src(rv, 0);
    int32_t *out = n->line[0];
    const bool all_const = xs.cst && ys.cst && fxs.cst && fys.cst && revs.cst;
    const int count = pix::pixels_to_compute(all_const, len);
    const hex_shading row_shading = hex_shading_of(revs[0]);
    for (int i = 0; i < count; i++) {
        const float sx = ((float)fxs[i] / 4096.0f) * 1.1547f, sy = (float)fys[i] / 4096.0f;
        out[i] = hex_value(xs[i], ys[i], sx, sy, revs.cst ? row_shading : hex_shading_of(revs[i]));
    }
    pix::spread_first(n->line, 1, count, len);
}

}  // namespace noise_ops

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl noise_cellular_rows[] = {
    {.name = "spots", .arg_number = 4, .weight = 20, .category = 4096, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"radius", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1}, 1, noise_ops::fix_spots},
                {{2, 2, 1, 1}, 1, noise_ops::fix_spots}}},
    {.name = "voronoi", .arg_number = 4, .weight = 20, .category = 4096, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"rotate_centers", ARG_KIND_PLAIN},
              {"rand_seed", ARG_KIND_PLAIN}},
     .combos = {{{2, 1, 1, 1}, 1, noise_ops::voronoi},
                {{2, 2, 1, 1}, 1, noise_ops::voronoi}}},
    {.name = "hex_tiles", .arg_number = 3, .weight = 2, .category = 2048, .value = 1.0f,
     .args = {{"coords", ARG_KIND_COORDS}, {"frequency", ARG_KIND_PLAIN}, {"revs", 0}},
     .combos = {{{2, 1, 1}, 1, noise_ops::hex_tiles},
                {{2, 2, 1}, 1, noise_ops::hex_tiles}}},
};

}  // namespace

const node_decls noise_cellular_decls{noise_cellular_rows};
