#pragma once

// The exported node listing (see hostapi/node_listing.h): every registered node's family,
// signature and count table.

#include "hostapi/node_listing.h"
#include "runtime/export.h"

CORVID_EXPORT const node_listing_entry *get_node_listing_n(int n);
