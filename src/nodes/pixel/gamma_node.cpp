// The gamma image node: the base argument evaluated into the node's planes, then every plane
// mapped through a power table built for its channel's power.
//
// The power table is the one described for the engine's shared gamma table (4097 entries,
// rebuilt only when the gamma or scale changes, built and applied on the worker pool). It is kept
// here until that shared table exists, behind the two entry points below.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "genotype/genotype.h"
#include "host/globals.h"
#include "convert/raster.h"
#include "host/render_state.h"
#include "nodes/pixel/line_body.h"
#include "nodes/pixel/pixel_gamma.h"
#include "nodes/pixel/pixel_ops.h"
#include "nodes/pixel/pixel_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/messages.h"
#include "runtime/mp_memory.h"

pixel_state_rec pixel_state;

void free_pixel_state()
{
    std::free(pixel_state.gamma_table);
    pixel_state.gamma_table = nullptr;
    pixel_state.gamma_table_valid = 0;
}

namespace {

void forked_make_gamma_table()
{
    int start = 0, count = 0;
    work_share(GAMMA_TABLE_SIZE, &start, &count);
    const double g = pixel_state.job_gamma, scale = pixel_state.job_scale;
    int32_t *t = pixel_state.gamma_table;
    for (int i = start; i < start + count; i++) {
        double x = i / 4096.0;
        double p = std::pow(x, g);
        // Kept between 1/16 and 16 times the identity so that extreme powers stay usable.
        if (!(p >= x / 16.0)) p = x / 16.0;
        if (p > 16.0 * x) p = 16.0 * x;
        t[i] = (int32_t)std::round(4096.0 * scale * p);
    }
}

void forked_apply_table()
{
    int start = 0, count = 0;
    const size_t n = pixel_state.job_samples;
    // Bands of whole samples; the sample count of a plane fits in an int (30000 x 30000 at most
    // is refused earlier by the render set-up).
    work_share((int)n, &start, &count);
    const int32_t *t = pixel_state.gamma_table;
    int16_t *p = pixel_state.job_plane;
    for (int i = start; i < start + count; i++) {
        int v = p[i];
        v = v < 0 ? 0 : (v > 4095 ? 4095 : v);
        int32_t m = t[v];
        // Powers below 0 can reach 16 times a sample; a plane holds at most 32767.
        p[i] = (int16_t)(m > 32767 ? 32767 : m);
    }
}

}  // namespace

void prepare_gamma_table(double gamma, double scale)
{
    if (!pixel_state.gamma_table)
        pixel_state.gamma_table = static_cast<int32_t *>(alloc_or_abort(sizeof(int32_t) * GAMMA_TABLE_SIZE));
    else if (pixel_state.gamma_table_valid && pixel_state.gamma_table_gamma == gamma &&
             pixel_state.gamma_table_scale == scale)
        return;
    pixel_state.job_gamma = gamma;
    pixel_state.job_scale = scale;
    ensure_engine_threads();
    Q_fork(forked_make_gamma_table);
    pixel_state.gamma_table_gamma = gamma;
    pixel_state.gamma_table_scale = scale;
    pixel_state.gamma_table_valid = 1;
}

void apply_gamma_table(int16_t *plane, size_t samples)
{
    pixel_state.job_plane = plane;
    pixel_state.job_samples = samples;
    ensure_engine_threads();
    Q_fork(forked_apply_table);
}

void apply_gamma_to_planes(int16_t *const *planes, int count, const int32_t *powers, size_t samples)
{
    for (int c = 0; c < count; c++) {
        if (powers[c] == 4096) continue;
        prepare_gamma_table(powers[c] / 4096.0, 1.0);
        apply_gamma_table(planes[c], samples);
    }
}

namespace pixel_ops {

void gamma(node *n)
{
    const char *name = n->node_name ? n->node_name : "gamma";
    if (n->image_count != n->elnum) {
        report_message(8, "node %s has image_count %d, expected %d.", name, n->image_count, n->elnum);
        raise_abort(1);
    }
    for (int c = 0; c < n->elnum; c++)
        if (!n->node_images[c]) {
            report_message(8, "node %s has NULL image %d.", name, c);
            raise_abort(1);
        }
    node *base = n->arg_nodes[0];
    eval_node_into_images(base, n->node_images, n->image_index, 1);
    const size_t samples = (size_t)(render_env.short_image_size > 0 ? render_env.short_image_size : 0) / sizeof(int16_t);
    // A base with fewer channels than the result serves the others by its last channel.
    const int base_elnum = base ? base->elnum : 1;
    for (int c = base_elnum; c < n->elnum; c++)
        mp_memcpy(n->node_images[c], n->node_images[base_elnum - 1], samples * sizeof(int16_t));
    // The power is used as a constant: its constant slot per channel.
    const int32_t *power = n->arg_values[1];
    apply_gamma_to_planes(n->node_images, n->elnum, power, samples);
}

}  // namespace pixel_ops
