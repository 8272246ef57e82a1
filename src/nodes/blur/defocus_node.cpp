// defocus: every channel linearised by a gamma table, summed over a flat aperture from running
// row sums, renormalised by the part of the aperture inside the image and brought back through
// the inverse table, which also applies the channel's gain.

#include "nodes/blur/defocus_nodes.h"

#include <algorithm>
#include <cmath>

#include "nodes/blur/blur_node_common.h"
#include "nodes/blur/blur_nodes.h"
#include "nodes/blur/defocus_apertures.h"
#include "nodes/common/gamma_tables.h"
#include "nodes/common/plane_kernels.h"
#include "runtime/abort.h"
#include "runtime/mp_memory.h"
#include "nodes/blur/blur_family.h"

namespace defocus_nodes {

using blur_nodes::slot;

// Blurs each of the E channels in place. Radius, subpixel and shape are read once, and gamma and
// gain (slots 2 and 3) per channel, so every channel shares one aperture but has its own transfer
// curve.
void defocus(node *n)
{
    const int E = n->elnum;
    require_node_planes(n, E + 1);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    // The radius is 12-bit fixed point, hence the division: an amount_radius of 10240 gives 2.5
    // pixels.
    const float rx0 = (float)blur_nodes::amount_radius(ctx, slot(n, 1, 0)) / 4096.0f;
    const float ry0 = (float)blur_nodes::amount_radius(ctx, slot(n, 1, 1)) / 4096.0f;
    const bool subpixel = slot(n, 4, 0) > 0;
    // Margin in pixels kept free beside the aperture in the clamps below: half a pixel without
    // subpixel, one with it.
    const float S = subpixel ? 1.0f : 0.5f;
    // The shape slot is fixed point too; its integer part is the defocus_shape_code.
    const int32_t shape = slot(n, 5, 0) >> 12;
    const int32_t w = ctx.temp_width, h = ctx.temp_height;
    if (w <= 0 || h <= 0)
        return;
    const size_t samples = (size_t)w * (size_t)h;
    const int scale_elnum = blur_nodes::arg_elnum(n, 3);

    for (int c = 0; c < E; c++) {
        int16_t *p = n->node_images[c];
        const float gamma = (float)slot(n, 2, c) / 4096.0f;
        float g = (float)slot(n, 3, c) / 4096.0f;
        // Alpha keeps unity gain when the scale has fewer than four channels, and so does channel
        // 1 of a two-channel image under a one-channel scale.
        if ((c == 3 && scale_elnum < 4) || (E == 2 && c == 1 && scale_elnum == 1))
            g = 1.0f;
        // After an abort the remaining channels are skipped and keep their evaluated values.
        if (abort_requested())
            continue;
        if (g <= 0) {
            mp_memset(p, 0, samples * sizeof(int16_t));
            continue;
        }
        float rx = rx0, ry = ry0;
        // No aperture, or a plane too small to hold a quadrant of one: the gain alone.
        if (rx <= 0 || ry <= 0 || w < 2 || h < 2) {
            // Gain in 12-bit fixed point; exactly 4096 is unity, so no pass is run.
            const int32_t k = (int32_t)std::clamp<double>(std::round((double)g * 4096.0), 0, INT32_MAX);
            if (k != 4096) {
                plane_job j;
                j.a = p;
                j.count = (int32_t)std::min<size_t>(samples, INT32_MAX);
                j.gain = k;
                run_plane_job(forked_scale_short_buffer, j);
            }
            continue;
        }
        if (ctx.pixel_aspect_not_one)
            ry *= ctx.pixel_y_scale_inv;
        // Shrinks the aperture, keeping its aspect, until its vertical reach plus margin fits half
        // the plane: h = 20, rx = ry = 12, S = 0.5 gives limY = 8.5, so rx = ry = 8.5. The
        // horizontal clamp follows and only shrinks ry further, so both limits hold.
        const float limY = (float)h / 2 - 1 - S * ry / rx;
        if (ry > limY) {
            rx = rx * limY / ry;
            ry = limY;
        }
        const float limX = (float)w / 2 - 1 - S;
        if (rx > limX) {
            ry = ry * limX / rx;
            rx = limX;
        }
        float G = 1.0f;
        // With gamma other than 1 the plane is linearised first, enlarged by the headroom G; the
        // table receives 1/G to undo it.
        if (gamma != 1.0f) {
            G = defocus_gamma_headroom(rx, ry, gamma);
            make_gamma_table(gamma, G);
            apply_gamma_table(p, samples);
        }
        // Order matters: the row sums take their padding from the current shape table. The inverse
        // table, which folds in the gain g, is built only after the forward table has been
        // applied.
        fill_defocus_shape_table(subpixel, w, h, rx, ry, 1.0f / G, shape);
        defocus_rows_job j;
        forked_defocus_row_sums(p, w, h, j);
        make_inverse_gamma_table(gamma, g);

        const render_info &ri = ctx.info;
        const raster_description &temp = ctx.temp_raster;
        j.plane = p;
        // Only the render rectangle, taken relative to the temp raster's origin and clamped to the
        // plane, is computed. The 64-bit add keeps start plus extent from overflowing before the
        // clamp.
        const int32_t top = std::clamp(ri.render_y - temp.y_origin, 0, h);
        const int32_t bottom = (int32_t)std::clamp<int64_t>((int64_t)top + ri.render_height, top, h);
        j.row0 = top;
        j.rows = bottom - top;
        j.x0 = std::clamp(ri.render_x - temp.x_origin, 0, w);
        j.x1 = (int32_t)std::clamp<int64_t>((int64_t)j.x0 + ri.render_width, j.x0, w);
        j.inverse = inverse_gamma_table_entries();
        j.cap = inverse_gamma_cap();
        j.subpixel = subpixel;
        forked_defocus_rows(j);
    }
}

int defocus_needed_rect(node *n)
{
    // The polygons are stretched by up to 1.1 and an anti-aliased edge reaches one pixel further.
    auto reach = [](int64_t r) { return r <= 0 ? (int64_t)0 : (r * 11 + 9) / 10 + 4096; };
    const render_context &ctx = node_env::context(n);
    const int64_t rx = blur_nodes::amount_radius(ctx, slot(n, 1, 0));
    const int64_t ry = blur_nodes::amount_radius(ctx, slot(n, 1, 1));
    // Reach is fixed point: r = 8192 (two pixels) gives (8192 · 11 + 9) / 10 = 9012, plus 4096 for
    // the edge pixel, 13108.
    blur_nodes::grow_needed_rect(n, n->arg_nodes[0], reach(rx), reach(ry));
    return 0;
}

}  // namespace defocus_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// Eight combos, for one to four image channels with a one- or two-value radius; all other
// arguments are single-valued, and each combo's count equals its image channel count.
constexpr node_decl defocus_node_rows[] = {
    {.name = "defocus", .arg_number = 6, .weight = 300, .category = 16, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"radius", ARG_KIND_PLAIN}, {"gamma", ARG_KIND_PLAIN},
              {"scale", ARG_KIND_PLAIN}, {"subpixel", ARG_KIND_PLAIN}, {"shape", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1, 1, 1}, 1, defocus_nodes::defocus},
                {{2, 1, 1, 1, 1, 1}, 2, defocus_nodes::defocus},
                {{3, 1, 1, 1, 1, 1}, 3, defocus_nodes::defocus},
                {{4, 1, 1, 1, 1, 1}, 4, defocus_nodes::defocus},
                {{1, 2, 1, 1, 1, 1}, 1, defocus_nodes::defocus},
                {{2, 2, 1, 1, 1, 1}, 2, defocus_nodes::defocus},
                {{3, 2, 1, 1, 1, 1}, 3, defocus_nodes::defocus},
                {{4, 2, 1, 1, 1, 1}, 4, defocus_nodes::defocus}},
     .image = image_fun(1, 1, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 1,
     .needed_rect = defocus_nodes::defocus_needed_rect},
};

}  // namespace

// This file's declaration rows, as handed to the registry.
const node_decls defocus_node_decls{defocus_node_rows};
