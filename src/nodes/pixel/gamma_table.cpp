// The gamma table, held here until the blur nodes provide the engine's shared one (see
// pixel_gamma.h).

#include <cmath>

#include "nodes/pixel/fixnum.h"
#include "nodes/pixel/pixel_gamma.h"
#include "nodes/pixel/pixel_state.h"
#include "runtime/abort.h"
#include "runtime/fork.h"
#include "runtime/fork_control.h"

namespace {

// Parameters handed to every worker that fills a share of the table.
struct gamma_table_job {
    double gamma, scale;
    int32_t *table;
};

// Each worker fills only its own start..start+count range, so workers write disjoint entries.
// Example with gamma 2 and scale 1: i = 2048 gives x = 0.5 and p = 0.25, which lies inside
// x/16..16x, so the entry is 1024.
void forked_make_gamma_table(const gamma_table_job &job)
{
    int start = 0, count = 0;
    work_share(GAMMA_TABLE_SIZE, &start, &count);
    const double g = job.gamma, scale = job.scale;
    int32_t *t = job.table;
    for (int i = start; i < start + count; i++) {
        double x = i / 4096.0;
        double p = std::pow(x, g);
        // Kept between 1/16 and 16 times the identity so that extreme powers stay usable.
        if (!(p >= x / 16.0)) p = x / 16.0;
        // At i = 0 both bounds are 0, so an infinite power of zero also ends as 0.
        if (p > 16.0 * x) p = 16.0 * x;
        t[i] = fixnum::rha_saturate(4096.0 * scale * p);
    }
}

struct apply_table_job {
    const int32_t *table;
    int16_t *plane;
    size_t samples;
};

void forked_apply_table(const apply_table_job &job)
{
    size_t start = 0, count = 0;
    work_share_size(job.samples, &start, &count);
    const int32_t *t = job.table;
    int16_t *p = job.plane;
    for (size_t i = start; i < start + count; i++) {
        int v = p[i];
        // Samples outside 0..4095 are clamped first so that each value can index the table.
        v = v < 0 ? 0 : (v > 4095 ? 4095 : v);
        // Powers below 1 can reach 16 times a sample; a plane holds -32768..32767.
        p[i] = (int16_t)fixnum::clamp(t[v], -32768, 32767);
    }
}

}  // namespace

// The table is allocated on first use and rebuilt only when gamma or scale differ from the last
// completed build.
void prepare_gamma_table(double gamma, double scale)
{
    if (!pixel_state.gamma_table)
        pixel_state.gamma_table = static_cast<int32_t *>(alloc_or_abort(sizeof(int32_t) * GAMMA_TABLE_SIZE));
    else if (pixel_state.gamma_table_valid && pixel_state.gamma_table_gamma == gamma &&
             pixel_state.gamma_table_scale == scale)
        return;
    ensure_engine_threads();
    Q_fork_with(forked_make_gamma_table, gamma_table_job{gamma, scale, pixel_state.gamma_table});
    pixel_state.gamma_table_gamma = gamma;
    pixel_state.gamma_table_scale = scale;
    pixel_state.gamma_table_valid = 1;
}

// Uses the table from the last prepare_gamma_table call, which must come first.
void apply_gamma_table(int16_t *plane, size_t samples)
{
    ensure_engine_threads();
    Q_fork_with(forked_apply_table, apply_table_job{pixel_state.gamma_table, plane, samples});
}
