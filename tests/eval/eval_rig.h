#pragma once

// A small hand-built node tree with its render environment: host buffers of any pixel type, an
// instance record, and the descriptions the pixel loop reads. No host and no definition reader.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "convert/raster.h"
#include "genotype/genotype.h"
#include "host/globals.h"

struct host_buffer {
    int ptype = PTYPE_RGBA8;
    int width = 0, height = 0;
    int pad_bytes = 0;          // extra bytes after each row
    std::vector<uint8_t> bytes;
    raster_description raster{};

    void make(int type, int w, int h, int x_origin = 0, int y_origin = 0, int pad = 0);
    uint8_t *pixel(int x, int y);   // layer coordinates
    // Channel values as doubles on the 0..1 scale (A, R, G, B order of meaning: r, g, b, a).
    void get(int x, int y, double rgba[4]) const;
    void set(int x, int y, const double rgba[4]);
    // One representable value per channel of every pixel, from a seed.
    void fill_pattern(unsigned seed);
};

struct eval_rig {
    Globals globals{};
    genotype geno{};
    std::deque<node> nodes;   // stable addresses
    host_buffer dest, input;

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

// Records every message while it lives (the previous handler comes back afterwards).
struct message_log {
    message_log();
    ~message_log();
    bool contains(const std::string &text) const;
    std::string all() const;
    std::vector<std::pair<int, std::string>> messages;
};

// Runs the pool with n slots from now on.
void use_workers(int n);

std::string ptype_label(int ptype);
