#pragma once

// The render context a rig's nodes are bound to, as a render binds one to the nodes it
// evaluates. The rig makes it again from the per-render records at each of its steps (a node
// made, rectangles given, a body run), so it describes the render the test set up last; a test
// that changes the records after its last rig step and then calls a hook itself refreshes it.

#include "genotype/render_context.h"

struct rig_context {
    render_context ctx{};

    rig_context() = default;
    rig_context(const rig_context &) = delete;   // the nodes point at this one
    rig_context &operator=(const rig_context &) = delete;

    void refresh() { ctx = make_render_context(); }
    node *bind(node *n)
    {
        refresh();
        n->ctx = &ctx;
        return n;
    }
};
