#pragma once

// The depth-layered nodes: blur, glow, convolution and defocus by an amount that depends on a
// depth image, through the depth-layer engine.

struct node;

namespace defocus_nodes {

void z_blur_core(node *n, int mode);
void z_defocus_core(node *n, int mode);
void z_convolve_core(node *n, int mode);
void z_blur_comp(node *n);
void z_blur_interp(node *n);
void z_defocus_comp(node *n);
void z_defocus_interp(node *n);
void z_convolve_comp(node *n);
void z_convolve_interp(node *n);
void z_glow(node *n);

int z_blur_needed_rect(node *n);
int z_defocus_needed_rect(node *n);
int z_glow_needed_rect(node *n);
int z_convolve_needed_rect(node *n);

}  // namespace defocus_nodes
