#pragma once

// Parameter values between the host's controls and the engine's units, both ways.

#include "genotype/host_services.h"
#include "host/globals.h"

// refresh_param when the stamp is older than the current command, then the stamp is set.
void refresh_param_once(param *p);

// The command's parameter record at a host index, else one checked out of the host into the
// engine-wide check-out record (valid until the next check-out); null after a refusal.
param_def *checkout_host_param(int index, in_data *in, param_def **params);

float host_scalar_to_param_value(in_data *in, const param *p, int element, float v);
// Whether host_scalar_to_param_value rounds a slider's own value to a whole number,
// floor(v + 0.5): an int parameter that no screen mode, percent or dial converts first.
bool host_slider_value_rounded(const param *p);
void host_point_to_param_value(in_data *in, const param *p, double ref_width, double ref_height,
                               float x, float y, float *out_x, float *out_y);

// The inverses: engine values to the host control's units (before 16.16).
double param_value_to_host_scalar(in_data *in, const param *p, int element, double v);
void param_value_to_host_point(in_data *in, const param *p, double ref_width, double ref_height,
                               double vx, double vy, double *x, double *y);

// A check box's (or hold-level button's) default as its box holds it: checked, 1, when the whole
// part of element `element`'s default is not 0, else 0.
int box_default(const param *p, int element);

// Writes engine values into the parameter and its host controls; 1 when written.
int set_param_channels(param *p, int first, int count, const float *values);

// An engine value in screen (layer pixel, y up) units for drawing: see the screen modes.
float map_param_screen_value(const param *p, int axis, int divide, double width, double height,
                             double pixel_aspect, double dx, double dy, float v);
