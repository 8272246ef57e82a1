#pragma once

// The bodies and hooks of the warp family's edge, lighting, average and utility nodes that the
// binding table binds.

#include <cstdint>

struct node;

namespace warp_nodes {

// Edge marking and 3-D lighting.
void edgedetect_simple_3_1(node *n);
void edgedetect_simple_4_1(node *n);
void light_3d(node *n);

// Averages, the previous frame, deband and the multi-point gradient.
void ave_in_rect(node *n);
void ave_in_matte(node *n);
void get_prev_dest(node *n);
void deband(node *n);
int32_t deband_pass_arg(node *n);
void gradient_n(node *n);

}  // namespace warp_nodes
