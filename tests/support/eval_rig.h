#pragma once

// A small hand-built node tree with its render environment: host buffers of any pixel type, an
// instance record, and the descriptions the pixel loop reads. No host and no definition reader.

#include <cstdint>
#include <deque>
#include <vector>

#include "convert/raster.h"
#include "genotype/genotype.h"
#include "host/globals.h"
#include "support/engine_setup.h"
#include "support/host_buffer.h"
#include "support/message_recorder.h"
#include "support/rig_context.h"

struct eval_rig {
    Globals globals{};
    genotype geno{};
    std::deque<node> nodes;   // stable addresses
    host_buffer dest, input;
    rig_context context;      // what the rig's nodes compute for

    eval_rig();
    ~eval_rig();

    // Frame of w x h, destination and temporary raster covering it, output pass set up.
    void frame(int dest_ptype, int w, int h);
    void use_input(int ptype, unsigned seed);

    node *var(int var_index, int elnum);
    node *constant(int elnum, int32_t a, int32_t b = 0, int32_t c = 0, int32_t d = 0);
    // A call of a registered node function; its combination is chosen from the argument
    // element counts. Nothing passes through.
    node *call(const char *name, std::vector<node *> args);

    void render(node *root);
};
