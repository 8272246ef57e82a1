// The grain node and its noise workers.

#include "nodes/film/grain.h"

#include <algorithm>
#include <cmath>

#include "nodes/common/box_blur.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/noise_hash.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/film/film_lut.h"
#include "nodes/film/film_nodes.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "nodes/film/film_family.h"

namespace {

// The MAKE kinds write fresh noise into the scratch plane for blurring, and ADD_GRAIN adds
// unblurred noise straight into the channel.
enum grain_kind { MAKE_GRAIN, MAKE_INTERLACED_GRAIN, ADD_GRAIN };

struct noise_job {
    const grain_channel *g;
    grain_kind kind;
};

// Maps a sample to one of the 65 curve points in steps of 64, clamped to 0..64. For example 2048
// gives 32, 5000 gives 78 and then 64, and any negative sample gives 0.
int32_t amplitude_index(int16_t s)
{
    const int32_t i = s >> 6;
    return i < 0 ? 0 : i > 64 ? 64 : i;
}

// Each worker fills its own band of rows. A pixel's noise is a hash of a counter, the field seed
// plus row times stride plus column, so it depends on seed and position and not on how the rows
// are split into bands. One hash gives four 8-bit values for four neighbouring pixels.
void forked_grain(const noise_job &j)
{
    const grain_channel &g = *j.g;
    const band b = worker_band(g.H);
    if (b.count <= 0)
        return;
    const uint32_t W = (uint32_t)g.W;
    // When fields are rendered, each row stands for every other frame row, so the counter steps
    // two frame rows and the lower field starts one row further on.
    const uint32_t stride = g.per_field ? 2 * W : W;
    uint32_t base_A = g.seed_A + (uint32_t)b.first * stride, base_B = g.seed_B + (uint32_t)b.first * stride;
    if (g.per_field && !g.upper_field) {
        base_A += W;
        base_B += W;
    }
    // q is half the blur radius, capped at 2048, used as a weight out of 4096. For example R =
    // 3000 gives q = 1500.
    const int32_t q = std::min(g.R, 4096) >> 1;
    const int16_t *bright = g.planes[g.c];
    int16_t *dest = j.kind == ADD_GRAIN ? g.planes[g.c] : g.scratch;
    for (int y = b.first; y < b.first + b.count; y++, base_A += stride, base_B += stride) {
        // Odd rows take their counters from the B seed and even rows from the A seed, so the two
        // fields of a frame can hold different noise.
        const uint32_t base = (y & 1) ? base_B : base_A;
        const size_t row = (size_t)y * W;
        for (uint32_t x0 = 0; x0 < W; x0 += 4) {
            const uint32_t bb = base + x0;
            const uint32_t hA = hash_mix(bb);
            uint32_t hB = 0, hC = 0;
            if (j.kind == MAKE_INTERLACED_GRAIN) {
                // The interlaced kind also hashes the counters one row above and one row below.
                hB = hash_mix(bb - W);
                hC = hash_mix(bb + W);
            }
            const uint32_t n = std::min<uint32_t>(4, W - x0);
            for (uint32_t k = 0; k < n; k++) {
                // Each byte times 16 spans 0..4080, and the 2048 taken off below centres the value
                // near zero.
                const int32_t own = 16 * (int32_t)((hA >> (8 * k)) & 255);
                int32_t v;
                if (j.kind == MAKE_INTERLACED_GRAIN) {
                    // near is the sum of the two neighbours scaled to the same span, and own moves
                    // toward it by q/4096. For example own 4000, near 1000 and q 2048 give 4000 -
                    // 1500 - 2048 = 452.
                    const int32_t near = 8 * (int32_t)(((hB >> (8 * k)) & 255) + ((hC >> (8 * k)) & 255));
                    v = own + (((near - own) * q) >> 12) - 2048;
                } else {
                    v = own - 2048;
                }
                const size_t at = row + x0 + k;
                // The amplitude follows the current brightness of the channel. For ADD_GRAIN that
                // is the channel being changed, and otherwise it is the untouched channel while
                // the noise goes to scratch.
                const float a = g.curve[amplitude_index(j.kind == ADD_GRAIN ? dest[at] : bright[at])];
                const double out = std::trunc((double)v * a);
                // A NaN product gives 0, and other products are clamped to about ±2e9 before the
                // integer conversion. The store then keeps only the low 16 bits of the result or
                // the sum.
                const int32_t o = !(out == out) ? 0 : (int32_t)(out < -2e9 ? -2e9 : out > 2e9 ? 2e9 : out);
                dest[at] = (int16_t)(uint16_t)(j.kind == ADD_GRAIN ? (uint64_t)((int64_t)dest[at] + o) : (uint64_t)(int64_t)o);
            }
        }
    }
}

}  // namespace

// Hold 0 gives each field its own seed (2t, 2t+1), and hold 1 gives one seed to both fields. Hold
// 2 and above runs field indices through a cadence where five fields take two values, two fields
// 2m and three fields 2m+1. Example: t = 0 and hold 2 give k = 14, so A = 5 and B = 6. t = 1 gives
// k = 16, so A = 6 and B = 7. Each hold above 2 moves the cadence back two fields. The time is
// clamped to ±1e15 so the integer conversion is defined.
grain_fields grain_field_seeds(double frame_time, int32_t hold, bool swap_pulldown)
{
    const int64_t t = (int64_t)std::trunc(std::clamp(frame_time, -1e15, 1e15));
    if (hold == 0)
        return {(uint32_t)(2 * t), (uint32_t)(2 * t + 1)};
    if (hold == 1)
        return {(uint32_t)(2 * t), (uint32_t)(2 * t)};
    auto pulldown = [](int64_t k) { return 2 * (k / 5) + (k % 5 >= 2 ? 1 : 0); };
    const int64_t k = 2 * t - 2 * ((int64_t)hold - 2) + 14;
    grain_fields f{(uint32_t)pulldown(k), (uint32_t)pulldown(k + 1)};
    if (swap_pulldown)
        std::swap(f.A, f.B);
    return f;
}

// When only one field is rendered, a positive fractional frame number picks B and any other picks
// A, and both fields get that one seed. Otherwise A and B are swapped when exactly one of these
// holds: the info frame height is 576, or the context frame height is odd.
grain_fields render_grain_seeds(const render_context &ctx, int32_t hold, bool swap_pulldown)
{
    grain_fields f = grain_field_seeds(ctx.frame_number, hold, swap_pulldown);
    if (ctx.fields_on != 0 || ctx.second_field != 0) {
        const double t = ctx.frame_number;
        const uint32_t s = t - std::trunc(t) > 0 ? f.B : f.A;
        f.A = f.B = s;
    } else if ((ctx.info.frame_height == 576) != (ctx.frame_height % 2 != 0)) {
        std::swap(f.A, f.B);
    }
    return f;
}

// With a positive radius, the noise goes to scratch, is box-blurred, scaled back to 16 bits and
// added to the channel. Without one, unblurred noise is added directly. An abort after the noise
// or the blur leaves the channel untouched.
void add_channel_grain(const render_context &ctx, const grain_channel &g, bool blur_fields)
{
    if (g.R > 0) {
        const grain_kind kind = g.interlaced ? MAKE_INTERLACED_GRAIN : MAKE_GRAIN;
        // For interlaced noise, the vertical radius is reduced by 2048 units (half a pixel), but
        // not below 0.
        const int32_t Ry = g.interlaced ? std::max(g.R - 2048, 0) : g.R;
        Q_fork_with(forked_grain, noise_job{&g, kind});
        if (check_abort())
            return;
        const box_blur_output blur = iterated_box_blur(g.scratch, node_env::work_buffer(g.W, g.H), g.R, Ry, 0, 2, 1,
                                                       blur_fields ? 1 : 0, g.W, g.H, node_env::aspect(ctx));
        if (check_abort())
            return;
        plane_job back;
        back.a = g.scratch;
        back.wide = blur.work;
        back.count = g.W * g.H;
        // The scale-back ratio is (0.8R + 4096) over the blur's scale. For example R = 4096 gives
        // 7372. A zero scale returns with blurred noise left in scratch and nothing added.
        back.ratio_num = (int64_t)std::trunc(0.8 * g.R + 4096);
        back.ratio_den = blur.scale;
        if (back.ratio_den == 0)
            return;
        Q_fork_with(forked_scale_ints_to_shorts, back);
        plane_job add;
        add.a = g.planes[g.c];
        add.b = g.scratch;
        add.count = g.W * g.H;
        add.saturate = 0;
        Q_fork_with(forked_add_short_buffers, add);
    } else {
        Q_fork_with(forked_grain, noise_job{&g, ADD_GRAIN});
    }
}

namespace film_nodes {

// Builds a grain-only response request (mode 1) from arguments in 1/4096 fixed point. It then adds
// grain to each of the first three channels whose amplitude is positive. Plane e is the extra
// scratch plane asked for beyond the image's e planes.
void grain(node *n)
{
    const int e = n->elnum;
    require_node_planes(n, e + 1);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const int32_t *const *v = n->arg_values;
    film_response_params p{};
    p.mode = 1;
    for (int c = 0; c < 3; c++) {
        p.grain_amp[c] = v[1][c] / 4096.0f;
        p.midtones[c] = v[2][c] / 4096.0f;
    }
    p.darks = v[3][0] / 4096.0f;
    p.brights = v[3][1] / 4096.0f;
    prepare_film_response(p);
    const render_context &ctx = node_env::context(n);
    const int32_t W = ctx.temp_width, H = ctx.temp_height;
    if (W <= 0 || H <= 0)
        return;
    // The hold argument is in 1/4096 units, so 8192 selects hold 2.
    const grain_fields f = render_grain_seeds(ctx, v[6][0] >> 12, ctx.info.frame_height % 2 == 0);
    const bool per_field = ctx.fields_on != 0, second_mode = ctx.second_field != 0;
    const uint32_t P = (uint32_t)W * (uint32_t)H;
    for (int c = 0; c < e && c < 3; c++) {
        if (!(v[1][c] > 0))
            continue;
        grain_channel g{};
        for (int k = 0; k < e && k < 4; k++)
            g.planes[k] = n->node_images[k];
        g.scratch = n->node_images[e];
        g.c = c;
        g.W = W;
        g.H = H;
        // Unless grain_mono is positive, each channel's counters are offset by 10001 per channel
        // so the channels get different noise. With it, all channels share the same noise.
        const uint32_t term = 10001u * (uint32_t)(v[4][0] > 0 ? 0 : c);
        // Field seeds are spaced P + 7 counters apart, and the seed argument is added as an offset
        // to every counter.
        g.seed_A = f.A * (P + 7u) + (uint32_t)v[7][0] + term;
        g.seed_B = f.B * (P + 7u) + (uint32_t)v[7][0] + term;
        const int64_t blur = std::min<int64_t>(v[5][c], 262144);
        // The blur is capped at 262144, scaled by frame width / 8 and clamped to int32. For
        // example blur 4096 at width 720 gives R = 368640.
        g.R = (int32_t)std::clamp<int64_t>((blur * ctx.frame_width) >> 3, INT32_MIN, INT32_MAX);
        g.curve = film_grain_curve(c);
        g.per_field = per_field;
        g.upper_field = ctx.field_is_upper != 0;
        // Interlaced noise is used when rendering per field, or for a whole frame whose two field
        // seeds differ.
        g.interlaced = per_field || (!second_mode && f.A != f.B);
        // The field-aware blur is used only on whole frames whose field seeds differ.
        add_channel_grain(ctx, g, f.A != f.B && !per_field);
    }
}

}  // namespace film_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The two argument combinations differ only in the image's plane count, 3 or 4, and both use the
// same body.
constexpr node_decl grain_rows[] = {
    {.name = "grain", .arg_number = 8, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"grain_amp", ARG_KIND_PLAIN}, {"midtones", ARG_KIND_PLAIN},
              {"darks_brights", ARG_KIND_PLAIN}, {"grain_mono", ARG_KIND_PLAIN}, {"grain_blur", ARG_KIND_PLAIN},
              {"grain_hold", ARG_KIND_PLAIN}, {"seed", ARG_KIND_PLAIN}},
     .combos = {{{3, 3, 3, 2, 1, 3, 1, 1}, 3, film_nodes::grain},
                {{4, 3, 3, 2, 1, 3, 1, 1}, 4, film_nodes::grain}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE,
     .fun_flags2 = FUN2_FLOAT_BUFFER},
};

}  // namespace

const node_decls grain_decls{grain_rows};
