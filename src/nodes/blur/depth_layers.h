#pragma once

// The depth-layer engine: the depth range cut into layers around an in-focus band, a weight
// table per layer, a node-supplied filter run on each layer's weighted image and weight, and
// the layers combined by a normalised sum (interpolating) or composited far to near with the
// holes behind blurred foreground filled from the surrounding background (compositing).

#include <cstddef>
#include <cstdint>

struct render_context;

struct depth_layer {
    float amount;          // blur amount (0 inside the in-focus band)
    int32_t depth_low, depth_high;
    float centre;
    int32_t pair;          // processed together with this one, or -1
    int32_t band_top, band_bottom;
    int32_t done;
    int32_t focus;         // the compositing engine fills holes after this layer
    int32_t normal;        // 0 only for the far-plane layer
};

// The most layers a table keeps: each layer filters its weight and up to four channels over the
// whole plane (and passes over them a few times more), so a table's work stays within some 160
// whole-plane filters, however large the frame. A table asked for more is spaced more coarsely.
enum { MAX_DEPTH_LAYERS = 32, DEPTH_WEIGHT_ENTRIES = 4097 };

// filter(render, source, dest, amount, E, is_weight, channel (-1 for the weight), layer, user)
typedef void (*layer_filter_fn)(const render_context &ctx, int16_t *src, int16_t *dst, float w, int E, int is_weight,
                                int channel, int layer, void *user);
typedef int (*layer_sharp_fn)(float w, void *user);

// The work of filtering one layer at this amount, in layers of the plainest kind (a box blur
// of each plane): a node whose filter grows with its radius (a transform padded by the kernel)
// sets it while it builds tables, so that the table's whole work stays within the budget.
typedef double (*layer_cost_fn)(double amount, const void *user);
struct layer_cost_scope {
    layer_cost_scope(layer_cost_fn cost, const void *user);
    ~layer_cost_scope();
    layer_cost_scope(const layer_cost_scope &) = delete;
    layer_cost_scope &operator=(const layer_cost_scope &) = delete;
};
// The budget of a table's work in those units.
enum { MAX_DEPTH_LAYER_WORK = 2 * MAX_DEPTH_LAYERS };

// Builds the engine's layer table.
void z_layers_split(int n_layers, bool pair_mirrored, bool far_plane, float focal_point, float depth_of_field,
                    float near_factor, float far_factor);
void free_depth_layers();
int depth_layer_count();
const depth_layer *depth_layers();
// The 4097-entry weight table of a layer (with its pair's parts).
void make_layer_weight_table(int layer, int32_t *table);

// The engines over planes of the render's temporary raster.
void z_layers_interp(const render_context &ctx, int16_t *const *image, int E, int16_t *depth, int16_t *const *W,
                     int16_t *const *result, int n_layers, float depth_of_field, float near_factor, float far_factor,
                     layer_filter_fn filter, bool in_place, layer_sharp_fn sharp, void *user, float focal_point);
void z_layers_comp(const render_context &ctx, int16_t *const *image, int E, int16_t *depth, int16_t *const *W,
                   int16_t *const *result, int n_layers, float depth_of_field, float near_factor, float far_factor,
                   float max_radius, layer_filter_fn filter, bool in_place, layer_sharp_fn sharp, void *user,
                   float focal_point);

// Depth samples clamped to 0..4096.
void clamp_depth(int16_t *depth, size_t samples);
// The hole-filling kernel's size for a requested size on a plane this wide, and its cache key.
int32_t hole_kernel_size(int32_t plane_width, int32_t requested);
void hole_kernel_key(char *buf, size_t size, int32_t s);
