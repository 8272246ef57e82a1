#pragma once

// Work at a reduced resolution (the genotype engine's reduced_render_scope, which binds the
// reduced render to a node's subtree) and the warp samplers' coordinate transform.

#include <cstdint>

#include "genotype/reduced_render.h"

// The genotype engine's set_sampler_coord_transform runs this (the warp family installs it at
// start-up), so the mipmap builder and the samplers share one transform. Derives the sampler's
// integer and floating-point mappings from the bounds of the sampled source rectangle that the
// mipmap set-up stored (normalised, 1/4096 units), over a display frame of display_width x
// display_height whose temporary raster starts at (origin_x, origin_y).
void compute_sampler_coord_transform(int32_t display_width, int32_t display_height, int32_t origin_x,
                                     int32_t origin_y);
