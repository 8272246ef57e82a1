// drops: bright blobs of an image become drop centres whose ripples move a coordinate field.

#include <algorithm>
#include <cmath>
#include <vector>

#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "nodes/common/node_checks.h"
#include "nodes/light/blobs.h"
#include "nodes/light/drops.h"
#include "nodes/light/light_state.h"
#include "runtime/abort.h"
#include "runtime/messages.h"
#include "nodes/light/light_family.h"
#include "nodes/common/needed_rects.h"

namespace {

// More centres than this only cost time per pixel without a visible difference.
const int MAX_DROPS = 1000;

// Per-call state of one drops node. The centres are found once before the pixel loop. kin and kout
// are the reciprocals of the two softness values, and cos_a and sin_a come from the rotate angle,
// so each pixel only multiplies. rotated is false for a zero angle, and drops_displace then skips
// the rotation.
struct drops_job {
    std::vector<blob_record> drops;   // x, y: centre; strength; peak
    float kin, kout;
    bool rotated;
    float cos_a, sin_a;
};

// The job of the pixel loop running now (render-scoped): set on the host's thread around the
// loop, read by the workers' line calls.
const drops_job *active_job() { return static_cast<const drops_job *>(light_state.render.drops_job); }
// drops sets the pointer just before its pixel loop and clears it afterwards, on the normal path
// and on a throw. The job is a local of drops, so a line call made outside that window reads null
// and writes nothing.
void set_active_job(const drops_job *j) { light_state.render.drops_job = j; }

// Rounds to 1/4096 fixed point, half away from zero, then clamps to ±32767 (just under ±8.0).
// Example: 0.5 gives 2048; -1.0001 gives ceil(-4096.41 - 0.5) = -4096; 9.0 clamps to 32767.
inline int16_t to_fix16(double v)
{
    const double r = v < 0 ? std::ceil(v * 4096.0 - 0.5) : std::floor(v * 4096.0 + 0.5);
    return (int16_t)std::clamp(r, -32767.0, 32767.0);
}

}  // namespace

// Each drop moves the point along the unit vector toward its centre by a sine of the distance.
// That shift is scaled by amplitude, by the drop's strength and by the ring ramp s, and the sum
// over all drops is added to (x, y). With rin = 0.1 and kin = 10, a point at distance 0.1 gets t =
// 0.5 and s = 0.5. Beyond 0.15 it gets t = 1 and s = 1, until the outer edge pulls t down again.
void drops_displace(const std::vector<blob_record> &drops, float kin, float kout, bool rotated, float cos_a,
                    float sin_a, float amplitude, float fx, float fy, float phase, float rin, float rout, float x,
                    float y, float *ox, float *oy)
{
    float dx = 0, dy = 0;
    for (const blob_record &d : drops) {
        float ex = d.x - x, ey = d.y - y;
        if (rotated) {
            const float rx = ex * cos_a - ey * sin_a, ry = ex * sin_a + ey * cos_a;
            ex = rx;
            ey = ry;
        }
        // fy scales the offset after the rotation and before the distance, so the rings are
        // stretched vertically and the push direction uses the scaled offset too.
        ey *= fy;
        const float dist = std::sqrt(ex * ex + ey * ey);
        float ux = 0, uy = 0;
        // A point exactly on a centre has no direction, so that drop leaves it in place rather
        // than dividing by zero.
        if (dist > 0) {
            ux = ex / dist;
            uy = ey / dist;
        }
        float t = std::min((dist - rin) * kin, (rout - dist) * kout) + 0.5f;
        t = std::clamp(t, 0.0f, 1.0f);
        // This curve joins 2t² below t = 0.5 to 4t - 1 - 2t² above it: 0 at t = 0, 0.5 at t = 0.5
        // and 1 at t = 1, with no jump.
        const float s = t < 0.5f ? 2 * t * t : 4 * t - 1 - 2 * t * t;
        const float k = std::sin((dist * fx - phase) * 6.28318530718f) * amplitude * d.strength * s;
        dx += ux * k;
        dy += uy * k;
    }
    *ox = x + dx;
    *oy = y + dy;
}

namespace light_nodes {

namespace {

// Channel c of argument j at pixel i, in 1/4096. A missing argument, a constant one, or one with
// no line buffer gives its single stored value; otherwise the value comes from the line.
int32_t value(const node *n, int j, int c, int i)
{
    const node *a = n->arg_nodes[j];
    if (!a || (a->node_flags & NODE_CONSTANT_P) || !n->arg_lines[j])
        return n->arg_values[j][c];
    return n->arg_lines[j][c][i];
}

// The row callback installed as eval_fun while drops runs its pixel loop. It turns the fixed-point
// arguments into floats once per row, displaces each pixel of the coords argument, and writes x
// and y into node images 0 and 1 at this row's offset.
void drops_line(node *n)
{
    const drops_job *job = active_job();
    if (!job)
        return;
    const int32_t len = line_length.load(std::memory_order_relaxed);
    const float A = n->arg_values[2][0] / 4096.0f;
    const float fx = n->arg_values[3][0] / 4096.0f, fy = n->arg_values[3][1] / 4096.0f;
    const float p = n->arg_values[4][0] / 4096.0f;
    const float rin = n->arg_values[6][0] / 4096.0f, rout = n->arg_values[6][1] / 4096.0f;
    int16_t *out0 = n->node_images[0] + n->row_offset, *out1 = n->node_images[1] + n->row_offset;
    for (int32_t i = 0; i < len; i++) {
        const float x = value(n, 1, 0, i) / 4096.0f, y = value(n, 1, 1, i) / 4096.0f;
        float ox, oy;
        drops_displace(job->drops, job->kin, job->kout, job->rotated, job->cos_a, job->sin_a, A, fx, fy, p, rin, rout,
                       x, y, &ox, &oy);
        out0[i] = to_fix16(ox);
        out1[i] = to_fix16(oy);
    }
}

// The pixel loop's store step does nothing, because drops_line writes the output images itself.
void no_store(node *, int, int, int) {}

}  // namespace

void drops(node *n)
{
    require_node_planes(n, 2);
    // The image argument is evaluated into this node's own images. The blob scan reads it through
    // plane 0, so the scan must end before the pixel loop writes the displaced coordinates into
    // the same images.
    eval_node_into_images(n->arg_nodes[0], n->node_images, n->image_index, 1);
    const render_context &ctx = node_env::context(n);
    const plane p = node_env::node_plane(n, 0);
    drops_job job;
    // max_centers is in 1/4096, so this is its integer part: 40960 gives 10. Since the size check
    // comes after each push, a count of zero or less still keeps the first drop found.
    int m = n->arg_values[8][0] >> 12;
    if (m > MAX_DROPS) {
        report_message(MSG_WARNING, "drops: max_centers %d is more than %d; %d are used.", m, MAX_DROPS, MAX_DROPS);
        m = MAX_DROPS;
    }
    // Both frame sizes are floored at 1 so the divisions below stay finite.
    const double Wf = std::max(1, ctx.frame_width), Hf = std::max(1, ctx.frame_height);
    const double r = ctx.pixel_aspect_ratio > 0 ? ctx.pixel_aspect_ratio : 1.0;
    const double ox0 = ctx.temp_offset_x, oy0 = ctx.temp_offset_y;
    bool stop = false;
    for (int32_t y = 0; y < p.height && !stop; y++)
        for (int32_t x = 0; x < p.width && !stop; x++) {
            if (p.row(y)[x] <= 0)
                continue;
            blob_sums s;
            add_to_bw_centroid(x, y, p, s);
            blob_record d;
            // The centroid is mapped to frame units, x from -1 to 1 across the width. y is flipped
            // to grow upwards and divided by half the width too, then multiplied by the aspect.
            // Example: width 200, offset 0, centroid column 150 gives (150 - 100) / 100 = 0.5.
            d.x = (float)((s.x_sum / s.weight + ox0 - Wf / 2) / (Wf / 2));
            d.y = (float)(((oy0 + (p.height - 1 - s.y_sum / s.weight)) - Hf / 2) / (Wf / 2) * r);
            // The blob's weight, times 1000, divided by the squared frame width.
            d.strength = (float)(s.weight * 1000.0 / (Wf * Wf));
            d.peak = s.peak;
            job.drops.push_back(d);
            // Scanning stops at m drops or at an abort, checked once per drop found.
            if ((int)job.drops.size() >= m || check_abort())
                stop = true;
        }
    const int32_t *soft = n->arg_values[7];
    // Softness is floored at 0.001, so each ramp slope is at most 1000.
    job.kin = 1.0f / std::max(0.001f, soft[0] / 4096.0f);
    job.kout = 1.0f / std::max(0.001f, soft[1] / 4096.0f);
    // rotate is in turns: 0.25 gives -π/2 radians.
    const float angle = -(n->arg_values[5][0] / 4096.0f) * 6.28318530718f;
    job.rotated = angle != 0;
    job.cos_a = std::cos(angle);
    job.sin_a = std::sin(angle);
    // Only the two-channel form has a line function; any other element count is reported and
    // aborts before anything is rewritten.
    if (n->elnum != 2) {
        report_message(MSG_ERROR, "image_process_pixels_loop: no fun for elnum %d.", n->elnum);
        raise_abort(ABORT_USAGE);
    }
    // The node's own eval_fun is swapped for drops_line only for the loop. It and the job pointer
    // are restored on both exits, so neither outlives this call.
    node_line_fun saved = n->eval_fun;
    n->eval_fun = drops_line;
    set_active_job(&job);
    try {
        eval_node_tree_pixel_loop(n, no_store, 1);
    } catch (...) {
        set_active_job(nullptr);
        n->eval_fun = saved;
        throw;
    }
    set_active_job(nullptr);
    n->eval_fun = saved;
}

}  // namespace light_nodes

// ---- declarations -------------------------------------------------------------------------
// The nodes whose bodies are above, as the registry lists them.

namespace {

// FUN_OWN_ARGUMENTS matches the body evaluating its image argument itself. The whole image is
// needed because a blob anywhere can move any pixel.
constexpr node_decl drops_rows[] = {
    {.name = "drops", .arg_number = 9, .weight = 20, .category = 2048, .value = 1.0f,
     .args = {{"image", ARG_KIND_COORDS}, {"coords", ARG_KIND_COORDS}, {"amplitude", ARG_KIND_PLAIN},
              {"frequency", ARG_KIND_PLAIN}, {"phase", ARG_KIND_PLAIN}, {"rotate", ARG_KIND_PLAIN},
              {"in_out_rads", ARG_KIND_PLAIN}, {"in_out_soft", ARG_KIND_PLAIN}, {"max_centers", ARG_KIND_PLAIN}},
     .combos = {{{1, 2, 1, 2, 1, 1, 2, 2, 1}, 2, light_nodes::drops}},
     .image = image_fun(1, 0, 0, 0),
     .fun_flags = FUN_OWN_ARGUMENTS,
     .needed_rect = whole_image_needed_rect},
};

}  // namespace

const node_decls drops_decls{drops_rows};
