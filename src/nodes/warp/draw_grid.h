#pragma once

// The perspective grid node: a flat rectangle of nx by ny boxes, moved in its own plane, turned
// and tilted in front of a pinhole camera, clipped at a near plane and projected into the frame.
// The outer rectangle is one polygon and every box one of the opposite orientation, so the
// rasteriser's signed coverage fills the lines and leaves the boxes empty.

#include <cstddef>

struct node;
struct edge_struct;

// 4 x 4 single-precision matrices, row-major, acting on row vectors (translation in the last row).
struct grid_matrix4 {
    float m[4][4];
};

void set_rotation_x_matrix4(grid_matrix4 &M, float a);
void set_rotation_z_matrix4(grid_matrix4 &M, float a);
// out = M1 x M2 for affine matrices; `out` may be M1 or M2.
void multiply_matrix4(const grid_matrix4 &M1, const grid_matrix4 &M2, grid_matrix4 &out);

struct grid_vec3 {
    float x, y, z;
};

// Projection constants of one grid: x = gx + k X / Z, y = gy + k Y / Z.
struct grid_projection {
    float gx, gy, k;
};

// Forms the quad P + A1, Q + A1, Q + A2, P + A2 in camera space, clips it at depth 0.01, projects
// it and writes its closed outline into edges[0..n); returns n (0 to 6).
int project_grid_quad(const grid_projection &proj, edge_struct *edges, grid_vec3 P, grid_vec3 Q, grid_vec3 A1, grid_vec3 A2);

// Boxes along one side above which a grid is drawn with fewer (a level-7 note says so). The
// work grows with the boxes' edges (up to six a box): at this cap the worst grid takes under half a
// second at 1920 x 1080 (bench_zap BM_DrawGridAtCap), and its edge records some 60 MB.
constexpr int GRID_MAX_BOXES_PER_SIDE = 512;

namespace raster_nodes {
void draw_grid(node *n);
}
