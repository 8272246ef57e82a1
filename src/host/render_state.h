#pragma once

// The render drivers (frame set-up, render, smart render) and what they hand each other; the
// temporary image tables and the render services they fill are the genotype engine's
// (genotype/render_images.h).

#include <cstdint>
#include <functional>

#include "convert/raster.h"
#include "genotype/genotype.h"
#include "genotype/host_services.h"
#include "genotype/render_context.h"
#include "genotype/render_images.h"
#include "host/globals.h"
#include "hostapi/effect_api.h"

enum {
    MAX_RENDER_SIZE = 30000,
};

// What the smart pre-render decided, handed to the host and given back with the smart render.
struct smart_pre_render_record {
    roi_rect input_max_result[MAX_INPUTS];
    roi_rect input_result[MAX_INPUTS];
    int32_t channel_masks[MAX_INPUTS];
    int32_t solid[MAX_INPUTS];
    int32_t x_offset[MAX_INPUTS];
    int32_t y_offset[MAX_INPUTS];
    roi_rect output_max_result;
    roi_rect output_result;
    int32_t base_channel_mask;
    int32_t output_solid;
};

// The render state that a host call arriving in the middle of a render must not disturb; part
// of the engine state snapshot.
struct render_snapshot_part {
    source_image sources[4];
    source_layer_info source_layer;
    int16_t *store_planes[4];
    int32_t store_plane_count, output_pass, output_rows, roi_pass;
    temp_image_table images, shared;
    Globals *shared_owner;
    node *eval_nodes[200];
    int32_t eval_count;
    raster_description dest, temp, frame_source;
    host_handle long_handle;
    int32_t *long_image;
    int32_t long_width, long_height, long_owned;
    int32_t mipmap_eval, force_x_line;
};

// The unbounded rectangle and the record operations (rectangles of interest).
void compute_needed_rects(genotype *g, const roi_rect *requested);

// Links every node's argument pointers to the node array.
void link_node_args(genotype *g);

// Node preparation.
void setup_node_params();
void resolve_node_args(genotype *g);
void set_fun_node_constant_val(node *n);
void mark_reachable_nodes(node *n);

// Effect evaluation.
int render_step(void *dest_pixels);
// perform_effect sets *written when the root's rows went on to dest_pixels as they were
// stored; output_pass then only marks the pass.
int perform_effect(void *dest_pixels, bool *written);
int output_pass(void *dest_pixels, bool written);
void post_render_reset();

// Render core.
int render_effect_frame(in_data *in, out_data *out, layer_world *layers[4], layer_world *output,
                        int present_mask, int smart);
void update_pixel_aspect_ratio(in_data *in);
void set_pixel_aspect_ratio(float y_scale);

// Render inputs.
int get_present_input_bits(int data_mask, layer_world *layers[4]);
void setup_source_images(in_data *in, layer_world *layers[4], const struct smart_pre_render_record *q,
                         int effect_index, int smart);
void apply_special_params(in_data *in, int use_first);
void setup_input_layers(in_data *in, layer_world *output, layer_world *layers[4],
                        const struct smart_pre_render_record *q);
int init_source_images(layer_world *layers[4], int present_mask, int kinds_only);
int count_effect_inputs(const struct effect_table *t);
// Whether table input i shapes the output (the render rectangle, the accumulated result): the
// first (the layer the effect is applied to, whatever its name); of the further inputs, "Matte"
// only for "Drop Shadow", never "Mask" or "Normals", else an input whose pixels are read.
bool input_shapes_output(const genotype *g, const struct effect_table *t, int i);

// Input names and effect variants.
int input_elnum_by_name(const genotype *g, const char *name, const char *plugin_name);
int select_effect_for_inputs(int popup_value, int present_mask);
int find_effect_index(const struct effect_table *t, int popup_value, uint32_t mask);

// Layer check-out around which other host calls may run.
int checkout_layer_param(in_data *in, param_def **params, int i, param_def *record);

// A downsampling factor or other host ratio: numerator over denominator, the numerator alone
// when the denominator is 0.
double host_ratio(const fixed_ratio &r);
// Reports and raises abort code 1 when the record has no effect (its definitions failed to read).
void require_effect_table(const Globals *g);
// True when the genotype calls an image node function.
bool genotype_has_image_nodes(const genotype *g);

// Time-effect frame ranges.
void time_effect_frame_range(genotype *g, int *first, int *end, float total, int *fields, float cur);
