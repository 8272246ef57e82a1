#pragma once

// Work at a reduced resolution: enter_reduced_resolution(s) replaces the render geometry (the
// temporary raster, display frame, reported frame size, origin offsets, the temporary-raster and
// render descriptions and the vertical scale factors) by its form reduced by 2^s, and
// leave_reduced_resolution puts every value back exactly. Main thread only, never nested.
//
// Hold a reduced_resolution_scope rather than calling the pair: an abort between the two then
// still restores the geometry, so the next render is unaffected.

void enter_reduced_resolution(int shift);
void leave_reduced_resolution();
// True between enter and leave.
bool in_reduced_resolution();

class reduced_resolution_scope {
public:
    explicit reduced_resolution_scope(int shift) { enter_reduced_resolution(shift); }
    ~reduced_resolution_scope()
    {
        if (in_reduced_resolution())
            leave_reduced_resolution();
    }
    reduced_resolution_scope(const reduced_resolution_scope &) = delete;
    reduced_resolution_scope &operator=(const reduced_resolution_scope &) = delete;
};

// The genotype engine's set_sampler_coord_transform runs this (the warp family installs it at
// start-up), so the mipmap builder and the samplers share one transform. Derives the sampler's integer and floating-point mappings from the bounds of the sampled
// source rectangle that the mipmap set-up stored (normalised, 1/4096 units).
void compute_sampler_coord_transform();
