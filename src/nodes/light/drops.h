#pragma once

// The drops node: ripples from the bright blobs of an image displace a coordinate field.

#include <vector>

#include "genotype/genotype.h"
#include "nodes/light/blobs.h"

namespace light_nodes {
void drops(node *n);
}

// The displaced point (x, y) under every drop's ripple; exposed for tests.
void drops_displace(const std::vector<blob_record> &drops, float kin, float kout, bool rotated, float cos_a,
                    float sin_a, float amplitude, float fx, float fy, float phase, float rin, float rout, float x,
                    float y, float *ox, float *oy);
