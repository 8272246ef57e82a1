/*
 * Renders a node tree through the engine's row loop into one full frame per channel, frees noise
 * caches via a unique_ptr deleter, and summarises samples. render_values points the file-level
 * capture_target at its output, runs the loop with capture_row as the row callback, then clears
 * it. Only one render may be in flight at a time.
 */
#include "pixel/noise_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "genotype/defuns.h"
#include "genotype/eval_pixel_loop.h"
#include "genotype/eval_state.h"
#include "nodes/pixel/noise_ops.h"

namespace {

frame_values *capture_target;
int capture_width;

// Copies line_length values of each channel from root->line into the frame, starting at pixel (x,
// y).
void capture_row(node *root, int x, int y, int)
{
    const int len = line_length.load();
    for (int c = 0; c < root->elnum; c++)
        std::memcpy(&(*capture_target)[(size_t)c][(size_t)(y * capture_width + x)], root->line[c],
                    sizeof(int32_t) * (size_t)len);
}

}  // namespace

frame_values render_values(eval_rig &rig, node *root)
{
    frame_values out((size_t)root->elnum,
                     std::vector<int32_t>((size_t)rig.dest.width * (size_t)rig.dest.height, INT32_MIN));
    capture_target = &out;
    capture_width = rig.dest.width;
    render_env.in_output_pass = 0;
    eval_node_tree_pixel_loop(root, capture_row, 0);
    capture_target = nullptr;
    return out;
}

void cache_deleter::operator()(int32_t *p) const { std::free(p); }

noise_cache_ptr fresh_cache() { return noise_cache_ptr(make_noise_cache()); }

sample_stats stats_of(const std::vector<int32_t> &v)
{
    // lo starts at INT32_MAX and hi at INT32_MIN, so an empty sample returns them unchanged with
    // mean 0.
    sample_stats s{0, INT32_MAX, INT32_MIN};
    double sum = 0;
    for (int32_t x : v) {
        sum += x;
        s.lo = std::min(s.lo, x);
        s.hi = std::max(s.hi, x);
    }
    s.mean = v.empty() ? 0 : sum / (double)v.size();
    return s;
}
