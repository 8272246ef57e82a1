// lens_flare_auto and lens_flare_auto_mask: flares put on the brightest point of an image or on
// its strongest bright regions.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nodes/common/box_blur.h"
#include "nodes/common/node_checks.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/light/blobs.h"
#include "nodes/light/flare_elements.h"
#include "nodes/light/lens_flare.h"
#include "nodes/common/definition_libraries.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "nodes/light/light_family.h"
#include "nodes/common/needed_rects.h"

namespace light_nodes {

namespace {

// Caps how many bright regions the scan below gathers before it stops.
const int MAX_BLOBS = 1000;

struct brightest_slot {
    // The starting floor means samples below -10000 are never counted. If no sample reaches it,
    // count stays 0.
    int32_t best = -10000;
    int64_t x_sum = 0, y_sum = 0, count = 0;
};

// The highest sample of rows [y0, y1) and the sums of the positions that have it.
brightest_slot brightest_in_rows(const plane &p, int32_t y0, int32_t y1)
{
    // Ties add their positions together, so the result is the mean position of every pixel that
    // holds the maximum. For example, maxima at (2,5) and (4,5) give (3,5).
    brightest_slot s;
    for (int32_t y = y0; y < y1; y++) {
        const int16_t *row = p.row(y);
        for (int32_t x = 0; x < p.width; x++) {
            const int32_t v = row[x];
            if (v > s.best) {
                s.best = v;
                s.x_sum = x;
                s.y_sum = y;
                s.count = 1;
            } else if (v == s.best) {
                s.x_sum += x;
                s.y_sum += y;
                s.count++;
            }
        }
    }
    return s;
}

// The brightest-point search over row bands, one result slot per worker.
brightest_slot find_brightest(const plane &p)
{
    brightest_slot slots[MAX_WORKER_SLOTS];
    int bands = 1;
    const int32_t H = p.height;
    ensure_engine_threads();
    // Each worker searches a band of rows chosen from its index i and the worker count c. For
    // example, H=10 and c=4 give per=2 and bands [0,2), [2,4), [4,6) and [6,10). When H<c, worker
    // i takes row i, and workers with i≥H get an empty band with count 0.
    Q_fork_call([&] {
        int i = 0, c = 1;
        get_processor_info(&i, &c);
        if (c < 1)
            c = 1;
        if (i < 0 || i >= MAX_WORKER_SLOTS)
            return;
        int32_t y0 = 0, y1 = 0;
        if (H < c) {
            if (i < H) {
                y0 = i;
                y1 = i + 1;
            }
        } else {
            const int32_t per = H / c;
            y0 = i * per;
            y1 = i == c - 1 ? H : y0 + per;
        }
        slots[i] = brightest_in_rows(p, y0, y1);
        // Only worker 0 records how many slots the merge reads. Slots that stay at their default
        // have count 0 and are skipped.
        if (i == 0)
            bands = std::min(c, (int)MAX_WORKER_SLOTS);
    });
    brightest_slot best;
    // Merges the slots by the same rule as within a band: a higher maximum replaces the running
    // result, and an equal one adds its sums and counts.
    for (int i = 0; i < bands; i++) {
        const brightest_slot &s = slots[i];
        if (s.count == 0)
            continue;
        if (s.best > best.best) {
            best = s;
        } else if (s.best == best.best) {
            best.x_sum += s.x_sum;
            best.y_sum += s.y_sum;
            best.count += s.count;
        }
    }
    return best;
}

void pre_blur(const render_context &ctx, const plane &p, int32_t radius)
{
    // The blur is skipped when the rows are padded (stride ≠ width), because it treats p.data as
    // width × height contiguous samples. It is also skipped when the radius is non-positive or an
    // abort is pending.
    if (radius <= 0 || abort_requested() || p.stride != p.width)
        return;
    // Only this one plane is blurred. The job then writes the blurred integers back into it as
    // shorts, scaled by 4096 / blur.scale.
    const box_blur_output blur = iterated_box_blur(p.data, node_env::work_buffer(p.width, p.height), radius, radius, 1,
                                                   3, 0, 0, p.width, p.height, node_env::aspect(ctx));
    if (abort_requested())
        return;
    plane_job j;
    j.wide = blur.work;
    j.a = p.data;
    j.count = p.width * p.height;
    j.ratio_num = 4096;
    j.ratio_den = blur.scale;
    run_plane_job(forked_scale_ints_to_shorts, j);
}

void lens_flare_auto_body(node *n, bool with_mask)
{
    require_node_planes(n, 3);
    // v(i, …) counts from pre_blur onward: 0 pre_blur, 1 type, 2 pivot, 3 gamma, 4 saturation, 5
    // scale_size, 6 rotate, 7–9 colours, 10 shift, 11 max_flares, 12 scale_rays. The mask variant
    // has one more node argument before these.
    const int a = with_mask ? 2 : 1;   // "pre_blur"
    auto v = [&](int i, int k) { return n->arg_values[a + i][k]; };
    auto f = [&](int i, int k) { return (float)v(i, k) / 4096.0f; };
    lens_flare_colors colors;
    for (int k = 0; k < 3; k++) {
        colors.hotspot[k] = f(7, k);
        colors.rays[k] = f(8, k);
        colors.other[k] = f(9, k);
    }
    // The image is evaluated into the output planes themselves. Searching, drawing and clearing
    // all act on these same planes.
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const plane planes[3] = {node_env::node_plane(n, 0), node_env::node_plane(n, 1), node_env::node_plane(n, 2)};
    const int32_t W = planes[0].width, H = planes[0].height;
    if (W <= 0 || H <= 0)
        return;
    const render_context &ctx = node_env::context(n);
    const float Wf = (float)ctx.frame_width, Hf = (float)ctx.frame_height;
    const float pivot_x = f(2, 0) + Wf / 2, pivot_y = f(2, 1) + Hf / 2;
    // The radius is frame width × raw pre_blur value / 8. For example, width 1024 and a raw value
    // of 4 give 512.
    const int32_t radius = (int32_t)(((int64_t)ctx.frame_width * v(0, 0)) >> 3);
    const int type = v(1, 0) >> 12;
    const float gamma = f(3, 0), saturation = f(4, 0), scale_x = f(5, 0), scale_y = f(5, 1), rotate = f(6, 0);
    const float shift_x = f(10, 0), shift_y = f(10, 1);
    const int N = v(11, 0) >> 12;
    const float srn = f(12, 0), srw = f(12, 1), srl = f(12, 2), sow = f(12, 3);
    // Only plane 0 is blurred, and both the brightest-point search and the region scan read plane
    // 0 alone.
    pre_blur(ctx, planes[0], radius);

    // With max_flares 1, the single flare sits on the brightest (blurred) pixel rather than on a
    // region.
    if (N == 1) {
        const brightest_slot b = find_brightest(planes[0]);
        if (b.count == 0) {
            // Nothing rose above the search's floor: no light, and the image must not pass through.
            for (int k = 0; k < 3; k++)
                for (int32_t y = 0; y < H; y++)
                    std::memset(planes[k].row(y), 0, sizeof(int16_t) * (size_t)W);
            return;
        }
        // The light is the mean raster position plus the shift, which is added in raster units. It
        // is passed with hotspot_in_raster 1, so only the pivot gets converted.
        const float lx = (float)((double)b.x_sum / (double)b.count) + shift_x;
        const float ly = (float)((double)b.y_sum / (double)b.count) + shift_y;
        // The mask overwrites the image in the planes after the search, so draw_lens_flare_type
        // samples the mask at the light and then clears it.
        if (with_mask)
            eval_node_into_images(n->arg_nodes[1], n->node_images, n->image_index, 1);
        draw_lens_flare_type(ctx, planes, type, lx, ly, pivot_x, pivot_y, gamma, saturation, scale_x, scale_y, rotate,
                             colors, srn, srw, srl, sow, 1, with_mask ? 1 : 0);
        return;
    }

    // Bright regions, in scan order, at most 1000.
    const float Wn = Wf, Hn = Hf;
    const float aspect = ctx.pixel_aspect_ratio > 0 ? (float)ctx.pixel_aspect_ratio : 1.0f;
    const float X0 = (float)ctx.temp_offset_x, Y0 = (float)ctx.temp_offset_y;
    std::vector<blob_record> blobs;
    std::vector<float> rows_of, cols_of;   // each record's raster centroid
    bool stop = false;
    for (int32_t y = 0; y < H && !stop; y++)
        for (int32_t x = 0; x < W && !stop; x++) {
            // Any positive pixel of plane 0 starts a region, and add_to_bw_centroid gathers its
            // weighted sums.
            if (planes[0].row(y)[x] <= 0)
                continue;
            blob_sums s;
            add_to_bw_centroid(x, y, planes[0], s);
            const double col = s.x_sum / s.weight, row = s.y_sum / s.weight;
            blob_record r;
            // x is normalised so that the frame's left and right edges are −1 and +1. For example,
            // width 1000, no offset and column 750 give 0.5. y is flipped to point up, multiplied
            // by aspect and divided by the same half width.
            r.x = (float)((col + X0 - Wn / 2) / (Wn / 2));
            r.y = (float)(aspect * (((H - 1) - row) + Y0 - Hn / 2) / (Wn / 2));
            // Strength is the region's weight per frame-width-squared, times 1000.
            r.strength = (float)(1000.0 * s.weight / ((double)Wf * Wf));
            r.peak = s.peak;
            blobs.push_back(r);
            if ((int)blobs.size() >= MAX_BLOBS || check_abort())
                stop = true;
        }
    // Regions are ordered by compare_blob_strength, and a stable sort keeps scan order among
    // equals. The first count entries are drawn.
    std::stable_sort(blobs.begin(), blobs.end(),
                     [](const blob_record &p, const blob_record &q) { return compare_blob_strength(&p, &q) < 0; });
    // A max_flares of 0 or less draws nothing, but the planes are still cleared below, so the
    // output is black.
    const int count = std::clamp(N, 0, (int)blobs.size());
    // Each flare's centre in raster pixels.
    std::vector<float> cxs((size_t)count), cys((size_t)count);
    for (int i = 0; i < count; i++) {
        const blob_record &r = blobs[(size_t)i];
        // Reverses the normalisation back to raster pixels, with the shift in frame units where y
        // points up. It then applies the same half-pixel move as draw_lens_flare_type. For
        // example, r.x 0.5, width 1000, no shift or offset give 749.5.
        cxs[(size_t)i] = (r.x + 1) * Wn / 2 + shift_x - X0 - 0.5f;
        cys[(size_t)i] = (Hf - 1) - (shift_y + Hn / 2 + (Wn / 2) * r.y / aspect) - Y0 + 0.5f;
    }
    std::vector<float> mask((size_t)count * 3, 1.0f);
    if (with_mask && count > 0) {
        eval_node_into_images(n->arg_nodes[1], n->node_images, n->image_index, 1);
        for (int i = 0; i < count; i++)
            for (int k = 0; k < 3; k++)
                mask[(size_t)i * 3 + k] = bilinear_sample(planes[k], cxs[(size_t)i] + 0.5f, cys[(size_t)i] - 0.5f) / 4096.0f;
    }
    // The planes are cleared only after the mask samples are taken, since they hold the mask or
    // the image until now.
    for (int k = 0; k < 3; k++)
        for (int32_t y = 0; y < H; y++)
            std::memset(planes[k].row(y), 0, sizeof(int16_t) * (size_t)W);
    int lib_count = 0;
    lens_flare_def *const *defs = lens_flare_library(&lib_count);
    int t = type;
    // The error is reported only when there is something to draw, and type 0 is then used.
    if (count > 0 && (t < 0 || t >= lib_count)) {
        report_message(MSG_ERROR, "lens flare type %d is out of bounds: 0 - %d.", t, lib_count);
        t = 0;
    }
    if (lib_count == 0)
        return;
    // The pivot gets the same frame-to-raster flip and half-pixel move as each centre.
    const float px = pivot_x - X0 - 0.5f, py = (Hf - 1) - pivot_y - Y0 + 0.5f;
    for (int i = 0; i < count; i++) {
        flare_draw d;
        // The region's peak scales the colours along with the mask, so brighter regions give
        // brighter flares.
        const float peak = blobs[(size_t)i].peak;
        for (int k = 0; k < 3; k++) {
            d.planes[k] = planes[k];
            const float m = peak * mask[(size_t)i * 3 + k];
            d.hotspot_color[k] = colors.hotspot[k] * m;
            d.other_color[k] = colors.other[k] * m;
            d.rays_color[k] = colors.rays[k] * m;
        }
        d.def = defs[t];
        d.cx = cxs[(size_t)i];
        d.cy = cys[(size_t)i];
        d.px = px;
        d.py = py;
        d.inv_gamma = 1.0f / std::max(gamma, 0.0001f);
        d.saturation = saturation;
        d.size_x = scale_x * Wf / 2;
        d.size_y = scale_y * Wf / 2;
        d.rotate = rotate;
        d.scale_rays_number = srn;
        d.scale_rays_width = srw;
        d.scale_rays_length = srl;
        d.scale_other_width = sow;
        d.aspect = aspect;
        render_flare_elements(ctx, d);
    }
}

}  // namespace

void lens_flare_auto(node *n) { lens_flare_auto_body(n, false); }
void lens_flare_auto_mask(node *n) { lens_flare_auto_body(n, true); }

}  // namespace light_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// The two combos of each row differ only in rays_color (3 or 1). The counts 2 for shift and 4 for
// scale_rays match the components the body reads.
constexpr node_decl lens_flare_auto_rows[] = {
    {.name = "lens_flare_auto", .arg_number = 14, .weight = 10, .category = 2048, .value = 0.0f,
     .args = {{"image", 0}, {"pre_blur", ARG_KIND_PLAIN}, {"type", ARG_KIND_PLAIN}, {"pivot", ARG_KIND_PLAIN},
              {"gamma", ARG_KIND_PLAIN}, {"saturation", ARG_KIND_PLAIN}, {"scale_size", ARG_KIND_PLAIN},
              {"rotate", ARG_KIND_PLAIN}, {"hotspot_color", ARG_KIND_PLAIN}, {"rays_color", ARG_KIND_PLAIN},
              {"other_color", ARG_KIND_PLAIN}, {"shift", ARG_KIND_PLAIN}, {"max_flares", ARG_KIND_PLAIN},
              {"scale_rays", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 2, 1, 1, 2, 1, 3, 3, 3, 2, 1, 4}, 3, light_nodes::lens_flare_auto},
                {{1, 1, 1, 2, 1, 1, 2, 1, 3, 1, 3, 2, 1, 4}, 3, light_nodes::lens_flare_auto}},
     .image = image_fun(0, 3, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 6,
     .needed_rect = lens_flare_auto_needed_rect},
    {.name = "lens_flare_auto_mask", .arg_number = 15, .weight = 10, .category = 2048, .value = 0.0f,
     .args = {{"image", 0}, {"mask", 0}, {"pre_blur", ARG_KIND_PLAIN}, {"type", ARG_KIND_PLAIN},
              {"pivot", ARG_KIND_PLAIN}, {"gamma", ARG_KIND_PLAIN}, {"saturation", ARG_KIND_PLAIN},
              {"scale_size", ARG_KIND_PLAIN}, {"rotate", ARG_KIND_PLAIN}, {"hotspot_color", ARG_KIND_PLAIN},
              {"rays_color", ARG_KIND_PLAIN}, {"other_color", ARG_KIND_PLAIN}, {"shift", ARG_KIND_PLAIN},
              {"max_flares", ARG_KIND_PLAIN}, {"scale_rays", ARG_KIND_PLAIN}},
     .combos = {{{1, 3, 1, 1, 2, 1, 1, 2, 1, 3, 3, 3, 2, 1, 4}, 3, light_nodes::lens_flare_auto_mask},
                {{1, 3, 1, 1, 2, 1, 1, 2, 1, 3, 1, 3, 2, 1, 4}, 3, light_nodes::lens_flare_auto_mask}},
     .image = image_fun(0, 3, 0, 0),
     .fun_flags = FUN_NEVER_CONSTANT | FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .arg_scale_runtime = 6,
     .needed_rect = lens_flare_auto_needed_rect},
};

}  // namespace

const node_decls lens_flare_auto_decls{lens_flare_auto_rows};
