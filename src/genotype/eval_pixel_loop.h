#pragma once

// Row evaluation: the per-pixel part of a node tree is evaluated row by row over a rectangle on
// the worker pool, and every finished row goes to the host's destination pixels (the output
// pass) or to a row callback.

#include <cstdint>

#include "convert/plane_store.h"
#include "genotype/eval_state.h"
#include "genotype/genotype.h"

// Evaluates the subtree of `root`. store: null for the output pass, else the row callback.
// evaluating_root: 1 when the root itself is computed into its own images by the callback.
// Fails by raise_abort.
void eval_node_tree_pixel_loop(node *root, row_store_fun store, int evaluating_root);

// While it lasts, a pixel loop outside the output pass and the level grid covers only the render
// rectangle when `render_rect_only` is set, and the whole temporary raster when it is not (a
// live node's own loop: its result is read only over the render rectangle). The choice before
// it comes back when it ends, also when the render aborts.
class render_rect_loop_scope {
public:
    explicit render_rect_loop_scope(bool render_rect_only);
    ~render_rect_loop_scope();
    render_rect_loop_scope(const render_rect_loop_scope &) = delete;
    render_rect_loop_scope &operator=(const render_rect_loop_scope &) = delete;

private:
    int32_t saved_;
};

struct dest_img_job;

// Sets job up to write image node s's planes over the render rectangle into
// render_env.dest_pixels, as the output pass does; false for an empty render rectangle.
bool prepare_dest_img_job(node *s, dest_img_job &job);

// Appends the subtree to eval_nodes_array (argument-first order).
void collect_eval_nodes(node *n, int evaluating_root);

// Follows pass_arg links from the node while it is not constant.
node *maybe_pass_through_args(node *n);

// The worker table's line pointers of expression variable `index` (0..6); null after the
// message for any other index.
int32_t **expression_var_ptr_from_index(expression_var_table *table, int index);

// Row callback of the pixel loop: channel c of the node's line goes to its plane c from
// `offset` on, clamped to -32767..32767.
void store_line_to_images(node *n, int x, int y, int offset);

// Row callback of the frame nodes: line 0 into the long image (eval_state.long_target).
void store_line_into_long_image(node *n, int x, int y, int index);

// A fresh noise cache block for one call of a noise node: the empty keys set, the rest zero.
// Freed with std::free; an allocation failure is the engine's out-of-memory abort.
int32_t *new_noise_cache();

// Dithers an image node's planes in place over the render rectangle (output pass).
void dither_planes(int16_t *const *planes, int elnum);

// The alpha mode of a result of elnum channels for the host (override, rgba_mode, the 2 -> 3
// rule without a background alpha, 1 for four channels).
int output_alpha_mode(int elnum);
