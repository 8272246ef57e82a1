#pragma once

// Mipmap evaluation: an argument subtree of the filtered warps evaluated into level (0, 0) of a
// mipmap with separate x and y levels, and every other level averaged from it.

#include <cstdint>

struct node;

void build_subtree_mipmap(int width, int height, int elnum, int levels_flag);
void set_mipmap_coord_transform(int alternate);
void eval_node_tree_into_mipmap_toplevel(node *n);
void fill_mipmap_levels();

// Row callbacks of the top level and the level fills (the x levels honour the x edge switches).
void store_mipmap_toplevel_line_1(node *n, int x, int y, int index);
void store_mipmap_toplevel_line_2(node *n, int x, int y, int index);
void store_mipmap_toplevel_line_3(node *n, int x, int y, int index);
void store_mipmap_toplevel_line_4(node *n, int x, int y, int index);
// Derives the samplers' mapping from the transform set_mipmap_coord_transform stored; the warp
// family installs the step that does it (none installed: nothing to derive). The step is handed
// the current render's display frame size and the temporary raster's origin offsets.
void set_sampler_coord_transform();
using sampler_transform_fn = void (*)(int32_t display_width, int32_t display_height, int32_t origin_x,
                                      int32_t origin_y);
void install_sampler_coord_transform(sampler_transform_fn step);

// The warps' edge switches, set by each warp node before it builds its mipmap: x wrap, y wrap,
// x mirror, y mirror (a mirror switch only counts with its wrap switch).
extern int32_t warp_edge_flags[4];
