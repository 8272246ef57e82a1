#pragma once

// The defocus node: a flat-aperture lens blur through running row sums.

struct node;

namespace defocus_nodes {

void defocus(node *n);
// Grows the image's rectangle by the aperture's reach (radius, polygon stretch, edge pixel).
int defocus_needed_rect(node *n);

// The iris defocus nodes (one iris, or radii per channel) and their needed rectangles.
void defocus_adv(node *n);
void defocus_prism_adv(node *n);
int defocus_adv_needed_rect(node *n);
int defocus_prism_adv_needed_rect(node *n);

}  // namespace defocus_nodes
