// The lightning nodes zap, zap_from and zap_from_mask, and what all lightning nodes share.

#include "nodes/light/zap.h"

#include <algorithm>
#include <cmath>

#include "genotype/genotype.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/noise_hash.h"
#include "nodes/light/outline_trace.h"
#include "runtime/abort.h"
#include "runtime/tables.h"
#include "nodes/light/light_family.h"
#include "nodes/common/needed_rects.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Arguments are fixed point with 4096 as 1.0, so 2048 is 0.5.
double fixed(int32_t v) { return v / 4096.0; }

// Bolts to launch from a raw count argument: its integer part, never below 0.
int64_t launch_count(int32_t v) { return v >> 12 > 0 ? v >> 12 : 0; }

// The sample at a column and row, without marks, kept inside the plane.
int32_t sample_at(const plane &p, int x, int y)
{
    // Clamping repeats the edge pixel, so a gradient taken at the border becomes one-sided.
    x = std::clamp(x, 0, p.width - 1);
    y = std::clamp(y, 0, p.height - 1);
    return p.row(y)[x] & MARK_FREE_BITS;
}

// A mask sample as it is: the mask is never traced, so it carries no marks, and its sign and
// values of 2.0 and more count.
int32_t mask_at(const plane &p, int x, int y)
{
    x = std::clamp(x, 0, p.width - 1);
    y = std::clamp(y, 0, p.height - 1);
    return p.row(y)[x];
}

// The bolt parameters zap and zap_from read from the same argument slots.
lightning_params zap_lightning_params(const zap_frame &f, const int32_t *const *v)
{
    // Slots 4 to 10 are the same arguments in zap and zap_from. wrinkle_curve gives c0 and c1 at
    // 0.3 each, and branchiness is scaled by 4.
    lightning_params lp;
    set_common_zap_params(lp, f, v[4], v[5], v[6], v[9], v[10]);
    lp.c0 = 0.3 * fixed(v[7][0]);
    lp.c1 = 0.3 * fixed(v[7][1]);
    lp.branchiness = 4 * fixed(v[8][0]);
    return lp;
}

// zap_from and zap_from_mask after their arguments are read.
void zap_from_common(node *n, bool with_mask, double Lm, double lv, double sv)
{
    const int32_t *const *v = n->arg_values;
    const plane img = node_env::node_plane(n, 0);
    const zap_frame f = current_zap_frame(node_env::context(n), img);
    lightning_params lp = zap_lightning_params(f, v);
    // The phase argument is doubled here, while zap passes it unscaled.
    set_bolt_length_params(lp, Lm, 2 * fixed(v[10][1]));
    const int32_t t = v[11][0];
    const bool show = v[11][1] > 0;

    outline_holder outlines;
    outlines.list = find_object_outlines(img, f.w / 2.0, f.h / 2.0, t, f.w, true, show, f.a);
    // With show set, the plane already holds the threshold picture and the list is null, so the
    // node ends without bolts.
    if (show)
        return;
    bolt_root root;
    lp.state = seeded_hash(lp.seed, 0);
    plane mask{};
    if (with_mask)
        mask = node_env::node_plane(n, 1);
    launch_bolts_from_outlines(lp, outlines.list, launch_count(v[3][0]), root.root, img, with_mask ? &mask : nullptr,
                               Lm, lv, sv);
    // The bolts are drawn onto the traced plane, which now holds the thresholded image.
    draw_bolt_tree(root.root, img, f.a);
}

}  // namespace

zap_frame current_zap_frame(const render_context &ctx, const plane &p)
{
    zap_frame f;
    // A resolution of zero or below counts as 1, and both render sizes are at least 1.
    const int res = ctx.info.res > 0 ? ctx.info.res : 1;
    f.F = std::max(1, ctx.render_width);
    f.Fh = std::max(1, ctx.render_height);
    f.ox = (ctx.temp_offset_x / 4096) / res;
    f.oy = (ctx.temp_offset_y / 4096) / res;
    f.w = p.width;
    f.h = p.height;
    f.a = ctx.pixel_y_scale > 0 ? ctx.pixel_y_scale : 1.0;
    return f;
}

bolt_point zap_point(const zap_frame &f, const int32_t *v)
{
    // Measured from the plane's centre: 0 is the frame centre and ±1 is half the render width
    // either way. With F = 1000, ox = 0 and w = 1000, an argument of 0.5 gives 250.
    const double x = fixed(v[0]) * f.F / 2 + (f.F / 2 - f.ox - f.w / 2.0);
    const double y = fixed(v[1]) * f.F / 2 - f.a * (f.Fh / 2 - f.oy - f.h / 2.0);
    return bolt_point{(float)x, (float)y, 1.0f};
}

void set_common_zap_params(lightning_params &lp, const zap_frame &f, const int32_t *width_vary,
                           const int32_t *end_pointiness, const int32_t *start_len, const int32_t *branch_ang_len,
                           const int32_t *seed_phase)
{
    // Width is a fraction of half the render width, times 0.05. The start lengths give s0 = start
    // and s1 = start + length, each at least 0.
    lp.W = fixed(width_vary[0]) * f.F / 2 * 0.05;
    lp.vary = fixed(width_vary[1]);
    lp.e = fixed(end_pointiness[0]);
    lp.s0 = std::max(0.0, fixed(start_len[0]));
    lp.s1 = std::max(0.0, fixed(start_len[0]) + fixed(start_len[1]));
    lp.branch_angle = fixed(branch_ang_len[0]);
    lp.branch_length = fixed(branch_ang_len[1]);
    lp.seed = (uint32_t)seed_phase[0];
    lp.aspect = f.a;
}

void launch_bolts_from_outlines(lightning_params &lp, outline_list *outlines, int64_t n, bolt *root, const plane &p,
                                const plane *mask, double Lm, double lv, double sv)
{
    if (!outlines || outlines->count == 0 || n <= 0 || outlines->total_points <= 0)
        return;
    // Launches in proportion to the outlines' point counts.
    const double step = (double)outlines->total_points / (double)n;
    int32_t o = 0;
    int64_t running = outlines->outlines[0]->count;
    for (int64_t b = 0; b < n; b++) {
        // Bolt b goes to the first outline whose running point count exceeds b × step. Counts of
        // 30 and 10 with 4 bolts give step 10: bolts 0-2 land on the first outline, and bolt 3
        // (30, not above 30) on the second.
        while (o < outlines->count && !((double)running > (double)b * step)) {
            if (++o < outlines->count)
                running += outlines->outlines[o]->count;
        }
        // Stops if rounding in step runs past the last outline.
        if (o >= outlines->count)
            break;
        outlines->outlines[o]->launches++;
    }

    for (int32_t oi = 0; oi < outlines->count; oi++) {
        const object_outline *ol = outlines->outlines[oi];
        const int32_t k = ol->launches, c = ol->count;
        if (k <= 0 || c <= 0)
            continue;
        // Each outline draws from its own stream at seed + 128 × index. The draw just before its
        // first bolt sets where the evenly spaced launches begin.
        uint32_t x = lp.seed + 128u * (uint32_t)oi - 1u;
        const double u0 = bolt_draw(x);
        // Launches sit c / k points apart, starting from the marker plus a random part of one gap.
        // sv scales a jitter of (u - 0.5) gaps for each launch.
        double q0 = ol->marker + u0 * c / k;
        const double spread = sv * c / k;
        for (int32_t j = 0; j < k; j++, q0 += (double)c / k) {
            if (check_abort() || over_point_budget())
                return;
            lp.state = lp.seed + 128u * (uint32_t)oi + (uint32_t)j;
            x = lp.state;
            const double u = bolt_draw(x);
            // Only the fractional part of q is kept, so positions past the end wrap round: with c
            // = 40, q = 1.25 gives index 10. The guard and clamp below keep rounding inside 0..c -
            // 1.
            const double q = (q0 + (u - 0.5) * spread) / c;
            int64_t index = (int64_t)std::trunc((q - std::floor(q)) * c);
            if (index >= c)
                index -= c;
            index = std::clamp<int64_t>(index, 0, c - 1);
            const int px = (int)ol->points[index].x, py = (int)ol->points[index].y;
            // The mask is a fixed-point factor at the launch pixel. A value of 0 or below launches
            // nothing, and otherwise it scales the bolt's start lengths.
            const double m = mask ? mask_at(*mask, px, py) / 4096.0 : 1.0;
            x = lp.state + 432u;
            // With lv = 0 every bolt has length Lm. The draw at state + 432 is separate from the
            // position draw.
            const double L = Lm * (1 + lv * (bolt_draw(x) - 1));
            if (m <= 0 || L <= 0)
                continue;
            // Central differences of the unmarked samples. Rows are divided by the aspect so both
            // axes share units.
            const double gx = sample_at(p, px + 1, py) - sample_at(p, px - 1, py);
            const double gy = (sample_at(p, px, py + 1) - sample_at(p, px, py - 1)) / lp.aspect;
            const double norm = std::sqrt(gx * gx + gy * gy);
            // No slope, no direction to leave the object by: no bolt from this pixel.
            if (!(norm > 0))
                continue;
            const bolt_point A{(float)(px - p.width / 2.0), (float)((py - p.height / 2.0) * -lp.aspect), 1.0f};
            // Bolts leave down the slope, from the object outward. y is flipped because bolt
            // coordinates point upward, as A's -aspect shows.
            const bolt_point B{(float)(A.x + L * -gx / norm), (float)(A.y + L * gy / norm), 1.0f};
            lp.width_rate = bolt_width_rate(lp, lp.W);
            bolt *b = new_bolt();
            add_child_bolt(b, root);
            split_bolt_segment(lp, b, A, B, 0, 0);
            append_bolt_point(B, b);
            count_made_points(b->count);
            finish_bolt(b, lp.W, lp.s0 * m, lp.s1 * m, lp.e);
            if (lp.branchiness > 0)
                add_bolt_branches(lp, b, 0, (uint32_t)j, 0, b->full_count - 1, 1.0, L * lp.per_length_branchiness);
        }
    }
}

namespace zap_nodes {

void zap(node *n)
{
    require_node_planes(n, 1);
    compute_time_seed();
    const int32_t *const *v = n->arg_values;
    const plane img = node_env::node_plane(n, 0);
    const zap_frame f = current_zap_frame(node_env::context(n), img);
    lightning_params lp = zap_lightning_params(f, v);
    const bolt_point S = zap_point(f, v[0]), E = zap_point(f, v[1]);
    // vary_end is in half render widths, widened by 2%. The length parameter is the start-to-end
    // distance plus this radius.
    const double V = fixed(v[2][0]) * f.F / 2 * 1.02;
    set_bolt_length_params(lp, std::hypot((double)E.x - S.x, (double)E.y - S.y) + V, fixed(v[10][1]));

    bolt_root root;
    const int64_t bolts = launch_count(v[3][0]);
    for (int64_t i = 0; i < bolts; i++) {
        if (check_abort() || over_point_budget())
            break;
        // Each bolt's state comes from the seed and its index, so bolt i stays the same whatever
        // the bolt count.
        lp.state = seeded_hash(lp.seed, (uint32_t)i);
        bolt_point end = E;
        if (V > 0) {
            uint32_t x = lp.state + 4567u;
            const double u1 = bolt_draw(x), u2 = bolt_draw(x), u3 = bolt_draw(x);
            // The square root spreads uniform draws evenly over the disc's area instead of
            // bunching them at its centre.
            const double r = std::sqrt(u1) * V;
            // r = 0 leaves the end where it is, whatever the angle.
            if (r > 0) {
                const double angle = 2 * PI * u2 + 0.05 * std::sin(2 * PI * (2 * lp.P / r + u3));
                end.x = (float)(E.x + r * std::cos(angle));
                end.y = (float)(E.y + r * std::sin(angle));
            }
        }
        lp.width_rate = bolt_width_rate(lp, lp.W);
        bolt *b = new_bolt();
        add_child_bolt(b, root.root);
        split_bolt_segment(lp, b, S, end, 0, 0);
        append_bolt_point(end, b);
        count_made_points(b->count);
        finish_bolt(b, lp.W, lp.s0, lp.s1, lp.e);
        if (lp.branchiness > 0)
            add_bolt_branches(lp, b, 0, (uint32_t)i, 0, b->full_count - 1, 1.0, lp.branchiness);
    }
    draw_bolt_tree(root.root, img, f.a);
}

void zap_from(node *n)
{
    require_node_planes(n, 1);
    compute_time_seed();
    // from_obj is rendered into plane 0, and the outlines are traced on it before the bolts are
    // drawn over it.
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const int32_t *const *v = n->arg_values;
    const double F = current_zap_frame(node_env::context(n), node_env::node_plane(n, 0)).F;
    // max_len_vary gives the maximum length, in half render widths, and its variation;
    // vary_spacing gives the spacing jitter.
    zap_from_common(n, false, fixed(v[1][0]) * F / 2, fixed(v[1][1]), fixed(v[2][0]));
}

void zap_from_mask(node *n)
{
    require_node_planes(n, 2);
    compute_time_seed();
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    // The mask goes into plane 1, so length, variation and spacing share the single
    // max_len_vary_spacing slot.
    eval_node_into_images(n->arg_nodes[1], &n->node_images[1], n->image_index, 1);
    const int32_t *const *v = n->arg_values;
    const double F = current_zap_frame(node_env::context(n), node_env::node_plane(n, 0)).F;
    zap_from_common(n, true, fixed(v[2][0]) * F / 2, fixed(v[2][1]), fixed(v[2][2]));
}

}  // namespace zap_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The argument order is the order of arg_values: start is v[0], bolts is v[3] and seed_phase is
// v[10].
constexpr node_decl zap_rows[] = {
    {.name = "zap", .arg_number = 11, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"start", ARG_KIND_PLAIN}, {"end", ARG_KIND_PLAIN}, {"vary_end", ARG_KIND_PLAIN},
              {"bolts", ARG_KIND_PLAIN}, {"width_vary", ARG_KIND_PLAIN}, {"end_pointiness", ARG_KIND_PLAIN},
              {"start_len", ARG_KIND_PLAIN}, {"wrinkle_curve", ARG_KIND_PLAIN}, {"branchiness", ARG_KIND_PLAIN},
              {"branch_ang_len", ARG_KIND_PLAIN}, {"seed_phase", ARG_KIND_PLAIN}},
     .combos = {{{2, 2, 1, 1, 2, 1, 2, 2, 1, 2, 2}, 1, zap_nodes::zap}},
     .image = image_fun(1, 0, 0, -1),
     .fun_flags = FUN_NEVER_CONSTANT},
};

// threshold_show is v[11] in both nodes, holding the threshold first and then the show flag.
constexpr node_decl zap_rows_2[] = {
    {.name = "zap_from", .arg_number = 12, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"from_obj", ARG_KIND_IMAGE}, {"max_len_vary", ARG_KIND_PLAIN}, {"vary_spacing", ARG_KIND_PLAIN},
              {"bolts", ARG_KIND_PLAIN}, {"width_vary", ARG_KIND_PLAIN}, {"end_pointiness", ARG_KIND_PLAIN},
              {"start_len", ARG_KIND_PLAIN}, {"wrinkle_curve", ARG_KIND_PLAIN}, {"branchiness", ARG_KIND_PLAIN},
              {"branch_ang_len", ARG_KIND_PLAIN}, {"seed_phase", ARG_KIND_PLAIN}, {"threshold_show", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 1, 1, 2, 1, 2, 2, 1, 2, 2, 2}, 1, zap_nodes::zap_from}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS,
     .needed_rect = lens_flare_auto_needed_rect},
    {.name = "zap_from_mask", .arg_number = 12, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"from_obj", ARG_KIND_IMAGE}, {"mask", ARG_KIND_IMAGE}, {"max_len_vary_spacing", ARG_KIND_PLAIN},
              {"bolts", ARG_KIND_PLAIN}, {"width_vary", ARG_KIND_PLAIN}, {"end_pointiness", ARG_KIND_PLAIN},
              {"start_len", ARG_KIND_PLAIN}, {"wrinkle_curve", ARG_KIND_PLAIN}, {"branchiness", ARG_KIND_PLAIN},
              {"branch_ang_len", ARG_KIND_PLAIN}, {"seed_phase", ARG_KIND_PLAIN}, {"threshold_show", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 3, 1, 2, 1, 2, 2, 1, 2, 2, 2}, 1, zap_nodes::zap_from_mask}},
     .image = image_fun(2, 0, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS,
     .needed_rect = whole_image_needed_rect},
};

}  // namespace

const node_decls zap_decls{zap_rows};
const node_decls zap_decls_2{zap_rows_2};
