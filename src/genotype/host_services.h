#pragma once

// What the genotype engine asks of the host interface: host calls made in the middle of a
// render, host detection, parameter refreshes and effect selection. The host interface installs
// them when it is linked (host/globals.cpp); the stand-ins without it run the call as it is,
// detect nothing, report no change and select nothing.

#include <cstdint>
#include <functional>

#include "hostapi/effect_api.h"

struct param;
struct raster_description;

struct genotype_host {
    // Runs a host call in the middle of a render: the render's engine state is kept aside, the
    // in-render mark cleared and the engine mutex given up (when the command holds it) for the
    // call; afterwards everything is put back. Returns the call's result.
    int (*call_outside_render)(const std::function<int()> &call);
    // Host detection from the in-data (application id, suites); once per process.
    void (*detect_host)(in_data *in);
    // Reads the parameter's current values from the host; nonzero when they changed.
    int (*refresh_param)(param *p);
    // Selects effect `index` of the current record's table (building its image-node list when
    // `build` is set).
    void (*select_effect)(int index, int build);
};

// The installed table (never null); install_genotype_host(nullptr) puts the stand-ins back.
const genotype_host &genotype_host_services();
void install_genotype_host(const genotype_host *host);

// The in-data's local time step, doubled on Premiere when it renders fields.
int32_t host_local_step(const in_data *in);

// Describes a host world (an input layer, the output, a frame fetched at another time) at the
// given origin: pixel type by its format and the negotiated layout, row padding, alpha.
void describe_host_world(raster_description &r, in_data *in, const layer_world *w, int ox, int oy,
                         bool solid);

// Where the input layers sit in the frame when the host does not render smartly: at minus the
// host's pre-effect source origin, or at 0 where the host gives none to trust.
void host_layer_origin(const in_data *in, int *ox, int *oy);

// Places a further input's raster (already at its layer's origin) centred on the first input's,
// as every read of that input puts it, at the current frame or another. The halves are whole
// pixels, so the extra pixel of an odd size difference falls after a smaller picture, before a
// larger one.
void centre_on_first_input(raster_description &r, const raster_description &first);
