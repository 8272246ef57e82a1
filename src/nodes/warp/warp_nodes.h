#pragma once

// The bodies and hooks of the warp, glow, gradient and image-utility family that the binding
// table binds.

#include <cstdint>

struct node;

namespace warp_nodes {

// Edge marking and 3-D lighting.
void edgedetect_simple_3_1(node *n);
void edgedetect_simple_4_1(node *n);
void light_3d(node *n);

}  // namespace warp_nodes
