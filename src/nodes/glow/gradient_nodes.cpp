// grad, edge_detect, grad_direction, grad_in_direction and emboss: differences of a pre-blurred
// channel. The blur's 32-bit work buffer serves as the work image; it is rescaled to the wanted
// gain and a forked worker applies the shared difference operator to it.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/saturate.h"
#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "nodes/common/box_blur.h"
#include "nodes/common/plane_kernels.h"
#include "nodes/common/needed_rects.h"
#include "nodes/common/node_env.h"
#include "nodes/common/fixmath.h"
#include "nodes/glow/glow_nodes.h"
#include "nodes/common/node_checks.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"
#include "runtime/tables.h"
#include "nodes/glow/glow_family.h"

using namespace glow_detail;

namespace glow_nodes {

namespace {

// ---- the work image ----

// Blurs plane p (mirrored edges, 3 passes) into the work image.
box_blur_output blur_channel(const node *n, const int16_t *p, int pre_blur_arg, int subpixel_arg, const extent &e)
{
    // The same radius goes to both axes, and any non-zero first value of the subpixel argument
    // turns subpixel blurring on.
    const int32_t r = relative_extent(n, value(n, pre_blur_arg, 0), 3);
    return blur_to_work(p, r, r, 1, value(n, subpixel_arg, 0) != 0, e);
}

// Brings the work image from the blur's gain to k (4096 = 1.0).
void scale_work_image(const box_blur_output &blur, int32_t k, const extent &e)
{
    // The blur reports its own gain in `scale`, so the work image can hold values at a gain other
    // than 4096; the factor applied below is k / sigma.
    const int32_t sigma = blur.scale;
    int32_t *work = blur.work;
    // Both gains already 1.0: the values are left as they are and no job is run.
    if (k == 4096 && sigma == 4096) return;
    // A zero gain clears all e.P 32-bit samples rather than scaling by zero.
    if (k == 0) {
        mp_memset(work, 0, e.P * sizeof(int32_t));
        return;
    }
    plane_job j;
    j.wide = work;
    j.count = sat32((int64_t)e.P);
    // Example: a blur gain of 8192 and k = 4096 give a float gain of 0.5, so every work sample is
    // halved.
    j.float_gain = (float)(((float)k / 4096.0f) / ((float)sigma / 4096.0f));
    run_plane_job(forked_scale_int_buffer, j);
}

// Gain of the differences: scale x the horizontal downsample factor x 36.
int32_t gradient_gain(const node *n, int32_t v)
{
    // The value is truncated into 32 bits. Example: v = 4096 with downsample_x = 2 gives 294912.
    return trunc_to_i32((double)v * node_env::context(n).downsample_x * 36.0);
}

// Selects what forked_differences writes for each pixel: both components into out0 and out1 (XY),
// the gradient's length (LENGTH), its angle minus an offset (ANGLE), or its projection on the
// vector (ux, uy) (ALONG).
enum diff_kind { DIFF_XY, DIFF_LENGTH, DIFF_ANGLE, DIFF_ALONG };

struct diff_job {
    const int32_t *I;
    int16_t *out0, *out1;
    int32_t W, H;
    diff_kind kind;
    int32_t offset;      // DIFF_ANGLE
    int32_t ux, uy;      // DIFF_ALONG
    int a;               // vertical shift: 0 for wide pixels, else 1
};

// Each worker takes the band of rows that worker_band gives it and reads from the shared work
// image, which no worker writes, so the bands need no ordering.
void forked_differences(const diff_job &j)
{
    const int64_t W = j.W, H = j.H;
    const auto [first, count] = worker_band(H);
    for (int64_t y = first; y < first + count; y++) {
        const int32_t *row = j.I + y * W;
        // At the top and bottom rows the missing neighbour is the row itself, so gy becomes a
        // one-sided difference.
        const int32_t *up = y > 0 ? row - W : row;
        const int32_t *down = y < H - 1 ? row + W : row;
        // The extra bit at the first and last rows doubles the one-sided difference so that it
        // spans two rows like the centred one. Example with a = 1: an inner row gives (down - up)
        // * 2 >> 1, which is down - up; the top row gives (down - row) * 4 >> 1, which is 2 *
        // (down - row).
        const int s = (y == 0 || y == H - 1) ? j.a + 1 : j.a;
        int16_t *o0 = j.out0 + y * W;
        int16_t *o1 = j.out1 ? j.out1 + y * W : nullptr;
        for (int64_t x = 0; x < W; x++) {
            int64_t gx;
            // At the left and right edges the one-sided difference is doubled to match the
            // two-sample span of the centred one. Example: row values 10 and 14 at x = 0 and 1
            // give gx = 8.
            if (W < 2) gx = 0;   // one column: no horizontal neighbour
            else if (x == 0) gx = 2 * ((int64_t)row[1] - row[0]);
            else if (x == W - 1) gx = 2 * ((int64_t)row[W - 1] - row[W - 2]);
            else gx = (int64_t)row[x + 1] - row[x - 1];
            // With a = 0 (wide pixels) an inner row gives (down - up) >> 1, half of the a = 1
            // result.
            const int64_t gy = (((int64_t)down[x] - up[x]) * ((int64_t)1 << s)) >> 1;
            // The clamp lets the 16-bit stores and the sum of squares work without overflow: 2 *
            // 32767 squared, shifted down by 8, is about 8.4 million and fits the 32-bit argument
            // of the root.
            const int64_t cx = std::clamp<int64_t>(gx, -32767, 32767), cy = std::clamp<int64_t>(gy, -32767, 32767);
            switch (j.kind) {
            case DIFF_XY:
                o0[x] = (int16_t)cx;
                o1[x] = (int16_t)cy;
                break;
            case DIFF_LENGTH:
                o0[x] = clamp16(fixed_sqrt((int32_t)((cx * cx + cy * cy) >> 8)) >> 2);
                break;
            case DIFF_ANGLE:
                // The unclamped differences are used here. Masking with 4095 wraps any result into
                // 0..4095, negative ones included. Example: angle 100 with offset 200 gives -100,
                // which wraps to 3996.
                o0[x] = (int16_t)(fixnum::sub(grad_angle(gx, gy), j.offset) & 4095);
                break;
            case DIFF_ALONG:
                // (ux, uy) carries 4096 for 1.0, so ux = 4096 and uy = 0 write cx unchanged.
                o0[x] = clamp16((cx * j.ux + cy * j.uy) >> 12);
                break;
            }
        }
    }
}

void differences(diff_job j, const box_blur_output &blur, const extent &e)
{
    j.I = blur.work;
    j.W = e.W;
    j.H = e.H;
    // The vertical shift depends only on whether the context's pixel y scale is large.
    j.a = e.ctx->pixel_y_scale_large ? 0 : 1;
    // Without a work image or with an empty extent the output planes keep whatever they hold.
    if (!j.I || e.P == 0) return;
    Q_fork_with(forked_differences, j);
}

// The common start: image count equal to `planes`, each present, the image evaluated.
void start(node *n, int planes)
{
    // The argument image is evaluated into the node's own planes. Each body then blurs a plane
    // into the work image and writes its result back over that same plane.
    require_node_planes(n, planes);
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
}

}  // namespace

// Dividing the smaller magnitude by the larger one in each branch keeps the table index within
// 0..1024, and the larger magnitude is never zero once (0, 0) has returned. The four branches
// cover the four sign quadrants of (gx, gy).
int32_t grad_angle(int64_t gx, int64_t gy)
{
    if (gx == 0 && gy == 0) return 0;
    auto A = [](int64_t small, int64_t large) -> int32_t {
        return atan_table[std::clamp<int64_t>(((small << 12) / large) >> 2, 0, 1024)];
    };
    const int64_t ax = gx < 0 ? -gx : gx, ay = gy < 0 ? -gy : gy;
    if (gy >= 0 && gx >= 0) return gy > gx ? A(gx, gy) : 1024 - A(gy, gx);
    if (gy >= 0) return gy > ax ? -A(ax, gy) : A(gy, ax) - 1024;
    if (gx >= 0) return gx < ay ? 2048 - A(gx, ay) : A(ay, gx) + 1024;
    return ax < ay ? A(ax, ay) - 2048 : -A(ay, ax) - 1024;
}

// Arguments: 1 sets the pre-blur, 2 the gain and 3 the subpixel flag. The x difference goes to
// plane 0 and the y difference to plane 1.
void grad(node *n)
{
    start(n, 2);
    const extent e = current_extent(n);
    const box_blur_output blur = blur_channel(n, n->node_images[0], 1, 3, e);
    // After an abort the planes keep the evaluated input.
    if (abort_requested()) return;
    scale_work_image(blur, gradient_gain(n, value(n, 2, 0)), e);
    diff_job j{};
    j.out0 = n->node_images[0];
    j.out1 = n->node_images[1];
    j.kind = DIFF_XY;
    differences(j, blur, e);
}

void edge_detect(node *n)
{
    start(n, n->elnum);
    const extent e = current_extent(n);
    // The gain is computed once and then used for every channel, each of which is replaced by its
    // gradient length.
    const int32_t k = gradient_gain(n, value(n, 2, 0));
    for (int c = 0; c < n->elnum; c++) {
        const box_blur_output blur = blur_channel(n, n->node_images[c], 1, 3, e);
        // An abandoned blur leaves no work image of this size behind.
        if (abort_requested()) return;
        scale_work_image(blur, k, e);
        diff_job j{};
        j.out0 = n->node_images[c];
        j.kind = DIFF_LENGTH;
        differences(j, blur, e);
    }
}

void grad_direction(node *n)
{
    start(n, n->elnum);
    const extent e = current_extent(n);
    for (int c = 0; c < n->elnum; c++) {
        const box_blur_output blur = blur_channel(n, n->node_images[c], 1, 3, e);
        if (abort_requested()) return;
        plane_job s;
        s.wide = blur.work;
        s.count = sat32((int64_t)e.P);
        // This gain equals k / sigma with k = 32768 (8.0). It does not go through gradient_gain,
        // so the downsample factor does not change it.
        s.float_gain = 8.0f / ((float)blur.scale / 4096.0f);
        // The job runs only when a work image exists. differences makes the same check before it
        // writes anything.
        if (s.wide) run_plane_job(forked_scale_int_buffer, s);
        diff_job j{};
        j.out0 = n->node_images[c];
        j.kind = DIFF_ANGLE;
        // The offset is given in the same 4096-per-turn units that grad_angle returns.
        j.offset = value(n, 2, 0);
        differences(j, blur, e);
    }
}

void grad_in_direction(node *n)
{
    start(n, n->elnum);
    const extent e = current_extent(n);
    // Only a constant direction is read: a per-pixel one has no single value here and counts as
    // no direction (every difference along it is 0).
    const node *dir = n->arg_nodes[1];
    // A missing direction node counts as constant, and its value is then whatever value() returns
    // for argument 1.
    const bool constant = !dir || (dir->node_flags & NODE_CONSTANT_P);
    const int32_t dx = constant ? gradient_gain(n, value(n, 1, 0)) : 0;
    const int32_t dy = constant ? gradient_gain(n, value(n, 1, 1)) : 0;
    // Dividing by m keeps the larger component of (ux, uy) at most 4096, while the work image is
    // scaled to gain m. Example: dx = 8192 and dy = 4096 give m = 8192, ux = 4096 and uy = 2048. A
    // zero direction gives m = 4096 and all-zero output.
    const int32_t m = (int32_t)std::max<int64_t>({std::llabs((int64_t)dx), std::llabs((int64_t)dy), 4096});
    diff_job j{};
    j.kind = DIFF_ALONG;
    j.ux = round_away((double)((float)dx / (float)m * 4096.0f));
    j.uy = round_away((double)((float)dy / (float)m * 4096.0f));
    for (int c = 0; c < n->elnum; c++) {
        // Argument 1 is the direction here, so the pre-blur is read from argument 2.
        const box_blur_output blur = blur_channel(n, n->node_images[c], 2, 3, e);
        if (abort_requested()) return;
        scale_work_image(blur, m, e);
        j.out0 = n->node_images[c];
        differences(j, blur, e);
    }
}

// ---- emboss ----

namespace {

// Restores the node's evaluation slot and argument value arrays on every exit.
struct emboss_slot_guard {
    node *n;
    void (*eval_fun)(node *);
    int32_t *values[3];
    ~emboss_slot_guard()
    {
        n->eval_fun = eval_fun;
        for (int k = 0; k < 3; k++) n->arg_values[5 + k] = values[k];
    }
};

// The row callback does nothing, because emboss_line_3 and emboss_line_4 write straight into the
// node's planes.
void no_row_store(node *, int, int, int) {}

}  // namespace

// Computes one row. Planes 0 and 1 hold the gradient and are also outputs 0 and 1. Each sample's
// gradient is read before its colour is written at the same index, so working in place is sound.
// Argument slots 5 to 7 hold the arrays that emboss installed.
void emboss_line_3(node *n)
{
    const int32_t len = line_length.load(std::memory_order_relaxed);
    const int64_t base = n->row_offset;
    const int16_t *gxp = n->node_images[0] + base, *gyp = n->node_images[1] + base;
    int16_t *out[3] = {n->node_images[0] + base, n->node_images[1] + base, n->node_images[2] + base};
    const int64_t Lx = n->arg_values[5][0], Ly = n->arg_values[5][1], Lz = n->arg_values[5][2];
    const int64_t s = n->arg_values[6][0];
    const float e = (float)n->arg_values[7][0] / 4096.0f;
    const node *surface = n->arg_nodes[3];
    const bool surface_constant = !surface || (surface->node_flags & NODE_CONSTANT_P);
    const int surface_elnum = surface ? surface->elnum : 1;
    const int32_t *light = n->arg_values[4];
    for (int32_t i = 0; i < len; i++) {
        const int64_t nx = -(int64_t)gxp[i], ny = -(int64_t)gyp[i];
        // The surface normal is (-gx, -gy, 1) in 4096 units. Its squared length is summed in the
        // same units before the root.
        const int32_t nn = fixed_sqrt((int32_t)(((nx * nx) >> 12) + ((ny * ny) >> 12) + 4096));
        const double q = 4096.0 / nn;
        // q rescales (nx, ny, 4096) by 4096 / nn.
        const int64_t Nx = (int64_t)(nx * q), Ny = (int64_t)(ny * q), Nz = (int64_t)(4096 * q);
        int64_t d = ((Nx * Lx) >> 12) + ((Ny * Ly) >> 12) + ((Nz * Lz) >> 12);
        // A surface facing away from the light gets no diffuse light and, because d is 0, no
        // highlight either.
        d = std::max<int64_t>(d, 0);
        int64_t h = 0;
        if (s > 0 && d > 0) {
            // This is the z component of the light reflected about the normal, 2(N.L)Nz - Lz,
            // floored at 0 before it is raised to the shininess.
            const int64_t Rz = std::max<int64_t>(2 * ((Nz * d) >> 12) - Lz, 0);
            const float p = std::pow((float)Rz / 4096.0f, e);
            h = ((int64_t)trunc_to_i32((double)(p * 4096.0f)) * s) >> 12;
        }
        for (int c = 0; c < 3; c++) {
            // A surface with fewer than three elements repeats its last one, so a one-element
            // surface colour feeds all three channels.
            const int sc = c < surface_elnum ? c : surface_elnum - 1;
            const int64_t sv = surface_constant ? n->arg_values[3][sc] : n->arg_lines[3][sc][i];
            using fixnum::add64_saturate, fixnum::mul64_saturate;
            // Diffuse times surface plus highlight, times the light colour, all with saturating
            // 64-bit arithmetic before the 16-bit clamp.
            out[c][i] = clamp16(mul64_saturate(add64_saturate(mul64_saturate(d, sv) >> 12, h), light[c]) >> 12);
        }
    }
}

void emboss_line_4(node *n)
{
    const int32_t len = line_length.load(std::memory_order_relaxed);
    // The pointer to the alpha plane is taken before the colour planes are filled. Alpha is then
    // copied from the surface's fourth element, constant or per pixel.
    int16_t *alpha = n->node_images[3] + n->row_offset;
    emboss_line_3(n);
    const node *surface = n->arg_nodes[3];
    const bool surface_constant = !surface || (surface->node_flags & NODE_CONSTANT_P);
    for (int32_t i = 0; i < len; i++)
        alpha[i] = (int16_t)(surface_constant ? n->arg_values[3][3] : n->arg_lines[3][3][i]);
}

void emboss(node *n)
{
    // DIFF_XY needs two planes to hold the gradient, whatever the element count.
    const int planes = std::max<int>(n->elnum, 2);
    start(n, planes);
    const extent e = current_extent(n);
    const int32_t k = gradient_gain(n, value(n, 2, 0));
    const box_blur_output blur = blur_channel(n, n->node_images[0], 1, 8, e);
    if (!abort_requested()) {
        scale_work_image(blur, k, e);
        diff_job j{};
        j.out0 = n->node_images[0];
        j.out1 = n->node_images[1];
        j.kind = DIFF_XY;
        differences(j, blur, e);
    }
    // The light's unit vector, from (lx, ly, 0.5).
    const int64_t lx = value(n, 5, 0), ly = value(n, 5, 1);
    // This is lx² + ly² + 0.5² in 4096 units (1024 is 0.25 * 4096). Example: lx = ly = 0 leaves
    // only the 1024.
    const int64_t len2 = ((lx * lx) >> 12) + ((ly * ly) >> 12) + 1024;
    const int32_t nl = fixed_sqrt((int32_t)std::min<int64_t>(len2, INT32_MAX));
    int32_t L[4] = {0, 0, 4096, 0};
    if (nl > 0) {
        L[0] = sat32((lx << 12) / nl);
        L[1] = sat32((ly << 12) / nl);
        // 8388608 is 2048 << 12, the z component 0.5 shifted like lx and ly above.
        L[2] = sat32(8388608 / nl);
    }
    int32_t S[4], E[4];
    // All four entries are filled, so any element index the row functions read finds a value.
    std::fill(S, S + 4, std::clamp(value(n, 6, 0), 0, 4096));
    // The shininess is 8 times the argument, floored at 4096 (an exponent of 1.0). Example: 2048
    // gives 16384, an exponent of 4.
    std::fill(E, E + 4, sat32(std::max<int64_t>(8 * (int64_t)value(n, 7, 0), 4096)));

    // Only 3- and 4-element outputs have a row function. Any other count is reported and aborts.
    void (*line)(node *) = n->elnum == 3 ? emboss_line_3 : (n->elnum == 4 ? emboss_line_4 : nullptr);
    if (!line) {
        report_message(MSG_ERROR, "image_process_pixels_loop: no fun for elnum %d.", n->elnum);
        raise_abort(ABORT_USAGE);
    }
    emboss_slot_guard guard{n, n->eval_fun, {n->arg_values[5], n->arg_values[6], n->arg_values[7]}};
    n->arg_values[5] = L;
    n->arg_values[6] = S;
    n->arg_values[7] = E;
    n->eval_fun = line;
    eval_node_tree_pixel_loop(n, no_row_store, 1);
}

// ---- needed rectangles ----

namespace {

// The needed rectangle grows by the blur radius plus one pixel for the difference's neighbour,
// with the vertical amount scaled by the pixel aspect. A negative radius counts as 0.
void grad_rect(node *n, int pre_blur_arg)
{
    const int64_t r = std::max<int64_t>(0, relative_extent(n, value(n, pre_blur_arg, 0), 3));
    const int64_t ry = aspect_vertical(n, r);
    widen_image_rect(n, whole_pixels(r) + 1, whole_pixels(ry) + 1);
}

// A per-pixel argument is read over the node's own rectangle.
void unite_own_rect(node *n, int arg)
{
    // Arguments that are missing, constant or have no rectangle add nothing, and neither does an
    // empty node rectangle.
    node *a = arg < n->arg_number ? n->arg_nodes[arg] : nullptr;
    if (!a || (a->node_flags & NODE_CONSTANT_P) || !a->roi_rect || !n->roi_rect || n->roi_rect->empty) return;
    unite_roi_rect(n->roi_rect, a->roi_rect);
}

}  // namespace

int grad_needed_rect(node *n)
{
    grad_rect(n, 1);
    return 0;
}

int grad_in_direction_needed_rect(node *n)
{
    grad_rect(n, 2);
    unite_own_rect(n, 1);
    return 0;
}

int emboss_needed_rect(node *n)
{
    grad_rect(n, 1);
    unite_own_rect(n, 3);
    return 0;
}

}  // namespace glow_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// grad's only combo takes a one-element image and gives two, the x and y planes that grad writes.
constexpr node_decl gradient_nodes_rows[] = {
    {.name = "grad", .arg_number = 4, .weight = 5, .category = 32, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"pre_blur", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN},
              {"subpixel_blur", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1}, 2, glow_nodes::grad}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = glow_nodes::grad_needed_rect},
};

// The per-channel nodes give as many elements as the image has. emboss accepts a one- or
// three-element surface or light colour, and only a four-element surface gives a four-element
// result, which selects emboss_line_4.
constexpr node_decl gradient_nodes_rows_2[] = {
    {.name = "edge_detect", .arg_number = 4, .weight = 5, .category = 32, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"pre_blur", ARG_KIND_PLAIN}, {"scale", ARG_KIND_PLAIN},
              {"subpixel_blur", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1}, 1, glow_nodes::edge_detect},
                {{2, 1, 1, 1}, 2, glow_nodes::edge_detect},
                {{3, 1, 1, 1}, 3, glow_nodes::edge_detect}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = glow_nodes::grad_needed_rect},
    {.name = "grad_direction", .arg_number = 4, .weight = 5, .category = 32, .value = 0.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"pre_blur", ARG_KIND_PLAIN}, {"offset", ARG_KIND_PLAIN},
              {"subpixel_blur", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 1}, 1, glow_nodes::grad_direction},
                {{2, 1, 1, 1}, 2, glow_nodes::grad_direction},
                {{3, 1, 1, 1}, 3, glow_nodes::grad_direction}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = glow_nodes::grad_needed_rect},
    {.name = "grad_in_direction", .arg_number = 4, .weight = 5, .category = 32, .value = 1.0f,
     .args = {{"image", ARG_KIND_IMAGE}, {"direction", 0}, {"pre_blur", ARG_KIND_PLAIN},
              {"subpixel_blur", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 1, 1}, 1, glow_nodes::grad_in_direction},
                {{2, 2, 1, 1}, 2, glow_nodes::grad_in_direction},
                {{3, 2, 1, 1}, 3, glow_nodes::grad_in_direction}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = glow_nodes::grad_in_direction_needed_rect},
    {.name = "emboss", .arg_number = 9, .weight = 10, .category = 32, .value = 1.0f,
     .args = {{"height_map", ARG_KIND_IMAGE}, {"pre_blur", ARG_KIND_PLAIN}, {"scale_height", ARG_KIND_PLAIN},
              {"surface_color", 0}, {"light_color", ARG_KIND_PLAIN}, {"light_direction", ARG_KIND_PLAIN},
              {"specular", ARG_KIND_PLAIN}, {"shininess", ARG_KIND_PLAIN}, {"subpixel_blur", ARG_KIND_PLAIN}},
     .combos = {{{1, 1, 1, 3, 3, 2, 1, 1, 1}, 3, glow_nodes::emboss},
                {{1, 1, 1, 1, 3, 2, 1, 1, 1}, 3, glow_nodes::emboss},
                {{1, 1, 1, 3, 1, 2, 1, 1, 1}, 3, glow_nodes::emboss},
                {{1, 1, 1, 4, 3, 2, 1, 1, 1}, 4, glow_nodes::emboss}},
     .image = image_fun(0, 2, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .fun_flags2 = FUN2_FLOAT_BUFFER,
     .needed_rect = glow_nodes::emboss_needed_rect},
};

}  // namespace

const node_decls gradient_nodes_decls{gradient_nodes_rows};
const node_decls gradient_nodes_decls_2{gradient_nodes_rows_2};
