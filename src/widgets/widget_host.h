#pragma once

// What the widget layer needs from the host interface above it: parameter refresh and
// write-back, the screen conversion of point params, the render geometry of the current event
// and the host's identity. The host interface fills one table of these and installs it; tests
// install their own.

#include <cstdint>

struct param;
struct in_data;

// The layer geometry of the current host command, as the event command set it.
struct widget_geometry {
    int32_t width = 0, height = 0;      // the layer in full-resolution pixels
    double dsx = 1, dsy = 1;            // downsample factors
    int32_t res = 1;                    // resolution divisor of the render description
    int32_t layer_w = 1, layer_h = 1;   // the layer in current (downsampled) pixels
    float y_scale = 1.0f;               // pixel-aspect y scale
    // A record is current and its render-call flag is clear (every widget operation).
    bool widget_command = true;
};

struct widget_host {
    // Reads the param from the host unless it was read during this host command.
    void (*refresh_param_once)(param *p);
    // Writes channels into the param and its host control; 0 when refused.
    int (*set_param_channels)(param *p, int first, int count, const float *values);
    // A param value in layer pixels by the param's screen mode (factor flag: bit 0).
    float (*map_param_screen_value)(const param *p, int axis, int factor_flag, double Wt, double Ht,
                                    double a, double fx, double fy, float v);
    void (*geometry)(widget_geometry *out);
    // The draw event's one-time set-up of the render description (its resolution divisor).
    void (*prepare_draw)(in_data *in);
    int (*host_id)();
    void (*detect_host)(in_data *in);
};

// The installed table (never null: a table that does nothing stands in until one is installed).
const widget_host &widget_host_services();
void install_widget_host(const widget_host *services);
