#pragma once

// Needed-rectangle hooks shared by nodes that look at an argument image as a whole, and the
// rectangle arithmetic the image nodes' hooks use.

#include <cstdint>

#include "genotype/genotype.h"
#include "runtime/render_records.h"

// The unbounded rectangle: -32767..32767 both ways, not empty.
void set_unbounded_roi(roi_rect *r);
// Unites `src` into `target`: an empty target takes the source whole; else the smaller left and
// top and the larger right and bottom, not empty.
void unite_roi_rect(const roi_rect *src, roi_rect *target);
// A copy of `r` moved out by px and py pixels, kept within -32767..32767; a reach of 32767 or
// more makes it unbounded. Keeps the empty flag.
roi_rect widen_roi_rect(const roi_rect &r, int64_t px, int64_t py);

// Arguments 0 and 1 (when present) need the whole image.
int whole_image_needed_rect(node *n);
// Argument 0 needs the whole image; every further argument that is not constant needs the node's
// own rectangle.
int lens_flare_auto_needed_rect(node *n);
