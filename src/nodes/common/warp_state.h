#pragma once

// Engine-wide state, in one record, of the warp nodes (coordinate planes, chroma scales), the
// averaging utility nodes' last means, and the sampler transform of common/. Written on the
// host's thread; forked jobs take their parameters with them (Q_fork_with) and only read what is
// set here before their fork.

#include <cstdint>

// Mapping of the sampled source rectangle (compute_sampler_coord_transform), per axis.
struct sampler_transform {
    int32_t offset_x, scale_x, offset_y, scale_y;   // ((u + offset) * scale) >> 12 runs 0..8192
    float fscale_x, foffset_x, fscale_y, foffset_y;
    int32_t x0, x1, y0, y1;                         // the bounds the caller stored (1/4096)
};

// The per-channel means the averaging nodes measured last (the host's hold-level command reads
// the render records' copy).
struct last_averages_rec {
    int32_t values[4];
    int32_t channels;
};

// Values of the warp nodes for the run of one node, written on the host's thread before its pixel
// loop or fork and only read by the workers.
struct warp_node_values {
    // Coordinate planes that the row callback of the filtered warps fills (packed, coord_width
    // wide), present only while the coordinate argument is evaluated.
    int32_t *coord_x, *coord_y;
    int32_t coord_width;
    // The chroma warps' per-step colour scales (steps x 3 floats) followed by their running
    // sums (steps + 1 rows of 3), present only while such a node runs.
    float *chroma_scales;
    int32_t chroma_steps;
};

struct warp_state_rec {
    // ---- render-scoped: saved whole around a host call in the middle of a render ----
    struct render_group {
        sampler_transform sampler;
        last_averages_rec last_averages;
    } render;
    warp_node_values nodes;
};

extern warp_state_rec warp_state;

// Back to process-start values (tests, engine reset).
void reset_warp_state();
