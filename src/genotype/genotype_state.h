#pragma once

// Every engine-wide variable of the genotype engine (apart from the tokenizer's and the settings
// file's own records), in one record. Main thread only, except the registry, which is read from
// any thread once start-up has filled it.

#include "genotype/custom_effects.h"
#include "genotype/defuns.h"
#include "genotype/effect_table.h"
#include "genotype/genotype.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct genotype_engine_state {
    node_registry registry;

    // Switches of the tree analysis; the render driver may turn both off.
    int node_caching = 1;
    int cache_root_result = 1;

    // Tree walks.
    genotype *walk_genotype;
    uint32_t if_open_mask;
    uint32_t if_branch_mask;
    int image_slot_cursor, image_slot_total;
    int shared_slot_cursor, shared_slot_total;
    int share_images_branch_recurse_count;
    uint8_t slot_owner_table[MAX_IMAGE_SLOTS];
    int slot_failed;                                  // a slot total passed the tables
    // Guards against walks that revisit shared subtrees without end: a budget of visits per
    // walk, and per-walk memories of what was already done.
    long walk_budget;
    int walk_overflow;
    std::vector<int> snap_memo;                       // per node: resolved index + 1, 0 unknown
    std::unordered_set<const node *> live_seen;       // visited with the live flag on
    std::unordered_set<const node *> invalidate_seen;
    std::unordered_map<const node *, bool> depends_memo;

    // Parameter reading.
    param_group *current_param_group;
    int new_column_pending;

    // Definitions read so far (assignment count for assign_order).
    int assignments_read;

    // Effect table checks.
    shared_param_record shared_params[MAX_SHARED_PARAMS];
    int32_t nshared_params;
    genotype *checking_genotype;

    // Custom-effect list cache.
    int32_t custom_count = -1;
    custom_genotype_info *custom_infos;
    custom_list_status custom_status = custom_list_status::complete;
    std::string custom_open_failure;
};

extern genotype_engine_state genotype_state;

// Back to the start-up values (tests).
void reset_genotype_state();
