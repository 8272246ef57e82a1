#pragma once

// Glow, glint, gradient, emboss, edge-distance and paint nodes: bodies, hooks and the kernels the
// tests reach directly.

#include <cstdint>

#include "nodes/glow/glow_common.h"

struct node;

namespace glow_nodes {

// ---- glow ----
void glow_3(node *n);
void glow_1(node *n);
int glow_needed_rect(node *n);
void glow_core_rgb(int16_t *const S[3], int16_t *const T[3], const int32_t t[3], const int32_t x[3],
                   const int32_t y[3], const int32_t b[3], int32_t s, bool subpixel, const glow_detail::extent &e);
void glow_core_mono(int16_t *S, int16_t *T, int32_t t, int32_t x, int32_t y, int32_t b, int32_t s, bool subpixel,
                    const glow_detail::extent &e);

// Shared by the hooks: the node's rectangle widened by whole pixels, united into argument 0's.
void widen_image_rect(node *n, int64_t px, int64_t py);
int64_t whole_pixels(int64_t v);
int64_t aspect_vertical(const node *n, int64_t dy);

// ---- glint rays ----
// Pass radii of a ray `length` long (1/4096 pixel) along lines of `extent` samples.
void ray_radii(int32_t length, int32_t extent, int32_t r[3]);
// Filters every row (direction 0) or column (1) of `ray` in place: three box passes of the
// radii, then the split by `shift` pixels.
void ray_lines(int16_t *ray, int direction, const int32_t r[3], int32_t shift, int32_t W, int32_t H);
// The diagonal rays: direction 1 down-right, 2 down-left (slanted two columns per row when the
// pixel aspect is above 1.6). `poll` asks the host for an abort between the copy and the passes.
void glint_rays(const int16_t *src, int16_t *ray, int direction, int32_t length, int32_t split, int32_t W, int32_t H,
                const pixel_aspect &aspect, bool poll = true);

// ---- glint and rainbow_glint ----
void glint_3(node *n);
void glint_1(node *n);
void rainbow_glint(node *n);
int glint_needed_rect(node *n);
int rainbow_glint_needed_rect(node *n);

// ---- gradients and emboss ----
void grad(node *n);
void edge_detect(node *n);
void grad_direction(node *n);
void grad_in_direction(node *n);
void emboss(node *n);
int grad_needed_rect(node *n);
int grad_in_direction_needed_rect(node *n);
int emboss_needed_rect(node *n);
void emboss_line_3(node *n);
void emboss_line_4(node *n);
// The angle of (gx, gy) from +y towards +x, 4096 per turn (0 for a zero vector).
int32_t grad_angle(int64_t gx, int64_t gy);

// ---- edge distance and paint ----
void edge_dist(node *n);
int edge_dist_needed_rect(node *n);
// The distance transform of plane `a` (seeds: samples above 0) into `a`, and the vertical offset
// to the nearest seed into `b`. Rows stand two units apart when the aspect's rows are far apart.
void edge_dist_transform(int16_t *a, int16_t *b, int32_t scale, int32_t W, int32_t H, const pixel_aspect &aspect);
void paint(node *n);

}  // namespace glow_nodes
