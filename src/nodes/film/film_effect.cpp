// The film effect node: fields, blur, the film response table, glow and soft focus, grain, and
// the output offset and scale, channel by channel.

#include <algorithm>
#include <cmath>

#include "nodes/common/box_blur.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/node_env.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/film/film_lut.h"
#include "nodes/film/film_nodes.h"
#include "nodes/film/grain.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/mp_memory.h"
#include "nodes/film/film_family.h"

namespace {

struct rows_job {
    const int16_t *src;
    int16_t *dest;
    int32_t W, H;
};

// This is a [1 2 1]/4 vertical filter. Edge rows average with their single neighbour. It reads the
// src copy and writes dest, so the rows it reads never change under it.
void forked_vertical_blur_121(const rows_job &j)
{
    const band b = worker_band(j.H);
    for (int y = b.first; y < b.first + b.count; y++) {
        const int16_t *r = j.src + (size_t)y * j.W;
        int16_t *o = j.dest + (size_t)y * j.W;
        // A lone row has no neighbour: it stays as it is.
        const int16_t *up = y > 0 ? r - j.W : nullptr, *down = y + 1 < j.H ? r + j.W : nullptr;
        for (int x = 0; x < j.W; x++) {
            if (up && down)
                o[x] = (int16_t)((up[x] + 2 * r[x] + down[x]) >> 2);
            else if (down)
                o[x] = (int16_t)((r[x] + down[x]) >> 1);
            else if (up)
                o[x] = (int16_t)((r[x] + up[x]) >> 1);
            else
                o[x] = r[x];
        }
    }
}

struct pixels_job {
    int16_t *plane;
    int32_t count;
    const int16_t *lut;
    const int32_t *sums;
    double F, bright, soft;
    int32_t offset, scale;
};

// The table is indexed by the value clamped to 0..4096, so negative samples take entry 0 and
// samples above 1.0 take entry 4096.
void forked_apply_film_lut(const pixels_job &j)
{
    const band b = worker_band(j.count);
    for (int i = b.first; i < b.first + b.count; i++)
        j.plane[i] = j.lut[std::clamp<int32_t>(j.plane[i], 0, 4096)];
}

void forked_film_glow(const pixels_job &j)
{
    const band b = worker_band(j.count);
    for (int i = b.first; i < b.first + b.count; i++) {
        const double s = j.sums[i], p = j.plane[i];
        // F*s is the blurred value in plane units. Soft focus mixes the pixel toward the blur, and
        // brightness adds the blur scaled by (1 - p/4096), which is less on bright pixels. For
        // example, p = 2048 and a blur of 2048 with bright 1 and soft 0 give 1024 + 2048 = 3072.
        const double v = std::trunc(p * ((1 - j.soft) - j.F * j.bright * s / 4096) + j.F * (j.soft + j.bright) * s);
        // A NaN becomes 0, and the value is bounded before the int64 conversion.
        j.plane[i] = v == v ? clamp16((int64_t)std::clamp(v, -1e9, 1e9)) : 0;
    }
}

void forked_offset_scale(const pixels_job &j)
{
    const band b = worker_band(j.count);
    // This maps 0..4096 onto offset..scale: v = offset + (scale - offset) * p / 4096. Results are
    // clamped only when the span exceeds 4096 or the offset is negative. Otherwise they are cut to
    // 16 bits.
    const int64_t span = (int64_t)j.scale - j.offset;
    const bool clamp = span > 4096 || j.offset < 0;
    for (int i = b.first; i < b.first + b.count; i++) {
        const int64_t v = j.offset + ((span * j.plane[i]) >> 12);
        j.plane[i] = clamp ? clamp16(v) : (int16_t)(uint16_t)(uint64_t)v;
    }
}

}  // namespace

namespace film_nodes {

void film_effect(node *n)
{
    const int e = n->elnum;
    // One plane beyond the channels, node_images[e], serves as scratch for the field blur and the
    // grain.
    require_node_planes(n, e + 1);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const int32_t *const *v = n->arg_values;
    film_response_params p{};
    p.neg_film = v[1][0] >> 12;
    p.print_film = v[1][1] >> 12;
    p.mix = v[2][0] / 4096.0f;
    p.gamma_in = v[2][1] / 4096.0f;
    p.gamma_out = v[2][2] / 4096.0f;
    p.neg_gain = std::pow(2.0f, v[3][0] / 4096.0f);
    for (int c = 0; c < 3; c++) {
        p.print_gain[c] = std::pow(2.0f, v[4][c] / 4096.0f);
        p.grain_amp[c] = v[9][c] / 4096.0f;
        p.midtones[c] = v[10][c] / 4096.0f;
    }
    p.darks = v[12][2] / 4096.0f;
    p.brights = v[12][3] / 4096.0f;
    const int32_t fields_mode = v[1][2] >> 12;
    const render_context &ctx = node_env::context(n);
    const int32_t W = ctx.temp_width, H = ctx.temp_height;
    // The blur argument is capped at 64.0 (262144) and scaled by the frame width over 8, in 1/4096
    // pixel units. For example, 0.5 (2048) on a 1920-wide frame gives 491520, that is 120 pixels.
    const int64_t blur_r = ((int64_t)std::min(v[1][3], 262144) * ctx.frame_width) >> 3;
    const int32_t B = (int32_t)std::clamp<int64_t>(blur_r, INT32_MIN, INT32_MAX);
    const int32_t flip = v[2][3] >> 12;
    const int32_t offset = v[5][0], scale = v[5][1];
    const bool mono = v[10][3] > 0;
    const int32_t hold = v[12][0] >> 12;
    const uint32_t seed = (uint32_t)v[12][1];

    // The pull-down's swap follows the field-order flip: 1 reverses it, other values always swap.
    const bool even = ctx.info.frame_height % 2 == 0;
    const grain_fields f = render_grain_seeds(ctx, hold, (int32_t)even != flip);
    const bool per_field = ctx.fields_on != 0, second_mode = ctx.second_field != 0;
    // The response is prepared before the size test, so the cached tables follow the parameters
    // even for an empty raster.
    prepare_film_response(p);
    if (W <= 0 || H <= 0)
        return;
    const int32_t count = W * H;
    int16_t *scratch = n->node_images[e];
    for (int c = 0; c < e && c < 4; c++) {
        int16_t *plane = n->node_images[c];
        if (fields_mode == 1 || fields_mode == 2) {
            // Modes 1 and 2 pick the field to keep, and the parity flips for an even frame height.
            // For example, mode 1 keeps the even rows when the height is odd, and the odd rows
            // when it is even.
            const int k = ctx.info.frame_height % 2 != 0 ? fields_mode - 1 : (fields_mode - 1) ^ 1;
            interpolate_field(plane, W, H, k);
        } else if (fields_mode == 3) {
            // The plane is copied to scratch so that the filter can write back into the plane from
            // an unchanged source.
            mp_memcpy(scratch, plane, (size_t)count * sizeof(int16_t));
            Q_fork_with(forked_vertical_blur_121, rows_job{scratch, plane, W, H});
        }
        // The box blur leaves wide sums in blur.work, and these are scaled back into the plane by
        // 4096 / blur.scale. An abort is checked before the blur and again before the write-back.
        if (B > 0 && !check_abort()) {
            const box_blur_output blur =
                iterated_box_blur(plane, node_env::work_buffer(W, H), B, B, 1, 3, 1, 0, W, H, node_env::aspect(ctx));
            if (!check_abort() && blur.scale != 0) {
                plane_job back;
                back.a = plane;
                back.wide = blur.work;
                back.count = count;
                back.ratio_num = 4096;
                back.ratio_den = blur.scale;
                Q_fork_with(forked_scale_ints_to_shorts, back);
            }
        }
        // A fourth channel takes only the field and blur steps; the table, glow, grain and offset
        // steps cover colour channels only.
        if (c >= 3)
            break;
        // With a mix of 0 the response returns its input, so the table pass is skipped.
        if (p.mix > 0)
            Q_fork_with(forked_apply_film_lut, pixels_job{plane, count, film_lut(c), nullptr, 0, 0, 0, 0, 0});
        const double bright = v[6][c] / 4096.0, soft = v[7][0] / 4096.0, width = v[8][c] / 4096.0;
        if (bright > 0 || soft > 0) {
            // The glow width is scaled like the blur radius, frame width / 8 in 1/4096 pixel
            // units, and rounded half away from zero.
            const double r = width * ctx.frame_width * 0.125 * 4096;
            const int32_t radius = (int32_t)std::clamp(std::trunc(r < 0 ? r - 0.5 : r + 0.5), -2e9, 2e9);
            const box_blur_output blur = iterated_box_blur(plane, node_env::work_buffer(W, H), radius, radius, 1, 3, 1,
                                                           0, W, H, node_env::aspect(ctx));
            const int32_t N = blur.scale;
            if (N != 0)
                Q_fork_with(forked_film_glow, pixels_job{plane, count, nullptr, blur.work, 4096.0 / N, bright, soft, 0, 0});
        }
        if (v[9][c] > 0) {
            grain_channel g{};
            for (int k = 0; k < e && k < 4; k++)
                g.planes[k] = n->node_images[k];
            g.scratch = scratch;
            g.c = c;
            g.W = W;
            g.H = H;
            // The seeds combine each field's grain seed, the pixel count, the node's seed and a
            // per-channel term, in wrapping unsigned arithmetic. In mono the term is 0 for every
            // channel, so all channels get the same grain.
            const uint32_t P = (uint32_t)W * (uint32_t)H, term = 10001u * (uint32_t)(mono ? 0 : c);
            g.seed_A = f.A * (P + 7u) + seed + term;
            g.seed_B = f.B * (P + 7u) + seed + term;
            g.R = (int32_t)std::clamp<int64_t>(((int64_t)std::min(v[11][c], 262144) * ctx.frame_width) >> 3, INT32_MIN,
                                               INT32_MAX);
            g.curve = film_grain_curve(c);
            g.per_field = per_field;
            g.upper_field = ctx.field_is_upper != 0;
            // Grain is treated as interlaced when it is rendered per field, or when the two field
            // seeds differ outside second-field mode.
            g.interlaced = per_field || (!second_mode && f.A != f.B);
            add_channel_grain(ctx, g, f.A != f.B && !per_field);
        }
        // The pass is skipped for the identity mapping of offset 0 and scale 4096.
        if (offset != 0 || scale != 4096)
            Q_fork_with(forked_offset_scale, pixels_job{plane, count, nullptr, nullptr, 0, 0, 0, offset, scale});
    }
}

}  // namespace film_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

constexpr node_decl film_effect_rows[] = {
    {.name = "film_effect", .arg_number = 13, .weight = 2, .category = 16384, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"films_fields_blur", ARG_KIND_PLAIN}, {"cc_gammas", ARG_KIND_PLAIN},
              {"neg_exposure", ARG_KIND_PLAIN}, {"print_exposure", ARG_KIND_PLAIN}, {"offset_scale", ARG_KIND_PLAIN},
              {"glow_brightness", ARG_KIND_PLAIN}, {"glow_soft_focus", ARG_KIND_PLAIN},
              {"glow_width", ARG_KIND_PLAIN}, {"grain_amp", ARG_KIND_PLAIN}, {"midtones_mono", ARG_KIND_PLAIN},
              {"grain_blur", ARG_KIND_PLAIN}, {"grain_misc", ARG_KIND_PLAIN}},
     .combos = {{{3, 4, 4, 1, 3, 2, 3, 1, 3, 3, 4, 3, 4}, 3, film_nodes::film_effect},
                {{4, 4, 4, 1, 3, 2, 3, 1, 3, 3, 4, 3, 4}, 4, film_nodes::film_effect}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_TIME_VARYING | FUN_NO_CACHE,
     .fun_flags2 = FUN2_FLOAT_BUFFER},
};

}  // namespace

const node_decls film_effect_decls{film_effect_rows};
