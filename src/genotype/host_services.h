#pragma once

// What the genotype engine asks of the host interface: host calls made in the middle of a
// render, layer descriptions, parameter refreshes and effect selection. Declared here so the
// genotype engine needs no host header; the host interface defines them.

#include <cstdint>
#include <functional>

#include "hostapi/effect_api.h"

struct node;
struct param;
struct raster_description;

// Runs a host call in the middle of a render: the render's engine state is kept aside, the
// in-render mark cleared and the engine mutex given up (when the command holds it) for the call;
// afterwards everything is put back. Returns the call's result.
int call_host_outside_render(const std::function<int()> &call);

// The in-data's local time step, doubled on Premiere when it renders fields.
int32_t host_local_step(const in_data *in);

// Describes a host world (an input layer, the output, a frame fetched at another time) at the
// given origin: pixel type by its format and the negotiated layout, row padding, alpha.
void describe_host_world(raster_description &r, in_data *in, const layer_world *w, int ox, int oy,
                         bool solid);

// Host detection from the in-data (application id, suites); once per process.
void detect_host(in_data *in);

// Reads the parameter's current values from the host; nonzero when they changed.
int refresh_param(param *p);

// Selects effect `index` of the current record's table (building its image-node list when
// `build` is set).
void select_effect_i(int index, int build);

// Evaluates node n's value into the planes (one per element): an image node's own planes are
// copied or taken over when `copy_allowed`, any other node is evaluated row by row; the planes
// are the temporary raster's, and samples are limited to -32767..32767. `first_slot` is the
// node's first temporary-image slot.
void eval_node_into_images(node *n, int16_t *const *planes, int first_slot, int copy_allowed);

// The render's 32-bit scratch image of at least width x height values, grown as needed and kept
// between renders; freed at teardown.
int32_t *get_float_temp_buffer(int width, int height);
