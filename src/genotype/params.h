#pragma once

// Parameters: a named number or vector of a definition becomes a param record; the param-info
// list that may follow it says which host control it becomes, its bounds, screen mode, page,
// column, group and widgets.

#include "genotype/genotype.h"


// Clears the record and sets the counts (1 host control, 1 channel, 1 holder) and scale 1.0.
void init_param_record(param *p);

// Creates the param of a named constant node; null (after a level-8 message) when the genotype
// already holds MAX_GENOTYPE_PARAMS.
param *add_genotype_param(genotype *g, int node_index);

// Reads the optional param-info list after the value of node i: 0 success or no param, -1 after
// a reported error, or a non-zero result of the tokenizer or the widget clause.
int maybe_read_param_info_for_node_i(genotype *g, int node_index);

void set_param_screen_mode(param *p, int mode);

// 0, or -1 when the page would pass the sixth.
int add_param_page(param *p, int node_index, genotype *g, const char *page_name, int skip);

// Sets the current value from the default value by the screen mode (through set_param_channels).
void param_value_to_node_value(param *p);

// The current value of one channel from a defined value, by the screen mode (w = 1 / render
// resolution, or 1).
float screen_mode_value(const param *p, int channel, float v, float w);

int float_is_zero(float v);

// The parameter of a node (its 1-based param_index), or null.
param *node_param(const genotype *g, const node *n);

// Forgets the open parameter group (between definitions).
void clear_param_group_state();

// The host interface's parameter services, which it installs where it is linked
// (host/param_io.cpp): without them the values go straight into `value` (count cut to the
// param's channels) and nothing is re-read from the host.
struct param_host_services {
    int (*set_param_channels)(param *p, int first, int count, const float *values);
    void (*refresh_param_once)(param *p);
};
extern param_host_services param_services;
