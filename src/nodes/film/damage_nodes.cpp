// Film damage: dust motes and stains scattered per frame, and hairs that stay a while in their
// slots, drawn from the stamp collections over the node's image.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/noise_hash.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/sawtooth_table.h"
#include "nodes/film/film_nodes.h"
#include "nodes/film/stamp_draw.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "nodes/film/film_family.h"

namespace {

// Caps on counts that come from definitions: the work of one frame stays bounded.
constexpr double MAX_DAMAGE_STAMPS = 10000;
constexpr int32_t MAX_HAIRS = 10000;
// The samples a frame's stamps may visit, in frames of the target: stamps scaled far beyond the
// frame would otherwise each cost a whole frame, ten thousand times over.
constexpr double MAX_STAMP_WORK_FRAMES = 64;

// The preparation pass of a frame's stamps, each drawn by draw(i, &work) for i < count: how many
// of them, from the first, fit the frame's work budget (with a level-7 note when not all do).
template <class Draw>
uint32_t stamps_within_budget(const char *node_name, const stamp_target &t, uint32_t count, Draw draw)
{
    // The budget is counted in samples: 64 frames of the target's width times its rows. For
    // example, 1920 x 1080 gives about 132.7 million samples.
    const double budget = MAX_STAMP_WORK_FRAMES * (double)t.W * (double)(t.r1 - t.r0);
    double total = 0;
    for (uint32_t i = 0; i < count; i++) {
        double work = 0;
        draw(i, &work);
        total += work;
        // The stamp that pushes the total past the budget is not counted, so i is the number of
        // whole stamps before it.
        if (total > budget) {
            report_message(MSG_WARNING, "%s: %u stamps asked cover over %.0f frames; drawing the first %u.", node_name,
                           count, MAX_STAMP_WORK_FRAMES, i);
            return i;
        }
    }
    return count;
}

// Argument values are fixed point with 4096 as 1.0. Only the first component is read.
double value(const node *n, int i) { return n->arg_values[i][0] / 4096.0; }

struct damage_common {
    stamp_target target;
    stamp_frame frame;
    float unit_x, unit_y;
};

// This evaluates the image argument into the node's planes and sets a target that covers every row
// of the temporary raster, with at most 4 planes. unit_x is the frame width over 1920, so a stamp
// keeps the same size relative to the frame. unit_y divides it by the pixel aspect, and a
// non-positive aspect is taken as 1. A non-positive resolution divisor is also taken as 1.
damage_common set_up(node *n)
{
    const int e = n->elnum;
    require_node_planes(n, e);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    damage_common d{};
    for (int c = 0; c < e && c < 4; c++)
        d.target.planes[c] = n->node_images[c];
    d.target.e = e < 4 ? e : 4;
    const render_context &ctx = node_env::context(n);
    d.target.W = ctx.temp_width;
    d.target.r0 = 0;
    d.target.r1 = ctx.temp_height;
    d.unit_x = (float)(ctx.frame_width / 1920.0);
    const double aspect = ctx.pixel_aspect_ratio > 0 ? ctx.pixel_aspect_ratio : 1.0;
    d.unit_y = (float)(d.unit_x / aspect);
    const render_info &ri = ctx.info;
    const double res = ri.res > 0 ? ri.res : 1;
    d.frame = {ctx.frame_number, ctx.fields_on != 0, ri.render_width * ri.pixscale / res,
               ri.render_height * ri.pixscale / res};
    return d;
}

// This worker's band of the damage target's rows; false when the band is empty.
bool worker_target(const damage_common &d, stamp_target *t)
{
    // The band is taken over the target's rows, r1 being the full height that set_up stored.
    const band b = worker_band(d.target.r1);
    if (b.count <= 0)
        return false;
    *t = d.target;
    t->r0 = b.first;
    t->r1 = b.first + b.count;
    return true;
}

struct stamps_job {
    stamp_collection *c;
    const damage_common *d;
    const stamp_style *style;
    uint32_t start;
    uint32_t count;
};

void forked_draw_stamps(const stamps_job &j)
{
    stamp_target t;
    if (!worker_target(*j.d, &t))
        return;
    // Each worker starts from the same hash and a fresh used array, as the preparation pass did,
    // and draws the first count stamps clipped to its own band of rows t.
    uint8_t used[MAX_STAMPS + 1] = {};
    uint32_t s = j.start;
    for (uint32_t k = 0; k < j.count; k++)
        s = draw_stamp(*j.c, s, *j.style, j.d->frame, used, t, false);
}

void scatter(node *n, const char *folder, const char *node_name)
{
    const damage_common d = set_up(n);
    const double density = value(n, 8), vary_density = value(n, 9);
    const double opacity = value(n, 6), vary_opacity = value(n, 7);
    const double scale = value(n, 10), vary_scale = value(n, 11);
    // Density, opacity and scale each vary over value ± vary/2. When the upper end of any of these
    // ranges is not positive, nothing could show, and the node returns without loading stamps.
    if (density + vary_density / 2 <= 0 || opacity + vary_opacity / 2 <= 0 || scale + vary_scale / 2 <= 0)
        return;
    if (d.target.W <= 0 || d.target.r1 <= 0)
        return;
    stamp_collection *c = load_stamp_collection(folder);
    if (!c || c->count == 0)
        return;
    // The seed and the whole frame number pick the frame's hash, so the same frame always scatters
    // the same stamps.
    const double t = std::trunc((double)node_env::context(n).frame_number);
    const uint32_t h = seeded_hash((uint32_t)n->arg_values[1][0], (uint32_t)(int64_t)t);
    // The frame's density is drawn uniformly from density ± vary/2 and clamped to 0..10000. Its
    // fraction then becomes the chance of one extra stamp. For example, dd = 3.25 gives k = 3, and
    // count becomes 4 when unit_fraction(h2) < 0.25.
    double dd = density - vary_density / 2 + vary_density * unit_fraction(h);
    dd = std::min(std::max(dd, 0.0), MAX_DAMAGE_STAMPS);
    const uint32_t k = (uint32_t)dd;
    const uint32_t h2 = hash_mix(h);
    const uint32_t count = unit_fraction(h2) < dd - k ? k + 1 : k;

    const stamp_style style{d.unit_x,
                            d.unit_y,
                            (float)value(n, 4),
                            (float)value(n, 5),
                            (float)opacity,
                            (float)vary_opacity,
                            n->arg_values[2],
                            n->arg_values[3],
                            (float)scale,
                            (float)vary_scale,
                            true,
                            0.0f,
                            0.0f};
    // This pass walks the same hash chain over the whole target only to total each stamp's work.
    // Its used array and chain are local, and the workers replay the chain from h2 for the first
    // drawn stamps.
    uint8_t used[MAX_STAMPS + 1] = {};
    uint32_t s = h2;
    const uint32_t drawn = stamps_within_budget(node_name, d.target, count, [&](uint32_t, double *work) {
        s = draw_stamp(*c, s, style, d.frame, used, d.target, true, work);
    });
    Q_fork_with(forked_draw_stamps, stamps_job{c, &d, &style, h2, drawn});
}

// ---- hairs ------------------------------------------------------------------------------------

struct hair_record {
    uint32_t hash;
    float start_time;
};

// The slot's hash at time T, and the start of the timeline interval it lies in.
uint32_t hair_phase_hash(uint32_t s, double T, double *start_time)
{
    const noise_ops::sawtooth_segment *seg = noise_ops::sawtooth_segments();
    // Each slot's timeline is shifted by a hashed offset of up to 100, so slots do not change at
    // the same moments.
    const double t = T + 100.0 * unit_fraction(hash_mix(s + 1021u));
    // The timeline is cut into periods of 1024 units, the span of the segment table. K is the
    // position within the current period.
    const double J = std::floor(t / 1024.0);
    const double K = t - 1024.0 * J;
    // This is a binary search for the segment whose [start, start + width) holds K. The float
    // starts may end just short of 1024, so K can lie past the last segment. In that case the
    // fallback takes lo, capped at 1023.
    int lo = 0, hi = 1024, L = -1;
    while (lo < hi) {
        const int mid = (lo + hi) >> 1;
        const double a = seg[mid].start, b = (double)seg[mid].start + (double)seg[mid].width;
        if (a <= K && K < b) {
            L = mid;
            break;
        }
        if (a < K)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (L < 0)
        L = lo < 1023 ? lo : 1023;
    if (start_time)
        *start_time = 1024.0 * J + seg[L].start;
    // The period number is cast only within the int64 range. The result mixes the slot, the period
    // and the segment's hash, so a slot's hair changes only when t crosses a segment boundary, and
    // start_time is that boundary.
    const uint32_t j = (uint32_t)(int64_t)(J > -9e18 && J < 9e18 ? J : 0);
    return seeded_hash(s, j + seg[L].hash);
}

struct hairs_job {
    stamp_collection *c;
    const damage_common *d;
    const stamp_style *style;
    const hair_record *records;
    size_t count;
};

void forked_draw_hairs(const hairs_job &j)
{
    stamp_target t;
    if (!worker_target(*j.d, &t))
        return;
    uint8_t used[MAX_STAMPS + 1] = {};
    for (size_t k = 0; k < j.count; k++)
        draw_stamp(*j.c, j.records[k].hash, *j.style, j.d->frame, used, t, false);
}

}  // namespace

namespace film_nodes {

void dust(node *n) { scatter(n, "dust", "dust"); }
void stains(node *n) { scatter(n, "film-stains", "stains"); }

void hairs(node *n)
{
    const damage_common d = set_up(n);
    // A negative count means no hairs; a huge one is capped.
    int32_t max_hairs = n->arg_values[4][0] >> 12;
    max_hairs = max_hairs < 0 ? 0 : std::min(max_hairs, MAX_HAIRS);
    const double opacity = value(n, 3), frequency = value(n, 5), threshold = value(n, 6);
    const double scale = value(n, 7), vary_scale = value(n, 8);
    // Opacity is tested for an exact zero. Scale is tested at the upper end of its range, as in
    // scatter.
    if (max_hairs == 0 || opacity == 0 || scale + vary_scale / 2 <= 0)
        return;
    if (d.target.W <= 0 || d.target.r1 <= 0)
        return;
    stamp_collection *c = load_stamp_collection("hairs");
    if (!c || c->count == 0)
        return;
    // T advances by frequency per whole frame, so a frequency of 0 holds every slot's hair fixed.
    const double T = std::floor((double)node_env::context(n).frame_number) * frequency;
    std::vector<hair_record> records;
    records.reserve((size_t)max_hairs);
    uint32_t s = (uint32_t)n->arg_values[1][0];
    // Slot hashes are chained from the seed by hash_mix, so slot i is the same slot on every
    // frame. It shows a hair only when its phase hash's fraction exceeds threshold.
    for (int32_t i = 0; i < max_hairs; i++) {
        s = hash_mix(s);
        double start = 0;
        const uint32_t g = hair_phase_hash(s, T, &start);
        if (unit_fraction(g) > threshold)
            records.push_back({g, (float)start});
    }
    // Earlier hairs first, so newer ones lie over them; equal starts keep their slot order.
    std::stable_sort(records.begin(), records.end(),
                     [](const hair_record &a, const hair_record &b) { return a.start_time < b.start_time; });
    const int32_t *color = n->arg_values[2];
    // Hairs use one colour for both colour ends, with no colour, brightness or opacity variation.
    // Arguments 9 and 10 feed the style's last two fields.
    const stamp_style style{d.unit_x,         d.unit_y,        0.0f,   0.0f, (float)opacity, 0.0f,
                            color,            color,           (float)scale, (float)vary_scale, false,
                            (float)value(n, 9), (float)value(n, 10)};
    // Unlike scatter, each hair is drawn from its own record hash, and draw_stamp's returned hash
    // is not carried on.
    uint8_t used[MAX_STAMPS + 1] = {};
    const uint32_t drawn = stamps_within_budget("hairs", d.target, (uint32_t)records.size(), [&](uint32_t i, double *work) {
        draw_stamp(*c, records[i].hash, style, d.frame, used, d.target, true, work);
    });
    // The workers read the sorted records, and only the first drawn of them, the ones that fit the
    // budget.
    Q_fork_with(forked_draw_hairs, hairs_job{c, &d, &style, records.data(), drawn});
}

int32_t stains_pass_arg(node *n)
{
    // This returns 0 when the same upper-end test as scatter rules out every stamp, and -1
    // otherwise. The indices match the stains and dust argument list.
    return value(n, 8) + value(n, 9) / 2 <= 0 || value(n, 6) + value(n, 7) / 2 <= 0 ||
                   value(n, 10) + value(n, 11) / 2 <= 0
               ? 0
               : -1;
}

int32_t hairs_pass_arg(node *n)
{
    // The tests here use raw argument values: max_hairs and opacity for an exact zero, and the
    // upper end of the scale range.
    return n->arg_values[4][0] == 0 || n->arg_values[3][0] == 0 || value(n, 7) + value(n, 8) / 2 <= 0 ? 0 : -1;
}

}  // namespace film_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Stains and dust share one argument list and the same pass test. They differ in name and in the
// stamp folder that their bodies load. Each has two combos, for 3- and 4-channel images.
constexpr node_decl damage_nodes_rows[] = {
    {.name = "stains", .arg_number = 12, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"image", 0}, {"seed", ARG_KIND_PLAIN}, {"color1", ARG_KIND_PLAIN}, {"color2", ARG_KIND_PLAIN},
              {"vary_color", ARG_KIND_PLAIN}, {"vary_brightness", ARG_KIND_PLAIN}, {"opacity", ARG_KIND_PLAIN},
              {"vary_opacity", ARG_KIND_PLAIN}, {"density", ARG_KIND_PLAIN}, {"vary_density", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}, {"vary_scale", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 3, film_nodes::stains},
                {{4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 4, film_nodes::stains}},
     .image = image_fun(1, 0, 0, 0),
     .pass_arg = film_nodes::stains_pass_arg},
    {.name = "dust", .arg_number = 12, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"image", 0}, {"seed", ARG_KIND_PLAIN}, {"color1", ARG_KIND_PLAIN}, {"color2", ARG_KIND_PLAIN},
              {"vary_color", ARG_KIND_PLAIN}, {"vary_brightness", ARG_KIND_PLAIN}, {"opacity", ARG_KIND_PLAIN},
              {"vary_opacity", ARG_KIND_PLAIN}, {"density", ARG_KIND_PLAIN}, {"vary_density", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}, {"vary_scale", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 3, film_nodes::dust},
                {{4, 1, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 4, film_nodes::dust}},
     .image = image_fun(1, 0, 0, 0),
     .pass_arg = film_nodes::stains_pass_arg},
};

// Hairs are kept in a separate run so that the film family can place them at their own position in
// the registry.
constexpr node_decl damage_nodes_rows_2[] = {
    {.name = "hairs", .arg_number = 11, .weight = 1, .category = 1, .value = 1.0f,
     .args = {{"image", 0}, {"seed", ARG_KIND_PLAIN}, {"color", ARG_KIND_PLAIN}, {"opacity", ARG_KIND_PLAIN},
              {"max_hairs", ARG_KIND_PLAIN}, {"frequency", ARG_KIND_PLAIN}, {"threshold", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}, {"vary_scale", ARG_KIND_PLAIN}, {"noise_amp", ARG_KIND_PLAIN},
              {"noise_freq", ARG_KIND_PLAIN}},
     .combos = {{{3, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 3, film_nodes::hairs},
                {{4, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1}, 4, film_nodes::hairs}},
     .image = image_fun(1, 0, 0, 0),
     .pass_arg = film_nodes::hairs_pass_arg},
};

}  // namespace

const node_decls damage_nodes_decls{damage_nodes_rows};
const node_decls damage_nodes_decls_2{damage_nodes_rows_2};
