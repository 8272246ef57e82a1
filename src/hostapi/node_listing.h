#pragma once

// The engine's node table as a host-side tool lists it (`qhost nodes`): one record per node a
// definition can call, in the registry's order.

struct node_listing_entry {
    const char *name;
    const char *family;     // the node family that declares it ("builtin", "pixel", "blur", ...)
    const char *signature;  // "(name arg:counts ...) -> counts" (element counts 1-4 per argument)
    const char *counts;     // the accepted count combinations as a table; "" for a single one
};

// Entry n (from 0), or null past the last. The records stay valid while the library is loaded.
typedef const node_listing_entry *(*get_node_listing_n_fn)(int n);

#define NODE_LISTING_SYMBOL "get_node_listing_n"
