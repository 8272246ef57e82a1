// The depth-layer engine: split, weight tables, the interpolating and compositing engines and
// the hole filling of the compositing engine.

#include "nodes/blur/depth_layers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "nodes/blur/defocus_state.h"
#include "nodes/common/fft_convolve.h"
#include "nodes/common/kernel_cache.h"
#include "nodes/common/node_env.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"

namespace {

// Runs fn(first, count) over the samples in worker bands.
template <class F>
void bands(size_t n, F &&fn)
{
    // Fewer than 4096 samples run as one band on the calling thread; otherwise the lambda under
    // Q_fork_call takes its share from work_share_size and skips fn when that share is empty.
    if (n < 4096) {
        fn((size_t)0, n);
        return;
    }
    Q_fork_call([&] {
        size_t first, count;
        work_share_size(n, &first, &count);
        if (count) fn(first, count);
    });
}

// Clamps to ±32767, so -32768 is never produced.
inline int16_t sat16(int64_t v) { return (int16_t)std::clamp<int64_t>(v, -32767, 32767); }
// Depth in 1/4096 units, clamped to ±2e9 before truncation so the int32 conversion stays in range:
// 0.5 gives 2048.
inline int32_t depth_units(double v) { return (int32_t)std::trunc(std::clamp(v * 4096.0, -2e9, 2e9)); }

void copy_plane(const render_context &ctx, int16_t *dst, const int16_t *src)
{
    if (dst != src) mp_memcpy(dst, src, ctx.plane_samples * sizeof(int16_t));
}

// Weight mode: T[depth] into out; true when any weight is positive.
bool layer_weight(const render_context &ctx, const int16_t *depth, const int32_t *T, int16_t *out)
{
    // One flag per worker index (clamped into the vector), each band writing 1 only into its own
    // worker's slot; depth is clamped to 0..4096, so T needs 4097 entries.
    std::vector<char> any(MAX_WORKER_SLOTS + 1, 0);
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        bool pos = false;
        for (size_t i = first; i < first + count; i++) {
            const int32_t t = T[std::clamp<int32_t>(depth[i], 0, 4096)];
            out[i] = (int16_t)t;
            pos |= t > 0;
        }
        if (pos) any[(size_t)std::clamp(get_worker_index(), 0, (int)MAX_WORKER_SLOTS)] = 1;
    });
    for (char a : any)
        if (a) return true;
    return false;
}

// Sample times weight, shifted back by 12: image 1000 with weight 2048 gives 500.
void layer_image(const render_context &ctx, const int16_t *image, const int16_t *depth, const int32_t *T, int16_t *out)
{
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++)
            out[i] = sat16(((int64_t)image[i] * T[std::clamp<int32_t>(depth[i], 0, 4096)]) >> 12);
    });
}

// Saturating when asked; otherwise the sum wraps modulo 2^16 through unsigned arithmetic, as the
// interpolating engine's weight sums do.
void add_planes(const render_context &ctx, int16_t *a, const int16_t *b, bool saturate)
{
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++)
            a[i] = saturate ? sat16((int32_t)a[i] + b[i]) : (int16_t)(uint16_t)((uint32_t)(uint16_t)a[i] + (uint16_t)b[i]);
    });
}

// Pixels whose weight is 0 or negative keep their value; the others get a 4096 / w, e.g. 500 over
// 2048 gives 1000.
void divide_by_weight(const render_context &ctx, int16_t *a, const int16_t *w)
{
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++)
            if (w[i] > 0) a[i] = sat16(((int64_t)a[i] * 4096) / w[i]);
    });
}

// D per unit of coverage, capped at 4096: D 1024 at K 2048 gives 2048; K of 0 or above 4096 passes
// D through.
void depth_over_coverage(const render_context &ctx, int16_t *out, const int16_t *D, const int16_t *K)
{
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) {
            const int32_t k = K[i];
            out[i] = (k == 0 || k > 4096) ? D[i] : (int16_t)std::min<int64_t>(((int64_t)D[i] * 4096) / k, 4096);
        }
    });
}

// The accumulation R attenuated by this layer's coverage where it lies behind it, then the
// previous layer's plane added (one layer late).
void occlude_accumulate(const render_context &ctx, int16_t *R, const int16_t *Q, const int16_t *W0, const int16_t *K,
                        const int16_t *Z, const int16_t *prev, int k, int32_t zc)
{
    // Layer 0's plane is copied in; layer 1 changes nothing, since its plane becomes prev and is
    // added at layer 2 after that layer's attenuation.
    if (k == 0) {
        copy_plane(ctx, R, Q);
        return;
    }
    if (k == 1) return;
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) {
            int32_t r = R[i];
            if (K[i] != 0) {
                // Wide: a layer centre far outside the depth range puts 5 (Z - zc) beyond 32 bits.
                const int32_t f = (int32_t)std::clamp<int64_t>(5 * ((int64_t)Z[i] - zc) - 2050, 0, 4096);
                r = (int32_t)(((int64_t)r * (4096 - (((int64_t)W0[i] * f) >> 12))) >> 12);
            }
            R[i] = sat16((int64_t)r + prev[i]);
        }
    });
}

// out = a + b for both pairs of planes.
void sum_into(const render_context &ctx, int16_t *out, const int16_t *a, const int16_t *b)
{
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) out[i] = sat16((int32_t)a[i] + b[i]);
    });
}

// Where C is 4096 or more B is left alone; C at or below 0 adds A whole, otherwise its uncovered
// share: C 1024 and A 400 add 300.
void add_under(const render_context &ctx, int16_t *B, const int16_t *A, const int16_t *C)
{
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) {
            const int32_t c = C[i];
            if (c >= 4096) continue;
            B[i] = sat16(c <= 0 ? (int32_t)B[i] + A[i] : (int32_t)B[i] + (((int64_t)A[i] * (4096 - c)) >> 12));
        }
    });
}

void multiply_planes(const render_context &ctx, int16_t *out, const int16_t *a, const int16_t *b)
{
    bands(ctx.plane_samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) out[i] = sat16(((int64_t)a[i] * b[i]) >> 12);
    });
}

// Frees the current table with std::free and takes ownership of l.
void set_layers(depth_layer *l, int n)
{
    std::free(defocus_state.layers);
    defocus_state.layers = l;
    defocus_state.layer_count = n;
}

// Rising part of layer L's tent (or flat part) added into T.
void rising_part(int L, int32_t *T)
{
    // Layers run from the largest centre to the smallest, so L + 1 is the next smaller depth.
    // 16777216 is 4096 squared, so the ramp reaches 4096 at the centre: a 1000, m 2024 give slope
    // 16384 and weight 2048 at depth 1512.
    const depth_layer *ls = defocus_state.layers;
    const int n = defocus_state.layer_count;
    const depth_layer &l = ls[L];
    const int32_t m = depth_units(l.centre);
    int64_t a, base, slope;
    const bool next_is_far_plane = L + 1 < n && !ls[L + 1].normal;
    // The far plane ramps up from its own low depth; the last layer, or one before the far plane,
    // holds 4096 from depth 0; the band's top layer holds 4096 from the focal point, its
    // depth_low.
    if (!l.normal) {
        a = l.depth_low;
        base = 0;
        slope = m == a ? 16777216 : 16777216 / (m - a);
    } else if (L == n - 1 || next_is_far_plane) {
        a = 0, base = 4096, slope = 0;
    } else if (l.band_top) {
        a = l.depth_low, base = 4096, slope = 0;
    } else {
        a = depth_units(ls[L + 1].centre);
        base = 0;
        slope = m == a ? 16777216 : 16777216 / (m - a);
    }
    // Writes only depths 0..4096 and stops before the centre, which the falling part starts at.
    for (int64_t z = std::max<int64_t>(a, 0); z < std::min<int64_t>(m, 4097); z++)
        T[z] += (int32_t)(base + ((slope * (z - a)) >> 12));
}

void falling_part(int L, int32_t *T)
{
    const depth_layer *ls = defocus_state.layers;
    const depth_layer &l = ls[L];
    // The far plane sets full weight at depth 4096 only, overwriting rather than adding.
    if (!l.normal) {
        T[4096] = 4096;
        return;
    }
    const int32_t m = depth_units(l.centre);
    int64_t b, slope;
    // Layer 0 holds 4096 to the table's end, the band's bottom layer to the focal point; others
    // fall to 0 at the previous layer's centre, where that layer's rising part meets it, the two
    // adding to about 4096: m 2048, b 3072 give 2048 at depth 2560.
    if (L == 0) {
        b = 4097, slope = 0;
    } else if (l.band_bottom) {
        b = l.depth_high, slope = 0;
    } else {
        b = depth_units(ls[L - 1].centre);
        // The same guard as the rising part: neighbours with one centre make no division by 0.
        slope = b == m ? -16777216 : -(16777216 / (b - m));
    }
    for (int64_t z = std::max<int64_t>(m, 0); z < std::min<int64_t>(b, 4097); z++)
        T[z] += (int32_t)(4096 + ((slope * (z - m)) >> 12));
}

}  // namespace

void clamp_depth(int16_t *depth, size_t samples)
{
    bands(samples, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; i++) depth[i] = (int16_t)std::clamp<int32_t>(depth[i], 0, 4096);
    });
}

int depth_layer_count() { return defocus_state.layer_count; }
const depth_layer *depth_layers() { return defocus_state.layers; }
void free_depth_layers() { set_layers(nullptr, 0); }

namespace {

// The spacing of a table: the band, the steps on either side of it and how many layers each side
// makes (and leaves out).
struct split_plan {
    // lo and hi are the band's edges, near and far the side factors, sn and sf the layer spacings;
    // the counts include the skipped layers.
    double lo, hi, near, far, sn, sf;
    int64_t far_skip, near_skip, far_count, near_count, total;
    bool has_top, has_bottom, has_far_plane;
    // The layers the table keeps before any is cut for its size.
    int64_t kept() const { return total <= MAX_DEPTH_LAYERS ? total : total - far_skip - near_skip; }
};

// Set only while a layer_cost_scope lives, and read by every plan built meanwhile.
layer_cost_fn layer_cost = nullptr;
const void *layer_cost_user = nullptr;

// The work of a plan's layers by the node's cost (each layer 1 without one); only asked of plans
// that keep no more layers than the budget, so that the sum has few terms.
double plan_work(const split_plan &p)
{
    if (!layer_cost) return (double)p.kept();
    const bool skip = p.total > MAX_DEPTH_LAYERS;
    double work = 0;
    // Costs are asked at each layer's amount as z_layers_split makes it: far layer k at (k + 0.5)
    // sf times far, the band layers at 0, the far plane at (lo - 1) near.
    for (int64_t k = skip ? p.far_skip : 0; k < p.far_count; k++) work += layer_cost((p.sf * (k + 0.5)) * p.far, layer_cost_user);
    work += (p.has_top + p.has_bottom) * layer_cost(0.0, layer_cost_user);
    for (int64_t k = skip ? p.near_skip : 0; k < p.near_count; k++) work += layer_cost((p.sn * (k + 0.5)) * p.near, layer_cost_user);
    if (p.has_far_plane) work += layer_cost((p.lo - 1.0) * p.near, layer_cost_user);
    return work;
}

bool over_budget(const split_plan &p) { return p.kept() > MAX_DEPTH_LAYERS || plan_work(p) > (double)(int)MAX_DEPTH_LAYER_WORK; }

split_plan plan_split(int n, bool far_plane, float focal_point, float depth_of_field, float near_factor,
                      float far_factor)
{
    split_plan p{};
    double lo = (double)focal_point - depth_of_field / 2.0, hi = (double)focal_point + depth_of_field / 2.0;
    double near = near_factor, far = far_factor, m;
    // Both factors set: spacing is relative to the smaller; both 0: the band becomes the whole
    // range 0..1; one 0: the band reaches that side's end of the range and that side takes the
    // other's factor.
    if (near != 0 && far != 0) {
        m = std::min(near, far);
    } else if (near == 0 && far == 0) {
        m = 1, lo = 0, hi = 1, near = far = 1;
    } else if (near == 0) {
        m = far, lo = 0, near = m;
    } else {
        m = near, hi = 1, far = m;
    }
    // The side with the larger factor is spaced more finely, each spacing then kept at least a
    // third of the other: n 11, near 1, far 6 give sn 0.1 and sf 0.0167, raised to 0.0333.
    const double rn = near / m, rf = far / m;
    const double step = 1.0 / (n - 1);
    double sn = step / rn, sf = step / rf;
    sn = std::max(sn, sf / 3);
    sf = std::max(sf, sn / 3);
    // Factors that are not numbers or spacings that do not advance make no layers beyond the band.
    const bool spaced = sn > 0 && sf > 0 && std::isfinite(sn) && std::isfinite(sf) && std::isfinite(lo) && std::isfinite(hi);
    // A band far beyond the depth range starts a series of layers that weigh no depth: the far
    // layers next to a band below depth 0 and the near ones next to a band above depth 1, all but
    // the last before the range (whose tent reaches into it). They are left out when the table
    // would overflow, so that the layers within the range are the ones it keeps.
    int64_t far_skip = 0, near_skip = 0;
    if (spaced) {
        // hi -1 with sf 0.1 skips 8 far layers (floor 10 less 2); the 1e15 bound keeps the
        // conversion in range.
        if (hi < 0) far_skip = (int64_t)std::min(std::floor(-hi / sf) - 2, 1e15);
        if (lo > 1) near_skip = (int64_t)std::min(std::floor((lo - 1) / sn) - 2, 1e15);
        far_skip = std::max<int64_t>(far_skip, 0);
        near_skip = std::max<int64_t>(near_skip, 0);
    }
    // Counting first keeps the far layers (which come first) when the table overflows.
    const int64_t cap = 10000000;
    int64_t far_count = far_skip, near_count = near_skip;
    if (spaced) {
        // Each loop counts layers until one's centre lies at or past its end of the range (that
        // one included), at most 10 million beyond the skipped ones.
        while (far_count - far_skip < cap) {
            const double c = hi + (far_count + 0.5) * sf;
            far_count++;
            if (c >= 1.0) break;
        }
        while (near_count - near_skip < cap) {
            const double c = lo - (near_count + 0.5) * sn;
            near_count++;
            if (c <= 0.0) break;
        }
    }
    p.lo = lo, p.hi = hi, p.near = near, p.far = far, p.sn = sn, p.sf = sf;
    p.far_skip = far_skip, p.near_skip = near_skip, p.far_count = far_count, p.near_count = near_count;
    // The top band layer exists only with the focal point at or below 1, the bottom one at or
    // above 0, the far plane only when asked and the band starts at or beyond depth 1.
    p.has_top = focal_point <= 1.0f;
    p.has_bottom = focal_point >= 0.0f;
    p.has_far_plane = far_plane && lo >= 1.0;
    p.total = far_count + p.has_top + p.has_bottom + near_count + p.has_far_plane;
    return p;
}

}  // namespace

void z_layers_split(int n_layers, bool pair_mirrored, bool far_plane, float focal_point, float depth_of_field,
                    float near_factor, float far_factor)
{
    free_depth_layers();
    // n is clamped to 2..248, so the step 1 / (n - 1) stays finite.
    const int asked = std::clamp(n_layers, 2, 248);
    int n = asked;
    split_plan plan = plan_split(n, far_plane, focal_point, depth_of_field, near_factor, far_factor);
    // Every layer filters its weight and each channel over the whole plane: a table over the
    // budget is spaced more coarsely (the layers a table makes grow about as its count does), so
    // that it still spans the whole depth range.
    const int64_t wanted = plan.kept();
    // Each pass lowers n by at least 1, in proportion to budget over work; halving the work sum
    // makes that a step of 1 when work is about twice the budget.
    while (n > 2 && over_budget(plan)) {
        const double work = plan.kept() > MAX_DEPTH_LAYERS ? (double)plan.kept() : plan_work(plan) / 2;
        n = std::max(2, std::min(n - 1, (int)((double)n * (int)MAX_DEPTH_LAYERS / work)));
        plan = plan_split(n, far_plane, focal_point, depth_of_field, near_factor, far_factor);
    }
    if (n != asked)
        report_message(MSG_WARNING, "Depth layers: %d asked make %lld, over the work budget of %d layers; spaced as for %d.\n",
                       n_layers, (long long)wanted, (int)MAX_DEPTH_LAYERS, n);
    const double lo = plan.lo, hi = plan.hi, near = plan.near, far = plan.far, sn = plan.sn, sf = plan.sf;
    int64_t far_skip = plan.far_skip, near_skip = plan.near_skip;
    const int64_t far_count = plan.far_count, near_count = plan.near_count, total = plan.total;
    const bool has_top = plan.has_top, has_bottom = plan.has_bottom, has_far_plane = plan.has_far_plane;
    // A table that fits the budget keeps its skipped layers; only one that overflows leaves them
    // out.
    if (total <= MAX_DEPTH_LAYERS) {
        far_skip = near_skip = 0;
    } else if (far_skip + near_skip > 0) {
        report_message(MSG_WARNING, "Depth layers: %lld asked; the %lld beyond the depth range are left out.\n",
                       (long long)total, (long long)(far_skip + near_skip));
    }
    // Still over: the loops below stop at MAX_DEPTH_LAYERS, and since far layers are pushed first,
    // the near side loses layers.
    if (total - far_skip - near_skip > MAX_DEPTH_LAYERS)
        report_message(MSG_WARNING, "Too many layers (%d)\n", (int)std::min<int64_t>(total - far_skip - near_skip, INT32_MAX));
    std::vector<depth_layer> v;
    v.reserve((size_t)std::min<int64_t>(total, MAX_DEPTH_LAYERS));
    auto make = [](double centre, double range_lo, double range_hi, double amount) {
        depth_layer l{};
        l.amount = (float)amount;
        l.centre = (float)centre;
        l.depth_low = depth_units(range_lo);
        l.depth_high = depth_units(range_hi);
        l.pair = -1;
        l.normal = 1;
        return l;
    };
    // The centres of the first far and near layers bound the band layers' ranges; top spans the
    // focal point to hi and bottom lo to the focal point, their flat parts giving the band full
    // weight.
    const double far0 = hi + 0.5 * sf, near0 = lo - 0.5 * sn;
    // Far layers from the largest centre down, amount growing with distance from the band: hi 0.6,
    // sf 0.1, far 2 give centre 0.65 and amount 0.1 for k 0.
    for (int64_t k = far_count - 1; k >= far_skip && (int64_t)v.size() < MAX_DEPTH_LAYERS; k--) {
        const double c = hi + (k + 0.5) * sf;
        v.push_back(make(c, c - sf, c + sf, (c - hi) * far));
    }
    int top = -1, bottom = -1;
    if (has_top && (int64_t)v.size() < MAX_DEPTH_LAYERS) {
        depth_layer l = make(hi, focal_point, far_count ? far0 : hi, 0);
        l.band_top = 1;
        top = (int)v.size();
        v.push_back(l);
    }
    if (has_bottom && (int64_t)v.size() < MAX_DEPTH_LAYERS) {
        depth_layer l = make(lo, near_count ? near0 : lo, focal_point, 0);
        l.band_bottom = 1;
        bottom = (int)v.size();
        v.push_back(l);
    }
    for (int64_t k = near_skip; k < near_count && (int64_t)v.size() < MAX_DEPTH_LAYERS; k++) {
        const double c = lo - (k + 0.5) * sn;
        v.push_back(make(c, c - sn, c + sn, (lo - c) * near));
    }
    // The focus goes to the band-top layer (else the band-bottom one) when near layers follow.
    const int band = top >= 0 ? top : bottom;
    if (band >= 0 && (int)v.size() > std::max(top, bottom) + 1)
        v[band].focus = 1;
    // The far plane takes the focus from the band layer, so the hole pass runs at the far plane
    // instead.
    if (has_far_plane && (int64_t)v.size() < MAX_DEPTH_LAYERS) {
        depth_layer l = make(1.0, 1.0 - sn / 2, 1.0 + sn / 2, (lo - 1.0) * near);
        l.normal = 0;
        l.focus = 1;
        if (band >= 0) v[band].focus = 0;
        v.push_back(l);
    }
    const int count = (int)v.size();
    // Mirrored pairs are i and 2 top + 1 - i, so top meets top + 1 (the bottom layer when there is
    // one), each pair made only when amounts agree within 0.001; the loop sets both directions.
    if (pair_mirrored) {
        for (int i = 0; i < count && top >= 0; i++) {
            const int j = 2 * top + 1 - i;
            if (j >= 0 && j < count && j != i && std::fabs(v[i].amount - v[j].amount) <= 0.001f) v[i].pair = j;
        }
    } else if (top >= 0 && bottom >= 0) {
        v[top].pair = bottom;
        v[bottom].pair = top;
    }
    // The table lives in defocus_state until free_depth_layers or the next split.
    depth_layer *table = count ? static_cast<depth_layer *>(alloc_or_abort(sizeof(depth_layer) * (size_t)count)) : nullptr;
    if (count) std::memcpy(table, v.data(), sizeof(depth_layer) * (size_t)count);
    set_layers(table, count);
}

// Installs the cost for plan_work until the scope ends; the destructor clears both, so scopes do
// not nest.
layer_cost_scope::layer_cost_scope(layer_cost_fn cost, const void *user)
{
    layer_cost = cost;
    layer_cost_user = user;
}

layer_cost_scope::~layer_cost_scope()
{
    layer_cost = nullptr;
    layer_cost_user = nullptr;
}

void make_layer_weight_table(int layer, int32_t *T)
{
    // A layer's table is its tent, plus its partner's when paired, so a pair is filtered once; an
    // index out of range leaves all zeros.
    std::fill(T, T + DEPTH_WEIGHT_ENTRIES, 0);
    if (layer < 0 || layer >= defocus_state.layer_count) return;
    rising_part(layer, T);
    falling_part(layer, T);
    const int p = defocus_state.layers[layer].pair;
    if (p >= 0 && p < defocus_state.layer_count && p != layer) {
        rising_part(p, T);
        falling_part(p, T);
    }
}

void z_layers_interp(const render_context &ctx, int16_t *const *image, int E, int16_t *depth, int16_t *const *W,
                     int16_t *const *result, int n_layers, float depth_of_field, float near_factor, float far_factor,
                     layer_filter_fn filter, bool in_place, layer_sharp_fn sharp, void *user, float focal_point)
{
    // Mirrored pairs, no far plane. The first layer that weighs anything writes straight into W0
    // and result; each later one goes through X and is added, weights wrapping and images
    // saturating, and every channel is divided by W0 at the end.
    z_layers_split(n_layers, true, false, focal_point, depth_of_field, near_factor, far_factor);
    int16_t *W0 = W[0], *W1 = W[1], *X = in_place ? W1 : W[2];
    std::vector<int32_t> T(DEPTH_WEIGHT_ENTRIES);
    bool first = true;
    for (int i = 0; i < defocus_state.layer_count; i++) {
        // On abort the table is freed and result holds the layers so far.
        if (check_abort()) {
            free_depth_layers();
            return;
        }
        depth_layer &l = defocus_state.layers[i];
        // Marking the partner done skips it later, since this table already holds its tent.
        if (l.done) continue;
        if (l.pair >= 0) defocus_state.layers[l.pair].done = 1;
        const float w = l.amount;
        const bool s = sharp(w, user) != 0;
        make_layer_weight_table(i, T.data());
        int16_t *dest = first ? W0 : X;
        if (!s) {
            // A layer with no positive weight is skipped whole, first staying true.
            if (!layer_weight(ctx, depth, T.data(), W1)) continue;
            filter(ctx, W1, dest, w, E, 1, -1, i, user);
        } else if (!layer_weight(ctx, depth, T.data(), dest)) {
            continue;
        }
        if (!first) add_planes(ctx, W0, X, false);
        for (int c = 0; c < E; c++) {
            int16_t *d = first ? result[c] : X;
            // Unfiltered or in-place layers write the weighted image into the destination and
            // filter it there; otherwise W1 carries it into the filter.
            if (!s && !in_place) {
                layer_image(ctx, image[c], depth, T.data(), W1);
                filter(ctx, W1, d, w, E, 0, c, i, user);
            } else {
                layer_image(ctx, image[c], depth, T.data(), d);
                if (!s) filter(ctx, d, d, w, E, 0, c, i, user);
            }
            if (!first) add_planes(ctx, result[c], X, true);
        }
        first = false;
    }
    // Skipped when no layer was used, result then left as it is.
    for (int c = 0; c < E && !first; c++) divide_by_weight(ctx, result[c], W0);
    free_depth_layers();
}

int32_t hole_kernel_size(int32_t plane_width, int32_t requested)
{
    // Capped by the plane width and 1000; requests below 10 give 10: width 640 with request 2000
    // gives 640.
    int32_t s = std::min(plane_width, 1000);
    if (requested < 10) s = 10;
    else s = std::min(s, requested);
    return s;
}

// The key holds the size and the two constants, so the kernel is rebuilt only when it differs.
void hole_kernel_key(char *buf, size_t size, int32_t s) { std::snprintf(buf, size, "hole_kern(%d,%g,%g)", s, 1.0, -2.5); }

namespace {

struct hole_kernel {
    fft_info *cache;
    float power;
    int32_t size;
};

// The hole kernel into the cache, the eroded coverage M and the ratio N from the coverage C,
// and M convolved with the kernel into V.
hole_kernel make_hole_kern(const render_context &ctx, const int16_t *C, float *V, int16_t *N, int16_t *M,
                           int32_t requested)
{
    const int32_t w = ctx.temp_width, h = ctx.temp_height;
    hole_kernel hk;
    hk.size = hole_kernel_size(w, requested);
    hk.power = -2.5f;
    hk.cache = get_kernel_cache();
    const int32_t s = hk.size;
    set_kernel_cache_whole_plane(hk.cache, w, h);
    char key[96];
    hole_kernel_key(key, sizeof key, s);
    hk.cache->float_output = 0;
    if (kernel_cache_differs(hk.cache, key)) {
        checked_buffer<float> planes[1] = {checked_buffer<float>::uninitialized((size_t)s * (size_t)s)};
        float *k = planes[0].get();
        const int32_t c = s / 2;
        auto fill_rows = [&](int32_t r0, int32_t r1) {
            for (int32_t y = r0; y < r1; y++)
                for (int32_t x = 0; x < s; x++) {
                    const double d2 = (double)(x - c) * (x - c) + (double)(y - c) * (y - c);
                    // Weight d^-2.5 (d squared to the -1.25), 1 at the centre and capped at 1:
                    // distance 2 gives about 0.177.
                    k[(size_t)y * s + x] = d2 == 0 ? 1.0f : (float)std::min(1.0, std::pow(d2, -1.25));
                }
        };
        // Rows are shared among workers only for kernels of 23 or more.
        if (s > 16 && s * s > 512) {
            Q_fork_call([&] {
                int first, count;
                work_share(s, &first, &count);
                fill_rows(first, first + count);
            });
        } else {
            fill_rows(0, s);
        }
        transform_dir_blur_kernel(hk.cache, planes, s, s, 1, c, c, 0, 0, 0, key);
    }
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            const size_t i = (size_t)y * w + x;
            const int32_t J = C[i];
            // Border pixels keep their coverage and a ratio of 4096.
            if (y == 0 || x == 0 || y == h - 1 || x == w - 1) {
                M[i] = (int16_t)J;
                N[i] = 4096;
                continue;
            }
            // Erosion: the smallest of the four neighbours pulls the coverage toward it by 4096 -
            // 8 Hn, which is 0 once Hn reaches 512: J 4096 with Hn 256 gives 2176.
            const int32_t Hn = std::min({C[i - 1], C[i + 1], C[i - w], C[i + w]});
            const int32_t L = std::clamp(4096 - 8 * Hn, 0, 4096);
            const int32_t m = J + (int32_t)(((int64_t)(Hn - J) * L) >> 12);
            M[i] = sat16(m);
            // N is the eroded share of the coverage in 1/4096; uncovered pixels get 1.
            N[i] = J == 0 ? 1 : sat16(((int64_t)m * 4096) / J);
        }
    // float_output is set only around the convolution, making V floats, and set back to 0 after.
    hk.cache->float_output = 1;
    fft_convolve_driver(hk.cache, M, V, 1.0f, 0);
    hk.cache->float_output = 0;
    return hk;
}

void fill_holes(const render_context &ctx, int16_t *H, int16_t *F, const int16_t *Z, const float *V, const float *Y,
                float r, float q, bool first)
{
    const float p = -2.5f;
    const int32_t q4096 = (int32_t)std::trunc(4096.0f * q);
    bands(ctx.plane_samples, [&](size_t start, size_t count) {
        for (size_t i = start; i < start + count; i++) {
            const float d = std::max(V[i], 0.0f);
            // A radius below 5 only scales H (and F, on the first channel) by q.
            if (r < 5) {
                H[i] = (int16_t)(((int64_t)H[i] * q4096) >> 12);
                if (first) F[i] = (int16_t)(((int64_t)Z[i] * q4096) >> 12);
                continue;
            }
            if (first) {
                float v = 1;
                if (r < 10000) {
                    // t is d to the -2/3 (1 / (1 + p)); F stays 1 below r / 4, is 0 from 1.5 r,
                    // and between follows ((1-u)^2 + (1-u)) / 2: u 0.5 gives 0.375. Radii of 10000
                    // or more keep 1.
                    const float t = std::pow(d, 1.0f / (1.0f + p));
                    if (!(t < 0.25f * r)) {
                        if (t >= 1.5f * r) {
                            v = 0;
                        } else {
                            const float u = (t - 0.25f * r) / (1.25f * r);
                            v = ((1 - u) * (1 - u) + (1 - u)) / 2;
                        }
                    }
                }
                F[i] = sat16((int64_t)std::trunc(v * q * 4096.0f));
            }
            const float c = Z[i] / 4096.0f;
            // Fully covered pixels are only scaled; elsewhere the neighbour average Y / d is
            // added, weighted by the uncovered share 1 - c, and the sum scaled by F; NaN becomes
            // 0.
            if (c >= 1) {
                H[i] = sat16((int64_t)std::trunc(H[i] * q));
            } else {
                const float y = d > 1e-12f ? Y[i] / d : 0.0f;
                const double v = std::trunc(4096.0 * (F[i] / 4096.0) * (H[i] / 4096.0 + (1 - c) * y));
                H[i] = (int16_t)std::clamp(v == v ? v : 0.0, -32767.0, 32767.0);
            }
        }
    });
}

}  // namespace

void z_layers_comp(const render_context &ctx, int16_t *const *image, int E, int16_t *depth, int16_t *const *W,
                   int16_t *const *result, int n_layers, float depth_of_field, float near_factor, float far_factor,
                   float max_radius, layer_filter_fn filter, bool in_place, layer_sharp_fn sharp, void *user,
                   float focal_point)
{
    z_layers_split(n_layers, false, true, focal_point, depth_of_field, near_factor, far_factor);
    const size_t samples = ctx.plane_samples;
    int wi = 0;
    // Work planes are taken from W in a fixed order, S only when not in place; H, prev and ring
    // hold 4, 4 and 5 planes, so E can be at most 4.
    int16_t *W0 = W[wi++], *D = W[wi++], *K = W[wi++];
    int16_t *S = in_place ? nullptr : W[wi++];
    int16_t *F = W[wi++];
    int16_t *H[4];
    for (int c = 0; c < E; c++) H[c] = W[wi++];
    int16_t *P = W[wi++];
    int16_t *ring[5];
    for (int c = 0; c <= E; c++) ring[c] = W[wi++];
    int16_t *Zp = W[wi++];
    int ring_cursor = 0;
    // E + 1 planes in turn: each channel's new plane reuses the one the previous channel just
    // consumed as prev, so the previous layer's planes survive until used; with E 1, layers
    // alternate two planes.
    auto next_ring = [&]() { int16_t *r = ring[ring_cursor]; ring_cursor = (ring_cursor + 1) % (E + 1); return r; };

    mp_memset(D, 0, samples * sizeof(int16_t));
    mp_memset(K, 0, samples * sizeof(int16_t));
    for (int c = 0; c < E; c++) mp_memset(result[c], 0, samples * sizeof(int16_t));
    const int16_t *prev[4] = {};
    std::vector<int32_t> T(DEPTH_WEIGHT_ENTRIES);
    const double lo = (double)focal_point - depth_of_field / 2.0;
    int k = 0;
    bool filled = false, hole_pass_done = false;
    // Apply: the weighted plane, filtered unless the layer is sharp or weighs no depth at all
    // (every filter leaves a plane of zeros as it is).
    auto weighted = [&](int16_t *target, bool s, float w, int c, int i, auto write) {
        // Sharp planes are written unfiltered; in place filters the target itself, otherwise S
        // carries the plane into filter.
        if (s) {
            write(target);
        } else if (in_place) {
            write(target);
            filter(ctx, target, target, w, E, c < 0, c, i, user);
        } else {
            write(S);
            filter(ctx, S, target, w, E, c < 0, c, i, user);
        }
    };
    for (int i = 0; i < defocus_state.layer_count; i++) {
        if (check_abort()) {
            free_depth_layers();
            return;
        }
        depth_layer &l = defocus_state.layers[i];
        if (l.done) continue;
        if (l.pair >= 0) defocus_state.layers[l.pair].done = 1;
        const float w = l.amount;
        make_layer_weight_table(i, T.data());
        const bool s = sharp(w, user) != 0 || std::all_of(T.begin(), T.end(), [](int32_t t) { return t == 0; });
        const bool normal = l.normal != 0;
        // Normal layers weigh into W0; the far plane weighs into Zp and its channels into H.
        weighted(normal ? W0 : Zp, s, w, -1, i, [&](int16_t *t) { layer_weight(ctx, depth, T.data(), t); });
        const int32_t zc = depth_units(l.centre);
        // Zp gets the depth over the coverage so far, before this layer's own changes.
        if (normal) depth_over_coverage(ctx, Zp, D, K);
        for (int c = 0; c < E; c++) {
            int16_t *Q = normal ? next_ring() : H[c];
            weighted(Q, s, w, c, i, [&](int16_t *t) { layer_image(ctx, image[c], depth, T.data(), t); });
            if (normal) {
                occlude_accumulate(ctx, result[c], Q, W0, K, Zp, prev[c], k, zc);
                prev[c] = Q;
            }
        }
        if (normal) {
            // Coverage K follows the same rule, with P holding the previous layer's weight.
            occlude_accumulate(ctx, K, W0, W0, K, Zp, P, k, zc);
            // D moves toward the layer centre by its weight: D 1000, zc 2000, W0 2048 give 1500.
            bands(samples, [&](size_t first, size_t count) {
                for (size_t j = first; j < first + count; j++)
                    D[j] = sat16((int32_t)D[j] + (((int64_t)(zc - D[j]) * W0[j]) >> 12));
            });
            k++;
            // After the swap P holds this weight for the next layer, and W0 a weight already in K
            // or never used, free as scratch for the hole pass.
            std::swap(W0, P);
        }
        if (l.focus && !hole_pass_done) {
            hole_pass_done = true;
            // q is 1 less the table's share at depth 0; 0 or less skips the pass.
            const float q = 1.0f - (float)T[0] / 4096.0f;
            if (q > 0) {
                // A normal focus layer sums each channel's result and latest plane into H, and the
                // coverage and P into Zp; the far plane already wrote both.
                if (normal) {
                    for (int c = 0; c < E; c++) {
                        if (prev[c]) sum_into(ctx, H[c], result[c], prev[c]);
                        else copy_plane(ctx, H[c], result[c]);
                    }
                    sum_into(ctx, Zp, K, P);
                }
                const double bl = lo;
                // max_radius 10 with lo 0.5 asks 30 and gives r0 7.5; r is then at least 5 and at
                // most half the kernel.
                const int32_t requested = (int32_t)std::clamp(std::trunc(3.0 * max_radius * std::max(1.0, bl) + 0.5), -1e9, 1e9);
                const float r0 = (float)(bl * max_radius * 1.5);
                std::vector<float> V(samples), Yb(samples);
                // The free ring plane is the one no prev entry points to.
                int16_t *Nplane = next_ring();
                ring_cursor = (ring_cursor + E) % (E + 1);   // N borrows the free ring plane only
                const hole_kernel hk = make_hole_kern(ctx, Zp, V.data(), Nplane, W0, requested);
                const float r = r0 < 5 ? 5.0f : std::min(r0, hk.size / 2.0f);
                for (int c = 0; c < E; c++) {
                    // Each channel's H times N is convolved into Yb; F is built on the first
                    // channel and reused.
                    multiply_planes(ctx, W0, H[c], Nplane);
                    hk.cache->float_output = 1;
                    fft_convolve_driver(hk.cache, W0, Yb.data(), 1.0f, 0);
                    hk.cache->float_output = 0;
                    fill_holes(ctx, H[c], F, Zp, V.data(), Yb.data(), r, q, c == 0);
                }
                filled = true;
            }
        }
    }
    // The last layer's planes are still pending and are added here.
    if (k > 0) {
        for (int c = 0; c < E; c++)
            if (prev[c]) add_planes(ctx, result[c], prev[c], true);
        add_planes(ctx, K, P, true);
    }
    // The filled holes go under the result where K leaves coverage, and F under K.
    if (filled) {
        for (int c = 0; c < E; c++) add_under(ctx, result[c], H[c], K);
        add_under(ctx, K, F, K);
    }
    for (int c = 0; c < E; c++) divide_by_weight(ctx, result[c], K);
    free_depth_layers();
}
